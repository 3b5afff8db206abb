// CRC-32 against zlib's crc32 and MD5 against OpenSSL's, side by side in one
// run, on a large buffer and on a frame-sized one.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
// The one-shot MD5 call is deprecated in favour of EVP, but it is the fair
// reference: the same block routine without the provider dispatch.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <zlib.h>

#include "Frameworks/Core/Rtl/Hashes.h"

namespace {

// One MiB of random bytes; each benchmark reads a prefix of it.
const std::vector<std::byte>& input() {
  static const std::vector<std::byte> data = [] {
    std::mt19937 random(7);
    std::vector<std::byte> bytes(std::size_t(1) << 20);
    for (auto& b : bytes) b = std::byte(random());
    return bytes;
  }();
  return data;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Crc32(benchmark::State& state) {
  const auto& data = input();
  const Ivra::TIvcHashCrc32& crc = Ivra::TIvcHashCrc32::Default();
  for (auto _ : state) benchmark::DoNotOptimize(crc.Compute(data.data(), state.range(0)));
  finish(state);
}

void Crc32Zlib(benchmark::State& state) {
  const auto& data = input();
  const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, bytes, static_cast<uInt>(state.range(0))));
  finish(state);
}

// The same polynomial in normal form (CRC-32/BZIP2), whose folding reverses
// the bits of every byte on the way in.
void Crc32Normal(benchmark::State& state) {
  const auto& data = input();
  const Ivra::TIvcHashCrc32 crc(0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF);
  for (auto _ : state) benchmark::DoNotOptimize(crc.Compute(data.data(), state.range(0)));
  finish(state);
}

void Md5(benchmark::State& state) {
  const auto& data = input();
  for (auto _ : state) benchmark::DoNotOptimize(Ivra::Md5OfBuffer(data.data(), state.range(0)));
  finish(state);
}

void Md5OpenSsl(benchmark::State& state) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(input().data());
  unsigned char digest[16];
  for (auto _ : state) {
    MD5(bytes, state.range(0), digest);
    benchmark::DoNotOptimize(digest);
  }
  finish(state);
}

// Through EVP, as current OpenSSL code calls it; the dispatch costs more than
// the hashing itself on small buffers.
void Md5OpenSslEvp(benchmark::State& state) {
  const auto& data = input();
  const EVP_MD* md5 = EVP_md5();
  unsigned char digest[16];
  for (auto _ : state) {
    EVP_Digest(data.data(), state.range(0), digest, nullptr, md5, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  finish(state);
}

} // namespace

BENCHMARK(Crc32)->Arg(64)->Arg(1 << 20);
BENCHMARK(Crc32Zlib)->Arg(64)->Arg(1 << 20);
BENCHMARK(Crc32Normal)->Arg(64)->Arg(1 << 20);
BENCHMARK(Md5)->Arg(64)->Arg(1 << 20);
BENCHMARK(Md5OpenSsl)->Arg(64)->Arg(1 << 20);
BENCHMARK(Md5OpenSslEvp)->Arg(64)->Arg(1 << 20);
