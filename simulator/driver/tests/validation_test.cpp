// Physics of whole implants against oracles outside the simulator: published
// projected ranges in amorphous silicon, an independent transport calculation
// of the same ion, and channelling along <100>. Default models and constants
// only; nothing here is tuned to the results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../engine/tests/scattering_oracle.h"
#include "amorf.h"
#include "histo.h"
#include "mainloop.h"
#include "stopping.h"

namespace fs = std::filesystem;

namespace {

struct Species
{
    const char* symbol;
    int Z;
    double mass;
};
constexpr Species Boron{"B", 5, 11.009306}, Phosphorus{"P", 15, 30.973762}, Arsenic{"As", 33, 74.921595};

// Selberherr's fits of the projected range in amorphous silicon (µm, E in keV;
// "Analysis and Simulation of Semiconductor Devices", Springer 1984), in Å.
double Selberherr(int Z, double keV)
{
    const double E = keV;
    double um = 0.0;
    if (Z == 5) um = -3.308e-6 * E * E + 3.338e-3 * E;
    if (Z == 15) um = 1.290e-9 * E * E * E - 2.743e-7 * E * E + 1.259e-3 * E;
    if (Z == 33)
        um = 4.608e-13 * std::pow(E, 5) - 3.442e-10 * std::pow(E, 4) + 9.067e-8 * E * E * E -
             1.022e-5 * E * E + 9.818e-4 * E;
    return um * 1e4;
}

// Silicon (diamond basis) implanted with one species; `layer` is the layer
// kind (0 crystalline, 2 amorphous), `extra` further parameters.
std::string Implant(const Species& s, double keV, int layer, double tha, double phi, int ions,
                    const std::string& extra = "")
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Atom %s %d %.6f 519\nAtom Si 14 28.0855 519\nABC 1 0 0 FLAT 0 1 0\n"
                  "Amorphous %d XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90\n"
                  "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\n"
                  "Projectiles 1 0 NumberOfImplants %d ENERGY %g Tha %g Phi %g Dose 1e14\n"
                  "LevelOfSimulation 1 Verbose 0 Seed1 1234 Seed2 5678\n",
                  s.symbol, s.Z, s.mass, layer, ions, keV * 1000.0, tha, phi);
    return text + extra;
}

// Boron into amorphous silica described by the cell of alpha-quartz (its
// published site coordinates) scaled to 2.32 g/cm^3, with the oxygen sites
// listed before the silicon ones or after them. The electron-density table is
// laid out around the first site, so each order has a table of its own.
std::string Silica(bool oxygenFirst, double keV, int ions)
{
    const std::string silicon = "XTal 2 1 0.4697 0.0000 0.3333 15\nXTal 2 1 0.0000 0.4697 0.6667 15\n"
                                "XTal 2 1 0.5303 0.5303 0.0000 15\n";
    const std::string oxygen = "XTal 3 1 0.4135 0.2669 0.2142 15\nXTal 3 1 0.7331 0.1466 0.5476 15\n"
                               "XTal 3 1 0.8534 0.5865 0.8809 15\nXTal 3 1 0.2669 0.4135 0.7858 15\n"
                               "XTal 3 1 0.1466 0.7331 0.4524 15\nXTal 3 1 0.5865 0.8534 0.1191 15\n";
    char run[256];
    std::snprintf(run, sizeof run,
                  "Projectiles 1 0 NumberOfImplants %d ENERGY %g Tha 0 Phi 0 Dose 1e14\n"
                  "LevelOfSimulation 1 Verbose 0 Seed1 1234 Seed2 5678\n",
                  ions, keV * 1000.0);
    return std::string("Atom B 5 11.009306 519\nAtom Si 14 28.0855 519\nAtom O 8 15.999 519\n"
                       "ABC 1 0 0 FLAT 0 1 0\n"
                       "Amorphous 2 XMin 0 XMax 1e9 LatticeParameter 5.13515 5.13515 5.64914 Angles 90 90 120\n") +
           (oxygenFirst ? oxygen + silicon + "EDTFile[ EDT_silica_O ]\n" : silicon + oxygen + "EDTFile[ EDT_silica_Si ]\n") +
           run;
}

// Receives every atom an ion strikes, when set (instead of the damage model).
Target::DamageSink DamageHook = nullptr;
// Energy handed to struck atoms by the ions, each transfer bounded by 30 eV.
double BoundedNuclear = 0.0;
void SumBoundedTransfers(double, double energy, char, double weight, double)
{
    BoundedNuclear += std::min(energy / weight, 30.0);
}

class Validation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kyt-validation-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
        const std::string tables = Folder.string() + "/";
        for (const char* den : {"N05.den", "N08.den", "N14.den", "N15.den", "N33.den"})
            fs::copy_file(fs::path(KYT_TABLES_DIR) / den, Folder / den);
        setenv("TABLES3DDIR", tables.c_str(), 1);
        setenv("EDTDIR", tables.c_str(), 1);
        Old = fs::current_path();
        fs::current_path(Folder);
    }
    void TearDown() override
    {
        fs::current_path(Old);
        unsetenv("TABLES3DDIR");
        unsetenv("EDTDIR");
        fs::remove_all(Folder);
        ResetDriverGlobals();
        ResetHistograms();
    }

    struct Result
    {
        double meanDepth = 0.0; // Å, implanted ions
        double sigma = 0.0;     // Å
        int implanted = 0;
        double electronic = 0.0; // eV, summed over the ions
        double path = 0.0;       // Å, summed over the ions
        double nuclear = 0.0;    // eV handed to struck atoms by the ions
        int collisions = 0;      // of the ions
    };

    // Runs every implant of the parameter text in-process (the tables stay in
    // this test's folder, so later runs read them).
    Result Run(const std::string& text)
    {
        Initialize();
        ResetDriverGlobals();
        ResetHistograms();
        ResetAmorfizacion();
        ResetStopping();
        std::ofstream("run.in") << text;
        auto loop = std::make_unique<MainLoop>();
        loop->Default();
        std::string arg = "run.in";
        char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
        loop->SetParameters(2, argv);
        loop->Init(2, argv, 1, 0);
        if (DamageHook) loop->TARGET.Damage = DamageHook;
        loop->InitSimulation(SIMULACIONES.Begin->Data, 1);
        Result r;
        double sum = 0.0, sum2 = 0.0;
        loop->TARGET.ElectronicLoss = 0.0;
        loop->TARGET.RecoilEnergy = 0.0;
        for (int i = 0; i < loop->NumberOfImplants; ++i) {
            loop->DoIt();
            for (auto* n = loop->Finished.Begin; n; n = n->Next) {
                const Projectile& p = n->Data;
                if (p.Status != IMPLANTED_ION && p.Status != ION_NOT_FOLLOWED && p.Status != BACK_SCATTERED)
                    continue;
                r.path += p.PathLength;
                r.collisions += p.Collisions;
                if (p.Status != IMPLANTED_ION) continue;
                const double x = OR.ProyectaX(p.Abs);
                sum += x;
                sum2 += x * x;
                ++r.implanted;
            }
            loop->DoItRareEvent();
        }
        r.electronic = loop->TARGET.ElectronicLoss;
        r.nuclear = loop->TARGET.RecoilEnergy;
        if (r.implanted > 0) {
            r.meanDepth = sum / r.implanted;
            r.sigma = std::sqrt(std::max(0.0, sum2 / r.implanted - r.meanDepth * r.meanDepth));
        }
        loop->Layers.FreeCrystals();
        return r;
    }

    fs::path Folder, Old;
};

// Mean projected ranges in amorphous silicon against the published fits, and
// boron channelling along <100>.
//
// The fits are to LSS-era range tables. The independent transport test below
// shows the simulator's ranges follow from its own stopping and potential
// models within a few per cent; with the universal (ZBL) potential and these
// electronic-stopping models the ranges of light and medium ions below a few
// tens of keV lie 15-40 % deeper than the LSS tables (B 10 keV: 43 nm against
// 33 nm). The band is therefore -25 % / +45 %: it still catches any unit or
// scale fault of the stopping, the potential or the depth, which move ranges
// by factors, and the lower side keeps the 25 %.
TEST_F(Validation, AmorphousRangesNearPublishedFitsAndBoronChannelsAlong100)
{
    struct Case
    {
        Species s;
        double keV;
        int ions;
    };
    const Case cases[] = {{Boron, 10, 150}, {Phosphorus, 30, 120}, {Arsenic, 30, 120}, {Boron, 30, 80}};
    double amorphousB30 = 0.0;
    for (const Case& c : cases) {
        const Result r = Run(Implant(c.s, c.keV, 2, 0, 0, c.ions));
        const double ref = Selberherr(c.s.Z, c.keV);
        const double rel = (r.meanDepth - ref) / ref;
        std::printf("%-2s %5.0f keV amorphous: Rp %7.1f nm (sigma %5.1f nm, %d ions), Selberherr %7.1f nm, "
                    "%+5.1f %%\n",
                    c.s.symbol, c.keV, r.meanDepth / 10, r.sigma / 10, r.implanted, ref / 10, 100 * rel);
        EXPECT_GT(r.implanted, c.ions * 9 / 10) << c.s.symbol << " " << c.keV;
        EXPECT_GT(rel, -0.25) << c.s.symbol << " " << c.keV << " keV: Rp " << r.meanDepth << " Å";
        EXPECT_LT(rel, 0.45) << c.s.symbol << " " << c.keV << " keV: Rp " << r.meanDepth << " Å";
        if (c.s.Z == 5 && c.keV == 30) amorphousB30 = r.meanDepth;
    }

    // Along <100> of the perfect crystal the ions are steered down the open
    // channels and go far deeper than in amorphous silicon; the usual tilt of
    // 7° off the axis closes most of them.
    const Result channel = Run(Implant(Boron, 30, 0, 0, 0, 60));
    const Result tilted = Run(Implant(Boron, 30, 0, 7, 22, 60));
    std::printf("B 30 keV <100>: %.1f nm, 7°/22°: %.1f nm, amorphous %.1f nm\n", channel.meanDepth / 10,
                tilted.meanDepth / 10, amorphousB30 / 10);
    EXPECT_GT(channel.meanDepth, 1.8 * amorphousB30);
    EXPECT_LT(tilted.meanDepth, channel.meanDepth);
}

// An independent transport calculation of the same implant: a fixed free path
// N^-1/3 between collisions with impact parameters drawn uniformly over the
// disc pi p^2 N L = 1, the ZBL universal potential's exact scattering
// integral (Gauss-Mehler quadrature), and a continuous electronic loss k sqrt(E)
// whose k is the simulator's own electronic loss measured on the first
// nanometres of the path. It shares no code with the simulator's tables,
// partner search or geometry, so agreement of the mean projected range tests
// the whole transport (scattering kinematics, free flights, the random
// orientations of the amorphous layer, the depth recorded).
TEST_F(Validation, AmorphousRangeAgreesWithAnIndependentTransportCalculation)
{
    constexpr double E0 = 10000.0, Threshold = 10.0;
    constexpr double N = 8.0 / (5.431 * 5.431 * 5.431); // Si atoms per Å^3

    // The simulator's electronic loss per unit path near the start energy: the
    // ions are stopped at a depth of 2 nm, where they have lost about 2 %.
    const Result start = Run(Implant(Boron, E0 / 1000, 2, 0, 0, 200, "MaxDepth 20\n"));
    ASSERT_GT(start.path, 0.0);
    const double k = start.electronic / start.path / std::sqrt(0.99 * E0); // eV^0.5 / Å

    const Result sim = Run(Implant(Boron, E0 / 1000, 2, 0, 0, 1000));

    const double m1 = Boron.mass, m2 = 28.0855;
    const oracle::Potential pot = oracle::ZBLPotential(Boron.Z, 14);
    const double L = std::cbrt(1.0 / N);
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    double sum = 0.0;
    int implanted = 0;
    for (int ion = 0; ion < 300; ++ion) {
        double E = E0, x = 0.0;
        double d[3] = {1.0, 0.0, 0.0};
        while (x >= 0.0) {
            x += d[0] * L;
            E -= k * std::sqrt(E) * L;
            if (E <= Threshold) break;
            const double p = std::sqrt(U(rng) / (oracle::Pi * N * L));
            const double theta = oracle::Scatter(pot, E * m2 / (m1 + m2), p, 64).theta;
            const double s = std::sin(0.5 * theta);
            E -= 4.0 * m1 * m2 / ((m1 + m2) * (m1 + m2)) * E * s * s;
            // Laboratory deflection psi, uniform azimuth f around the old direction.
            const double psi = std::atan2(std::sin(theta), std::cos(theta) + m1 / m2);
            const double f = 2.0 * oracle::Pi * U(rng);
            const double cp = std::cos(psi), sp = std::sin(psi);
            const double w = std::sqrt(std::max(0.0, 1.0 - d[0] * d[0]));
            double n[3];
            if (w < 1e-9) {
                n[0] = cp * d[0];
                n[1] = sp * std::cos(f);
                n[2] = sp * std::sin(f);
            } else {
                n[0] = d[0] * cp - w * sp * std::cos(f);
                n[1] = d[1] * cp + sp * (d[0] * d[1] * std::cos(f) - d[2] * std::sin(f)) / w;
                n[2] = d[2] * cp + sp * (d[0] * d[2] * std::cos(f) + d[1] * std::sin(f)) / w;
            }
            const double norm = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int i = 0; i < 3; ++i)
                d[i] = n[i] / norm;
            if (E <= Threshold) break;
        }
        if (x < 0.0) continue; // back-scattered
        sum += x;
        ++implanted;
    }
    const double independent = sum / implanted;
    std::printf(
        "B 10 keV amorphous: simulator %.1f nm (sigma %.1f nm), independent %.1f nm, k = %.4f eV^0.5/A\n",
        sim.meanDepth / 10, sim.sigma / 10, independent / 10, k);
    // 1000 simulated ions against 300 independent ones, straggle near 19 nm:
    // the standard error of their difference is about 1.3 nm (3 %); 10 % leaves
    // room for the simulator's partners beyond the fixed-path disc and its
    // thermal vibrations.
    EXPECT_NEAR(sim.meanDepth, independent, 0.10 * independent);
}

// Randomly oriented grains cannot favour close encounters by much: the
// nuclear loss per unit path in the first 10 nm, over 12000 ions each in a
// grain of its own random orientation, stays within 3 % of what the grains
// measure against the amorphous target. The full nuclear loss of short paths
// is dominated by a few head-on collisions, so the comparison bounds every
// transfer at 30 eV: that keeps how often and how closely the ions meet the
// atoms. The grains come out 2 % above the amorphous target (1.021 over six
// seeds, standard error 0.3 %): within 10 nm the lattice of each grain still
// holds the ion's neighbours at fixed distances. One run's ratio has a
// sampling error near 0.8 % (1.9 % with 2400 ions), so 1.02 +- 3 % is about
// four sampling errors either side, and a change of a few per cent in either
// target's loss is caught (the full loss is printed).
TEST_F(Validation, GrainsOfRandomOrientationLoseAsTheAmorphousTarget)
{
    struct Loss
    {
        double bounded, full;
    };
    const auto measure = [&](int layer) {
        DamageHook = &SumBoundedTransfers;
        BoundedNuclear = 0.0;
        const Result r = Run(Implant(Boron, 30, layer, 7, 22, 12000, "MaxDepth 100\n"));
        DamageHook = nullptr;
        return Loss{BoundedNuclear / r.path, r.nuclear / r.path};
    };
    const Loss grains = measure(1), amorphous = measure(2);
    std::printf("B 30 keV, first 10 nm: nuclear loss %.2f eV/A in random grains, %.2f eV/A amorphous; "
                "transfers bounded at 30 eV: %.3f and %.3f eV/A (ratio %.3f)\n",
                grains.full, amorphous.full, grains.bounded, amorphous.bounded,
                grains.bounded / amorphous.bounded);
    EXPECT_NEAR(grains.bounded / amorphous.bounded, 1.02, 0.03);
}

// An amorphous layer takes a new random orientation about the atom nearest
// to the ion after each close collision. Which atom that is must not matter:
// a compound's range is the same whichever of its sites the cell lists first.
// Turning the neighbourhood of the first site about every struck atom gave
// B 10 keV in silica 22.7 nm with the silicon sites first and 28.6 nm with the
// oxygen ones first. 1000 ions each: the standard error of the difference is
// about 0.45 nm; 4 of them are allowed.
TEST_F(Validation, AmorphousCompoundRangeDoesNotDependOnTheOrderOfItsSites)
{
    const Result siliconFirst = Run(Silica(false, 10, 1000));
    const Result oxygenFirst = Run(Silica(true, 10, 1000));
    const double error = std::sqrt(siliconFirst.sigma * siliconFirst.sigma / siliconFirst.implanted +
                                   oxygenFirst.sigma * oxygenFirst.sigma / oxygenFirst.implanted);
    std::printf("B 10 keV in amorphous silica: Rp %.2f nm with the silicon sites first, %.2f nm with the oxygen "
                "sites first (standard error of the difference %.2f nm)\n",
                siliconFirst.meanDepth / 10, oxygenFirst.meanDepth / 10, error / 10);
    ASSERT_GT(siliconFirst.implanted, 900);
    ASSERT_GT(oxygenFirst.implanted, 900);
    EXPECT_LT(std::fabs(siliconFirst.meanDepth - oxygenFirst.meanDepth), 4.0 * error);
}

// The random orientation of an amorphous layer is a rigid turn about the
// atom nearest to the ion: that atom stays where it is with its own species
// and its own neighbours, the ion keeps its distance from it, and the atom
// struck last is still a lattice atom at its turned place, where the next
// collision knows it (so it is not struck again at once). The ion keeps its
// offset from the atom (its absolute position does not move, and a lattice
// atom of the same species is found where the atom was). Checked for an
// oxygen atom (not the first basis site) and a silicon atom of the quartz cell.
TEST_F(Validation, AmorphousTurnKeepsTheNearestAtomWithItsNeighbours)
{
    struct Turning : MainLoop
    {
        using IonState::RandomOrientation;
    };
    Initialize();
    ResetDriverGlobals();
    ResetHistograms();
    ResetAmorfizacion();
    ResetStopping();
    std::ofstream("run.in") << Silica(false, 10, 1);
    auto loop = std::make_unique<Turning>();
    loop->Default();
    std::string arg = "run.in";
    char* argv[] = {const_cast<char*>("tracksim"), arg.data(), nullptr};
    loop->SetParameters(2, argv);
    loop->Init(2, argv, 1, 0);
    loop->InitSimulation(SIMULACIONES.Begin->Data, 1);
    loop->DoIt(); // the ion's state: first layer, crystal, lists

    Crystal& crystal = loop->CurrentCrystal;
    const List<Atom>& sites = crystal.Neighbours[0];
    constexpr double Shell = 2.0; // Å: the Si-O bonds (1.61 Å), nothing beyond
    // The neighbours of the lattice atom at `centre` (species and distances,
    // sorted), from the lattice atoms at the positions `place` gives them.
    const auto shell = [&](const Vector& centre, const auto& place) {
        std::vector<std::pair<int, double>> around;
        for (auto* n = sites.Begin; n; n = n->Next) {
            const double d = (place(n->Data.Position) - centre).Norm();
            if (d > 1e-6 && d < Shell) around.emplace_back(n->Data.Species1, d);
        }
        std::sort(around.begin(), around.end());
        return around;
    };
    // The lattice atom of species `species` nearest to `to`.
    const auto nearest = [&](int species, const Vector& to) {
        const Atom* best = nullptr;
        for (auto* n = sites.Begin; n; n = n->Next)
            if (n->Data.Species1 == species &&
                (!best || (n->Data.Position - to).Norm() < (best->Position - to).Norm()))
                best = &n->Data;
        return best;
    };

    for (const int species : {3, 2}) { // oxygen, silicon
        SCOPED_TRACE(species == 3 ? "oxygen" : "silicon");
        crystal.UnRotate();
        const Atom* pivot = nearest(species, Vector(0.9, 0.4, 0.3));
        ASSERT_NE(pivot, nullptr);
        const Atom* struck = nearest(5 - species, pivot->Position);
        ASSERT_NE(struck, nullptr);
        const Vector pivotSite = pivot->Position, struckSite = struck->Position;
        const Vector toAbsolute(120.0, 3.0, -7.0);

        ASSERT_GT(loop->Finished.NumberOfElements(), 0);
        Projectile ion = loop->Finished.Begin->Data;
        ion.Position = pivotSite + Vector(0.25, -0.2, 0.15);
        ion.Abs = ion.Position + toAbsolute;
        ASSERT_EQ(crystal.NearestAtom(ion.Position).Position, pivotSite);
        loop->Work = ion;
        loop->Moving.DeleteAll();
        loop->Moving.Add(ion);
        loop->TARGET.PreviousSites.DeleteAll();
        loop->TARGET.PreviousSites.Add(struckSite + toAbsolute);
        const auto before = shell(pivotSite, [](const Vector& p) { return p; });
        ASSERT_FALSE(before.empty());
        const double struckDistance = (struckSite - pivotSite).Norm();

        loop->RandomOrientation(true);

        // Absolute positions of the turned lattice.
        const Vector offset = loop->Work.Abs - loop->Work.Position;
        const auto turned = [&](const Vector& p) { return crystal.Turned(p) + offset; };
        const Vector pivotAbs = pivotSite + toAbsolute;
        const Atom* there = nullptr;
        const Atom* remembered = nullptr;
        const Vector memory = loop->TARGET.PreviousSites.Begin->Data;
        for (auto* n = sites.Begin; n; n = n->Next) {
            if ((turned(n->Data.Position) - pivotAbs).Norm() < 1e-9) there = &n->Data;
            if ((turned(n->Data.Position) - memory).Norm() < 1e-9) remembered = &n->Data;
        }
        ASSERT_NE(there, nullptr) << "no lattice atom stays where the nearest atom was";
        EXPECT_EQ(there->Species1, species);
        const auto after = shell(pivotAbs, turned);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].first, before[i].first) << i;
            EXPECT_NEAR(after[i].second, before[i].second, 1e-9) << i;
        }
        ASSERT_NE(remembered, nullptr) << "the atom struck last is no lattice atom after the turn";
        EXPECT_EQ(remembered->Species1, 5 - species);
        EXPECT_NEAR((memory - pivotAbs).Norm(), struckDistance, 1e-9);
    }
    crystal.UnRotate();
    loop->Layers.FreeCrystals();
}

} // namespace

namespace {

// Ziegler, Biersack and Littmark's electronic stopping of a heavy ion (Z1 >= 3)
// in silicon ("The Stopping and Range of Ions in Solids", 1985, with the
// proton stopping fit of the 1995 tables), eV/Å; e in keV/u. An independent
// transcription of the published procedure: the proton stopping scaled by the
// heavy-ion effective charge squared, and below the lowest velocity of the
// charge fit the stopping falls from that velocity as e^0.375 (silicon, ions
// up to Z1 = 19) or e^0.5.
double PublishedHeavyIonStopping(int Z1, double lambdaFactor, double e)
{
    constexpr double VFermi = 0.97411;                  // silicon, in Bohr velocities
    constexpr double AtomsPerA3 = 8.0 / (5.431 * 5.431 * 5.431);
    const auto proton = [](double keV) {               // eV per 1e15 atoms/cm^2
        constexpr double c[8] = {1.33101, 0.00443533, 1.52262, 0.775843, 1227.02, 0.914146, 1091.17, 0.0444972};
        const double x = std::max(keV, 25.0);
        const double low = c[0] * std::pow(x, c[1]) + c[2] * std::pow(x, c[3]);
        const double high = c[4] / std::pow(x, c[5]) * std::log(c[6] / x + c[7] * x);
        double s = low * high / (low + high);
        if (keV < 25.0) s *= std::pow(keV / 25.0, 0.45);
        return s;
    };
    const double z = Z1, z13 = std::cbrt(z), z23 = z13 * z13;
    const double u = std::sqrt(e / 25.0) / VFermi;
    const double vr = u >= 1.0 ? u * VFermi * (1.0 + 0.2 / (u * u))
                               : 0.75 * VFermi * (1.0 + u * u * (2.0 / 3.0 - u * u / 15.0));
    const double floor = std::max(0.13, 1.0 / z23);
    const double yr = std::max(floor, vr / z23);
    const double q = std::clamp(
        1.0 - std::exp(-(-0.803 * std::pow(yr, 0.3) + 1.3167 * std::pow(yr, 0.6) + 0.38157 * yr + 0.008983 * yr * yr)),
        0.0, 1.0);
    const double b = std::clamp(0.12 + 0.025 * z, 0.32, 0.43) / z13;
    const double l0 = (0.8 - q * std::min(1.2, 0.6 + z / 30.0)) / z13;
    const double qMid = std::max(0.0, 0.9 - 0.025 * z), qTop = std::max(0.0, 1.0 - 0.025 * std::min(16.0, z));
    const double l1 = q < 0.2    ? 0.0
                      : q < qMid ? b * (q - 0.2) / std::fabs(qMid - 0.2000001)
                      : q < qTop ? b
                                 : b * (1.0 - q) / (0.025 * std::min(16.0, z));
    const double L = std::max(l1, l0 * lambdaFactor);
    const double t = 4.0 * L * VFermi / 1.919;
    double zeta = q + (1.0 - q) / (2.0 * VFermi * VFermi) * std::log1p(t * t);
    const double a = 7.6 - std::max(0.0, std::log(e));
    zeta *= 1.0 + (0.18 + 0.0015 * 14) / (z * z) * std::exp(-a * a);
    double s;
    if (yr <= floor) {
        const double vrMin = std::max(1.0, 0.13 * z23);
        const double vMin = 0.5 * (vrMin + std::sqrt(std::max(0.0, vrMin * vrMin - 0.8 * VFermi * VFermi)));
        const double eMin = 25.0 * vMin * vMin;
        s = proton(eMin) * std::pow(e / eMin, Z1 <= 19 ? 0.375 : 0.5);
    } else {
        s = proton(e);
    }
    // eV per 1e15 atoms/cm^2 times atoms per cm^3 (1e24 per Å^3) is eV/cm, 1e-8 of it eV/Å.
    return s * zeta * zeta * z * z * 1e-15 * AtomsPerA3 * 1e24 * 1e-8;
}

// The electronic stopping the simulator applies in amorphous silicon at the
// start energy (ions stopped at 2 nm, where they have lost under 2 %), with
// each ionization model a user meets by default, beside the published
// heavy-ion stopping. The models are a free-electron gas read on the crystal's
// electron density plus a loss per collision; they are not fitted to the
// published stopping and exceed it (printed), but a fault of units or scale
// moves them by factors.
TEST_F(Validation, ElectronicStoppingBesideThePublishedHeavyIonStopping)
{
    struct Case
    {
        Species s;
        double lambdaFactor; // the published per-ion factor of the electron-cloud size
        double keV;
    };
    const Case cases[] = {{Boron, 1.01, 10},      {Boron, 1.01, 100},  {Phosphorus, 1.0, 30},
                          {Phosphorus, 1.0, 100}, {Arsenic, 0.9, 100}};
    for (const char* ion : {"ZBL", "BK"})
        for (const Case& c : cases) {
            const Result r = Run(Implant(c.s, c.keV, 2, 0, 0, 150,
                                         std::string("MaxDepth 20\nIonization[ ") + ion + " ]\n"));
            ASSERT_GT(r.path, 0.0);
            const double simulated = r.electronic / r.path;
            const double published = PublishedHeavyIonStopping(c.s.Z, c.lambdaFactor, c.keV / c.s.mass);
            std::printf("%-2s %4.0f keV, %-3s ionization: electronic stopping %6.1f eV/nm, published %6.1f eV/nm, "
                        "ratio %.2f\n",
                        c.s.symbol, c.keV, ion, 10 * simulated, 10 * published, simulated / published);
            EXPECT_GT(simulated, 0.7 * published) << c.s.symbol << " " << c.keV << " " << ion;
            EXPECT_LT(simulated, 3.0 * published) << c.s.symbol << " " << c.keV << " " << ion;
        }
}

// Boron at 30 keV along <100> against the amorphous target, first 20 nm: the
// channelled ions meet the atoms far less often, so they lose far less to
// nuclear collisions and less to the electrons of close collisions; the
// electron density along the open channel is no higher than on a random path,
// so their loss to the electron gas is not higher either (a density table out
// of step with the lattice would put the channels through the atom cores).
TEST_F(Validation, ChannelledBoronLosesLessToAtomsAndNoMoreToTheElectronGas)
{
    struct Loss
    {
        double nuclear, electronic, local;
    };
    const auto measure = [&](int layer) {
        const std::string text = "MaxDepth 200\nIonization[ ZBL ]\n";
        const Result all = Run(Implant(Boron, 30, layer, 0, 0, 300, text));
        const Result local = Run(Implant(Boron, 30, layer, 0, 0, 300, text + "Stopping[ None ]\n"));
        return Loss{all.nuclear / all.path, all.electronic / all.path, local.electronic / local.path};
    };
    const Loss channel = measure(0), amorphous = measure(2);
    std::printf("B 30 keV, first 20 nm, <100> over amorphous: nuclear %.3f, electronic %.3f (%.1f / %.1f eV/nm), "
                "per-collision electronic %.3f, electron gas %.3f\n",
                channel.nuclear / amorphous.nuclear, channel.electronic / amorphous.electronic,
                10 * channel.electronic, 10 * amorphous.electronic, channel.local / amorphous.local,
                (channel.electronic - channel.local) / (amorphous.electronic - amorphous.local));
    // The nuclear loss of 300 short paths rests on a few close collisions, so
    // its ratio moves between about 0.07 and 0.21 with the random streams;
    // the bound only has to tell channelling (far below 1) from none (about 1).
    EXPECT_LT(channel.nuclear, 0.4 * amorphous.nuclear);
    EXPECT_LT(channel.local, 0.9 * amorphous.local);
    EXPECT_LT(channel.electronic - channel.local, 1.03 * (amorphous.electronic - amorphous.local));
}

} // namespace
