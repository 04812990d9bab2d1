#include "random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "hash.h"
#include "oracle.h"

using namespace korvit;

namespace {

class FakeSeedStore : public RandomSeedStore
{
public:
    void read_seed_file(NoiseCallback callback) override
    {
        ++reads;
        // Pieces of at most 1,024 bytes, as a seed file is handed over.
        for (std::size_t pos = 0; pos < contents.size(); pos += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, contents.size() - pos);
            callback(contents.data() + pos, int(n));
        }
    }
    void write_seed_file(const void* data, int length) override
    {
        ++writes;
        const auto* p = static_cast<const std::uint8_t*>(data);
        written.assign(p, p + length);
    }
    std::vector<std::uint8_t> contents;
    std::vector<std::uint8_t> written;
    int reads = 0;
    int writes = 0;
};

class RandomPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        random_pool_reset();
        previous_ = random_set_seed_store(&store_);
    }
    void TearDown() override
    {
        random_set_seed_store(previous_);
        random_pool_reset();
    }
    FakeSeedStore store_;
    RandomSeedStore* previous_ = nullptr;
};

TEST_F(RandomPoolTest, InactivePoolIgnoresNoiseAndWritesNoSeed)
{
    const std::uint8_t noise[100] = {1, 2, 3};
    pool_add_noise(noise, sizeof noise);
    add_noise_event(77);
    bool in_use = true;
    const RandomPool p = random_pool_snapshot(&in_use);
    EXPECT_FALSE(in_use);
    EXPECT_EQ(p.incoming_fill, 0);
    EXPECT_EQ(p.cursor, 0);
    save_random_seed();
    EXPECT_EQ(store_.writes, 0);
}

TEST_F(RandomPoolTest, InitReadsTheSeedFileAndRewritesItAtOnce)
{
    store_.contents.assign(2500, 0x5a);
    random_pool_init();
    EXPECT_EQ(store_.reads, 1);
    EXPECT_EQ(store_.writes, 1);
    EXPECT_EQ(store_.written.size(), std::size_t(RANDOM_SEED_SIZE));
    bool in_use = false;
    EXPECT_EQ(random_pool_snapshot(&in_use).cursor, 20);
    EXPECT_TRUE(in_use);

    // A second init starts afresh and rewrites the seed again.
    const auto first = store_.written;
    random_pool_init();
    EXPECT_EQ(store_.writes, 2);
    EXPECT_NE(store_.written, first);
    save_random_seed();
    EXPECT_EQ(store_.writes, 3);
}

TEST_F(RandomPoolTest, StirsOnlyWhenOutputRunsDry)
{
    random_pool_init();
    const RandomPool before = random_pool_snapshot();
    ASSERT_EQ(before.cursor, 20);
    // 1,180 bytes come straight from the pool ...
    for (int i = 20; i < RANDOM_POOL_SIZE; ++i)
        ASSERT_EQ(random_pool_byte(), before.pool[i]) << i;
    const RandomPool dry = random_pool_snapshot();
    EXPECT_EQ(dry.cursor, RANDOM_POOL_SIZE);
    EXPECT_EQ(std::memcmp(dry.pool, before.pool, RANDOM_POOL_SIZE), 0);
    // ... and the 1,181st stirs first.
    const int next = random_pool_byte();
    const RandomPool stirred = random_pool_snapshot();
    EXPECT_EQ(stirred.cursor, 21);
    EXPECT_EQ(next, stirred.pool[20]);
    EXPECT_NE(std::memcmp(stirred.pool, before.pool, RANDOM_POOL_SIZE), 0);
}

TEST_F(RandomPoolTest, SeedDataIsSixHundredBytesAndLeavesCursorAtTwenty)
{
    random_pool_init();
    for (int i = 0; i < 500; ++i)
        (void)random_pool_byte();
    int length = 0;
    std::uint8_t* data = random_get_seed_data(length);
    EXPECT_EQ(length, 600);
    EXPECT_EQ(random_pool_snapshot().cursor, 20);
    delete[] data;
}

TEST_F(RandomPoolTest, HeavyNoiseFillingThePoolStirsOnceAndWrapsTheCursor)
{
    random_pool_init();
    const RandomPool before = random_pool_snapshot();
    std::vector<std::uint8_t> noise(RANDOM_POOL_SIZE - 20);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::uint8_t(i * 13 + 1);

    // One byte short of the end: plain XOR, no stir.
    random_add_heavy_noise(noise.data(), int(noise.size()) - 1);
    RandomPool p = random_pool_snapshot();
    EXPECT_EQ(p.cursor, RANDOM_POOL_SIZE - 1);
    for (int i = 20; i < RANDOM_POOL_SIZE - 1; ++i)
        ASSERT_EQ(p.pool[i], before.pool[i] ^ noise[std::size_t(i - 20)]) << i;

    // The last byte reaches the end: the pool is stirred and the cursor is 0.
    random_add_heavy_noise(&noise.back(), 1);
    p = random_pool_snapshot();
    EXPECT_EQ(p.cursor, 0);
    // A stir rewrites the whole pool: compare all of it with the merely XORed
    // pool (one byte alone would match by chance once in 256 runs).
    std::uint8_t xored[RANDOM_POOL_SIZE];
    std::memcpy(xored, before.pool, RANDOM_POOL_SIZE);
    for (int i = 20; i < RANDOM_POOL_SIZE; ++i)
        xored[i] ^= noise[std::size_t(i - 20)];
    EXPECT_NE(std::memcmp(p.pool, xored, RANDOM_POOL_SIZE), 0);
}

TEST_F(RandomPoolTest, LightNoiseIsHashedAndXoredInWholeBlocks)
{
    random_pool_init();
    const RandomPool before = random_pool_snapshot();
    ASSERT_EQ(before.incoming_fill, 0);
    std::uint8_t block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = std::uint8_t(200 - i);

    pool_add_noise(block, 10);
    RandomPool p = random_pool_snapshot();
    EXPECT_EQ(p.incoming_fill, 10);
    EXPECT_EQ(std::memcmp(p.pool, before.pool, RANDOM_POOL_SIZE), 0);

    pool_add_noise(block + 10, 54);
    p = random_pool_snapshot();
    EXPECT_EQ(p.incoming_fill, 0);
    EXPECT_EQ(p.cursor, 40);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(p.pool[20 + i], before.pool[20 + i] ^ block[i]) << i;
    // The chaining value absorbed the block as little-endian words.
    std::uint32_t h[5], w[16];
    std::memcpy(h, before.incoming, sizeof h);
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
               std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    sha1_block(h, w);
    EXPECT_EQ(std::memcmp(h, p.incoming, sizeof h), 0);
}

TEST_F(RandomPoolTest, NoiseAfterTheLastByteWrapsToThePoolStart)
{
    // Reading the last byte leaves the cursor at the pool's end; a hashed
    // noise block arriving then goes to the pool's start, not past its end.
    random_pool_init();
    for (int i = 20; i < RANDOM_POOL_SIZE; ++i)
        (void)random_pool_byte();
    const RandomPool dry = random_pool_snapshot();
    ASSERT_EQ(dry.cursor, RANDOM_POOL_SIZE);
    std::uint8_t block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = std::uint8_t(3 * i + 1);
    pool_add_noise(block, 64);
    const RandomPool p = random_pool_snapshot();
    EXPECT_EQ(p.cursor, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(p.pool[i], dry.pool[i] ^ block[i]) << i;
}

TEST_F(RandomPoolTest, ConcurrentReadersAndNoiseSourcesShareThePool)
{
    random_pool_init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 3000; ++i) {
                if (t % 2 == 0)
                    (void)random_pool_byte();
                else
                    add_noise_event(std::uint32_t(i));
            }
        });
    for (auto& th : threads)
        th.join();
    const RandomPool p = random_pool_snapshot();
    EXPECT_GE(p.cursor, 0);
    EXPECT_LE(p.cursor, RANDOM_POOL_SIZE);
}

TEST_F(RandomPoolTest, DrainingThePoolManyTimesStaysInsideIt)
{
    // Each drained pool stirs, and each stir gathers light noise; every few
    // stirs that noise fills a hash block while the cursor stands at the end.
    random_pool_init();
    for (int i = 0; i < 40 * RANDOM_POOL_SIZE; ++i) {
        (void)random_pool_byte();
        ASSERT_LE(random_pool_snapshot().cursor, RANDOM_POOL_SIZE);
    }
}

TEST(Crc32, CheckValuesAndSplits)
{
    // The published check value is for the inverted (zlib) form.
    EXPECT_EQ(~crc32_extend(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_ssh1("", 0), 0u);
    EXPECT_EQ(crc32_ssh1("abc", 3), 0xCA6598D0u);
    const char text[] = "The quick brown fox jumps over the lazy dog";
    const int n = int(sizeof text - 1);
    for (int cut = 0; cut <= n; ++cut)
        EXPECT_EQ(crc32_extend(crc32_extend(0, text, cut), text + cut, n - cut), crc32_ssh1(text, n)) << cut;
}

} // namespace
