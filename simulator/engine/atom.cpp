/*
 * Defines the run's list of atom species, the lattice atom and the moving particle, along with
 * their text input and output. AtomDefinition checks the mass and atomic number both when it is
 * constructed and when it is read from a stream, and it keeps only two characters of each symbol.
 * Projectile extends Atom with a current position, a start position and a unit direction. Its
 * PrintXYZ writes wafer-frame coordinates. Printing a Projectile first prints its Atom part and
 * then the name of its status.
 */
#include "atom.h"

#include <iomanip>
#include <iostream>
#include <string>

#include "error.h"

List<AtomDefinition> Atoms;

void ResetAtoms()
{
    Atoms.DeleteAll();
}

AtomDefinition::AtomDefinition(const char* name, double W_, int Z_, double TDebye_)
{
    // Z must lie in 1..102, the same range as MaxZ, and W must be positive, while TDebye is not
    // checked.
    SIM_REQUIRE(W_ > 0.0 && Z_ > 0 && Z_ < 103, "WC>0.0 && ZC>0 && ZC<103");
    W = W_;
    Z = Z_;
    SetName(name);
    TAmp = 0.0;
    TDebye = TDebye_;
}

void AtomDefinition::SetName(const char* name)
{
    SIM_REQUIRE(name != nullptr && name[0] >= 'A' && name[0] <= 'Z', "TC[0]>='A' && TC[0]<='Z'");
    Name[0] = name[0];
    Name[1] = name[1]; // a one-letter symbol stores its terminator here
    // Any character after the second is dropped, so "Abc" is stored as "Ab".
    Name[2] = 0;
    Name[3] = 0;
}

const char* AtomDefinition::GetName() const
{
    // Every call returns this same buffer, so two GetName results used in one expression both show
    // the text of the later call.
    static char buffer[3];
    buffer[0] = Name[0];
    buffer[1] = Name[1];
    buffer[2] = 0;
    return buffer;
}

bool AtomDefinition::operator==(const AtomDefinition& o) const
{
    // TAmp and TDebye play no part in equality.
    return Name[0] == o.Name[0] && Name[1] == o.Name[1] && W == o.W && Z == o.Z;
}

std::istream& operator>>(std::istream& is, AtomDefinition& a)
{
    std::string symbol;
    if (!(is >> symbol)) return is;
    if (symbol.size() > 3)
        SimFail(EXIT_UNCLOSED_TEXT, "AtomDefinition::operator>>",
                "species symbol '" + symbol + "' is longer than three characters");
    int Z = 0;
    double W = 0, TDebye = 0;
    is >> Z >> W >> TDebye;
    // When a number fails to read, a is left untouched and the stream keeps its fail state for the
    // caller to test.
    if (!is) return is;
    // The check runs before any field of a is written.
    SIM_REQUIRE(W > 0.0 && Z > 0 && Z < 103, "WC>0.0 && ZC>0 && ZC<103");
    a.SetName(symbol.c_str());
    a.Z = Z;
    a.W = W;
    a.TDebye = TDebye;
    return is;
}

std::ostream& operator<<(std::ostream& os, const AtomDefinition& a)
{
    os << "[" << a.GetName() << "]\tW =" << std::setw(10) << a.W << " amu, Z =" << std::setw(4) << a.Z
       << ", TDebye = " << std::setw(5) << a.TDebye << " K, TAmp = " << std::setw(10) << a.TAmp << " A"
       << std::endl;
    return os;
}

Atom::Atom(int species, int site, Vector position, int species2, double ratio)
    : Species(static_cast<uint8_t>(species)), Site(static_cast<uint8_t>(site)), Position(position),
      Species1(static_cast<uint8_t>(species)), Species2(static_cast<uint8_t>(species2)), Ratio(ratio)
{
}

int Atom::PrintXYZ(std::ostream& os) const
{
    // The caller's flags and precision are restored afterwards, so the fixed precision of 6 does
    // not leak into later output.
    const auto flags = os.flags();
    const auto prec = os.precision(6);
    os << ' ' << std::setw(10) << OR.ProyectaX(Position) << ' ' << std::setw(10) << OR.ProyectaY(Position) << ' '
       << std::setw(10) << OR.ProyectaZ(Position) << '\n';
    os.precision(prec);
    os.flags(flags);
    return Species;
}

std::ostream& operator<<(std::ostream& os, const Atom& a)
{
    return os << "[" << static_cast<int>(a.Species) << "]\tR   " << a.Position << "\n";
}

const char AtomTypeStr[AtomTypeCount][20] = {
    "LATTICE ATOM", "PROJECTILE",  "VACANCY",          "INTERSTITIAL", "SECONDARY_PROJ",
    "SPUTTERED",    "BACK SCATTERED", "IMPLANTED ION", "OUTSIDE ION",  "ION NOT FOLLOWED",
    "NOT FOLLOWED", "OUTSIDE ATOM", "PHONON EXCITED",
};

Projectile::Projectile(Atom atom, Vector abs, double ghi, Vector dir, double energy, AtomType status,
                       double reserved)
    : Atom(atom), Abs(abs), Org(abs), Dir(Normalized(dir)), Energy(energy), Ghi(ghi), Status(status),
      ReservedEnergy(reserved)
{
}

double Projectile::Deep(Vector direction) const
{
    // The direction is normalised, so the result is the projection of Abs onto it: Abs (3,4,0)
    // with direction (0,2,0) gives 4.
    SIM_REQUIRE(!(direction == NullVector), "Direction != NullVector");
    direction.Normalize();
    return Abs * direction;
}

namespace {
void WriteWaferCoordinates(std::ostream& os, const Vector& v)
{
    os << std::setw(9) << OR.ProyectaX(v) << '\t' << OR.ProyectaY(v) << '\t' << OR.ProyectaZ(v) << '\n';
}
} // namespace

int Projectile::PrintXYZ(std::ostream& os, int both) const
{
    const char species = static_cast<char>(Species);
    // Projectiles and interstitials get a "Si" line, plus an "N" line for the start position when
    // both is nonzero, and every other status gets a "C" line.
    if (Status == PROJECTILE || Status == INTERSTITIAL) {
        os << "Si" << species << '\t';
        WriteWaferCoordinates(os, Abs);
        if (both) {
            os << "N" << species << '\t';
            WriteWaferCoordinates(os, Org);
        }
    } else {
        os << "C" << species << '\t';
        WriteWaferCoordinates(os, Abs);
    }
    return Species;
}

std::ostream& operator<<(std::ostream& os, const Projectile& p)
{
    os << static_cast<const Atom&>(p);
    os << "Energy: " << p.Energy << " (eV)\n";
    os << "Dir " << p.Dir << "\n";
    os << "Abs " << p.Abs << "\n";
    os << "Org " << p.Org << "\n";
    os << " Ghi = " << p.Ghi << "\n";
    // A status outside 0..12 prints as the name at index 0 instead of reading past the table.
    const int s = (p.Status >= 0 && p.Status < AtomTypeCount) ? p.Status : 0;
    os << AtomTypeStr[s] << "\n\n\n";
    return os;
}
