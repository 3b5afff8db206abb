// The query language's cost: parsing typical predicates, and a filtered,
// ordered query over 10^4 and 10^5 stored objects (it must grow no worse
// than N log N: 10^5 within 12 times 10^4). SQLite's in-memory database
// running the same filter and order over the same rows, with an index on
// the ordering column, is the yardstick: the query should take at most
// twice its time.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Variables.h"

namespace Ivra {
namespace {

// The query and SQLite sides start from the same makeRows data, so for one count the two "rows"
// counters must agree. Store puts the rows into an object storage as Member objects and binds the
// variable that the filter reads. Database puts them into an indexed table and keeps the same
// limit. Each timed iteration then starts from text: the object query parses its predicate and the
// SQL side prepares its statement before fetching the result. The parsing benchmark borrows a
// one-object Store for its variables and client and never runs what it parsed.
class Member : public TObject {
  IVRA_CLASS(Member)
  Member() = default;
  Member(std::string name, std::int32_t number, std::int32_t group)
      : Name(std::move(name)), Number(number), Group(group) {}
  std::string Name;
  std::int32_t Number = 0;
  std::int32_t Group = 0;
  // Plain pointer, not owned. Store leaves it null in every object; only the predicates of
  // BM_ParsePredicates name it.
  Member* Leader = nullptr;
};
IVRA_DEFINE_CLASS(Member, TObject, "Ivra.Benchmarks.Query");

// The quoted names are the ones kFilter, the parsed texts and OrderBy("Name") use, so renaming one
// here means changing it there too.
void registerMember(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", TIvcMetadataAttributeAccessorDirect::Create(&Member::Name),
                                &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Number", TIvcMetadataAttributeAccessorDirect::Create(&Member::Number),
                                &TIvcDataAccessorOrdinal32S::Instance);
  TIvcMetadataAttribute::Create(cls, "Group", TIvcMetadataAttributeAccessorDirect::Create(&Member::Group),
                                &TIvcDataAccessorOrdinal32S::Instance);
  // The target is Member's own class record, so a path such as $.[Leader].[Name] leads back to the
  // attributes registered above.
  TIvcMetadataObjectAttribute::Create(cls, "Leader", TIvcMetadataAttributeAccessorDirect::Create(&Member::Leader),
                                      &Member::classRecord, TIvcReferenceKind::Link);
}

std::unique_ptr<TIvcMetadataCatalogue> makeCatalogue() {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  TIvcMetadataClass::Create<Member>(*catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerMember>(),
                                    ivcClassHierarchyRoot);
  return catalogue;
}

struct Row {
  std::string name;
  std::int32_t number;
  std::int32_t group;
};

// The same rows for both sides: names of 8 random letters of either case,
// numbers spread over 0..N-1, ten groups.
std::vector<Row> makeRows(std::int64_t count) {
  // The seed is fixed, so separate calls with one count give identical rows; Store and Database
  // depend on that.
  std::mt19937 random(7);
  // Both bounds are inclusive. The count must be at least 1, since 0 would put number's upper
  // bound at -1, below its lower one.
  std::uniform_int_distribution<int> letter(0, 51), number(0, static_cast<int>(count) - 1), group(0, 9);
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    std::string name;
    for (int k = 0; k < 8; ++k) {
      const int l = letter(random);
      // 0 gives 'a', 25 gives 'z', 26 gives 'A' and 51 gives 'Z'.
      name += static_cast<char>(l < 26 ? 'a' + l : 'A' + l - 26);
    }
    // Braced initializers are evaluated left to right, so the number is drawn before the group in
    // every build.
    rows.push_back({std::move(name), number(random), group(random)});
  }
  return rows;
}

// Half the numbers, nine groups in ten: about 45% of the rows, by name.
constexpr const char* kFilter = "$.[Number] < @[limit] and $.[Group] <> 3";
// The ordering takes the NOCASE collation declared on the name column. The column is called grp
// because GROUP is an SQL keyword.
constexpr const char* kSqlQuery =
    "SELECT id FROM members WHERE number < ?1 AND grp <> 3 ORDER BY name";

struct Store {
  explicit Store(std::int64_t count)
      : storage(makeCatalogue()), client(storage, TIvcStorageClientMode::Ordinary, nullptr) {
    client.BeginUpdate();
    // The loop variable is a non-const reference so that each name can be moved out of the
    // temporary vector, which lives until the loop ends.
    for (Row& row : makeRows(count)) client.Insert(new Member(std::move(row.name), row.number, row.group));
    client.EndUpdate();
    // With 10,000 rows the limit is 5,000. Numbers run from 0 to 9,999, so about half pass, and
    // nine tenths of those pass the group test: some 4,500 rows.
    variables.GetOrAdd("limit").SetValue(
        TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(static_cast<std::int32_t>(count / 2)));
  }

  // The client is built on the storage, so the storage must be declared first; it is then also
  // destroyed after the client.
  TIvcStorage storage;
  TIvcStorageClient client;
  TIvcScriptVariableList variables;
};

// Building the store falls outside the loop and is not timed. Parsing, filtering, ordering and
// filling the array are.
void BM_QueryFilteredOrdered(benchmark::State& state) {
  Store store(state.range(0));
  std::size_t found = 0;
  for (auto _ : state) {
    TIvcInstanceDynArray result =
        TIvcQueryBuilder::Select(&Member::classRecord)
            .From(&store.client)
            .Where(TIvcScriptParser::ParsePredicate(kFilter, &Member::classRecord, true, &store.variables, &store.client))
            .OrderBy("Name")
            .ToArray();
    found = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_QueryFilteredOrdered)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

struct Database {
  explicit Database(std::int64_t count) {
    sqlite3_open(":memory:", &db);
    // The index takes over the column's NOCASE collation, which is what lets it serve the ORDER BY
    // in kSqlQuery.
    sqlite3_exec(db,
                 "CREATE TABLE members (id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE, number INTEGER, grp INTEGER);"
                 "CREATE INDEX members_name ON members (name);",
                 nullptr, nullptr, nullptr);
    // Without an explicit transaction each insert would commit on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO members (name, number, grp) VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
    for (const Row& row : makeRows(count)) {
      sqlite3_bind_text(insert, 1, row.name.c_str(), static_cast<int>(row.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, row.number);
      sqlite3_bind_int(insert, 3, row.group);
      sqlite3_step(insert);
      // A statement must be reset before its parameters can be bound again for the next row.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // ANALYZE gathers the statistics by which the planner weighs walking the name index against
    // sorting.
    sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr);
    limit = static_cast<int>(count / 2);
  }
  ~Database() { sqlite3_close(db); }

  sqlite3* db = nullptr;
  int limit = 0;
};

void BM_SqliteFilteredOrdered(benchmark::State& state) {
  Database database(state.range(0));
  std::size_t found = 0;
  for (auto _ : state) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(database.db, kSqlQuery, -1, &query, nullptr);
    sqlite3_bind_int(query, 1, database.limit);
    // Starts empty in every iteration and grows as rows arrive, as the counterpart of ToArray's
    // result.
    std::vector<std::int64_t> ids;
    while (sqlite3_step(query) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(query, 0));
    // An unfinalized statement would make the sqlite3_close in ~Database fail as busy.
    sqlite3_finalize(query);
    found = ids.size();
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_SqliteFilteredOrdered)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Predicates as panes and filters write them.
void BM_ParsePredicates(benchmark::State& state) {
  Store store(1);
  // The first and simplest text compares with @[sender], so the variable is set before parsing,
  // here to a null instance.
  store.variables.GetOrAdd("sender").SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(nullptr));
  const char* texts[] = {
      "$.[Leader] = @[sender]",
      "$.[Number] >= 10 and $.[Number] < 20 or $.[Name] = \"main\"",
      "$.[Group] = {1, 2, 3, 5, 8} and $.[Leader].[Name] <> \"x\" // the usual groups",
      "[HasBit]($.[Number], 3) = true && ($.[Leader] ~ nil || $.[Group] != 0)",
      "$.[Leader] = (select [Member] where $.[Group] = 9)",
  };
  for (auto _ : state)
    for (const char* text : texts)
      benchmark::DoNotOptimize(
          TIvcScriptParser::ParsePredicate(text, &Member::classRecord, true, &store.variables, &store.client).get());
  // One iteration parses all five texts, so the reported rate is predicates per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(texts)));
}
BENCHMARK(BM_ParsePredicates);

} // namespace
} // namespace Ivra
