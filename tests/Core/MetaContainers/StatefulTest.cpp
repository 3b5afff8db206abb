/*
 * Exercises the stateful master container, which logs changes to stored objects, groups them into
 * numbered transactions and tells a reader the net change since the index it names. The tests
 * post, edit and delete Items, close the transaction, then collect from the log or roll it back.
 * Editing an Item records nothing until Modified or Post compares its values. Deleted and rolled
 * back objects stay alive until ClearLog, after which transaction indexes start again from 0.
 */
#include <gmock/gmock.h>

#include "Core/MetaContainers/StoreFixture.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"

namespace Ivra {
namespace {

using Testing::Item;
using State = TIvcInstanceState;

class Stateful : public testing::Test {
protected:
  // Ownership passes to the master, so the unique_ptr lets go before Post. The returned pointer
  // stays usable while the store or its log holds the object.
  Item* post(std::unique_ptr<Item> item) {
    Item* raw = item.release();
    master.Post(raw);
    return raw;
  }
  void close() {
    // CloseTransaction accepts only the index of the next transaction, which equals the number
    // already closed: after one close it must be 1.
    std::int32_t index = master.Count();
    master.CloseTransaction(index, nullptr, nullptr);
  }
  TIvcNotificationDynArray collect(std::int32_t from) {
    TIvcNotificationDynArray notifications;
    master.CollectNotifications(notifications, from, 1);
    return notifications;
  }
  void remove(std::vector<TObject*> instances) {
    TIvcInstanceDynArray deleted;
    master.DeleteInstances(instances, deleted, false);
  }

  // Declared before master, which is built from a reference to it; members are destroyed in
  // reverse order, so the catalogue also outlives it.
  std::unique_ptr<TIvcMetadataCatalogue> catalogue = Testing::makeCatalogue();
  TIvcStatefulContainerMaster master{*catalogue, std::make_unique<TIvcStatefulClassSeparatedVault>()};
};

TEST_F(Stateful, ObjectCreatedAndDeletedInOneTransactionLeavesNothing) {
  Item* item = post(std::make_unique<Item>("a"));
  remove({item});
  // The deletion cancels the creation recorded just before it, so the close adds no transaction.
  // The object itself is only retired and waits for ClearLog.
  EXPECT_FALSE(master.HasOpenChanges());
  close();
  EXPECT_EQ(master.Count(), 0);
  EXPECT_TRUE(collect(0).empty());
  EXPECT_TRUE(master.IsRetired(item));
  master.ClearLog();
}

TEST_F(Stateful, ReadersAreToldTheNetChangeSinceTheirIndex) {
  Item* item = post(std::make_unique<Item>("a", 1));
  close();
  master.ClearLog();

  item->Value = 2;
  master.Modified(item);
  close();
  item->Value = 3;
  master.Modified(item);
  close();

  // Transaction 0 took the value from 1 to 2 and transaction 1 from 2 to 3. From index 0 both
  // merge into one notification with the oldest value, 1; from index 1 only the second counts.
  const auto fromStart = collect(0);
  ASSERT_EQ(fromStart.size(), 1u);
  EXPECT_EQ(fromStart[0].State, State::ivcInstanceChanged);
  EXPECT_EQ(Testing::snapshotValue(fromStart[0].OldValues, "Value").AsInteger(), 1);
  const auto fromOne = collect(1);
  ASSERT_EQ(fromOne.size(), 1u);
  EXPECT_EQ(Testing::snapshotValue(fromOne[0].OldValues, "Value").AsInteger(), 2);
  EXPECT_TRUE(collect(2).empty());
}

TEST_F(Stateful, ReaderThatNeverSawACreationIsNotToldOfTheDeletion) {
  Item* item = post(std::make_unique<Item>("a"));
  close();
  remove({item});
  close();
  EXPECT_TRUE(collect(0).empty());
  // This reader is past transaction 0 and knows the object, so it must hear of the deletion. From
  // index 0 the two cancel out.
  const auto fromOne = collect(1);
  ASSERT_EQ(fromOne.size(), 1u);
  EXPECT_EQ(fromOne[0].Instance, item);
  EXPECT_EQ(fromOne[0].State, State::ivcInstanceDestroyed);
  master.ClearLog();
}

TEST_F(Stateful, PostingAReferenceToAnUnstoredObjectStoresBothReferencedFirst) {
  auto holder = std::make_unique<Item>("holder");
  auto target = std::make_unique<Item>("target");
  holder->Link = target.get();
  // Posting the holder also hands over the new object it links to, so the test has to give up the
  // target as well.
  Item* t = target.release();
  Item* h = post(std::move(holder));
  EXPECT_TRUE(master.Contains(t));
  close();
  const auto told = collect(0);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].Instance, t);
  EXPECT_EQ(told[1].Instance, h);
  EXPECT_EQ(master.ReferenceTree().ReferencesTo(t).size(), 1u);
}

// A chain as long as this would overflow the stack of a recursive walk.
TEST_F(Stateful, LongChainOfNewObjectsIsStoredWithoutRecursion) {
  constexpr int kLength = 100000;
  std::vector<std::unique_ptr<Item>> chain(kLength);
  for (int i = 0; i < kLength; ++i) chain[i] = std::make_unique<Item>("", i);
  for (int i = 0; i + 1 < kLength; ++i) chain[i]->Link = chain[i + 1].get();
  Item* head = chain[0].get();
  for (auto& item : chain) (void)item.release();
  master.Post(head);
  EXPECT_EQ(master.Vault().Count(), static_cast<std::size_t>(kLength));
  EXPECT_EQ(master.Change(0).Node->Instance->classType(), &Item::classRecord);
  // Referenced objects are recorded first, so the head, which nothing links to, has the last
  // record.
  EXPECT_EQ(master.Change(master.Top() - 1).Node->Instance.get(), head);
  master.RollbackTo(0, nullptr);
  EXPECT_EQ(master.Vault().Count(), 0u);
  master.ClearLog();
}

TEST_F(Stateful, RollbackRestoresValuesAndTheDeletedObjectAndFreesTheCreatedOneLater) {
  Item* changed = post(std::make_unique<Item>("changed", 1));
  Item* deleted = post(std::make_unique<Item>("deleted"));
  close();
  // Makes the first two objects the starting point: RollbackTo(0) below returns to this state and
  // leaves them stored.
  master.ClearLog();

  Item* created = post(std::make_unique<Item>("created"));
  changed->Value = 5;
  changed->Link = created;
  master.Modified(changed);
  remove({deleted});
  close();

  TIvcStatefulContainer::TUndoneDynArray undone;
  master.RollbackTo(0, &undone);
  EXPECT_EQ(changed->Value, 1);
  EXPECT_EQ(changed->Link, nullptr);
  EXPECT_TRUE(master.Contains(deleted));
  EXPECT_FALSE(master.Contains(created));
  EXPECT_TRUE(master.IsRetired(created));
  EXPECT_EQ(created->Name, "created");  // still alive for whoever is told
  // Records are undone newest first: deletion, change, creation. Each notification gives the
  // effect of the undo, so an undone deletion reads as created and an undone creation as
  // destroyed.
  ASSERT_EQ(undone.size(), 3u);
  EXPECT_EQ(undone[0].Notification.Instance, deleted);
  EXPECT_EQ(undone[0].Notification.State, State::ivcInstanceCreated);
  EXPECT_EQ(undone[1].Notification.Instance, changed);
  EXPECT_EQ(undone[1].Notification.State, State::ivcInstanceChanged);
  // Old values here are those from before the undo, hence 5, while the object already holds 1
  // again.
  EXPECT_EQ(Testing::snapshotValue(undone[1].Notification.OldValues, "Value").AsInteger(), 5);
  EXPECT_EQ(undone[2].Notification.Instance, created);
  EXPECT_EQ(undone[2].Notification.State, State::ivcInstanceDestroyed);
  EXPECT_EQ(master.ReferenceTree().Count(), 0u);
  master.ClearLog();
  EXPECT_EQ(master.FreeListCount(), 0u);
}

TEST_F(Stateful, RollbackOfNewObjectsThatReferToEachOther) {
  auto a = std::make_unique<Item>("a");
  auto b = std::make_unique<Item>("b");
  a->Link = b.get();
  // In a cycle neither object can be stored after the one it refers to, so referenced-first order
  // cannot hold for both.
  b->Link = a.get();
  (void)b.release();
  post(std::move(a));
  close();
  master.RollbackTo(0, nullptr);
  EXPECT_EQ(master.Vault().Count(), 0u);
  EXPECT_EQ(master.ReferenceTree().Count(), 0u);
  master.ClearLog();
}

TEST_F(Stateful, EqualValuesRecordNothingAndRepeatedChangesKeepOneRecord) {
  Item* item = post(std::make_unique<Item>("a", 1));
  close();
  master.ClearLog();

  master.Modified(item);
  EXPECT_FALSE(master.HasOpenChanges());
  // These are 48 posts, values 2 to 49, in one transaction. Post on a stored object acts like
  // Modified and reuses the open record, whose old value stays 1, the last one committed.
  for (int value = 2; value < 50; ++value) {
    item->Value = value;
    master.Post(item);
  }
  EXPECT_EQ(master.Top(), 1);
  // The values in between were never seen: they go at once, not at the commit.
  EXPECT_EQ(master.FreeListCount(), 0u);
  close();
  const auto told = collect(0);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(Testing::snapshotValue(told[0].OldValues, "Value").AsInteger(), 1);
}

// Whether a post records a change is decided value by value, exactly: text
// that differs only in letter case is a change.
TEST_F(Stateful, APostRecordsOnlyValuesThatDiffer) {
  Item* other = post(std::make_unique<Item>("other"));
  Item* item = post(std::make_unique<Item>("name", 1));
  item->Link = other;
  master.Post(item);
  close();
  master.ClearLog();
  struct Case {
    const char* Name;
    void (*Edit)(Item&, Item* other);
    bool Recorded;
  };
  // The cases share one item and each starts from what the earlier ones left, so their order
  // matters: after "letter case" the stored name is "Name", and "same text" would then record a
  // change.
  const Case cases[] = {
      {"same text", [](Item& i, Item*) { i.Name = "name"; }, false},
      {"letter case", [](Item& i, Item*) { i.Name = "Name"; }, true},
      {"same number", [](Item& i, Item*) { i.Value = 1; }, false},
      {"number", [](Item& i, Item*) { i.Value = 2; }, true},
      {"same link", [](Item& i, Item* o) { i.Link = o; }, false},
      {"link cleared", [](Item& i, Item*) { i.Link = nullptr; }, true},
  };
  for (const Case& c : cases) {
    c.Edit(*item, other);
    master.Post(item);
    EXPECT_EQ(master.HasOpenChanges(), c.Recorded) << c.Name;
    close();
    master.ClearLog();
  }
}

TEST_F(Stateful, ChangeLevelIsTheHighestAmongChangedAttributes) {
  Item* item = post(std::make_unique<Item>("a", 1));
  close();
  master.ClearLog();

  // A change to Note has level 1 and one to Value level 3. The node keeps the higher, and the
  // close passes it to readers as NodeState.
  item->Note = "volatile";
  master.Modified(item);
  EXPECT_EQ(master.FindNode(item).Level, 1);
  item->Value = 9;
  master.Modified(item);
  EXPECT_EQ(master.FindNode(item).Level, 3);
  close();
  EXPECT_EQ(collect(0)[0].NodeState, 3);
  EXPECT_EQ(master.ChangeLevel(master.FindNode(item)), 3);
}

// Deletions drop records of the open transaction; the log's indexes stay
// right for the records that remain.
TEST_F(Stateful, DeletionsInTheOpenTransactionKeepTheOtherRecordsReachable) {
  std::vector<Item*> items;
  for (int i = 0; i < 6; ++i) items.push_back(post(std::make_unique<Item>("i", i)));
  close();
  master.ClearLog();
  for (Item* item : items) {
    item->Value += 10;
    master.Modified(item);
  }
  // Both objects already have a change record in this transaction. Each must still be reported
  // once, as destroyed, and not as changed too.
  remove({items[1], items[3]});
  items[4]->Value += 10;
  master.Modified(items[4]);
  remove({items[5]});
  close();
  const auto told = collect(0);
  std::vector<std::pair<TObject*, State>> seen;
  for (const auto& n : told) seen.emplace_back(n.Instance, n.State);
  EXPECT_THAT(seen, testing::UnorderedElementsAre(
                        std::pair<TObject*, State>{items[0], State::ivcInstanceChanged},
                        std::pair<TObject*, State>{items[2], State::ivcInstanceChanged},
                        std::pair<TObject*, State>{items[4], State::ivcInstanceChanged},
                        std::pair<TObject*, State>{items[1], State::ivcInstanceDestroyed},
                        std::pair<TObject*, State>{items[3], State::ivcInstanceDestroyed},
                        std::pair<TObject*, State>{items[5], State::ivcInstanceDestroyed}));
  // Goes from each surviving node to its log record and back; an index left stale by the deletions
  // would miss the object.
  for (int i : {0, 2, 4}) EXPECT_EQ(master.Change(master.FindNode(items[i]).LastChange).Node->Instance.get(), items[i]);
  EXPECT_EQ(Testing::snapshotValue(told[0].OldValues, "Value").AsInteger(), 0);
  master.ClearLog();
}

TEST_F(Stateful, MisuseFailsItsAssertion) {
  EXPECT_THROW(master.Post(nullptr), EAssertionFailed);
  Item* item = post(std::make_unique<Item>("a"));
  close();
  remove({item});
  // The log owns a deleted object until it is cleared: posting it again would
  // give it two owners.
  EXPECT_THROW(master.Post(item), EAssertionFailed);
  Item loose("loose");
  EXPECT_THAT([&] { (void)master.FindNode(&loose); },
              testing::ThrowsMessage<EAssertionFailed>(testing::HasSubstr("Item[")));
  // One transaction is closed, so the open one has index 1. The refused call leaves it open for
  // the close() below.
  std::int32_t wrong = 0;
  EXPECT_THAT([&] { master.CloseTransaction(wrong, nullptr, nullptr); },
              testing::ThrowsMessage<EAssertionFailed>(testing::HasSubstr("Incorrect transaction index 0. Expected 1")));
  close();
  master.ClearLog();
}

TEST_F(Stateful, AnUndescribedClassIsRefusedBeforeAnythingIsStored) {
  // Any object of a class the catalogue does not describe.
  TIvcObjectAvlTree stray(&TObject::classRecord, false);
  // The test keeps ownership and passes a plain pointer, because the refused Post takes nothing
  // over.
  auto holder = std::make_unique<Item>("holder");
  holder->Extra = TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(&stray));
  EXPECT_THAT([&] { master.Post(holder.get()); },
              testing::ThrowsMessage<Exception>(testing::StartsWith("Cannot find class type")));
  EXPECT_EQ(master.Vault().Count(), 0u);
  EXPECT_FALSE(master.HasRecords());
}

} // namespace
} // namespace Ivra
