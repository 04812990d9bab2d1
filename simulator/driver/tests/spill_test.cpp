#include "spill.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mainloop.h"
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

// The files this process holds open in `dir` (the unnamed ones included, which
// the folder's listing never shows): how many, their summed length and how
// many of them have a name in the folder.
struct OpenFiles
{
    size_t Count = 0;
    long long Bytes = 0;
    size_t Named = 0;
};

OpenFiles OpenIn(const std::string& dir)
{
    const std::string prefix = std::filesystem::canonical(dir).string() + "/";
    OpenFiles open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        struct stat st;
        if (ec || target.compare(0, prefix.size(), prefix) != 0 || ::stat(entry.path().c_str(), &st) != 0) continue;
        ++open.Count;
        open.Bytes += st.st_size;
        if (st.st_nlink > 0) ++open.Named;
    }
    return open;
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
        auto store = std::make_unique<SpillStore<Sample>>(c.Chunk);
        std::vector<Sample> kept;
        for (size_t i = 0; i < c.Count; ++i) {
            const Sample s{0.25 * static_cast<double>(i) - 3.0, static_cast<int>(i), static_cast<char>('A' + i % 26)};
            store->Add(s);
            kept.push_back(s);
        }
        // All but the buffer's share went to the file, which lies in the
        // temporary folder without a name there (so nothing is left behind
        // when the process ends, however it ends).
        EXPECT_EQ(store->SpilledRecords(), c.Count - c.Count % c.Chunk) << where;
        const OpenFiles open = OpenIn(dir.Path);
        EXPECT_EQ(open.Count, store->SpilledRecords() > 0 ? 1u : 0u) << where;
        EXPECT_EQ(open.Bytes, static_cast<long long>(store->SpilledRecords() * sizeof(Sample))) << where;
        EXPECT_EQ(open.Named, 0u) << where;
        ExpectSame(*store, kept, where);

        // Cleared, the store takes fewer records in the same file.
        store->Clear();
        EXPECT_TRUE(store->Empty()) << where;
        kept.clear();
        for (size_t i = 0; i < c.Count / 2; ++i) {
            const Sample s{-static_cast<double>(i), -static_cast<int>(i), 'z'};
            store->Add(s);
            kept.push_back(s);
        }
        ExpectSame(*store, kept, where + ", after Clear");
        // Its file goes with the store.
        store.reset();
        EXPECT_EQ(OpenIn(dir.Path).Count, 0u) << where;
    }
}

// A store used again and again, as a slot of the ion window is, holds in its
// file only the records it keeps now: emptying it gives the bytes back, so
// a long run of large and small fills never holds more than its largest.
TEST(SpillStoreTest, AStoreUsedAgainHoldsOnlyItsPresentRecords)
{
    TempDir dir;
    const EnvironmentVariable tmp("TMPDIR", dir.Path);
    constexpr size_t Chunk = 16, Large = 1000;
    const SpillTotals before = SpillTotalsNow();
    {
        SpillStore<Sample> store(Chunk);
        const auto fill = [&](size_t count) {
            store.Clear();
            for (size_t i = 0; i < count; ++i) store.Add(Sample{static_cast<double>(i), static_cast<int>(i), 'R'});
        };
        size_t written = 0;
        for (int round = 0; round < 40; ++round) {
            // Every tenth fill is a large one; between them, fills of a few chunks or none.
            const size_t count = round % 10 == 3 ? Large : static_cast<size_t>(round % 4) * Chunk + 5;
            fill(count);
            const size_t spilled = count - count % Chunk;
            written += spilled;
            const std::string where = "round " + std::to_string(round) + ", " + std::to_string(count) + " records";
            const OpenFiles open = OpenIn(dir.Path);
            EXPECT_EQ(open.Bytes, static_cast<long long>(spilled * sizeof(Sample))) << where;
            EXPECT_LE(open.Count, 1u) << where;
            EXPECT_EQ(SpillTotalsNow().Bytes - before.Bytes, spilled * sizeof(Sample)) << where;
        }
        store.Clear();
        EXPECT_EQ(OpenIn(dir.Path).Bytes, 0) << "after the last Clear";
        const SpillTotals after = SpillTotalsNow();
        EXPECT_EQ(after.Bytes, before.Bytes);
        EXPECT_EQ(after.Written - before.Written, written * sizeof(Sample));
        // The peak is one large fill (when nothing else in the process spilled more).
        EXPECT_LE(after.PeakBytes, std::max(before.PeakBytes, before.Bytes + (Large - Large % Chunk) * sizeof(Sample)));
        EXPECT_EQ(after.Made - before.Made, 1u);
        EXPECT_EQ(after.Open - before.Open, 1u);
    }
    EXPECT_EQ(SpillTotalsNow().Open, before.Open);
    EXPECT_EQ(OpenIn(dir.Path).Count, 0u);
}

// What the gate of the calling thread is asked: the bytes of each buffer
// put out, and the temporary data the process held at that moment.
class RecordingGate final : public SpillGate
{
public:
    RecordingGate() { SetSpillGate(this); }
    ~RecordingGate() { SetSpillGate(nullptr); }
    RecordingGate(const RecordingGate&) = delete;
    RecordingGate& operator=(const RecordingGate&) = delete;

    void BeforeSpill(size_t bytes) override
    {
        Asked.push_back(bytes);
        HeldThen.push_back(SpillBytesNow());
    }

    std::vector<size_t> Asked;
    std::vector<uint64_t> HeldThen;
};

// Without a folder for the file the records stay in memory, whole and in
// order; each full buffer asks the gate first and then counts as the file
// would have counted it, so that the ceiling holds memory back as it holds
// files back; emptying the store gives the bytes back.
TEST(SpillStoreTest, WithoutATemporaryFolderRecordsStayInMemoryAndCount)
{
    const EnvironmentVariable tmp("TMPDIR", "/nonexistent-folder-for-spill-test");
    // The last case grows its memory twice.
    struct Case
    {
        size_t Chunk, Count;
    } cases[] = {{4, 0}, {4, 3}, {4, 4}, {4, 50}, {1, 9}, {64, 1000}, {4096, 150000}};
    for (const Case& c : cases) {
        const std::string where =
            "chunk " + std::to_string(c.Chunk) + ", " + std::to_string(c.Count) + " records";
        const SpillTotals before = SpillTotalsNow();
        RecordingGate gate;
        SpillStore<Sample> store(c.Chunk);
        std::vector<Sample> kept;
        for (size_t i = 0; i < c.Count; ++i) {
            const Sample s{static_cast<double>(i) - 0.5, static_cast<int>(i), 'B'};
            store.Add(s);
            kept.push_back(s);
        }
        const size_t chunks = c.Count / c.Chunk, chunkBytes = c.Chunk * sizeof(Sample);
        EXPECT_EQ(store.SpilledRecords(), 0u) << where;
        EXPECT_EQ(store.HeldRecords(), chunks * c.Chunk) << where;
        ExpectSame(store, kept, where);
        // Asked before each buffer counts: the gate sees the data without it.
        ASSERT_EQ(gate.Asked.size(), chunks) << where;
        for (size_t k = 0; k < chunks; ++k) {
            EXPECT_EQ(gate.Asked[k], chunkBytes) << where << ", buffer " << k;
            EXPECT_EQ(gate.HeldThen[k], before.Bytes + k * chunkBytes) << where << ", buffer " << k;
        }
        const SpillTotals full = SpillTotalsNow();
        EXPECT_EQ(full.Bytes - before.Bytes, chunks * chunkBytes) << where;
        EXPECT_EQ(full.HeldBytes - before.HeldBytes, chunks * chunkBytes) << where;
        EXPECT_GE(full.PeakHeldBytes, full.HeldBytes) << where;
        EXPECT_GE(full.PeakBytes, full.Bytes) << where;
        EXPECT_EQ(full.Written, before.Written) << where << ": nothing went to a file";
        EXPECT_EQ(store.TakeWritten(), chunks * chunkBytes) << where << ": what the ion put out counts";

        store.Clear();
        EXPECT_TRUE(store.Empty()) << where;
        EXPECT_EQ(store.HeldRecords(), 0u) << where;
        EXPECT_EQ(SpillTotalsNow().Bytes, before.Bytes) << where;
        EXPECT_EQ(SpillTotalsNow().HeldBytes, before.HeldBytes) << where;
        // Used again, it keeps only its new records.
        kept.clear();
        for (size_t i = 0; i < c.Count / 2; ++i) {
            const Sample s{-static_cast<double>(i), -static_cast<int>(i), 'C'};
            store.Add(s);
            kept.push_back(s);
        }
        ExpectSame(store, kept, where + ", used again");
        EXPECT_EQ(SpillTotalsNow().HeldBytes - before.HeldBytes, (c.Count / 2 / c.Chunk) * chunkBytes)
            << where;
        store.Clear();
    }
}

// Wherever a store's memory or file goes back to the system (the store
// destroyed, another moved over it, or moved away and both destroyed), its
// bytes leave the count that holds threads back, once and only once; a
// count that kept them would stop every later run at its ceiling.
TEST(SpillStoreTest, AStoreGivesItsBytesBackHoweverItEnds)
{
    TempDir dir;
    static constexpr size_t Chunk = 16;
    const auto filled = [](size_t count) {
        auto store = std::make_unique<SpillStore<Sample>>(Chunk);
        for (size_t i = 0; i < count; ++i) store->Add({static_cast<double>(i), static_cast<int>(i), 'D'});
        return store;
    };
    // Bytes past the buffer: 40 and 200 records put out two and twelve full buffers.
    const uint64_t small = 2 * Chunk * sizeof(Sample), large = 12 * Chunk * sizeof(Sample);
    const std::string unusable = dir.Path + "/missing";
    for (const std::string& folder : {unusable, dir.Path}) {
        const EnvironmentVariable tmp("TMPDIR", folder);
        const std::string where = folder == unusable ? "kept in memory" : "kept in a file";
        const SpillTotals start = SpillTotalsNow();
        const auto counted = [&start] { return SpillTotalsNow().Bytes - start.Bytes; };
        const auto held = [&start] { return SpillTotalsNow().HeldBytes - start.HeldBytes; };
        const uint64_t inMemory = folder == unusable ? 1 : 0;
        {
            auto store = filled(200);
            ASSERT_EQ(counted(), large) << where;
            EXPECT_EQ(held(), inMemory * large) << where;
            store.reset();
            EXPECT_EQ(counted(), 0u) << where << ": destroyed";
            EXPECT_EQ(held(), 0u) << where << ": destroyed";
        }
        {
            auto store = filled(200);
            *store = SpillStore<Sample>(Chunk);
            EXPECT_EQ(counted(), 0u) << where << ": an empty store moved over it";
            EXPECT_EQ(held(), 0u) << where << ": an empty store moved over it";
            auto other = filled(40);
            *store = std::move(*filled(200));
            EXPECT_EQ(counted(), small + large) << where << ": a full store moved over an empty one";
            *store = std::move(*other);
            EXPECT_EQ(counted(), small) << where << ": a full store moved over a full one";
            EXPECT_EQ(held(), inMemory * small) << where;
            EXPECT_EQ(store->Size(), 40u) << where;
            other.reset();
            EXPECT_EQ(counted(), small) << where << ": the moved-from store gives nothing back";
            store.reset();
            EXPECT_EQ(counted(), 0u) << where;
            EXPECT_EQ(held(), 0u) << where;
        }
        {
            auto store = filled(200);
            auto moved = std::make_unique<SpillStore<Sample>>(std::move(*store));
            store.reset();
            EXPECT_EQ(counted(), large) << where << ": moved away, then the first one destroyed";
            moved->Clear();
            EXPECT_EQ(counted(), 0u) << where << ": moved away, then emptied";
            moved.reset();
            EXPECT_EQ(counted(), 0u) << where << ": moved away, then destroyed";
            EXPECT_EQ(held(), 0u) << where;
        }
    }
}

// Sets the largest file the process may write, and ignores the signal that
// a write past it raises (the write then fails with EFBIG, as one into a full
// folder fails with ENOSPC); both come back at the end.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &Old);
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = Old;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
    }

private:
    rlimit Old{};
    void (*OldHandler)(int) = SIG_DFL;
};

// A store whose file cannot be made, or stops taking records half-way,
// keeps every record in memory; once emptied it tries the file again, so a
// folder that comes back or has room again takes the next records (a slot
// of the ion window serves every ion of a run).
TEST(SpillStoreTest, AStoreThatCouldNotWriteTriesAgainOnceEmptied)
{
    TempDir dir;
    constexpr size_t Chunk = 8, Count = 100;
    const auto fill = [](SpillStore<Sample>& store, std::vector<Sample>& kept, int tag) {
        store.Clear();
        kept.clear();
        for (size_t i = 0; i < Count; ++i) {
            const Sample s{static_cast<double>(i) + 0.5, tag, static_cast<char>('a' + i % 26)};
            store.Add(s);
            kept.push_back(s);
        }
    };
    // The folder appears only after the first fill.
    {
        const std::string later = dir.Path + "/later";
        const EnvironmentVariable tmp("TMPDIR", later);
        SpillStore<Sample> store(Chunk);
        std::vector<Sample> kept;
        fill(store, kept, 1);
        EXPECT_EQ(store.SpilledRecords(), 0u);
        ExpectSame(store, kept, "no folder");
        std::filesystem::create_directory(later);
        fill(store, kept, 2);
        EXPECT_EQ(store.SpilledRecords(), Count - Count % Chunk);
        EXPECT_EQ(OpenIn(later).Bytes, static_cast<long long>(store.SpilledRecords() * sizeof(Sample)));
        ExpectSame(store, kept, "folder made");
    }
    // The file stops growing after three chunks: the rest stays in memory.
    {
        const EnvironmentVariable tmp("TMPDIR", dir.Path);
        SpillStore<Sample> store(Chunk);
        std::vector<Sample> kept;
        {
            const FileSizeLimit limit(3 * Chunk * sizeof(Sample) + 5);
            const SpillTotals before = SpillTotalsNow();
            fill(store, kept, 3);
            EXPECT_EQ(store.SpilledRecords(), 3 * Chunk);
            ExpectSame(store, kept, "file full");
            // The file's bytes (the part of the fourth buffer it took
            // included) and the buffers kept in memory both count.
            const size_t held = (Count / Chunk - 3) * Chunk * sizeof(Sample);
            EXPECT_EQ(store.HeldRecords() * sizeof(Sample), held);
            EXPECT_EQ(SpillTotalsNow().HeldBytes - before.HeldBytes, held);
            EXPECT_EQ(SpillTotalsNow().Bytes - before.Bytes,
                      held + static_cast<uint64_t>(OpenIn(dir.Path).Bytes));
        }
        fill(store, kept, 4);
        EXPECT_EQ(store.SpilledRecords(), Count - Count % Chunk);
        EXPECT_EQ(OpenIn(dir.Path).Bytes, static_cast<long long>(store.SpilledRecords() * sizeof(Sample)));
        ExpectSame(store, kept, "room again");
    }
}

// An ion's damage events come back exactly as they were kept, bit for bit,
// across the file, whatever their weights and temperatures: weights a float
// multiple cannot give back, not-a-numbers, zeros, infinities, another
// temperature.
TEST(DamageEventsTest, EveryEventComesBackExactlyAsKept)
{
    TempDir dir;
    const EnvironmentVariable tmp("TMPDIR", dir.Path);
    constexpr double Ion = 300.0;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Event
    {
        double Depth, Energy;
        char Kind;
        double Count, Temperature;
    } events[] = {
        {1.5, 10.0, 'B', 1.0, Ion},    {2.0, 3.0, 'I', 0.25, Ion},   {7.0, 1.0, 'B', 0x1p-40, Ion},
        {-0.5, 0.0, 'I', 0.0, Ion},    {6.0, 0.0, 'P', 0.0, Ion},    {2.5, 4.0, 'B', 0.1, Ion},
        {2.6, 4.0, 'B', 0.05, Ion},    {3.0, 5.0, 'I', 0.5, 77.0},   {3.1, 5.0, 'I', 0.3, 77.0},
        {3.5, 6.0, 'B', 1e-300, Ion},  {3.6, 6.0, 'B', 1e-310, Ion}, {4.0, 7.0, 'B', 1e300, Ion},
        {4.1, 7.0, 'B', 1e-300, Ion},  {4.5, 8.0, 'I', nan, Ion},    {4.6, 8.0, 'I', 0.5, Ion},
        {4.7, 8.0, 'I', inf, Ion},     {4.8, 8.0, 'I', -inf, Ion},   {5.0, 9.0, 'B', -0.5, -0.0},
        {5.1, 9.0, 'B', -0.0, 0.0},    {5.5, 2.0, 'B', 0.5, nan},    {5.6, 2.0, 'B', 0.25, nan},
    };
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    DamageEvents kept(5);
    kept.SetTemperature(Ion);
    constexpr int Rounds = 7;
    for (int clear = 0; clear < 2; ++clear) {
        for (int round = 0; round < Rounds; ++round)
            for (const Event& e : events) {
                if (e.Kind == 'P') kept.AddProbe(e.Depth);
                else kept.Add(e.Depth + round, e.Energy, e.Kind, e.Count, e.Temperature);
            }
        EXPECT_GT(kept.SpilledRecords(), 0u);
        size_t at = 0;
        kept.ForEach([&](double depth, double energy, char kind, double count, double temperature) {
            const Event& e = events[at % std::size(events)];
            const int round = static_cast<int>(at / std::size(events));
            const std::string where = "event " + std::to_string(at) + (clear ? ", after Clear" : "");
            ++at;
            EXPECT_EQ(kind, e.Kind) << where;
            if (e.Kind == 'P') {
                EXPECT_EQ(depth, e.Depth) << where;
                return;
            }
            EXPECT_EQ(bits(depth), bits(e.Depth + round)) << where;
            EXPECT_EQ(bits(energy), bits(e.Energy)) << where;
            EXPECT_EQ(bits(count), bits(e.Count)) << where;
            EXPECT_EQ(bits(temperature), bits(e.Temperature)) << where;
        });
        EXPECT_EQ(at, Rounds * std::size(events));
        // Emptied, the store starts again from the ion's temperature.
        kept.Clear();
        EXPECT_TRUE(kept.Empty());
    }
}

// The events of a run's ion, whose weights are its launch weight (the dose's
// share, 1/800 here) halved at each split, at the target's temperature: only
// the first event takes a second record.
TEST(DamageEventsTest, AnIonsEventsTakeOneRecordEach)
{
    TempDir dir;
    const EnvironmentVariable tmp("TMPDIR", dir.Path);
    DamageEvents kept(4);
    kept.SetTemperature(300.0);
    constexpr int Count = 4000;
    for (int i = 0; i < Count; ++i)
        kept.Add(0.5 * i, 20.0 + i, i % 3 ? 'B' : 'I', std::ldexp(1.0 / 800, -(i % 40)), 300.0);
    const size_t records = Count + 1;
    EXPECT_EQ(kept.SpilledRecords(), records - records % 4);
    int at = 0;
    kept.ForEach([&](double, double, char, double count, double temperature) {
        EXPECT_EQ(count, std::ldexp(1.0 / 800, -(at % 40))) << "event " << at;
        EXPECT_EQ(temperature, 300.0) << "event " << at;
        ++at;
    });
    EXPECT_EQ(at, Count);
}

} // namespace
