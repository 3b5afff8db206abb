// The duration module's decimal routines against the standard library's
// conversions, over the same spread of 32-bit values.
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Rtl/Durations.h"

namespace {

// Times writing and parsing of unsigned decimals in pairs, each library routine beside its
// standard counterpart. The fixed seed gives both sides of a pair the same 4096 values, and the
// parsing pair reads the texts of those values. One iteration is a pass over the whole set, so the
// item counts multiply iterations by the set's size. Formatting a duration is timed separately,
// with no counterpart.
std::vector<std::uint32_t> sampleValues() {
  std::mt19937 random(7);
  std::vector<std::uint32_t> values(4096);
  // Mixed magnitudes: a uniform draw is almost always ten digits long.
  for (std::uint32_t& v : values)
    v = static_cast<std::uint32_t>(random()) >> (random() % 32);
  return values;
}

std::vector<std::string> sampleTexts() {
  std::vector<std::string> texts;
  for (std::uint32_t v : sampleValues())
    texts.push_back(std::to_string(v));
  return texts;
}

void WriteUnsigned(benchmark::State& state) {
  const auto values = sampleValues();
  // The largest value, 4294967295, has ten digits, so 16 characters leave room.
  char buffer[16];
  for (auto _ : state)
    for (std::uint32_t v : values)
      benchmark::DoNotOptimize(Ivra::WriteUnsignedDecimal(v, buffer));
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(WriteUnsigned);

void ToCharsUnsigned(benchmark::State& state) {
  const auto values = sampleValues();
  char buffer[16];
  // std::to_chars writes no terminator and returns the end of the digits; keeping that pointer
  // keeps the call from being optimised away.
  for (auto _ : state)
    for (std::uint32_t v : values)
      benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(ToCharsUnsigned);

void ParseUnsigned(benchmark::State& state) {
  const auto texts = sampleTexts();
  for (auto _ : state)
    for (const std::string& text : texts) {
      // A new view for each text, so whatever the parser does to its cursor leaves the stored
      // string as it was for the next pass.
      std::string_view cursor = text;
      std::uint32_t value = 0;
      benchmark::DoNotOptimize(Ivra::ParseUnsignedDecimal(cursor, value));
      benchmark::DoNotOptimize(value);
    }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(ParseUnsigned);

void FromCharsUnsigned(benchmark::State& state) {
  const auto texts = sampleTexts();
  for (auto _ : state)
    for (const std::string& text : texts) {
      std::uint32_t value = 0;
      benchmark::DoNotOptimize(std::from_chars(text.data(), text.data() + text.size(), value).ptr);
      // The parsed number is kept as well as the end pointer, or the compiler could drop the work
      // of computing it.
      benchmark::DoNotOptimize(value);
    }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(FromCharsUnsigned);

void DurationToString(benchmark::State& state) {
  // Built once outside the loop, so only the formatting of these 5400 seconds (90 minutes) is
  // timed.
  const Ivra::TIvcDuration d = Ivra::TIvcDuration::Create(5400, Ivra::TIvcDurationUnit::s, true);
  for (auto _ : state)
    benchmark::DoNotOptimize(d.ToString());
}
BENCHMARK(DurationToString);

} // namespace
