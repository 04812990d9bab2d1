/*
 * Checks the in-memory file shared between threads. Appends leave the read position alone and grow
 * the buffer in whole steps of GrowBytes. Writes and seeks may leave a zero-filled gap, and length
 * changes move the position with them. Clear, Close and Abort each empty the file. One writer
 * thread appends while another reads. The helpers turn strings into byte spans and read up to a
 * count from the current position, keeping only the bytes actually read.
 */
#include "lockedmemfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::span<const std::byte> Bytes(std::string_view s)
{
    // A view over the characters, not a copy, so the string must outlive the span.
    return std::as_bytes(std::span(s.data(), s.size()));
}

std::string ReadFrom(CLockedMemFile& f, std::size_t max)
{
    std::string out(max, '\0');
    // Read returns how many bytes it took; the string is cut to that count, which is zero, giving
    // an empty result, at the end of the data.
    const std::size_t n = f.Read(std::as_writable_bytes(std::span(out.data(), out.size())));
    out.resize(n);
    return out;
}

TEST(CLockedMemFile, AppendKeepsThePositionAndGrowsInSteps)
{
    CLockedMemFile f;
    f.Append("abc", 3);
    EXPECT_EQ(f.GetLength(), 3u);
    EXPECT_EQ(f.GetPosition(), 0u) << "an append never moves the reader";
    EXPECT_EQ(f.GetBufferSize(), CLockedMemFile::GrowBytes);
    EXPECT_EQ(ReadFrom(f, 10), "abc");
    EXPECT_EQ(ReadFrom(f, 10), "") << "at the end";

    f.Append(Bytes(std::string(2000, 'x')));
    EXPECT_EQ(f.GetLength(), 2003u);
    // The first append took one 1024-byte step; 2003 bytes round up to 2048, so exactly one more
    // step is added.
    EXPECT_EQ(f.GetBufferSize(), 2 * CLockedMemFile::GrowBytes) << "2003 bytes in whole steps of 1024";
    EXPECT_EQ(ReadFrom(f, 5), "xxxxx") << "the reader goes on where it stopped";
    // Three bytes were read before the second append and five now, so the reader stands at 8.
    EXPECT_EQ(f.GetPosition(), 8u);

    f.Append(nullptr, 0);
    EXPECT_EQ(f.GetLength(), 2003u);
}

TEST(CLockedMemFile, WriteSeekAndLength)
{
    CLockedMemFile f;
    f.Write(Bytes("hello world"));
    EXPECT_EQ(f.GetPosition(), 11u);
    // From the length 11, minus 5 gives 6, just after the space, so the next write overwrites
    // "world".
    EXPECT_EQ(f.Seek(-5, CLockedMemFile::end), 6u);
    f.Write(Bytes("WORLD!"));
    EXPECT_EQ(f.Snapshot(), "hello WORLD!");
    // Writing "WORLD!" from 6 ends at 12; two more places the position at 14, two bytes past the
    // length.
    EXPECT_EQ(f.Seek(2, CLockedMemFile::current), 14u);
    f.Write(Bytes("z"));
    EXPECT_EQ(f.Snapshot(), std::string("hello WORLD!\0\0z", 15)) << "a gap past the end reads as zeros";

    EXPECT_THROW(f.Seek(-1, CLockedMemFile::begin), std::out_of_range);
    EXPECT_EQ(f.GetPosition(), 15u) << "a refused seek leaves the position";

    f.SetLength(5);
    EXPECT_EQ(f.Snapshot(), "hello");
    EXPECT_EQ(f.GetPosition(), 5u);
    f.SetLength(7);
    EXPECT_EQ(f.Snapshot(), std::string("hello\0\0", 7));
}

TEST(CLockedMemFile, ClearAndCloseReleaseEverything)
{
    // which selects Clear, Close or Abort in turn, each on a fresh file holding four bytes with
    // the reader moved to 2.
    for (int which = 0; which < 3; ++which) {
        CLockedMemFile f;
        f.Append("data", 4);
        f.Seek(2, CLockedMemFile::begin);
        if (which == 0) f.Clear();
        if (which == 1) f.Close();
        if (which == 2) f.Abort();
        EXPECT_EQ(f.GetLength(), 0u);
        EXPECT_EQ(f.GetPosition(), 0u);
        EXPECT_EQ(f.GetBufferSize(), 0u);
        f.Append("more", 4);
        EXPECT_EQ(f.Snapshot(), "more") << "still usable afterwards";
    }
}

// A worker appends numbered lines while the interface thread reads: every
// read must see whole lines in order (each append is atomic), and the final
// read sees them all. Runs under the thread sanitizer as well.
TEST(CLockedMemFile, OneWriterOneReaderSeeWholeAppends)
{
    constexpr int Lines = 2000;
    CLockedMemFile f;
    std::thread writer([&] {
        char line[32];
        for (int i = 0; i < Lines; ++i) {
            const int n = std::snprintf(line, sizeof line, "line %05d\n", i);
            f.Append(line, static_cast<std::size_t>(n));
            // Empty appends between the real ones must change neither the length nor the order the
            // reader sees.
            if (i % 100 == 0) f.Append(nullptr, 0);
        }
    });
    auto checkPrefix = [](const std::string& s) {
        // Each line is 11 bytes, "line " plus five digits and a newline, so a length not divisible
        // by 11 means part of an append was visible.
        ASSERT_EQ(s.size() % 11, 0u) << "a read saw half an append";
        for (std::size_t i = 0; i < s.size() / 11; ++i) {
            char expect[32];
            std::snprintf(expect, sizeof expect, "line %05zu\n", i);
            ASSERT_EQ(s.compare(i * 11, 11, expect), 0) << "line " << i;
        }
    };
    std::string incremental;
    for (int round = 0; round < 200; ++round) {
        checkPrefix(f.Snapshot());
        // 37 is not a multiple of 11, so pieces cut lines in the middle; only the joined pieces
        // are compared, at the end.
        incremental += ReadFrom(f, 37); // reads through the file in odd-sized pieces
        (void)f.GetLength();
    }
    writer.join();
    const std::string all = f.Snapshot();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(Lines) * 11);
    checkPrefix(all);
    // Picks up whatever the incremental reads had not reached before the writer finished.
    incremental += ReadFrom(f, all.size());
    EXPECT_EQ(incremental, all);
}

} // namespace
