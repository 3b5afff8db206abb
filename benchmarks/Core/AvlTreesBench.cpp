// The AVL tree against the standard tree on 10^6 keys in random order:
// insertion, lookup and removal, each timed on its own. The pointer map's
// nodes carry a value as std::map's do.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <map>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Containers/AvlTrees.h"

namespace {

using Ivra::TIvcUniquePointerMapAvlTree;

constexpr std::size_t kKeys = 1'000'000;

// Distinct, address-like keys in random order.
const std::vector<void*>& keys() {
  static const std::vector<void*> result = [] {
    std::vector<std::uintptr_t> values(kKeys);
    std::iota(values.begin(), values.end(), std::uintptr_t{1});
    std::shuffle(values.begin(), values.end(), std::mt19937_64(42));
    std::vector<void*> pointers(kKeys);
    std::transform(values.begin(), values.end(), pointers.begin(),
                   [](std::uintptr_t v) { return reinterpret_cast<void*>(v * 64); });
    return pointers;
  }();
  return result;
}

// Lookups in another random order than the insertions.
const std::vector<void*>& probes() {
  static const std::vector<void*> result = [] {
    std::vector<void*> p = keys();
    std::shuffle(p.begin(), p.end(), std::mt19937_64(7));
    return p;
  }();
  return result;
}

void fill(TIvcUniquePointerMapAvlTree& tree) {
  for (void* k : keys()) tree.Add(k, k);
}
void fill(std::set<void*>& set) {
  for (void* k : keys()) set.insert(k);
}
void fill(std::map<void*, void*>& map) {
  for (void* k : keys()) map.emplace(k, k);
}

template <class Container>
void insertKeys(benchmark::State& state) {
  keys();
  for (auto _ : state) {
    auto container = std::make_unique<Container>();
    fill(*container);
    state.PauseTiming();
    container.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void findIn(const TIvcUniquePointerMapAvlTree& tree, std::size_t& found) {
  void* value;
  for (void* k : probes()) found += tree.TryGetValue(k, value);
}
template <class Std>
void findIn(const Std& container, std::size_t& found) {
  for (void* k : probes()) found += container.find(k) != container.end();
}

template <class Container>
void findKeys(benchmark::State& state) {
  probes();
  Container container;
  fill(container);
  for (auto _ : state) {
    std::size_t found = 0;
    findIn(container, found);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void removeAll(TIvcUniquePointerMapAvlTree& tree) {
  for (void* k : probes()) tree.Remove(k);
}
template <class Std>
void removeAll(Std& container) {
  for (void* k : probes()) container.erase(k);
}

template <class Container>
void removeKeys(benchmark::State& state) {
  probes();
  for (auto _ : state) {
    state.PauseTiming();
    auto container = std::make_unique<Container>();
    fill(*container);
    state.ResumeTiming();
    removeAll(*container);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK_TEMPLATE(insertKeys, TIvcUniquePointerMapAvlTree)->Name("AvlPointerMap/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(insertKeys, std::set<void*>)->Name("StdSet/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(insertKeys, std::map<void*, void*>)->Name("StdMap/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(findKeys, TIvcUniquePointerMapAvlTree)->Name("AvlPointerMap/Find")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(findKeys, std::set<void*>)->Name("StdSet/Find")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(findKeys, std::map<void*, void*>)->Name("StdMap/Find")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(removeKeys, TIvcUniquePointerMapAvlTree)->Name("AvlPointerMap/Remove")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(removeKeys, std::set<void*>)->Name("StdSet/Remove")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(removeKeys, std::map<void*, void*>)->Name("StdMap/Remove")->Unit(benchmark::kMillisecond);

} // namespace
