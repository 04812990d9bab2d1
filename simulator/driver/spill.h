// Records kept in the order they came, most of them in a temporary file: a
// fixed buffer holds the newest, and every time it fills it is written out
// whole. Memory stays at one buffer however many records a run gathers, and
// the file holds only the records kept now: emptying the store gives its
// bytes back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

// An unnamed temporary file (gone when closed or when the process ends),
// written and read at explicit offsets.
class SpillFile {
public:
    SpillFile() = default;
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    SpillFile(SpillFile&& other) noexcept
        : Fd(std::exchange(other.Fd, -1)), Bytes(std::exchange(other.Bytes, 0))
    {
    }
    SpillFile& operator=(SpillFile&& other) noexcept;

    // Writes `size` bytes at `offset`, creating the file on first use (in
    // TMPDIR, else /tmp). False when the file cannot be made or written.
    [[nodiscard]] bool Write(const void* data, size_t size, size_t offset);
    // Reads `size` bytes at `offset`; false on a short read or an error.
    [[nodiscard]] bool Read(void* data, size_t size, size_t offset) const;
    // Gives the file's bytes back to the file system; the file stays open
    // for the next records.
    void Empty();
    // Why the last Write failed (an errno value).
    int Error() const { return LastError; }

private:
    void Close();

    int Fd = -1;
    size_t Bytes = 0; // the file's length
    int LastError = 0;
};

// What the temporary files of the whole process hold and have held: bytes
// now and at their peak, bytes written, files made and files open. Kept
// when a file is made, grows, is emptied or closed (never per record).
struct SpillTotals
{
    uint64_t Bytes = 0, PeakBytes = 0, Written = 0, Made = 0, Open = 0;
    // The most that one ion's records wrote (see NoteIonSpill).
    uint64_t LargestIon = 0;
};
SpillTotals SpillTotalsNow();
// The bytes the temporary files of the process hold now.
uint64_t SpillBytesNow();
// Keeps the bytes one ion's records wrote, for the largest in SpillTotals.
void NoteIonSpill(uint64_t bytes);

// Before a store writes to its file, the gate of its thread may hold the
// thread back: a thread that follows an ion ahead of its turn waits there
// while the temporary files are at their ceiling. Threads without a gate
// write at once.
class SpillGate
{
public:
    virtual void BeforeSpill(size_t bytes) = 0;

protected:
    ~SpillGate() = default;
};
// The calling thread's gate (null: none).
void SetSpillGate(SpillGate* gate);
void PassSpillGate(size_t bytes);

// Says once on the error stream that the temporary data stays in memory:
// a file in the temporary folder could not be made or written (`error`, an
// errno value).
void SpillUnwritable(int error);

// Ends the run with the file-read exit code: a spilled record could not be read back.
[[noreturn]] void SpillReadFailed();

template <class T> class SpillStore {
    static_assert(std::is_trivially_copyable_v<T>, "records go to a file byte for byte");

public:
    // `chunk`: records held in memory before they are written out.
    explicit SpillStore(size_t chunk = 2048) : Chunk(std::max<size_t>(chunk, 1)) {}

    void Add(const T& record)
    {
        Buffer.push_back(record);
        if (Buffer.size() >= Chunk && !Unwritable) Flush();
    }

    size_t Size() const { return Spilled + Buffer.size(); }
    bool Empty() const { return Size() == 0; }

    // Forgets every record; the buffer and the open file are kept for the
    // next ones, the file's bytes are given back. A store whose file failed
    // tries it again with the next records: a full temporary folder may have
    // room again, and one ion's failure must not keep every later ion that
    // passes through the store in memory.
    void Clear()
    {
        Buffer.clear();
        File.Empty();
        Spilled = 0;
        Unwritable = false;
    }

    // Calls f(record) for the records from number `first` on, in order.
    template <class F> void ForEach(F&& f, size_t first = 0) const
    {
        if (first < Spilled) {
            std::vector<T> read(std::min(Chunk, Spilled - first));
            for (size_t at = first; at < Spilled;) {
                const size_t n = std::min(read.size(), Spilled - at);
                if (!File.Read(read.data(), n * sizeof(T), at * sizeof(T))) SpillReadFailed();
                for (size_t i = 0; i < n; ++i) f(read[i]);
                at += n;
            }
            first = Spilled;
        }
        for (size_t i = first - Spilled; i < Buffer.size(); ++i) f(Buffer[i]);
    }

    // Records written out so far (the rest are in memory).
    size_t SpilledRecords() const { return Spilled; }

    // The bytes written to the file since the last call (Clear keeps the count).
    uint64_t TakeWritten() { return std::exchange(Written, 0); }

private:
    void Flush()
    {
        const size_t bytes = Buffer.size() * sizeof(T);
        PassSpillGate(bytes);
        if (File.Write(Buffer.data(), bytes, Spilled * sizeof(T))) {
            Spilled += Buffer.size();
            Written += bytes;
            Buffer.clear();
        } else {
            // No room for a temporary file: the records stay in memory.
            Unwritable = true;
            SpillUnwritable(File.Error());
        }
    }

    size_t Chunk;
    std::vector<T> Buffer;
    size_t Spilled = 0; // records in the file, ahead of Buffer
    uint64_t Written = 0;
    SpillFile File;
    bool Unwritable = false;
};
