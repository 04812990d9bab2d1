#include "join.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "amorf.h"
#include "error.h"
#include "resultfile.h"
#include "tablefile.h"

namespace {

constexpr int MaxSpeciesNumber = 10;

// The header of a hidden profile: "# counter weight records outside".
struct ProfileHeader
{
    char Mark = '#';
    int Counter = 0;
    double Weight = 0.0;
    int Records = 0;
    double Outside = 0.0;
};

// One profile as read from its file.
struct StepProfile
{
    ProfileHeader Header;
    float Values[VarHstBins] = {}; // concentration column (at/cm^3)
    int Lines = 0;                 // data lines read
    double LastDepth = 0.0;        // nm, depth of the last line read
};

// Whitespace-separated numbers, read without the locale.
class Tokens
{
public:
    explicit Tokens(const std::string& text) : P(text.data()), End(text.data() + text.size()) {}

    bool Char(char& c)
    {
        Skip();
        if (P == End) return false;
        c = *P++;
        return true;
    }
    template <typename T> bool Number(T& value)
    {
        Skip();
        auto [next, ec] = std::from_chars(P, End, value);
        if (ec != std::errc()) return false;
        P = next;
        return true;
    }

private:
    void Skip()
    {
        while (P < End && (*P == ' ' || *P == '\t' || *P == '\n' || *P == '\r' || *P == '\v' || *P == '\f'))
            ++P;
    }
    const char* P;
    const char* End;
};

std::optional<StepProfile> ReadStep(const std::string& path, std::ostream& out, std::ostream& err)
{
    out << "Reading ... " << path << "\n";
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    StepProfile p;
    Tokens t(text);
    ProfileHeader& h = p.Header;
    if (!in || !t.Char(h.Mark) || !t.Number(h.Counter) || !t.Number(h.Weight) || !t.Number(h.Records) ||
        !t.Number(h.Outside)) {
        err << "Error\n";
        err.flush();
        return std::nullopt;
    }
    out << h.Mark << " " << h.Counter << " " << CFormat("%g", h.Weight) << " " << h.Records << " "
        << CFormat("%g", h.Outside) << "\n";
    for (; p.Lines < VarHstBins; ++p.Lines) {
        double depth, conc, low, high;
        if (!t.Number(depth) || !t.Number(conc) || !t.Number(low) || !t.Number(high)) break;
        p.Values[p.Lines] = static_cast<float>(conc);
        p.LastDepth = depth;
    }
    return p;
}

// A species' running sum over the steps of a group.
struct JoinedProfile
{
    bool Present = false;  // some step's profile was read
    bool HasRange = false; // the profile has a depth extent
    VarHst Bins;
    // The steps' counts summed: the header says what the joined profile
    // holds (its comment calls them the trajectories, real and virtual ions),
    // not only what the last step held.
    ProfileHeader Header;
    // The escaped dose, each step's "outside" concentration times its own
    // bin width; without any width, the plain sum of the concentrations.
    double OutsideDose = 0.0;
    double OutsideSum = 0.0;
};

// The step's profile as a histogram over [0, range] nm. A file's lines are at
// the bins' lower edges, so the range is the line spacing times 100 (the last
// of 100 lines sits at 99/100 of it). Without two lines, or with all depths 0,
// the profile has no extent and adds nothing.
bool StepHistogram(const StepProfile& s, VarHst& h)
{
    if (s.Lines < 2 || !(s.LastDepth > 0.0) || !std::isfinite(s.LastDepth)) return false;
    const double range = s.LastDepth / (s.Lines - 1) * VarHstBins;
    h.Set(0.0f, static_cast<float>(range));
    h.Clear(0.0f);
    for (int i = 0; i < s.Lines; ++i)
        h.Bins[i] = s.Values[i];
    return true;
}

void AddStep(JoinedProfile& sum, const StepProfile& s)
{
    ProfileHeader& h = sum.Header;
    h.Mark = s.Header.Mark;
    h.Counter = sum.Present ? h.Counter + s.Header.Counter : s.Header.Counter;
    h.Weight = sum.Present ? h.Weight + s.Header.Weight : s.Header.Weight;
    h.Records = sum.Present ? h.Records + s.Header.Records : s.Header.Records;
    VarHst step;
    const bool hasRange = StepHistogram(s, step);
    sum.OutsideSum += s.Header.Outside;
    if (hasRange) sum.OutsideDose += s.Header.Outside * static_cast<double>(step.Width);
    sum.Present = true;
    if (!hasRange) return;
    if (!sum.HasRange) {
        sum.Bins = step;
        sum.HasRange = true;
        return;
    }
    // Both onto the larger of the two ranges; the overlap re-binning keeps
    // each profile's integral over depth, which is its step's dose.
    if (step.Upper > sum.Bins.Upper)
        sum.Bins.Rebin(0.0f, step.Upper);
    else if (step.Upper < sum.Bins.Upper)
        step.Rebin(0.0f, sum.Bins.Upper);
    for (int i = 0; i < VarHstBins; ++i)
        sum.Bins.Bins[i] += step.Bins[i];
}

// The joined profile is the run's visible result, which the front-end copies
// and plots while the simulator may still be running: it is written whole to
// a temporary file and renamed into place, so no reader sees half of it.
void WriteGroup(std::string_view directory, std::string_view hstFile, int group, int species,
                const JoinedProfile& p, std::ostream& out)
{
    const std::string path = ResultPath(directory, CFormat("%.*s%02d_%02d", static_cast<int>(hstFile.size()),
                                                           hstFile.data(), group, species));
    out << "Writting ... " << path << "\n";
    const ProfileHeader& h = p.Header;
    const double outside =
        p.HasRange && p.Bins.Width > 0.0f ? p.OutsideDose / static_cast<double>(p.Bins.Width) : p.OutsideSum;
    std::string text = CFormat("%c %d %g %d %g\n", h.Mark, h.Counter, h.Weight, h.Records, outside);
    int last = 0;
    if (p.HasRange)
        for (int i = 0; i < VarHstBins; ++i)
            if (p.Bins.Bins[i] != 0.0f) last = i;
    for (int i = 0; i <= last; ++i) {
        const double depth = p.HasRange ? i * static_cast<double>(p.Bins.Width) : 0.0;
        const double value = p.HasRange ? p.Bins.Bins[i] : 0.0;
        text += CFormat("%g %g\n", depth, value);
    }
    text += "# The two first numbers after the # means:\n"
            "#  Trajectories, Real ions = NumberOfImplants*EffectiveWeigth, Virtual ions\n"
            "# Next numbers are:\n"
            "#  Depth(nm), Conc. (at/cm^3)\n";
    if (!WriteFileAtomic(path, text)) {
        out.flush();
        SimFail(EXIT_FILE_WRITE, "MainLoop::JoinDoseSplitting", "Can't create " + path);
    }
}

// The block's species numbers that name a profile, each once.
std::vector<int> DistinctSpecies(const BlockOutline& block)
{
    std::vector<int> list;
    for (int s : block.Species)
        if (s >= 1 && s <= MaxSpeciesNumber && std::find(list.begin(), list.end(), s) == list.end())
            list.push_back(s);
    return list;
}

} // namespace

void JoinDoseSplitting(std::string_view directory, std::string_view hstFile,
                       const std::vector<BlockOutline>& blocks, std::ostream& out, std::ostream& err)
{
    auto stepPath = [&](size_t block, int species) {
        return ResultPath(directory, CFormat(".%.*s%02d_%02d", static_cast<int>(hstFile.size()),
                                             hstFile.data(), static_cast<int>(block + 1), species));
    };

    int group = 0;
    size_t b = 0;
    while (b < blocks.size()) {
        ++group;
        JoinedProfile sum[MaxSpeciesNumber + 1];
        for (int s : DistinctSpecies(blocks[b])) {
            if (auto p = ReadStep(stepPath(b, s), out, err)) {
                out << "Profile 1 (Prof= " << CFormat("%g", p->LastDepth) << " ) N=" << p->Lines - 1 << "\n";
                AddStep(sum[s], *p);
            }
        }
        while (blocks[b].DoseSplitting) {
            if (b + 1 >= blocks.size()) {
                out.flush();
                SimFailRaw(EXIT_DOSE_JOIN, "# Error en MAINLOOP.CPP: JoinSplitting()\n");
            }
            ++b;
            // A species that first appears in a later step starts from that step.
            for (int s : DistinctSpecies(blocks[b])) {
                if (auto p = ReadStep(stepPath(b, s), out, err)) {
                    out << "Perfil 2 (Prof= " << CFormat("%g", p->LastDepth) << " ) N=" << p->Lines << "\n";
                    AddStep(sum[s], *p);
                }
            }
        }
        for (int s : DistinctSpecies(blocks[b]))
            if (sum[s].Present) WriteGroup(directory, hstFile, group, s, sum[s], out);
        ++b;
    }
    out.flush();
}
