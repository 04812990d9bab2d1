#include "lockedmemfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

std::uint64_t CLockedMemFile::Seek(std::int64_t offset, SeekPosition from)
{
    std::lock_guard lock(m_mutex);
    std::int64_t base = 0;
    switch (from) {
    case begin:
        base = 0;
        break;
    case current:
        base = static_cast<std::int64_t>(m_position.load());
        break;
    case end:
        base = static_cast<std::int64_t>(m_length.load());
        break;
    }
    if ((offset < 0 && base < -offset) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
        throw std::out_of_range("CLockedMemFile::Seek: position out of range");
    const auto position = static_cast<std::uint64_t>(base + offset);
    m_position.store(position, std::memory_order_release);
    return position;
}

void CLockedMemFile::SetLength(std::uint64_t length)
{
    std::lock_guard lock(m_mutex);
    if (length > m_buffer.size()) GrowTo(static_cast<std::size_t>(length));
    const std::uint64_t old = m_length.load();
    if (length > old) std::fill(m_buffer.begin() + old, m_buffer.begin() + length, std::byte{0});
    m_length.store(length, std::memory_order_release);
    if (m_position.load() > length) m_position.store(length, std::memory_order_release);
}

std::size_t CLockedMemFile::Read(std::span<std::byte> out)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t length = m_length.load();
    const std::uint64_t position = m_position.load();
    if (position >= length || out.empty()) return 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length - position));
    std::memcpy(out.data(), m_buffer.data() + position, count);
    m_position.store(position + count, std::memory_order_release);
    return count;
}

void CLockedMemFile::Write(std::span<const std::byte> data)
{
    if (data.empty()) return;
    std::lock_guard lock(m_mutex);
    const std::uint64_t position = m_position.load();
    const std::uint64_t length = m_length.load();
    const std::uint64_t newEnd = position + data.size();
    if (newEnd > m_buffer.size()) GrowTo(static_cast<std::size_t>(newEnd));
    // A write after a seek past the end leaves zeros in the gap, never stale bytes.
    if (position > length) std::fill(m_buffer.begin() + length, m_buffer.begin() + position, std::byte{0});
    std::memcpy(m_buffer.data() + position, data.data(), data.size());
    if (newEnd > length) m_length.store(newEnd, std::memory_order_release);
    m_position.store(newEnd, std::memory_order_release);
}

void CLockedMemFile::Append(std::span<const std::byte> data)
{
    std::lock_guard lock(m_mutex);
    if (data.empty()) return;
    const std::uint64_t length = m_length.load();
    if (length + data.size() > m_buffer.size()) GrowTo(static_cast<std::size_t>(length + data.size()));
    std::memcpy(m_buffer.data() + length, data.data(), data.size());
    m_length.store(length + data.size(), std::memory_order_release);
}

void CLockedMemFile::Clear()
{
    std::lock_guard lock(m_mutex);
    ReleaseBuffer();
}

void CLockedMemFile::Flush()
{
    std::lock_guard lock(m_mutex);
}

void CLockedMemFile::Close()
{
    std::lock_guard lock(m_mutex);
    ReleaseBuffer();
}

void CLockedMemFile::Abort()
{
    std::lock_guard lock(m_mutex);
    Close();
}

std::size_t CLockedMemFile::GetBufferSize() const
{
    std::lock_guard lock(m_mutex);
    return m_buffer.size();
}

std::string CLockedMemFile::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    return std::string(reinterpret_cast<const char*>(m_buffer.data()),
                       static_cast<std::size_t>(m_length.load()));
}

void CLockedMemFile::GrowTo(std::size_t needed)
{
    // Whole grow steps, as the memory file reserves them; vector::resize
    // throws std::bad_alloc on exhaustion and the lock guard releases the mutex.
    const std::size_t rounded = (needed + GrowBytes - 1) / GrowBytes * GrowBytes;
    m_buffer.resize(rounded);
}

void CLockedMemFile::ReleaseBuffer()
{
    std::vector<std::byte>().swap(m_buffer);
    m_length.store(0, std::memory_order_release);
    m_position.store(0, std::memory_order_release);
}
