// The AVL tree against the standard tree on 10^6 keys in random order:
// insertion, lookup and removal, each timed on its own. The object set's
// nodes hold a key as std::set's do; the pointer map's carry a value as
// std::map's do.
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
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"

namespace {

using Ivra::TIvcUniquePointerMapAvlTree;

// The set never reads its objects, so address-like keys stand in for them.
class ObjectSet : public Ivra::TIvcObjectAvlTree {
public:
  // The false leaves the tree without ownership of its entries, where BenchStore-style trees pass
  // true. It has to be false here: the keys are made-up addresses, and deleting one would be
  // undefined behaviour.
  ObjectSet() : TIvcObjectAvlTree(&Ivra::TObject::classRecord, false) {}
};
// Only changes the pointer's type. The result must never be dereferenced, as no object lives at
// that address.
Ivra::TObject* asObject(void* key) {
  return static_cast<Ivra::TObject*>(key);
}

constexpr std::size_t kKeys = 1'000'000;

// Distinct, address-like keys in random order.
const std::vector<void*>& keys() {
  // Built on the first call and then shared, so every container in the run gets the same keys in
  // the same order. The fixed seed keeps that order from one run to the next.
  static const std::vector<void*> result = [] {
    std::vector<std::uintptr_t> values(kKeys);
    // Counting from 1 keeps null out of the keys.
    std::iota(values.begin(), values.end(), std::uintptr_t{1});
    std::shuffle(values.begin(), values.end(), std::mt19937_64(42));
    std::vector<void*> pointers(kKeys);
    // Steps of 64 leave the low six bits zero, as in aligned heap addresses: 1 becomes 64, and
    // 1,000,000 becomes 64,000,000.
    std::transform(values.begin(), values.end(), pointers.begin(),
                   [](std::uintptr_t v) { return reinterpret_cast<void*>(v * 64); });
    return pointers;
  }();
  return result;
}

// Lookups in another random order than the insertions.
const std::vector<void*>& probes() {
  // A permutation of keys(), so each probe hits and removing them all empties a filled container.
  static const std::vector<void*> result = [] {
    std::vector<void*> p = keys();
    std::shuffle(p.begin(), p.end(), std::mt19937_64(7));
    return p;
  }();
  return result;
}

// The overloads give the benchmark templates one name for four different insertion calls. Each key
// doubles as its own value.
void fill(TIvcUniquePointerMapAvlTree& tree) {
  for (void* k : keys()) tree.Add(k, k);
}
void fill(ObjectSet& set) {
  for (void* k : keys()) set.Add(asObject(k));
}
void fill(std::set<void*>& set) {
  for (void* k : keys()) set.insert(k);
}
void fill(std::map<void*, void*>& map) {
  for (void* k : keys()) map.emplace(k, k);
}

// Builds and frees one container untimed, so that the first timed run does not
// pay for the heap's first growth.
template <class Container>
void warmUp() {
  auto container = std::make_unique<Container>();
  fill(*container);
}

template <class Container>
void insertKeys(benchmark::State& state) {
  warmUp<Container>();
  for (auto _ : state) {
    // Constructing the empty container is timed along with the insertions; freeing it is not.
    auto container = std::make_unique<Container>();
    fill(*container);
    state.PauseTiming();
    // Freed by hand while the timer is paused. Left to the end of the scope, the release of a
    // million nodes would count as insertion time.
    container.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void findIn(const TIvcUniquePointerMapAvlTree& tree, std::size_t& found) {
  void* value;
  for (void* k : probes()) found += tree.TryGetValue(k, value);
}
void findIn(const ObjectSet& set, std::size_t& found) {
  for (void* k : probes()) found += set.FindObject(asObject(k)) != nullptr;
}
// Serves both standard containers. For the AVL types the plain overloads above match equally well
// and win over a template.
template <class Std>
void findIn(const Std& container, std::size_t& found) {
  for (void* k : probes()) found += container.find(k) != container.end();
}

template <class Container>
void findKeys(benchmark::State& state) {
  // Builds the probes, and through them the keys, before the timer starts.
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
void removeAll(ObjectSet& set) {
  for (void* k : probes()) set.Remove(asObject(k));
}
template <class Std>
void removeAll(Std& container) {
  for (void* k : probes()) container.erase(k);
}

template <class Container>
void removeKeys(benchmark::State& state) {
  // As in findKeys, the shared sequences must exist before timing begins.
  probes();
  warmUp<Container>();
  for (auto _ : state) {
    // Removal leaves nothing for the next round, so each round refills a new container off the
    // clock. The destructor does run timed, but on an empty container.
    state.PauseTiming();
    auto container = std::make_unique<Container>();
    fill(*container);
    state.ResumeTiming();
    removeAll(*container);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

using StdMap = std::map<void*, void*>;
BENCHMARK_TEMPLATE(insertKeys, ObjectSet)->Name("AvlObjectSet/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(findKeys, ObjectSet)->Name("AvlObjectSet/Find")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(removeKeys, ObjectSet)->Name("AvlObjectSet/Remove")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(insertKeys, std::set<void*>)->Name("StdSet/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(findKeys, std::set<void*>)->Name("StdSet/Find")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(removeKeys, std::set<void*>)->Name("StdSet/Remove")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(insertKeys, TIvcUniquePointerMapAvlTree)->Name("AvlPointerMap/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(findKeys, TIvcUniquePointerMapAvlTree)->Name("AvlPointerMap/Find")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(removeKeys, TIvcUniquePointerMapAvlTree)->Name("AvlPointerMap/Remove")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(insertKeys, StdMap)->Name("StdMap/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(findKeys, StdMap)->Name("StdMap/Find")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(removeKeys, StdMap)->Name("StdMap/Remove")->Unit(benchmark::kMillisecond);

} // namespace
