// The cipher against libgcrypt's GOST 28147-89 on the same key, in both modes,
// on a short frame and on a large buffer.
#include <gcrypt.h>

#include <array>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Rtl/Gost.h"

namespace {

using Ivra::TIvcGost;

// Encrypts a buffer in place over and over, once with each library, and reports bytes per second.
// Both sides take this key, set it up before the timed loop and start from the same fill bytes;
// each iteration then encrypts the previous one's output. The outputs are not compared, so this
// measures speed and not correctness.
constexpr std::array<std::uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void ours(benchmark::State& state, bool feedback) {
  TIvcGost gost(kKey, Ivra::kIvcGostDesSubstitutionBox);
  std::vector<std::uint8_t> data(state.range(0), 0x5A);
  for (auto _ : state) {
    if (feedback)
      gost.EncryptCfb(data.data(), data.size(), 0x1122334455667788ull);
    else
      gost.EncryptEcb(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void gcrypt(benchmark::State& state, bool feedback) {
  // libgcrypt initialises itself in this call, so it must precede the other gcry calls.
  gcry_check_version(nullptr);
  gcry_cipher_hd_t handle;
  gcry_cipher_open(&handle, GCRY_CIPHER_GOST28147, feedback ? GCRY_CIPHER_MODE_CFB : GCRY_CIPHER_MODE_ECB, 0);
  gcry_cipher_setkey(handle, kKey.data(), kKey.size());
  // The same start value as 0x1122334455667788 in ours(), lowest byte first.
  const std::uint8_t iv[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  std::vector<std::uint8_t> data(state.range(0), 0x5A);
  for (auto _ : state) {
    if (feedback) gcry_cipher_setiv(handle, iv, 8);  // each run starts from the IV, as ours does
    // A null input with length 0 tells libgcrypt to encrypt the buffer in place.
    gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0);
    benchmark::DoNotOptimize(data.data());
  }
  gcry_cipher_close(handle);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// BENCHMARK registers functions that take only the state, so these wrappers fix the mode.
void GostEcbOurs(benchmark::State& s) { ours(s, false); }
void GostEcbLibgcrypt(benchmark::State& s) { gcrypt(s, false); }
void GostCfbOurs(benchmark::State& s) { ours(s, true); }
void GostCfbLibgcrypt(benchmark::State& s) { gcrypt(s, true); }

// The cipher works on 8-byte blocks: 64 bytes are 8 blocks and 1 << 20 bytes are 131,072. ECB
// needs whole blocks, so a new size must be a multiple of 8.
BENCHMARK(GostEcbOurs)->Arg(64)->Arg(1 << 20);
BENCHMARK(GostEcbLibgcrypt)->Arg(64)->Arg(1 << 20);
BENCHMARK(GostCfbOurs)->Arg(64)->Arg(1 << 20);
BENCHMARK(GostCfbLibgcrypt)->Arg(64)->Arg(1 << 20);

} // namespace
