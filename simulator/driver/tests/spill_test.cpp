#include "spill.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tempdir.h"

namespace {

struct Sample
{
    double Depth;
    int Index;
    char Kind;
};

// What the store hands back from record `first` on.
std::vector<Sample> Replay(const SpillStore<Sample>& store, size_t first)
{
    std::vector<Sample> out;
    store.ForEach([&out](const Sample& s) { out.push_back(s); }, first);
    return out;
}

// Oracle: the same records kept in a plain vector.
void ExpectSame(const SpillStore<Sample>& store, const std::vector<Sample>& kept, const std::string& where)
{
    ASSERT_EQ(store.Size(), kept.size()) << where;
    for (size_t first : {size_t{0}, size_t{1}, store.SpilledRecords(), kept.size() / 2, kept.size()}) {
        if (first > kept.size()) continue;
        const std::vector<Sample> got = Replay(store, first);
        ASSERT_EQ(got.size(), kept.size() - first) << where << ", from " << first;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Depth, kept[first + i].Depth) << where << ", record " << first + i;
            EXPECT_EQ(got[i].Index, kept[first + i].Index) << where << ", record " << first + i;
            EXPECT_EQ(got[i].Kind, kept[first + i].Kind) << where << ", record " << first + i;
        }
    }
}

class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const std::string& value) : Name(name)
    {
        if (const char* old = std::getenv(name)) Old = old, HadOld = true;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable()
    {
        if (HadOld) setenv(Name, Old.c_str(), 1);
        else unsetenv(Name);
    }

private:
    const char* Name;
    std::string Old;
    bool HadOld = false;
};

TEST(SpillStoreTest, HandsBackEveryRecordInOrderAcrossTheFile)
{
    TempDir dir;
    const EnvironmentVariable tmp("TMPDIR", dir.Path);
    struct Case
    {
        size_t Chunk, Count;
    } cases[] = {{1, 0}, {1, 1}, {1, 7}, {3, 2}, {3, 3}, {3, 4}, {3, 11}, {64, 63}, {64, 64}, {64, 65}, {64, 1000}};
    for (const Case& c : cases) {
        const std::string where = "chunk " + std::to_string(c.Chunk) + ", " + std::to_string(c.Count) + " records";
        SpillStore<Sample> store(c.Chunk);
        std::vector<Sample> kept;
        for (size_t i = 0; i < c.Count; ++i) {
            const Sample s{0.25 * static_cast<double>(i) - 3.0, static_cast<int>(i), static_cast<char>('A' + i % 26)};
            store.Add(s);
            kept.push_back(s);
        }
        // All but the buffer's share went to the file.
        EXPECT_EQ(store.SpilledRecords(), c.Count - c.Count % c.Chunk) << where;
        ExpectSame(store, kept, where);

        // Cleared, the store takes fewer records over the old file's bytes.
        store.Clear();
        EXPECT_TRUE(store.Empty()) << where;
        kept.clear();
        for (size_t i = 0; i < c.Count / 2; ++i) {
            const Sample s{-static_cast<double>(i), -static_cast<int>(i), 'z'};
            store.Add(s);
            kept.push_back(s);
        }
        ExpectSame(store, kept, where + ", after Clear");
    }
    // The files have no names: nothing is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path));
}

TEST(SpillStoreTest, WithoutATemporaryFolderRecordsStayInMemory)
{
    const EnvironmentVariable tmp("TMPDIR", "/nonexistent-folder-for-spill-test");
    SpillStore<Sample> store(4);
    std::vector<Sample> kept;
    for (int i = 0; i < 50; ++i) {
        const Sample s{static_cast<double>(i), i, 'B'};
        store.Add(s);
        kept.push_back(s);
    }
    EXPECT_EQ(store.SpilledRecords(), 0u);
    ExpectSame(store, kept, "no temporary folder");
}

} // namespace
