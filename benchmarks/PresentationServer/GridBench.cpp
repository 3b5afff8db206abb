// A grid over many domain objects and one commit that changes 100 of them:
// the grid's update must cost what changed, not the grid's size. Measured
// on grids of 10^3 and 10^5 rows, against re-reading the same 100 rows
// directly (evaluating the columns and posting the cells by hand).
//
// The rows are unordered: what is measured is following a commit, not
// keeping an order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Expressions.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Grids.h"
#include "PresentationServer/Support/DomainStore.h"

namespace Ivra {
namespace {

using Group = TIvsConfigurationExplorerBarItem;
constexpr int kChanged = 100;

struct GridBench {
  explicit GridBench(std::int64_t rows) {
    system = domain.user("system", static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSystem));
    TIvsConfigurationExplorerBar* bar = domain.add(std::make_unique<TIvsConfigurationExplorerBar>());
    domain.change([&] {
      for (std::int64_t i = 0; i < rows; ++i) {
        auto group = std::make_unique<Group>(bar, "group " + std::to_string(i), nullptr, nullptr,
                                             static_cast<std::int32_t>(i), true);
        groups.push_back(group.get());
        domain.client.Insert(group.release());
      }
    });
    IvsChangeBlock(server, [&] {
      form = std::make_unique<TIvsMainForm>(server, &domain.storage, system);
      grid = TIvsObject::Create<TIvsGrid>(form->Application(), 0);
      grid->SetRows(std::make_unique<TIvsItemManagerMonitored>(grid.get(), &TIvsGridItem::classRecord,
                                                               &Group::classRecord, nullptr, nullptr, TIvsItemEvent{},
                                                               grid->RowManagerFlags()));
      for (const char* text : {"$.[Caption]", "$.[Order]"}) {
        TIvsGridColumnExpression& column = TIvsGridColumnExpression::Create(*grid, text, text);
        columns.push_back(&column);
      }
    });
  }

  ~GridBench() {
    IvsChangeBlock(server, [&] {
      grid.reset();
      form.reset();
    });
  }

  // One commit renaming the first 100 objects; the grid follows in it.
  void commit(int round) {
    domain.change([&] {
      for (int i = 0; i < kChanged; ++i) {
        groups[i]->Caption = "renamed " + std::to_string(round) + " " + std::to_string(i);
        domain.client.Modified(groups[i]);
      }
    });
  }

  TIvcStorage presentation{BuildPresentationCatalogue()};
  TIvcStorageClient server{presentation, TIvcStorageClientMode::Reactional, nullptr};
  Testing::DomainStore domain;
  TIvaUser* system = nullptr;
  std::vector<Group*> groups;
  std::unique_ptr<TIvsMainForm> form;
  std::unique_ptr<TIvsGrid> grid;
  std::vector<TIvsGridColumnExpression*> columns;
};

void BM_GridFollowsCommitOf100(benchmark::State& state) {
  GridBench bench(state.range(0));
  int round = 0;
  for (auto _ : state) bench.commit(++round);
  state.SetItemsProcessed(state.iterations() * kChanged);
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_GridFollowsCommitOf100)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same commit with no grid: what the store itself costs.
void BM_CommitOf100WithoutGrid(benchmark::State& state) {
  Testing::DomainStore domain;
  TIvsConfigurationExplorerBar* bar = domain.add(std::make_unique<TIvsConfigurationExplorerBar>());
  std::vector<Group*> groups;
  domain.change([&] {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      auto group = std::make_unique<Group>(bar, "group", nullptr, nullptr, 0, true);
      groups.push_back(group.get());
      domain.client.Insert(group.release());
    }
  });
  int round = 0;
  for (auto _ : state) {
    ++round;
    domain.change([&] {
      for (int i = 0; i < kChanged; ++i) {
        groups[i]->Caption = "renamed " + std::to_string(round) + " " + std::to_string(i);
        domain.client.Modified(groups[i]);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_CommitOf100WithoutGrid)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Re-reading 100 rows directly: the commit, then each row's columns
// evaluated and its cells written and posted by hand, in one block.
void BM_CommitAndReread100Directly(benchmark::State& state) {
  GridBench bench(state.range(0));
  IntrusivePtr<TIvcScriptExpression> expressions[] = {
      TIvcScriptParser::ParseExpression("$.[Caption]", &Group::classRecord, false, nullptr, &bench.domain.client),
      TIvcScriptParser::ParseExpression("$.[Order]", &Group::classRecord, false, nullptr, &bench.domain.client)};
  // The grid's own rows stop listening, so only the direct reading is paid.
  bench.grid->Rows()->Unsubscribe();
  int round = 0;
  for (auto _ : state) {
    bench.commit(++round);
    IvsChangeBlock(bench.server, [&] {
      for (int i = 0; i < kChanged; ++i) {
        auto& row = static_cast<TIvsGridItem&>(bench.grid->Rows()->GetItemByObject(bench.groups[i]));
        for (std::size_t c = 0; c < 2; ++c) {
          TIvcDataContainer value;
          expressions[c]->Eval(&bench.domain.client, bench.groups[i], value);
          TIvpGridItemField* cell = row.CellOf(bench.columns[c]->Field());
          cell->SetValue(value);
          bench.server.Update(cell);
        }
      }
    });
  }
  bench.grid->Rows()->Subscribe();
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_CommitAndReread100Directly)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Ivra
