// A grid of the event log's shape (time, device, event, source, code) shown
// by the grid renderer, against a plain QStandardItemModel with the same
// texts in the same kind of view. Measured: building the shown grid from
// rows already in the store, and one server commit that changes 100 rows
// (the renderer's update must cost what changed, not the grid's size; run
// on 10^3 and 10^5 rows to show it). Then deleting rows: every row of a
// 20,000-row grid and then the grid in one commit, every row alone, and
// every other row (deleted records in many places, also in a sorted view),
// against the store's own part of the first (no grid shown) and a plain
// model whose rows go in one call.
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Renderers/Grid.h"
#include "Frameworks/PresentationRendering/Renderers/GridRenderers.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"

namespace Ivra {
namespace {

constexpr int kChanged = 100;
constexpr int kColumns = 5;

std::string textOf(std::int64_t row, int column) {
  switch (column) {
    case 0: return "17.12.2026 15:" + std::to_string(row % 60) + ":" + std::to_string(row % 59);
    case 1: return "Controller " + std::to_string(row % 32);
    case 2: return "Access granted, key " + std::to_string(row * 7919 % 100000);
    case 3: return "Reader " + std::to_string(row % 4);
    default: return std::to_string(row % 250);
  }
}

struct Store {
  // `sorted`: by the third column, whose texts are in no order.
  explicit Store(std::int64_t rows, bool sorted = false) {
    registerGridRenderers();
    window.resize(800, 600);
    host = std::make_unique<TIvrApplication>(&window, "Bench", storage);
    IvsChangeBlock(server, [&] {
      grid = new TIvpGrid(true);
      server.Insert(grid);
      for (int c = 0; c < kColumns; ++c) {
        auto* field = new TIvpGridField(grid, false);
        field->Caption = "Column " + std::to_string(c);
        field->ColIndex = c;
        field->Width = 20;
        if (sorted && c == 2) field->SortingIndex = 0;
        server.Insert(field);
        fields.push_back(field);
      }
      for (std::int64_t r = 0; r < rows; ++r) {
        auto* item = new TIvpGridItem(grid);
        item->Order = static_cast<std::int32_t>(r);
        server.Insert(item);
        items.push_back(item);
        for (int c = 0; c < kColumns; ++c) {
          auto* cell = new TIvpGridItemField(item, fields[static_cast<std::size_t>(c)]);
          cell->SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(textOf(r, c)));
          server.Insert(cell);
          if (c == 2 && r % (rows / kChanged) == 0 && changing.size() < kChanged) changing.push_back(cell);
        }
      }
    });
  }
  ~Store() {
    host.reset();
    TIvrApplication::RegisterRenderer(&TIvpGrid::classRecord, nullptr);
  }

  void pump() {
    for (int round = 0; round < 100 && (round == 0 || host->MessagePosted()); ++round)
      QCoreApplication::sendPostedEvents(host.get());
  }
  TIvrAbstractRenderer* show() {
    TIvrAbstractRenderer* renderer = host->CreateRenderer(nullptr, grid);
    pump();
    return renderer;
  }
  void release(TIvrAbstractRenderer* renderer) {
    renderer->Release();
    pump();
  }
  // One commit writing new texts into 100 rows spread over the grid.
  void change(int round) {
    IvsChangeBlock(server, [&] {
      for (TIvpGridItemField* cell : changing) {
        cell->SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>("changed " + std::to_string(round)));
        server.Update(cell);
      }
    });
    pump();
  }

  // One commit deleting every `step`th row, and then the grid when asked.
  [[gnu::noinline]] void remove(std::size_t step, bool gridToo) {
    IvsChangeBlock(server, [&] {
      for (std::size_t i = 0; i < items.size(); i += step) server.Delete(items[i]);
      if (gridToo) server.Delete(grid);
    });
    pump();
  }

  QWidget window;
  TIvcStorage storage{BuildPresentationCatalogue()};
  TIvcStorageClient server{storage, TIvcStorageClientMode::Reactional, nullptr};
  std::unique_ptr<TIvrApplication> host;
  TIvpGrid* grid = nullptr;
  std::vector<TIvpGridField*> fields;
  std::vector<TIvpGridItem*> items;
  std::vector<TIvpGridItemField*> changing;
};

void BM_GridRendererBuild(benchmark::State& state) {
  Store store(state.range(0));
  for (auto _ : state) {
    TIvrAbstractRenderer* renderer = store.show();
    state.PauseTiming();
    store.release(renderer);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GridRendererBuild)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainModelBuild(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  // The same texts, already made, as the store holds them already.
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(rows * kColumns));
  for (std::int64_t r = 0; r < rows; ++r)
    for (int c = 0; c < kColumns; ++c) texts.push_back(textOf(r, c));
  QWidget window;
  for (auto _ : state) {
    auto model = std::make_unique<QStandardItemModel>(static_cast<int>(rows), kColumns);
    for (std::int64_t r = 0; r < rows; ++r)
      for (int c = 0; c < kColumns; ++c)
        model->setItem(static_cast<int>(r), c,
                       new QStandardItem(QString::fromStdString(texts[static_cast<std::size_t>(r * kColumns + c)])));
    auto view = std::make_unique<QTableView>(&window);
    view->setModel(model.get());
    state.PauseTiming();
    view.reset();
    model.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_PlainModelBuild)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GridRendererCommit100(benchmark::State& state) {
  Store store(state.range(0));
  TIvrAbstractRenderer* renderer = store.show();
  int round = 0;
  for (auto _ : state) store.change(++round);
  store.release(renderer);
}
BENCHMARK(BM_GridRendererCommit100)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_PlainModelChange100(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  QStandardItemModel model(static_cast<int>(rows), kColumns);
  for (std::int64_t r = 0; r < rows; ++r)
    for (int c = 0; c < kColumns; ++c)
      model.setItem(static_cast<int>(r), c, new QStandardItem(QString::fromStdString(textOf(r, c))));
  QWidget window;
  QTableView view(&window);
  view.setModel(&model);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kChanged; ++i)
      model.item(static_cast<int>(i * (rows / kChanged)), 2)
          ->setText(QStringLiteral("changed %1").arg(round));
  }
}
BENCHMARK(BM_PlainModelChange100)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Each round builds a grid afresh (not timed), shown or not, then times one commit.
void removeRows(benchmark::State& state, std::size_t step, bool gridToo, bool shown = true, bool sorted = false) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>(state.range(0), sorted);
    TIvrAbstractRenderer* renderer = shown ? store->show() : nullptr;
    state.ResumeTiming();
    store->remove(step, gridToo);
    state.PauseTiming();
    if (renderer && !gridToo) store->release(renderer);
    store.reset();
    state.ResumeTiming();
  }
}

// The store's own part: the same commit with no grid shown.
void BM_StoreRemoveAllRowsAndGrid(benchmark::State& state) { removeRows(state, 1, true, false); }
BENCHMARK(BM_StoreRemoveAllRowsAndGrid)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GridRendererRemoveAllRowsAndGrid(benchmark::State& state) { removeRows(state, 1, true); }
BENCHMARK(BM_GridRendererRemoveAllRowsAndGrid)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GridRendererRemoveAllRows(benchmark::State& state) { removeRows(state, 1, false); }
BENCHMARK(BM_GridRendererRemoveAllRows)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GridRendererRemoveEveryOtherRow(benchmark::State& state) { removeRows(state, 2, false); }
BENCHMARK(BM_GridRendererRemoveEveryOtherRow)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Shown sorted, the deleted records lie in many places of the view too.
void BM_GridRendererRemoveEveryOtherRowSorted(benchmark::State& state) { removeRows(state, 2, false, true, true); }
BENCHMARK(BM_GridRendererRemoveEveryOtherRowSorted)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainModelRemoveAllRows(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  QWidget window;
  for (auto _ : state) {
    state.PauseTiming();
    auto model = std::make_unique<QStandardItemModel>(static_cast<int>(rows), kColumns);
    for (std::int64_t r = 0; r < rows; ++r)
      for (int c = 0; c < kColumns; ++c)
        model->setItem(static_cast<int>(r), c, new QStandardItem(QString::fromStdString(textOf(r, c))));
    auto view = std::make_unique<QTableView>(&window);
    view->setModel(model.get());
    state.ResumeTiming();
    model->removeRows(0, static_cast<int>(rows));
    state.PauseTiming();
    view.reset();
    model.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainModelRemoveAllRows)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace Ivra
