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

private:
    void Close();

    int Fd = -1;
    size_t Bytes = 0; // the file's length
};

// What the temporary files of the whole process hold and have held: bytes
// now and at their peak, bytes written, files made and files open. Kept
// when a file is made, grows, is emptied or closed (never per record).
struct SpillTotals
{
    uint64_t Bytes = 0, PeakBytes = 0, Written = 0, Made = 0, Open = 0;
};
SpillTotals SpillTotalsNow();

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
    // next ones, the file's bytes are given back.
    void Clear()
    {
        Buffer.clear();
        File.Empty();
        Spilled = 0;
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

private:
    void Flush()
    {
        if (File.Write(Buffer.data(), Buffer.size() * sizeof(T), Spilled * sizeof(T))) {
            Spilled += Buffer.size();
            Buffer.clear();
        } else {
            // No room for a temporary file: the records stay in memory.
            Unwritable = true;
        }
    }

    size_t Chunk;
    std::vector<T> Buffer;
    size_t Spilled = 0; // records in the file, ahead of Buffer
    SpillFile File;
    bool Unwritable = false;
};
