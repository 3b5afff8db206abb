// The general array sort (element size and compare callback) against the C
// library's qsort, which has the same calling shape, on shuffled, sorted and
// all-equal input.
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Rtl/Utils.h"

namespace {

// Each benchmark builds one source array with input, then copies it and sorts the copy in every
// iteration. The enumerators travel as integers in range(0) and are cast back there; range(1) is
// the length. Both sorts end in compareInts, so only the sorting around it differs.
enum Order { shuffled, sorted, allEqual };

std::vector<int> input(Order order, int count) {
  std::vector<int> values(count);
  // The vector's elements start at zero, which already makes them all equal.
  if (order == allEqual)
    return values;
  std::iota(values.begin(), values.end(), 0);
  // The fixed seed gives both benchmarks the same permutation.
  if (order == shuffled)
    std::shuffle(values.begin(), values.end(), std::mt19937(1));
  return values;
}

int compareInts(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  // For 2 and 5 this gives 0 - 1 = -1. Unlike x - y, it cannot overflow.
  return (x > y) - (x < y);
}

void SortArrayInts(benchmark::State& state) {
  const std::vector<int> source = input(static_cast<Order>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<int> values;
  for (auto _ : state) {
    // The sort works in place, so without this copy later iterations would get sorted input. The
    // copy is timed on both sides.
    values = source;
    Ivra::SortArray(values.data(), values.size(), sizeof(int),
                    [](void*, const void* a, const void* b) { return compareInts(a, b); }, nullptr);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * source.size());
}
BENCHMARK(SortArrayInts)->ArgsProduct({{shuffled, sorted, allEqual}, {100'000}});

void QsortInts(benchmark::State& state) {
  const std::vector<int> source = input(static_cast<Order>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<int> values;
  for (auto _ : state) {
    values = source;
    std::qsort(values.data(), values.size(), sizeof(int), compareInts);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * source.size());
}
BENCHMARK(QsortInts)->ArgsProduct({{shuffled, sorted, allEqual}, {100'000}});

} // namespace
