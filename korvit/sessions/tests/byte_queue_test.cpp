/*
 * Tests a byte queue kept as a chain of blocks of at most 512 bytes, used only through queue_add,
 * queue_peek, queue_consume, queue_front, queue_size and queue_clear. One test walks fixed sizes
 * across a block boundary and checks the Head and Tail links directly. Another runs 20000 random
 * steps against a std::deque model and checks the size and front block after each one. A third
 * checks that moving leaves the source empty.
 */
#include "byte_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

using namespace korvit;

namespace {

// Byte i holds (start + i) mod 256, so a call whose start is the count already added continues the
// run, and a misplaced byte shows up as a mismatch; for example, start 700 begins with 700 & 0xFF
// = 188.
std::vector<std::byte> CountingBytes(std::size_t n, unsigned start)
{
    std::vector<std::byte> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::byte>((start + i) & 0xFF);
    return v;
}

TEST(ByteQueue, BlocksOf512AcrossBoundaries)
{
    ByteQueue q;
    queue_add(q, CountingBytes(700, 0));
    EXPECT_EQ(queue_size(q), 700u);
    EXPECT_EQ(queue_front(q).size(), 512u); // the front block is full
    // Adding fills the tail's free room before a new block is made.
    queue_add(q, CountingBytes(100, 700));
    EXPECT_EQ(q.Head->Next, q.Tail);
    // The first add left 700 - 512 = 188 bytes in the second block, and 188 + 100 = 288, so no
    // third block appears.
    EXPECT_EQ(q.Tail->Used, 288u);

    std::vector<std::byte> peek(600);
    ASSERT_TRUE(queue_peek(q, peek));
    EXPECT_EQ(peek, CountingBytes(600, 0));
    EXPECT_EQ(queue_size(q), 800u); // peeking consumes nothing

    std::vector<std::byte> tooMany(801);
    EXPECT_FALSE(queue_peek(q, tooMany));

    queue_consume(q, 510);
    EXPECT_EQ(queue_front(q).size(), 2u);
    queue_consume(q, 3); // across the boundary: the first block is released
    EXPECT_EQ(q.Head, q.Tail);
    // The first block's 512 bytes plus one byte of the second are gone, so the front byte is index
    // 513 of the counting run.
    EXPECT_EQ(queue_front(q)[0], std::byte{513 & 0xFF});
    // The tail held 288 bytes and one was taken, so 287 empties the queue.
    queue_consume(q, 287);
    EXPECT_EQ(queue_size(q), 0u);
    EXPECT_EQ(q.Head, nullptr);
    EXPECT_EQ(q.Tail, nullptr); // cleared with the last block
    EXPECT_TRUE(queue_front(q).empty());

    queue_add(q, CountingBytes(3, 9)); // usable again after emptying
    EXPECT_EQ(queue_size(q), 3u);
    queue_clear(q);
    EXPECT_EQ(queue_size(q), 0u);
}

TEST(ByteQueue, AgreesWithADequeUnderRandomUse)
{
    // A fixed seed makes every run take the same steps.
    std::mt19937 rng(1234);
    ByteQueue q;
    std::deque<std::byte> model;
    unsigned counter = 0;
    for (int step = 0; step < 20000; ++step) {
        switch (rng() % 3) {
        case 0: {
            const auto data = CountingBytes(rng() % 1500, counter);
            counter += static_cast<unsigned>(data.size());
            queue_add(q, data);
            model.insert(model.end(), data.begin(), data.end());
            break;
        }
        case 1: {
            const std::size_t n = rng() % 1200;
            // n may exceed the stored size; the model clamps its erase with min, so the queue is
            // expected to empty without failing.
            queue_consume(q, n);
            model.erase(model.begin(),
                        model.begin() + static_cast<std::ptrdiff_t>(std::min(n, model.size())));
            break;
        }
        default: {
            std::vector<std::byte> out(rng() % 1500);
            const bool ok = queue_peek(q, out);
            // A peek succeeds exactly when the requested count fits in what is stored.
            ASSERT_EQ(ok, out.size() <= model.size());
            if (ok) {
                ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin()));
            }
        }
        }
        ASSERT_EQ(queue_size(q), model.size());
        const auto front = queue_front(q);
        // The front is one block, so it never exceeds 512 bytes, and it must match the start of
        // the model.
        ASSERT_LE(front.size(), 512u);
        ASSERT_EQ(front.empty(), model.empty());
        ASSERT_TRUE(std::equal(front.begin(), front.end(), model.begin()));
    }
}

TEST(ByteQueue, MovesOwnership)
{
    ByteQueue a;
    queue_add(a, CountingBytes(1000, 0));
    ByteQueue b(std::move(a));
    EXPECT_EQ(queue_size(a), 0u);
    EXPECT_EQ(queue_size(b), 1000u);
    a = std::move(b);
    EXPECT_EQ(queue_size(a), 1000u);
}

} // namespace
