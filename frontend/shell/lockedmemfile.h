// A growable in-memory file shared between a run's worker threads (which
// append console output) and the interface thread (which reads it into text
// views). Every operation that touches the buffer holds one mutex, so a single
// call is atomic; a reader that seeks, asks the length and reads in separate
// calls may see the data grow in between.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class CLockedMemFile
{
public:
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    // The buffer grows in steps of this many bytes.
    static constexpr std::size_t GrowBytes = 1024;

    CLockedMemFile() = default;
    CLockedMemFile(const CLockedMemFile&) = delete;
    CLockedMemFile& operator=(const CLockedMemFile&) = delete;

    // Moves the position; returns the new position. A position before the
    // start throws std::out_of_range and leaves the position where it was.
    // Seeking past the end is allowed: the next write fills the gap with zeros.
    std::uint64_t Seek(std::int64_t offset, SeekPosition from);
    void SeekToBegin() { Seek(0, begin); }
    std::uint64_t SeekToEnd() { return Seek(0, end); }

    // Cuts or extends (with zeros) the data; the position is kept, but never
    // left beyond the new end.
    void SetLength(std::uint64_t length);

    // Copies up to out.size() bytes from the position on and advances it;
    // returns the number of bytes copied (0 at the end).
    std::size_t Read(std::span<std::byte> out);

    // Writes at the position, growing the file as needed, and advances it.
    void Write(std::span<const std::byte> data);

    // Appends after the end of the data without moving the position.
    // Appending nothing changes nothing.
    void Append(std::span<const std::byte> data);
    void Append(const void* bytes, std::size_t count)
    {
        Append(std::span<const std::byte>(static_cast<const std::byte*>(bytes), count));
    }

    // Releases the buffer: position, length and buffer size become 0.
    void Clear();

    // A memory file has nothing to flush; kept for the file interface.
    void Flush();
    // Both release the buffer; the file stays usable (a later write starts a
    // new buffer).
    void Close();
    void Abort();

    // Read without the lock: both may be stale by the time the caller uses them.
    std::uint64_t GetLength() const { return m_length.load(std::memory_order_acquire); }
    std::uint64_t GetPosition() const { return m_position.load(std::memory_order_acquire); }
    // Bytes reserved for the data (a multiple of GrowBytes once grown).
    std::size_t GetBufferSize() const;

    // The whole data as one consistent copy. Stands in for handing out the
    // buffer pointer, which another thread's append could move at any time.
    std::string Snapshot() const;

private:
    void GrowTo(std::size_t needed); // with the lock held
    void ReleaseBuffer();            // with the lock held

    // Recursive like the system mutex it stands for: closing through abort
    // re-enters the locked close.
    mutable std::recursive_mutex m_mutex;
    std::vector<std::byte> m_buffer; // m_buffer.size() is the reserved size
    std::atomic<std::uint64_t> m_length{0};
    std::atomic<std::uint64_t> m_position{0};
};
