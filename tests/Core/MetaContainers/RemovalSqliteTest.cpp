// Removal plans against an independent judge: the same random object graph
// as a table whose references are foreign keys (no action, set null,
// cascade). Deleting the same rows must be refused, clear the same
// references and take the same rows with it.
//
// How each reference kind maps to foreign keys, for a holder H and target T:
//   0 reference   H.ref   -> T  no action
//   1 link        H.link  -> T  set null
//   2 owner side  H.owner -> T  cascade
//   3 owned part  H.part  -> T  no action, and T.partOf  -> H cascade
//   4 child       H.child -> T  set null,  and T.childOf -> H cascade
// An object is the part or child of at most one holder, so one column on it
// names that holder.
#include <sqlite3.h>

#include <array>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "Core/MetaContainers/StoreFixture.h"
#include "Frameworks/Core/MetaContainers/ReferenceTree.h"

namespace Ivra {
namespace {

using Testing::Item;

constexpr std::array<const char*, 5> kColumns = {"ref", "link", "owner", "part", "child"};
constexpr std::array<Item* Item::*, 5> kMembers = {&Item::Ref, &Item::Link, &Item::Owner, &Item::Part, &Item::Child};

// Row id -> the five reference columns (0 for none).
using Rows = std::map<int, std::array<int, 5>>;

struct Graph {
  int Size = 0;
  Ivra::Rows Rows;
};

Graph randomGraph(std::mt19937& random) {
  Graph graph;
  graph.Size = std::uniform_int_distribution<int>(3, 24)(random);
  std::uniform_int_distribution<int> pick(1, graph.Size);
  std::bernoulli_distribution present(0.3);
  std::set<int> owned;  // parts and children have one holder
  for (int id = 1; id <= graph.Size; ++id) graph.Rows[id] = {};
  for (auto& [id, columns] : graph.Rows) {
    for (std::size_t kind = 0; kind < kColumns.size(); ++kind) {
      if (!present(random)) continue;
      const int target = pick(random);
      if (kind >= 3) {
        if (target == id || owned.contains(target)) continue;
        owned.insert(target);
      }
      columns[kind] = target;
    }
  }
  return graph;
}

class Database {
public:
  Database() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("PRAGMA foreign_keys = ON");
    exec(
        "CREATE TABLE item(id INTEGER PRIMARY KEY,"
        " ref INTEGER REFERENCES item(id) ON DELETE NO ACTION,"
        " link INTEGER REFERENCES item(id) ON DELETE SET NULL,"
        " owner INTEGER REFERENCES item(id) ON DELETE CASCADE,"
        " part INTEGER REFERENCES item(id) ON DELETE NO ACTION,"
        " child INTEGER REFERENCES item(id) ON DELETE SET NULL,"
        " partOf INTEGER REFERENCES item(id) ON DELETE CASCADE,"
        " childOf INTEGER REFERENCES item(id) ON DELETE CASCADE)");
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  int exec(const std::string& sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    return result;
  }

  void load(const Graph& graph) {
    exec("BEGIN");
    for (const auto& [id, c] : graph.Rows)
      exec(fmt::format("INSERT INTO item(id) VALUES({})", id));
    const auto value = [](int id) { return id ? std::to_string(id) : std::string("NULL"); };
    for (const auto& [id, c] : graph.Rows) {
      exec(fmt::format("UPDATE item SET ref={}, link={}, owner={}, part={}, child={} WHERE id={}", value(c[0]),
                       value(c[1]), value(c[2]), value(c[3]), value(c[4]), id));
      if (c[3]) exec(fmt::format("UPDATE item SET partOf={} WHERE id={}", id, c[3]));
      if (c[4]) exec(fmt::format("UPDATE item SET childOf={} WHERE id={}", id, c[4]));
    }
    EXPECT_EQ(exec("COMMIT"), SQLITE_OK);
  }

  // Nullopt when the deletion was refused (the table is then unchanged).
  std::optional<Rows> remove(const std::set<int>& ids) {
    exec("BEGIN");
    std::string list;
    for (int id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    const int result = exec("DELETE FROM item WHERE id IN (" + list + ")");
    if (result != SQLITE_OK) {
      EXPECT_EQ(result & 0xff, SQLITE_CONSTRAINT);
      exec("ROLLBACK");
      return std::nullopt;
    }
    EXPECT_EQ(exec("COMMIT"), SQLITE_OK);
    return rows();
  }

  Rows rows() {
    Rows result;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT id, ref, link, owner, part, child FROM item", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto& columns = result[sqlite3_column_int(statement, 0)];
      for (int k = 0; k < 5; ++k) columns[static_cast<std::size_t>(k)] = sqlite3_column_int(statement, k + 1);
    }
    sqlite3_finalize(statement);
    return result;
  }

private:
  sqlite3* db_ = nullptr;
};

// The same graph in a store.
class Store {
public:
  explicit Store(const Graph& graph) {
    client.BeginUpdate();
    for (const auto& [id, c] : graph.Rows) {
      auto item = std::make_unique<Item>("", id);
      items[id] = item.get();
      client.Insert(item.release());
    }
    for (const auto& [id, c] : graph.Rows) {
      for (std::size_t k = 0; k < kMembers.size(); ++k) items[id]->*kMembers[k] = c[k] ? items[c[k]] : nullptr;
      client.Update(items[id]);
    }
    client.EndUpdate();
  }

  std::optional<Rows> remove(const std::set<int>& ids, std::set<int>& cleared) {
    std::vector<TObject*> requested;
    for (int id : ids) requested.push_back(items[id]);
    Testing::Recorder recorder(client, ivcSourceOwnClient);
    client.BeginUpdate();
    try {
      TIvcInstanceDynArray deleted;
      client.DeleteInstances(requested, deleted);
    } catch (const EIvcReferenceRestriction& e) {
      client.CancelUpdate();
      EXPECT_STREQ(e.what(), "Item cannot be deleted because it is used in configuration");
      EXPECT_FALSE(e.References.empty());
      return std::nullopt;
    }
    client.EndUpdate();
    for (const Testing::Told& told : recorder.told)
      if (told.State == TIvcInstanceState::ivcInstanceChanged && told.Implicit)
        cleared.insert(static_cast<Item*>(told.Instance)->Value);
    return rows();
  }

  Rows rows() {
    Rows result;
    TIvcEnumerationRequest request;
    request.Context = &client;
    request.Class = &Item::classRecord;
    for (auto walk = client.EnumerateHandler(request); walk->MoveNext();) {
      auto* item = static_cast<Item*>(walk->Current());
      auto& columns = result[item->Value];
      for (std::size_t k = 0; k < kMembers.size(); ++k) {
        const Item* target = item->*kMembers[k];
        columns[k] = target ? target->Value : 0;
      }
    }
    return result;
  }

  TIvcStorage storage{Testing::makeCatalogue()};
  TIvcStorageClient client{storage, TIvcStorageClientMode::Ordinary, nullptr};
  std::map<int, Item*> items;
};

TEST(RemovalAgainstSqlite, RandomGraphsRefuseClearAndCascadeAlike) {
  std::mt19937 random(20240611);
  int refusals = 0, cascades = 0, clears = 0;
  for (int round = 0; round < 400; ++round) {
    const Graph graph = randomGraph(random);
    Database database;
    database.load(graph);
    ASSERT_EQ(database.rows(), graph.Rows);
    Store store(graph);
    ASSERT_EQ(store.rows(), graph.Rows);

    std::set<int> requested;
    const int count = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < count; ++i) requested.insert(std::uniform_int_distribution<int>(1, graph.Size)(random));

    std::set<int> cleared;
    const std::optional<Rows> byStore = store.remove(requested, cleared);
    const std::optional<Rows> bySqlite = database.remove(requested);
    SCOPED_TRACE(fmt::format("round {}", round));
    ASSERT_EQ(byStore.has_value(), bySqlite.has_value());
    if (!byStore) {
      ++refusals;
      EXPECT_EQ(store.rows(), graph.Rows);
      continue;
    }
    EXPECT_EQ(*byStore, *bySqlite);
    // The holders told of an implicit change are exactly the rows whose
    // link or child the judge set to null.
    std::set<int> nulled;
    for (const auto& [id, columns] : *bySqlite)
      if (columns != graph.Rows.at(id)) nulled.insert(id);
    EXPECT_EQ(cleared, nulled);
    cascades += bySqlite->size() + requested.size() < graph.Rows.size();
    clears += !nulled.empty();
  }
  // The rounds reach every outcome.
  EXPECT_GT(refusals, 20);
  EXPECT_GT(cascades, 20);
  EXPECT_GT(clears, 20);
}

} // namespace
} // namespace Ivra
