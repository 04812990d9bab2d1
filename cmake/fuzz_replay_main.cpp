// Replays a fuzz target's seed corpus without libFuzzer, and sweeps every seed
// with each single-bit flip and every truncation, so the sanitizer build of the
// test suite exercises the reader on damaged input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
void RunOne(std::vector<uint8_t> bytes)
{
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

void Sweep(const std::vector<uint8_t>& seed)
{
    RunOne(seed);
    for (size_t n = 0; n < seed.size(); ++n)
        RunOne(std::vector<uint8_t>(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n)));
    // Bit flips are quadratic in effort; cap them for large seeds.
    const size_t flipBytes = seed.size() < 4096 ? seed.size() : 4096;
    for (size_t i = 0; i < flipBytes; ++i)
        for (int b = 0; b < 8; ++b) {
            auto copy = seed;
            copy[i] ^= static_cast<uint8_t>(1u << b);
            RunOne(std::move(copy));
        }
}
} // namespace

int main(int argc, char** argv)
{
    int files = 0;
    for (int a = 1; a < argc; ++a) {
        std::filesystem::path p(argv[a]);
        std::vector<std::filesystem::path> list;
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) list.push_back(e.path());
        } else {
            list.push_back(p);
        }
        for (const auto& f : list) {
            std::ifstream in(f, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Sweep(bytes);
            ++files;
        }
    }
    std::printf("replayed %d seed file(s)\n", files);
    return files > 0 ? 0 : 1;
}
