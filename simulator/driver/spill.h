// Records kept in the order they came, most of them in a temporary file: a
// fixed buffer holds the newest, and every time it fills it is written out
// whole. Memory stays at one buffer however many records a run gathers.
#pragma once

#include <algorithm>
#include <cstddef>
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
    SpillFile(SpillFile&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    SpillFile& operator=(SpillFile&& other) noexcept;

    // Writes `size` bytes at `offset`, creating the file on first use (in
    // TMPDIR, else /tmp). False when the file cannot be made or written.
    [[nodiscard]] bool Write(const void* data, size_t size, size_t offset);
    // Reads `size` bytes at `offset`; false on a short read or an error.
    [[nodiscard]] bool Read(void* data, size_t size, size_t offset) const;

private:
    int Fd = -1;
};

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

    // Forgets every record; the buffer and the file are kept for the next ones.
    void Clear()
    {
        Buffer.clear();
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
