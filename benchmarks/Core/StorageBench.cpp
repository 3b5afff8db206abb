// The object store's cost against the number of changes (10^4 and 10^5: it
// must grow linearly): a commit of newly created objects and one of changes,
// each told to a second client; deleting objects created in the same block;
// enumerating through a caching client against a plain vector walk. SQLite
// inserting the same rows into an in-memory table in one transaction is the
// yardstick.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Storage.h"

namespace Ivra {
namespace {

// Bench joins one storage with two clients: changes go in through writer, between BeginUpdate and
// EndUpdate, and watcher's subscriptions count them in notified. The commit benchmarks compare
// that count with the number of changes right after EndUpdate, so they rely on every notification
// having been delivered by then. Setup and teardown are kept out of the timing, either before the
// loop or between PauseTiming and ResumeTiming. The vector walk and the SQLite insert use no Bench
// and serve as the scale.
class Card : public TObject {
  IVRA_CLASS(Card)
  Card() = default;
  Card(std::string name, std::int32_t number) : Name(std::move(name)), Number(number) {}
  std::string Name;
  std::int32_t Number = 0;
  // Plain pointer, not owned. Where it is filled in, each card points to the one created before
  // it, giving a chain of links.
  Card* Holder = nullptr;
};
IVRA_DEFINE_CLASS(Card, TObject, "Ivra.Benchmarks.Storage");

// Holder is registered as a link to Card's own class, so the storage's metadata covers the
// references between cards as well as the plain values.
void registerCard(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", TIvcMetadataAttributeAccessorDirect::Create(&Card::Name),
                                &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Number", TIvcMetadataAttributeAccessorDirect::Create(&Card::Number),
                                &TIvcDataAccessorOrdinal32S::Instance);
  TIvcMetadataObjectAttribute::Create(cls, "Holder", TIvcMetadataAttributeAccessorDirect::Create(&Card::Holder),
                                      &Card::classRecord, TIvcReferenceKind::Link);
}

std::unique_ptr<TIvcMetadataCatalogue> makeCatalogue() {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  TIvcMetadataClass::Create<Card>(*catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerCard>(),
                                  ivcClassHierarchyRoot);
  return catalogue;
}

// A store with a writer and a second client subscribed to every change of
// a card, as a pane's grid would be.
struct Bench {
  // The object is null and the class is given, so one request per state covers all cards instead
  // of one subscription per card.
  Bench() {
    const TIvcInstanceState states[] = {TIvcInstanceState::ivcInstanceCreated, TIvcInstanceState::ivcInstanceChanged,
                                        TIvcInstanceState::ivcInstanceDestroyed};
    for (int i = 0; i < 3; ++i) {
      TIvcSubscriptionRequest request;
      // The handler keeps this Bench's address, so the Bench must stay where it was built until
      // its destructor has unsubscribed.
      request.Init(nullptr, &Card::classRecord, states[i], ivcSourceOtherClients, false, nullptr,
                   TIvcNotificationHandler::bind<&Bench::told>(this));
      watcher.Notifier().Subscribe(request, ids[i]);
    }
  }
  ~Bench() {
    // This runs before the members are destroyed, while watcher and its notifier still exist.
    for (auto& id : ids) watcher.Notifier().Unsubscribe(id);
  }
  // All three states end here, so the count does not tell creations from deletions; callers reset
  // it before the block they check.
  void told(TObject*, const TIvcNotification&) { ++notified; }

  // Commits count cards in one block and returns plain pointers to them. Card 0 has no holder, and
  // card 3 is held by card 2.
  std::vector<Card*> fill(std::int64_t count) {
    std::vector<Card*> cards;
    cards.reserve(static_cast<std::size_t>(count));
    writer.BeginUpdate();
    for (std::int64_t i = 0; i < count; ++i) {
      auto card = std::make_unique<Card>("card", static_cast<std::int32_t>(i));
      card->Holder = cards.empty() ? nullptr : cards.back();
      // The pointer is noted first, because release() empties the unique_ptr on the next line.
      cards.push_back(card.get());
      writer.Insert(card.release());
    }
    writer.EndUpdate();
    return cards;
  }

  // Both clients are built on the storage, so it is declared before them and destroyed after them.
  TIvcStorage storage{makeCatalogue()};
  TIvcStorageClient writer{storage, TIvcStorageClientMode::Ordinary, nullptr};
  TIvcStorageClient watcher{storage, TIvcStorageClientMode::Ordinary, nullptr};
  TIvcSubscriptionId ids[3];
  std::int64_t notified = 0;
};

// Into a store in use: the objects of one round are deleted, untimed, before
// the next round creates as many again; one round before the timing starts
// brings the store's buffers to their size.
void BM_CommitCreated(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  Bench bench;
  // A null timing marks the untimed warm-up round. Otherwise the lambda is entered with the timer
  // paused, runs it only around the insert block and leaves it paused.
  const auto round = [&](benchmark::State* timing) {
    // The cards are allocated and linked before the timer resumes, so the measurement holds the
    // inserts and the commit but not the construction.
    std::vector<std::unique_ptr<Card>> cards;
    for (std::int64_t i = 0; i < count; ++i) cards.push_back(std::make_unique<Card>("card", static_cast<std::int32_t>(i)));
    for (std::size_t i = 1; i < cards.size(); ++i) cards[i]->Holder = cards[i - 1].get();
    // Inserting releases the unique_ptrs, so the plain pointers are kept here for the deletion
    // below.
    std::vector<TObject*> created;
    for (auto& card : cards) created.push_back(card.get());
    // The deletions that end a round are told too, so the count has to start again from zero.
    bench.notified = 0;
    if (timing) timing->ResumeTiming();

    bench.writer.BeginUpdate();
    for (auto& card : cards) bench.writer.Insert(card.release());
    bench.writer.EndUpdate();

    if (timing) timing->PauseTiming();
    // This only records the error; the round still goes on to delete its cards.
    if (bench.notified != count) state.SkipWithError("not every creation was told");
    TIvcInstanceDynArray deleted;
    bench.writer.BeginUpdate();
    bench.writer.DeleteInstances(created, deleted);
    bench.writer.EndUpdate();
  };
  round(nullptr);
  for (auto _ : state) {
    // The loop hands over a running timer and expects one back, hence the pause before the round
    // and the resume after it.
    state.PauseTiming();
    round(&state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CommitCreated)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CommitChanges(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  Bench bench;
  const std::vector<Card*> cards = bench.fill(count);
  std::int32_t round = 0;
  // The step grows by one per call and is never zero at the start, so each card's number really
  // changes: card 10 holds 11 after the warm-up and 13 after the first timed round.
  const auto changeAll = [&] {
    ++round;
    bench.writer.BeginUpdate();
    for (Card* card : cards) {
      card->Number += round;
      // The field is written directly, so this call is what tells the client that the card
      // changed.
      bench.writer.Update(card);
    }
    bench.writer.EndUpdate();
  };
  changeAll();  // brings the store's buffers to their size
  for (auto _ : state) {
    bench.notified = 0;
    changeAll();
    if (bench.notified != count) state.SkipWithError("not every change was told");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CommitChanges)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Every deletion takes its object's creation back out of the open
// transaction.
void BM_DeleteCreatedInOneBlock(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets a new Bench, so no earlier round's storage state carries over. Building
    // it and inserting the cards are not timed.
    auto bench = std::make_unique<Bench>();
    std::vector<Card*> cards;
    // The block opened here stays open across ResumeTiming and is closed by the timed EndUpdate.
    // Committing before the deletions would measure the removal of stored objects instead.
    bench->writer.BeginUpdate();
    for (std::int64_t i = 0; i < count; ++i) {
      cards.push_back(new Card("card", static_cast<std::int32_t>(i)));
      bench->writer.Insert(cards.back());
    }
    state.ResumeTiming();

    for (Card* card : cards) bench->writer.Delete(card);
    bench->writer.EndUpdate();

    state.PauseTiming();
    // Tearing down the storage and its clients happens while the timer is paused.
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DeleteCreatedInOneBlock)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_EnumerateCachingClient(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  Bench bench;
  // The returned pointers are not needed; the cards only have to be in the storage before the
  // caching client reads it.
  bench.fill(count);
  TIvcStorageCachingClient cache(bench.storage, TIvcStorageClientMode::Ordinary, nullptr, false, {});
  TIvcEnumerationRequest request;
  request.Context = &cache;
  request.Class = &Card::classRecord;
  TIvcInstanceDynArray loaded;
  // One full enumeration before the loop, so the timed walks find the copies already made.
  cache.EnumerateHandler(request)->ToArray(loaded);  // makes the copies
  for (auto _ : state) {
    std::int64_t sum = 0;
    // MoveNext comes before the first Current. The cast holds because the request asks for Card's
    // class.
    for (auto walk = cache.EnumerateHandler(request); walk->MoveNext();)
      sum += static_cast<Card*>(walk->Current())->Number;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EnumerateCachingClient)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EnumerateVector(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  // Owns the cards, while the timed loop walks the plain pointers beside it, so both enumerations
  // read Number through a pointer.
  std::vector<std::unique_ptr<Card>> owned;
  std::vector<Card*> cards;
  for (std::int64_t i = 0; i < count; ++i) {
    owned.push_back(std::make_unique<Card>("card", static_cast<std::int32_t>(i)));
    cards.push_back(owned.back().get());
  }
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (Card* card : cards) sum += card->Number;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EnumerateVector)->Arg(100000)->Unit(benchmark::kMillisecond);

// The yardstick: the same rows inserted into SQLite's in-memory database in
// one transaction, through one prepared statement.
void BM_SqliteInsert(benchmark::State& state) {
  // Each iteration opens a new database, since ids 1 to count would clash with rows left from the
  // round before. Only BEGIN, the inserts and COMMIT are timed, not the table's creation or the
  // preparing of the statement.
  const std::int64_t count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE card(id INTEGER PRIMARY KEY, name TEXT, number INTEGER, holder INTEGER)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO card VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    state.ResumeTiming();

    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int64_t i = 1; i <= count; ++i) {
      sqlite3_bind_int64(insert, 1, i);
      // SQLITE_STATIC lets SQLite use the literal without copying it, which holds because a
      // literal outlives the statement.
      sqlite3_bind_text(insert, 2, "card", 4, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 3, i);
      // Ids start at 1, so row 1 has no predecessor and gets NULL, while row 5 gets holder 4: the
      // same chain as the cards' Holder.
      if (i > 1)
        sqlite3_bind_int64(insert, 4, i - 1);
      else
        sqlite3_bind_null(insert, 4);
      sqlite3_step(insert);
      // A reset keeps the bindings, so every parameter is bound anew for each row.
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    state.PauseTiming();
    // The statement goes first, because sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SqliteInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Ivra
