// A grid of 2,000 rows ordered by a stored value, and 1,000 of them deleted
// one commit each, always the first row: the case in which renumbering every
// later row would touch them all each time. A renderer's client hears every
// change of the presentation store, as the program's does. Measured against
// the same deletions from the same grid with its rows unordered, where no
// row has a place to keep.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Definitions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Grids.h"
#include "PresentationServer/Support/DomainStore.h"

namespace Ivra {
namespace {

using Group = TIvsConfigurationExplorerBarItem;
constexpr int kRows = 2000;
constexpr int kDeleted = 1000;

struct OrderedRows {
  explicit OrderedRows(bool ordered) {
    constexpr TIvcInstanceState states[] = {TIvcInstanceState::ivcInstanceCreated,
                                            TIvcInstanceState::ivcInstanceChanged,
                                            TIvcInstanceState::ivcInstanceDestroyed};
    for (int i = 0; i < 3; ++i)
      TIvcSubscriptionBuilder::ForClass(&TIvpObject::classRecord)
          .On(&renderer)
          .When(states[i])
          .Sources(ivcSourceOtherClients)
          .Subscribe(TIvcNotificationHandler::bind<&OrderedRows::told>(this), heard[i]);
    system = domain.user("system", static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSystem));
    TIvsConfigurationExplorerBar* bar = domain.add(std::make_unique<TIvsConfigurationExplorerBar>());
    domain.change([&] {
      for (int i = 0; i < kRows; ++i) {
        auto group = std::make_unique<Group>(bar, "group " + std::to_string(i), nullptr, nullptr, i, true);
        groups.push_back(group.get());
        domain.client.Insert(group.release());
      }
    });
    IvsChangeBlock(server, [&] {
      form = std::make_unique<TIvsMainForm>(server, &domain.storage, system);
      grid = TIvsObject::Create<TIvsGrid>(form->Application(), 0);
      IntrusivePtr<TIvcScriptExpression> order;
      if (ordered) order = TIvcScriptExpressionBuilder::Instance().Attribute("Order");
      grid->SetRows(std::make_unique<TIvsItemManagerMonitored>(grid.get(), &TIvsGridItem::classRecord,
                                                               &Group::classRecord, nullptr, order, TIvsItemEvent{},
                                                               grid->RowManagerFlags()));
      TIvsGridColumnExpression::Create(*grid, "$.[Caption]", "Caption");
    });
  }

  ~OrderedRows() {
    IvsChangeBlock(server, [&] {
      grid.reset();
      form.reset();
    });
    for (TIvcSubscriptionId& id : heard) TIvcSubscriptionId::Unsubscribe(id, &renderer);
  }

  void told(TObject*, const TIvcNotification&) { ++notifications; }

  void deleteFirstRows() {
    for (int i = 0; i < kDeleted; ++i) domain.remove(groups[static_cast<std::size_t>(i)]);
  }

  TIvcStorage presentation{BuildPresentationCatalogue()};
  TIvcStorageClient server{presentation, TIvcStorageClientMode::Reactional, nullptr};
  TIvcStorageClient renderer{presentation, TIvcStorageClientMode::Ordinary, nullptr};
  TIvcSubscriptionId heard[3];
  std::int64_t notifications = 0;
  Testing::DomainStore domain;
  TIvaUser* system = nullptr;
  std::vector<Group*> groups;
  std::unique_ptr<TIvsMainForm> form;
  std::unique_ptr<TIvsGrid> grid;
};

void deleteHalf(benchmark::State& state, bool ordered) {
  std::int64_t told = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = std::make_unique<OrderedRows>(ordered);
    const std::int64_t before = rows->notifications;
    state.ResumeTiming();
    rows->deleteFirstRows();
    state.PauseTiming();
    told += rows->notifications - before;
    rows.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDeleted);
  // What the renderer was told per deletion: the row and its cell, and
  // whatever else moved.
  state.counters["told per deletion"] = static_cast<double>(told) / static_cast<double>(state.iterations() * kDeleted);
}

void BM_OrderedGridDeletes1000Of2000(benchmark::State& state) { deleteHalf(state, true); }
BENCHMARK(BM_OrderedGridDeletes1000Of2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the same grid and deletions, rows unordered.
void BM_UnorderedGridDeletes1000Of2000(benchmark::State& state) { deleteHalf(state, false); }
BENCHMARK(BM_UnorderedGridDeletes1000Of2000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace Ivra
