#include "spill.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <system_error>

#include "error.h"

namespace {

std::string SpillFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A file without a name where the system offers one, else a named one
// removed at once.
int OpenUnnamed()
{
    const std::string dir = SpillFolder();
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = dir + "/tracksim-spill-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

// Transfers `size` bytes at `offset` with `call` (pread or pwrite), again
// after a short transfer or an interrupted call; false when the call fails
// or moves nothing.
template <class Byte, class Call> bool Whole(Byte* p, size_t size, size_t offset, Call call)
{
    while (size > 0) {
        const ssize_t n = call(p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<size_t>(n);
    }
    return true;
}

// Constant-initialised, so the stores of other files' static objects find it
// ready whatever the order of start-up.
constinit struct
{
    std::atomic<uint64_t> Bytes{0}, PeakBytes{0}, Written{0}, Made{0}, Open{0}, LargestIon{0};
    std::atomic<uint64_t> Held{0}, PeakHeld{0};
} Totals;

void Raise(std::atomic<uint64_t>& most, uint64_t now)
{
    uint64_t was = most.load();
    while (now > was && !most.compare_exchange_weak(was, now)) {
    }
}

void Grew(size_t bytes)
{
    Raise(Totals.PeakBytes, Totals.Bytes += bytes);
}

// Records kept in memory where a file could not take them, and given back.
void HeldInMemory(size_t bytes)
{
    Raise(Totals.PeakHeld, Totals.Held += bytes);
    Grew(bytes);
}

void HeldGivenBack(size_t bytes)
{
    Totals.Bytes -= bytes;
    Totals.Held -= bytes;
}

thread_local SpillGate* Gate = nullptr;

std::atomic<bool> ToldUnwritable{false};

} // namespace

SpillFile::~SpillFile()
{
    Close();
}

SpillFile& SpillFile::operator=(SpillFile&& other) noexcept
{
    if (this != &other) {
        Close();
        Fd = std::exchange(other.Fd, -1);
        Bytes = std::exchange(other.Bytes, 0);
    }
    return *this;
}

void SpillFile::Close()
{
    if (Fd < 0) return;
    ::close(Fd);
    Fd = -1;
    Totals.Bytes -= Bytes;
    Bytes = 0;
    --Totals.Open;
}

bool SpillFile::Write(const void* data, size_t size, size_t offset)
{
    if (Fd < 0) {
        Fd = OpenUnnamed();
        if (Fd < 0) {
            LastError = errno;
            return false;
        }
        ++Totals.Made;
        ++Totals.Open;
    }
    errno = 0;
    const bool whole = Whole(static_cast<const char*>(data), size, offset,
                             [this](const char* p, size_t n, off_t at) { return ::pwrite(Fd, p, n, at); });
    // A write that moved nothing without an error found no room.
    if (!whole) LastError = errno != 0 ? errno : ENOSPC;
    // A failed write may still have lengthened the file.
    struct stat st;
    const size_t length = whole ? std::max(Bytes, offset + size)
                          : ::fstat(Fd, &st) == 0 ? static_cast<size_t>(st.st_size)
                                                  : Bytes;
    if (length > Bytes) Grew(length - Bytes);
    Bytes = length;
    if (whole) Totals.Written += size;
    return whole;
}

bool SpillFile::Read(void* data, size_t size, size_t offset) const
{
    if (Fd < 0) return size == 0;
    return Whole(static_cast<char*>(data), size, offset,
                 [this](char* p, size_t n, off_t at) { return ::pread(Fd, p, n, at); });
}

void SpillFile::Empty()
{
    if (Bytes == 0 || ::ftruncate(Fd, 0) != 0) return;
    Totals.Bytes -= Bytes;
    Bytes = 0;
}

SpillMemory& SpillMemory::operator=(SpillMemory&& other) noexcept
{
    if (this != &other) {
        Empty();
        Base = std::exchange(other.Base, nullptr);
        Used = std::exchange(other.Used, 0);
        Capacity = std::exchange(other.Capacity, 0);
    }
    return *this;
}

void SpillMemory::Append(const void* data, size_t size)
{
    if (size > Capacity - Used) {
        // Doubled, so that a store of n bytes is moved (its pages remapped,
        // never copied) about log n times; pages never touched stay free.
        constexpr size_t Least = size_t{1} << 20;
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        if (size > SIZE_MAX / 2 - Used) throw std::bad_alloc();
        size_t want = std::max({Used + size, 2 * Capacity, Least});
        want = (want + page - 1) / page * page;
        void* p = Base ? ::mremap(Base, Capacity, want, MREMAP_MAYMOVE)
                       : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        Base = static_cast<std::byte*>(p);
        Capacity = want;
    }
    std::memcpy(Base + Used, data, size);
    Used += size;
    HeldInMemory(size);
}

void SpillMemory::Empty()
{
    // Stores are emptied after every ion, most with nothing here: the
    // process-wide count is left alone then.
    if (Used > 0) HeldGivenBack(Used);
    if (Base) ::munmap(Base, Capacity);
    Base = nullptr;
    Used = 0;
    Capacity = 0;
}

SpillTotals SpillTotalsNow()
{
    SpillTotals t;
    t.Bytes = Totals.Bytes;
    t.PeakBytes = Totals.PeakBytes;
    t.Written = Totals.Written;
    t.Made = Totals.Made;
    t.Open = Totals.Open;
    t.LargestIon = Totals.LargestIon;
    t.HeldBytes = Totals.Held;
    t.PeakHeldBytes = Totals.PeakHeld;
    return t;
}

uint64_t SpillBytesNow()
{
    return Totals.Bytes.load(std::memory_order_relaxed);
}

void NoteIonSpill(uint64_t bytes)
{
    Raise(Totals.LargestIon, bytes);
}

void SetSpillGate(SpillGate* gate)
{
    Gate = gate;
}

void PassSpillGate(size_t bytes)
{
    if (Gate) Gate->BeforeSpill(bytes);
}

void SpillUnwritable(int error)
{
    if (ToldUnwritable.exchange(true)) return;
    // One write, so that the line stays whole beside other threads' output.
    const std::string line = "# Temporary files cannot be written in " + SpillFolder() + " (" +
                             std::generic_category().message(error) +
                             "): the temporary data stays in memory\n";
    std::cerr << line << std::flush;
}

void SpillReadFailed()
{
    SimFailRaw(EXIT_FILE_READ, "# Error: a temporary file of the run could not be read back\n");
}
