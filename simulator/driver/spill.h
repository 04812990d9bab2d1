// Records kept in the order they came, most of them in a temporary file: a
// fixed buffer holds the newest, and every time it fills it is written out
// whole. Memory stays at one buffer however many records a run gathers, and
// the file holds only the records kept now: emptying the store gives its
// bytes back. Where no file can be written, the full buffers stay in memory
// in the file's place and count as its bytes would, so the ceiling that
// holds the files back holds them back too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Memory that takes a store's records where no temporary file can: one
// anonymous mapping, grown in place, that goes back to the system whole
// when emptied (the heap would keep it for the thread that asked, so each
// thread would hold on to its own largest ion). Its bytes count among the
// temporary data (SpillTotals) from the Append that keeps them to wherever
// the mapping goes back: Empty, the destructor, or another moved over it.
class SpillMemory
{
public:
    SpillMemory() = default;
    ~SpillMemory() { Empty(); }
    SpillMemory(const SpillMemory&) = delete;
    SpillMemory& operator=(const SpillMemory&) = delete;
    SpillMemory(SpillMemory&& other) noexcept
        : Base(std::exchange(other.Base, nullptr)), Used(std::exchange(other.Used, 0)),
          Capacity(std::exchange(other.Capacity, 0))
    {
    }
    SpillMemory& operator=(SpillMemory&& other) noexcept;

    // Appends and counts `size` bytes; throws std::bad_alloc when the
    // system has no more memory to give (nothing is appended or counted
    // then).
    void Append(const void* data, size_t size);
    // The bytes appended since the last Empty; valid until the next Append
    // or Empty.
    const std::byte* Data() const { return Base; }
    size_t Size() const { return Used; }
    // Gives every byte back to the system and to the count.
    void Empty();

private:
    std::byte* Base = nullptr;
    size_t Used = 0, Capacity = 0;
};

// What the temporary data of the whole process holds and has held: bytes
// now and at their peak (in the files, and in memory in their place where
// no file could take them), bytes written to files, files made and files
// open. Kept when a file is made, grows, is emptied or closed, and when a
// buffer stays in memory or is given back (never per record).
struct SpillTotals
{
    uint64_t Bytes = 0, PeakBytes = 0, Written = 0, Made = 0, Open = 0;
    // The most that one ion's records put out of their buffers (see NoteIonSpill).
    uint64_t LargestIon = 0;
    // The part of Bytes kept in memory, now and at its peak.
    uint64_t HeldBytes = 0, PeakHeldBytes = 0;
};
SpillTotals SpillTotalsNow();
// The bytes the temporary data of the process holds now, in files and in
// memory in their place.
uint64_t SpillBytesNow();
// Keeps the bytes one ion's records put out of their buffers, for the
// largest in SpillTotals.
void NoteIonSpill(uint64_t bytes);

// Before a store puts a full buffer out (to its file, or aside in memory),
// the gate of its thread may hold the thread back: a thread that follows an
// ion ahead of its turn waits there while the temporary data is at its
// ceiling. Threads without a gate go on at once.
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
        if (Buffer.size() >= Chunk) Flush();
    }

    size_t Size() const { return Spilled + HeldRecords() + Buffer.size(); }
    bool Empty() const { return Size() == 0; }

    // Forgets every record; the buffer and the open file are kept for the
    // next ones, the file's bytes and the records kept in memory in its
    // place are given back. A store whose file failed tries it again with
    // the next records: a full temporary folder may have room again, and one
    // ion's failure must not keep every later ion that passes through the
    // store in memory.
    void Clear()
    {
        Buffer.clear();
        Held.Empty();
        File.Empty();
        Spilled = 0;
        Unwritable = false;
    }

    // Calls f(record) for the records from number `first` on, in order.
    template <class F> void ForEach(F&& f, size_t first = 0) const
    {
        const size_t stored = Spilled + HeldRecords();
        if (first < stored) {
            std::vector<T> read(std::min(Chunk, stored - first));
            for (size_t at = first; at < stored;) {
                // The file's records, then those kept in memory in its place.
                const size_t n = std::min(read.size(), (at < Spilled ? Spilled : stored) - at);
                if (at < Spilled) {
                    if (!File.Read(read.data(), n * sizeof(T), at * sizeof(T))) SpillReadFailed();
                } else {
                    std::memcpy(read.data(), Held.Data() + (at - Spilled) * sizeof(T), n * sizeof(T));
                }
                for (size_t i = 0; i < n; ++i) f(read[i]);
                at += n;
            }
            first = stored;
        }
        for (size_t i = first - stored; i < Buffer.size(); ++i) f(Buffer[i]);
    }

    // Records written to the file so far (the rest are in memory).
    size_t SpilledRecords() const { return Spilled; }
    // Records kept in memory in the file's place, beyond the buffer.
    size_t HeldRecords() const { return Held.Size() / sizeof(T); }

    // The bytes put out of the buffer, to the file or aside in memory, since
    // the last call (Clear keeps the count).
    uint64_t TakeWritten() { return std::exchange(Written, 0); }

private:
    void Flush()
    {
        const size_t bytes = Buffer.size() * sizeof(T);
        PassSpillGate(bytes);
        if (!Unwritable) {
            if (File.Write(Buffer.data(), bytes, Spilled * sizeof(T))) {
                Spilled += Buffer.size();
                Written += bytes;
                Buffer.clear();
                return;
            }
            // No room for a temporary file: the records stay in memory.
            Unwritable = true;
            SpillUnwritable(File.Error());
        }
        Held.Append(Buffer.data(), bytes);
        Buffer.clear();
        Written += bytes;
    }

    size_t Chunk;
    std::vector<T> Buffer;
    size_t Spilled = 0; // records in the file, ahead of Held and Buffer
    SpillMemory Held;   // records no file could take, after the file's
    uint64_t Written = 0;
    SpillFile File;
    bool Unwritable = false;
};
