// Throughput of the ciphers and hashes on packet-sized buffers, and modular
// exponentiations per second at the sizes of RSA and Diffie-Hellman.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bignum.h"
#include "cipher.h"
#include "hash.h"

using namespace korvit;

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = std::uint8_t(rng());
    return v;
}

void cipher_bench(benchmark::State& state, const CipherAlgorithm* alg, bool encrypt)
{
    auto data = random_bytes(32768, 1);
    const auto key = random_bytes(32, 2), iv = random_bytes(16, 3);
    void* ctx = alg->new_context();
    alg->set_key(ctx, key.data());
    alg->set_iv(ctx, iv.data());
    for (auto _ : state) {
        (encrypt ? alg->encrypt : alg->decrypt)(ctx, data.data(), int(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    alg->free_context(ctx);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

void BM_Aes128CbcEncrypt(benchmark::State& s)
{
    cipher_bench(s, ciphers_aes.list[5], true);
}
void BM_Aes128CbcDecrypt(benchmark::State& s)
{
    cipher_bench(s, ciphers_aes.list[5], false);
}
void BM_Aes256CbcEncrypt(benchmark::State& s)
{
    cipher_bench(s, ciphers_aes.list[0], true);
}
void BM_Aes256CbcDecrypt(benchmark::State& s)
{
    cipher_bench(s, ciphers_aes.list[0], false);
}
void BM_TripleDesCbcEncrypt(benchmark::State& s)
{
    cipher_bench(s, ciphers_3des.list[0], true);
}
void BM_BlowfishCbcEncrypt(benchmark::State& s)
{
    cipher_bench(s, ciphers_blowfish.list[0], true);
}
BENCHMARK(BM_Aes128CbcEncrypt);
BENCHMARK(BM_Aes128CbcDecrypt);
BENCHMARK(BM_Aes256CbcEncrypt);
BENCHMARK(BM_Aes256CbcDecrypt);
BENCHMARK(BM_TripleDesCbcEncrypt);
BENCHMARK(BM_BlowfishCbcEncrypt);

void BM_Sha1(benchmark::State& state)
{
    const auto data = random_bytes(32768, 4);
    std::uint8_t out[20];
    for (auto _ : state) {
        sha1_simple(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_Sha1);

void BM_Sha512(benchmark::State& state)
{
    const auto data = random_bytes(32768, 5);
    Sha512State s;
    std::uint8_t out[64];
    for (auto _ : state) {
        sha512_init(s);
        sha512_update(s, data.data(), data.size());
        sha512_final(s, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_Sha512);

void BM_ModPow(benchmark::State& state)
{
    const int bytes = int(state.range(0)) / 8;
    auto mb = random_bytes(std::size_t(bytes), 6), bb = random_bytes(std::size_t(bytes), 7),
         eb = random_bytes(std::size_t(bytes), 8);
    mb[0] |= 0x80;
    mb.back() |= 1;
    BignumPtr m(bignum_from_be_bytes(mb.data(), bytes)), b(bignum_from_be_bytes(bb.data(), bytes)),
        e(bignum_from_be_bytes(eb.data(), bytes));
    for (auto _ : state) {
        BignumPtr r(bignum_modpow(b.get(), e.get(), m.get()));
        benchmark::DoNotOptimize(r.get());
    }
    state.counters["modpow/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModPow)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
