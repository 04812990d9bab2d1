/*
 * Tests the allocation, fatal-exit, string, base64 and file-name helpers. FatalText watches the
 * fatal path: it catches the CSSHException pointer the library throws, takes ownership of it and
 * returns its text. The out-of-memory test puts in a recording seed store, so each fatal exit's
 * seed save can be counted. Base64 builds a whole encoding by calling base64_encode_group on
 * successive 3-byte slices.
 */
#include "random.h"
#include "ssh_exception.h"
#include "ssh_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Let the sanitizer build's allocator answer null for an impossible size, as
// the system allocator does, so the out-of-memory path can be tested.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

using namespace korvit;

namespace {

// Lets Owned release the heap strings from str_dup, str_concat and str_format through
// free_nonnull, so every assertion frees its result.
struct FreeDeleter
{
    void operator()(void* p) const { free_nonnull(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

// Counts what fatal_exit saves as the random seed.
struct RecordingSeedStore : RandomSeedStore
{
    int writes = 0;
    int lastLength = 0;
    void read_seed_file(NoiseCallback) override {}
    void write_seed_file(const void*, int length) override
    {
        ++writes;
        lastLength = length;
    }
};

// Runs f, expecting the library's fatal path; answers the thrown text.
template <class F> std::string FatalText(F f)
{
    try {
        f();
    } catch (CSSHException* e) {
        // The exception arrives as a heap pointer; the text is copied into the return value before
        // this wrapper deletes it.
        std::unique_ptr<CSSHException> owned(e);
        EXPECT_EQ(e->Owner, nullptr);
        EXPECT_EQ(e->Value, 0);
        return e->Text;
    }
    ADD_FAILURE() << "no CSSHException thrown";
    return {};
}

TEST(Allocation, OutOfMemoryIsFatalAndSavesTheRandomSeed)
{
    RecordingSeedStore store;
    RandomSeedStore* previous = random_set_seed_store(&store);
    random_pool_init();
    const int writesBefore = store.writes; // the heavy noise collection may save once
    // No allocator can supply this size, so with allocator_may_return_null the sanitizer build
    // also returns null and reaches the fatal path.
    EXPECT_EQ(FatalText([] { (void)alloc_or_fail(SIZE_MAX - 64); }), "Out of memory!");
    void* small = alloc_or_fail(16);
    EXPECT_EQ(FatalText([&] { (void)realloc_or_fail(small, SIZE_MAX - 64); }), "Out of memory!");
    free_nonnull(small); // a failed realloc leaves the block in place
    // SIZE_MAX / 4 elements of 8 bytes each need more than SIZE_MAX bytes in total, so the array
    // request cannot be met.
    EXPECT_EQ(FatalText([] { (void)alloc_array_or_fail<std::uint64_t>(SIZE_MAX / 4); }), "Out of memory!");
    // There were three fatal exits, and each one saved a full-size seed.
    EXPECT_EQ(store.writes - writesBefore, 3);
    EXPECT_EQ(store.lastLength, RANDOM_SEED_SIZE);
    // Restores the previous store before this stack object goes away, so later tests never write
    // into it.
    random_set_seed_store(previous);
    random_pool_reset();
}

TEST(Allocation, ReallocOfNullAllocatesAndContentsSurviveGrowth)
{
    // Given a null pointer, realloc_or_fail acts as a plain allocation.
    auto* p = static_cast<char*>(realloc_or_fail(nullptr, 4));
    std::memcpy(p, "abc", 4);
    // Growing to 100000 bytes may move the block; the old bytes must come along.
    p = static_cast<char*>(realloc_or_fail(p, 100000));
    EXPECT_STREQ(p, "abc");
    free_nonnull(p);
    // Passing null must be harmless.
    free_nonnull(nullptr);
}

TEST(FatalExit, TextIsCutTo200Characters)
{
    const std::string longText(300, 'x');
    // The 300 characters go in, and only the first 200 survive.
    EXPECT_EQ(FatalText([&] { fatal_exit("%s", longText.c_str()); }), std::string(200, 'x'));
    EXPECT_EQ(FatalText([] { fatal_exit("code %d", 42); }), "code 42");
}

TEST(Strings, DupConcatFormat)
{
    EXPECT_EQ(str_dup(nullptr), nullptr);
    EXPECT_STREQ(Owned(str_dup("hello")).get(), "hello");
    EXPECT_STREQ(Owned(str_concat("a", "b", "c", nullptr)).get(), "abc");
    // Empty pieces add nothing; the trailing nullptr ends the variadic list.
    EXPECT_STREQ(Owned(str_concat("", "x", "", nullptr)).get(), "x");
    EXPECT_STREQ(Owned(str_concat("only", nullptr)).get(), "only");
    EXPECT_STREQ(Owned(str_format("%s:%i", "host", 22)).get(), "host:22");
}

TEST(Strings, FormatGrowsPastItsFirstBuffer)
{
    // Lengths around the 512-byte first buffer and far beyond it.
    for (std::size_t n : {510u, 511u, 512u, 513u, 5000u}) {
        const std::string s(n, 'q');
        Owned out(str_format("<%s>", s.c_str()));
        EXPECT_EQ(std::string(out.get()), "<" + s + ">") << n;
    }
}

std::string Base64(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        char group[4];
        // The last slice is short when the length is not a multiple of 3. For example, "fooba"
        // gives "foo" then "ba", and "ba" is padded to "YmE=".
        const auto bytes =
            std::as_bytes(std::span(text.data() + i, std::min<std::size_t>(3, text.size() - i)));
        base64_encode_group(bytes, group);
        out.append(group, 4);
    }
    return out;
}

TEST(Base64, Rfc4648Vectors)
{
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases)
        EXPECT_EQ(Base64(plain), encoded) << plain;
}

TEST(Base64, HighBitsAndWholeAlphabet)
{
    // 0xFFFEFD = 111111 111111 111011 111101 -> 63 63 59 61.
    EXPECT_EQ(Base64("\xFF\xFE\xFD"), "//79");
    // 0x00 0x10 0x83 ... walks the sextets 0..63 in order: the whole alphabet.
    std::string bytes;
    for (int i = 0; i < 64; i += 4) {
        // For i = 4, sextets 4, 5, 6 and 7 pack to 0x105187, and the shifts below emit the bytes
        // 0x10, 0x51 and 0x87.
        const std::uint32_t group = (i << 18) | ((i + 1) << 12) | ((i + 2) << 6) | (i + 3);
        bytes += static_cast<char>(group >> 16);
        bytes += static_cast<char>(group >> 8);
        bytes += static_cast<char>(group);
    }
    EXPECT_EQ(Base64(bytes), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(FileNameRecord, KeepsUpTo259CharactersAndRefusesLonger)
{
    const std::string fits(259, 'p');
    const auto name = file_name_from_text(fits);
    ASSERT_TRUE(name);
    EXPECT_EQ(file_name_text(*name), fits);
    EXPECT_FALSE(file_name_is_empty(*name));
    // One character past the 259 limit is refused.
    EXPECT_FALSE(file_name_from_text(std::string(260, 'p')));
    // A NUL inside the text is also refused.
    EXPECT_FALSE(file_name_from_text(std::string("a\0b", 3)));
    // A default-constructed FileName counts as empty.
    EXPECT_TRUE(file_name_is_empty(FileName{}));
    EXPECT_EQ(file_name_text(*file_name_from_text("/home/u/korvit.log")), "/home/u/korvit.log");
}

} // namespace
