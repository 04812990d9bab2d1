/*
 * Checks the species, atom and particle records: how they print, which species they refuse, how
 * they are read from a stream and how a particle starts out. A refused species throws SimError
 * with the precondition code, and its text quotes the condition that failed. Particle XYZ output
 * depends on the shared orientation, which the last test resets before setting its own.
 */
#include "atom.h"

#include <gtest/gtest.h>

#include <sstream>

#include "error.h"

namespace {

TEST(AtomDefinition, PrintsTheSpeciesLine)
{
    AtomDefinition si("Si", 28.0855, 14, 645);
    std::ostringstream out;
    out << si;
    EXPECT_EQ(out.str(), "[Si]\tW =   28.0855 amu, Z =  14, TDebye =   645 K, TAmp =          0 A\n");
}

TEST(AtomDefinition, RefusesBadSpeciesQuotingTheCondition)
{
    struct Case {
        const char* name;
        double W;
        int Z;
        const char* condition;
    } cases[] = {
        {"Xx", 1.0, 103, "WC>0.0 && ZC>0 && ZC<103"},
        {"Xx", 1.0, 0, "WC>0.0 && ZC>0 && ZC<103"},
        {"Si", 0.0, 14, "WC>0.0 && ZC>0 && ZC<103"},
        {"si", 28.0, 14, "TC[0]>='A' && TC[0]<='Z'"},
    };
    for (const auto& c : cases) {
        try {
            // The constructor must throw here; reaching the next line means the species was taken.
            AtomDefinition a(c.name, c.W, c.Z, 0);
            ADD_FAILURE() << c.name << " " << c.Z << " accepted";
        } catch (const SimError& e) {
            EXPECT_EQ(e.Code, EXIT_PRECONDITION);
            EXPECT_NE(e.Text.find(c.condition), std::string::npos) << e.Text;
        }
    }
    // Z 102 is the largest accepted, since the check is ZC<103.
    EXPECT_NO_THROW(AtomDefinition("No", 259.1, 102, 0));
}

TEST(AtomDefinition, NamesAndComparison)
{
    AtomDefinition c;
    c.SetName("C");
    const char* name = c.GetName();
    EXPECT_STREQ(name, "C");
    AtomDefinition b("B", 11, 5, 0);
    b.GetName();
    // The pointer kept from c now reads "B", so a caller must copy a name before the next GetName
    // call.
    EXPECT_STREQ(name, "B"); // one static buffer
    // Equality ignores the fourth argument; a change in W alone makes two species unequal.
    EXPECT_TRUE(AtomDefinition("Si", 28.0, 14, 1) == AtomDefinition("Si", 28.0, 14, 2));
    EXPECT_FALSE(AtomDefinition("Si", 28.0, 14, 1) == AtomDefinition("Si", 28.1, 14, 1));
}

TEST(AtomDefinition, ReadsTheParameterFileFormat)
{
    // The stream order is name, Z, W, TDebye, while the constructor takes W before Z.
    std::istringstream in("As 33 74.92 285");
    AtomDefinition a;
    in >> a;
    EXPECT_STREQ(a.GetName(), "As");
    EXPECT_EQ(a.Z, 33);
    EXPECT_DOUBLE_EQ(a.W, 74.92);
    EXPECT_DOUBLE_EQ(a.TDebye, 285);

    std::istringstream tooLong("Abcd 33 74.92 285");
    AtomDefinition untouched;
    EXPECT_THROW(tooLong >> untouched, SimError);
    // A read that throws leaves the default species, named "H", in place.
    EXPECT_STREQ(untouched.GetName(), "H");
}

TEST(Atom, ConstructorAndPrinting)
{
    Atom a(5, 2, Vector(1, 2, 3), 7, 0.3);
    EXPECT_EQ(a.Species, 5);
    EXPECT_EQ(a.Species1, 5);
    EXPECT_EQ(a.Species2, 7);
    EXPECT_EQ(a.Site, 2);
    EXPECT_DOUBLE_EQ(a.Ratio, 0.3);
    std::ostringstream out;
    out << a;
    EXPECT_EQ(out.str(), "[5]\tR   (         1,         2,         3 )\n");
}

TEST(Projectile, ConstructorNormalisesAndZeroes)
{
    Projectile p(Atom(1, 0, Vector(1, 1, 1)), Vector(2, 3, 4), 0.5, Vector(0, 3, 4), 1000.0, PROJECTILE, 0.0);
    // (0, 3, 4) has length 5, so the stored direction is (0, 0.6, 0.8).
    EXPECT_EQ(p.Dir, Vector(0, 0.6, 0.8));
    EXPECT_EQ(p.Org, p.Abs);
    EXPECT_EQ(p.Weight, 1.0);
    EXPECT_EQ(p.Collisions + p.Flights + p.DepthSplits + p.EnergySplits, 0);
    EXPECT_EQ(p.Time + p.StartTime + p.PathLength + p.ImpactParameter, 0.0);
    EXPECT_DOUBLE_EQ(p.Deep(Vector(2, 0, 0)), 2.0);
    EXPECT_THROW(p.Deep(Vector(0, 0, 0)), SimError);

    Projectile n(Atom(), Vector(), 0.1, Vector(0, 0, 0));
    EXPECT_EQ(n.Dir, Vector(0, 0, 0));
    EXPECT_STREQ(AtomTypeStr[n.Status], "LATTICE ATOM");
    EXPECT_STREQ(AtomTypeStr[PHONON_EXCITED], "PHONON EXCITED");
}

TEST(Projectile, XyzLinesByStatus)
{
    // Orientation is global, so it is reset before Orienta sets this test's axes.
    ResetOrientation();
    OR.Orienta(Vector(1, 0, 0), Vector(0, 1, 0), 0, 0, 0);
    Projectile p(Atom(1), Vector(1, 2, 3), 0.1, Vector(1, 0, 0), 10, PROJECTILE);
    p.Abs = Vector(4, 5, 6);
    std::ostringstream both;
    p.PrintXYZ(both, 1);
    // A projectile gives two lines: its current point Abs (4, 5, 6), then its start (1, 2, 3),
    // each printed with z negated.
    EXPECT_EQ(both.str(), "Si\x01\t        4\t5\t-6\nN\x01\t        1\t2\t-3\n");
    p.Status = VACANCY;
    std::ostringstream other;
    // Any other status writes one line, and the return value counts the lines written.
    EXPECT_EQ(p.PrintXYZ(other, 1), 1);
    EXPECT_EQ(other.str(), "C\x01\t        4\t5\t-6\n");
}

} // namespace
