// Grow-array appends against std::vector, and the cost of comparing typed
// values of one kind and across kinds.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Data/Accessors.h"

namespace {

using namespace Ivra;

// The append benchmarks come in pairs, TIvcGrowArray against std::vector, once with a new array
// per iteration and once with one array kept across them. The comparison benchmarks build their
// operands untimed with values, then compare one neighbouring pair per iteration, moving along the
// array and wrapping at its end. PlainIntegerCompare takes the same walk over bare integers.
void GrowArrayAppend(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TIvcGrowArray<std::int64_t> array;
    array.InitDefault();
    for (int i = 0; i < n; ++i) array.Add(i);
    benchmark::DoNotOptimize(array.Items.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(GrowArrayAppend)->Arg(1'000)->Arg(1'000'000);

void VectorAppend(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Built inside the loop, so growing from empty and freeing the memory are both timed.
    std::vector<std::int64_t> array;
    for (int i = 0; i < n; ++i) array.push_back(i);
    benchmark::DoNotOptimize(array.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(VectorAppend)->Arg(1'000)->Arg(1'000'000);

// Appending into storage kept from the previous round (Clear keeps it).
void GrowArrayAppendReused(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  TIvcGrowArray<std::int64_t> array;
  array.InitDefault();
  for (auto _ : state) {
    array.Clear();
    for (int i = 0; i < n; ++i) array.Add(i);
    benchmark::DoNotOptimize(array.Items.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(GrowArrayAppendReused)->Arg(1'000'000);

void VectorAppendReused(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  // Declared outside the loop: clear() leaves the capacity alone, so rounds after the first append
  // without reallocating.
  std::vector<std::int64_t> array;
  for (auto _ : state) {
    array.clear();
    for (int i = 0; i < n; ++i) array.push_back(i);
    benchmark::DoNotOptimize(array.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(VectorAppendReused)->Arg(1'000'000);

constexpr std::size_t kValues = 4096;

// The seed is fixed and n lies in 0 to 999, so equal neighbours are possible but rare in the
// integer and string mixes.
std::vector<TIvcDataContainer> values(int mix) {
  std::mt19937 random(7);
  std::vector<TIvcDataContainer> result;
  for (std::size_t i = 0; i < kValues; ++i) {
    const auto n = static_cast<std::int32_t>(random() % 1000);
    switch (mix) {
      case 0: result.push_back(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(n)); break;
      case 1: result.push_back(TIvcDataContainer::Make<TIvcDataAccessorString>("name " + std::to_string(n))); break;
      default:
        // Odd positions hold integers and even ones doubles, so each neighbouring pair crosses
        // kinds. The added 0.5 keeps a pair from being equal: 7 may meet 7.5 but not 7.0.
        result.push_back(i % 2 ? TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(n)
                               : TIvcDataContainer::Make<TIvcDataAccessorDouble>(n + 0.5));
    }
  }
  return result;
}

// state.range(0): 0 integers, 1 strings, 2 integers against doubles.
void ValueCompare(benchmark::State& state) {
  const auto v = values(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v[i].Compare(v[i + 1]));
    // Wrapping at kValues - 1 keeps i + 1 in range: i = 4094 reads the last element, 4095, and
    // then returns to 0.
    i = (i + 1) % (kValues - 1);
  }
}
BENCHMARK(ValueCompare)->DenseRange(0, 2);

void ValueCompareOp(benchmark::State& state) {
  const auto v = values(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    // Asks for the answer to one operator, where ValueCompare asks for the ordering of the same
    // pairs.
    benchmark::DoNotOptimize(v[i].CompareOp(v[i + 1], TIvcCompareOp::LessOrEqual));
    i = (i + 1) % (kValues - 1);
  }
}
BENCHMARK(ValueCompareOp)->DenseRange(0, 2);

// The same comparisons on plain integers, for scale.
void PlainIntegerCompare(benchmark::State& state) {
  std::vector<std::int32_t> v(kValues);
  std::mt19937 random(7);
  // Same seed and range as values(0), so these are the same numbers without their containers.
  for (auto& x : v) x = static_cast<std::int32_t>(random() % 1000);
  std::size_t i = 0;
  for (auto _ : state) {
    // Gives -1, 0 or 1: for 3 and 8 it is 0 - 1 = -1.
    benchmark::DoNotOptimize((v[i] > v[i + 1]) - (v[i] < v[i + 1]));
    i = (i + 1) % (kValues - 1);
  }
}
BENCHMARK(PlainIntegerCompare);

} // namespace
