/*
 * Checks a client that edits copies of stored objects in its own working copy and writes them to
 * the shared store when Apply runs, or at the close of a block if it was built to apply at once. A
 * plain writer on the same storage supplies the masters and the outside changes, and Recorder
 * objects log the notifications each side receives. Edits sit between BeginUpdate and EndUpdate,
 * and a close that throws is followed by CancelUpdate before the next block. State shows where the
 * cycle stands: unchanged, changed, invalid or out of sync.
 */
#include <gmock/gmock.h>

#include "Core/MetaContainers/StoreFixture.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"

namespace Ivra {
namespace {

using Testing::Item;
using Testing::Recorder;
using Mode = TIvcStorageClientMode;
using ClientState = TIvcStorageClientState;
using State = TIvcInstanceState;
using testing::ElementsAre;

class CachingClient : public testing::Test {
protected:
  // Stores a master through the writer, in a block of its own, so the cache meets it as another
  // client's object. Ownership leaves this function with release(); the raw pointer is taken
  // beforehand because the tests still need the master's address.
  Item* insert(std::string name, std::int32_t value = 0, Item* link = nullptr) {
    auto item = std::make_unique<Item>(std::move(name), value);
    item->Link = link;
    Item* raw = item.get();
    writer.BeginUpdate();
    writer.Insert(item.release());
    writer.EndUpdate();
    return raw;
  }
  // If f throws, EndUpdate is skipped and the block stays open, so tests that expect a throw open
  // and cancel their blocks by hand.
  template <class F>
  void inBlock(TIvcStorageAbstractClient& client, F&& f) {
    client.BeginUpdate();
    f();
    client.EndUpdate();
  }
  // Gives the cache's counterpart of a master, copying the object on first request; later calls
  // return the same pointer.
  Item* copyOf(Item* master) { return static_cast<Item*>(cache.TranslateInstance(master, writer)); }
  // Counts masters in the store, not copies, so an unapplied insert leaves the number as it was.
  std::size_t stored() const { return storage.Master().Vault().Count(); }

public:
  // Public because TEST_F bodies live in derived classes, where &CachingClient::stateChanged would
  // not compile for a protected member.
  void stateChanged(TIvcStorageAbstractClient& client) { states.push_back(client.State()); }
  void applied(TIvcStorageAbstractClient&) { ++appliedCount; }

protected:

  // Must be declared before the two clients: members are built in this order and both constructors
  // take the storage.
  TIvcStorage storage{Testing::makeCatalogue()};
  TIvcStorageClient writer{storage, Mode::Ordinary, nullptr};
  // The false means that closing a block does not apply it; the changes wait for Apply.
  TIvcStorageCachingClient cache{storage, Mode::Ordinary, nullptr, false, {}};
  std::vector<ClientState> states;
  int appliedCount = 0;
};

TEST_F(CachingClient, ChangesStayInTheWorkingCopyUntilApplied) {
  cache.OnStateChanged = TIvcStorageClientEvent::bind<&CachingClient::stateChanged>(this);
  cache.OnApplied = TIvcStorageClientEvent::bind<&CachingClient::applied>(this);
  // Listens at the writer, for which the cache is another client, so it hears of the insert only
  // once Apply has reached the store.
  Recorder others(writer, ivcSourceOtherClients);
  Item* local = new Item("local", 3);
  inBlock(cache, [&] { cache.Insert(local); });
  EXPECT_EQ(cache.State(), ClientState::Changed);
  EXPECT_EQ(stored(), 0u);
  EXPECT_FALSE(cache.Contains(local)) << "not a copy of a stored object yet";

  cache.Apply();
  EXPECT_EQ(cache.State(), ClientState::Unchanged);
  EXPECT_EQ(appliedCount, 1);
  EXPECT_THAT(states, ElementsAre(ClientState::Changed, ClientState::Unchanged));
  ASSERT_EQ(others.told.size(), 1u);
  // The notification carries the master that Apply created, a different object from local but with
  // the same field values; the working copy then pairs the two.
  auto* master = static_cast<Item*>(others.told[0].Instance);
  EXPECT_NE(master, local);
  EXPECT_EQ(master->Name, "local");
  EXPECT_EQ(master->Value, 3);
  EXPECT_EQ(cache.WorkingCopy().MasterOf(local), master);
  EXPECT_TRUE(cache.Contains(local));
}

TEST_F(CachingClient, ApplyReplaysCreationsChangesAndDeletions) {
  Item* x = insert("x");
  Item* y = insert("y", 0, x);
  Item* z = insert("z", 1);
  Recorder others(writer, ivcSourceOtherClients);
  // One block mixes the three kinds of change. Deleting the copy of x also clears the Link of y,
  // so y counts as changed although the block never updates it.
  inBlock(cache, [&] {
    Item* cz = copyOf(z);
    cz->Value = 2;
    cache.Update(cz);
    cache.Delete(copyOf(x));
    auto w = std::make_unique<Item>("w");
    w->Link = cz;
    cache.Insert(w.release());
  });
  // The cleared link shows in the working copy before Apply, while the master of y gets it from
  // Apply.
  EXPECT_EQ(copyOf(y)->Link, nullptr);
  cache.Apply();
  EXPECT_EQ(y->Link, nullptr);
  EXPECT_EQ(z->Value, 2);
  // Three masters, less x, plus w, makes three again.
  EXPECT_EQ(stored(), 3u);
  std::vector<std::pair<std::string, State>> seen;
  // A destroyed instance is not read for its name, since the object may be gone by now; the
  // literal stands in for it.
  for (const auto& told : others.told)
    seen.emplace_back(told.State == State::ivcInstanceDestroyed ? "x" : static_cast<Item*>(told.Instance)->Name,
                      told.State);
  EXPECT_THAT(seen, testing::UnorderedElementsAre(std::pair<std::string, State>{"z", State::ivcInstanceChanged},
                                                  std::pair<std::string, State>{"y", State::ivcInstanceChanged},
                                                  std::pair<std::string, State>{"x", State::ivcInstanceDestroyed},
                                                  std::pair<std::string, State>{"w", State::ivcInstanceCreated}));
  // w was linked to cz, a working copy object. Apply has to turn that into the master z, or the
  // store would point into the cache.
  for (const auto& told : others.told) {
    if (told.State == State::ivcInstanceCreated) {
      EXPECT_EQ(static_cast<Item*>(told.Instance)->Link, z);
    }
  }
}

// The first change of y is the link that the deletion of x cleared; the
// edit that follows in a later block must reach the store too.
TEST_F(CachingClient, LaterEditAfterAnImplicitClearIsApplied) {
  Item* x = insert("x");
  Item* y = insert("y", 1, x);
  inBlock(cache, [&] { cache.Delete(copyOf(x)); });
  // y is already marked as changed by the first block, so this edit must be merged into that
  // change: Value goes from 1 to 7 and Link stays cleared.
  inBlock(cache, [&] {
    Item* cy = copyOf(y);
    cy->Value = 7;
    cache.Update(cy);
  });
  cache.Apply();
  EXPECT_EQ(y->Value, 7);
  EXPECT_EQ(y->Link, nullptr);
  EXPECT_EQ(stored(), 1u);
}

TEST(CachingClientValidation, MessagesHoldTheChangesBackUntilFixed) {
  TIvcStorage storage(Testing::makeCatalogue());
  struct Messages {
    int count = 0;
    // Adds one for a message created and takes one off for a message destroyed, so count is the
    // number of messages standing now.
    void changed(TIvcMetadataValidationTree&, const TIvcMetadataValidationMessage&, State kind) {
      count += kind == State::ivcInstanceCreated ? 1 : kind == State::ivcInstanceDestroyed ? -1 : 0;
    }
  } messages;
  TIvcStorageCachingClient cache(storage, Mode::Ordinary, nullptr, true,
                                 TIvcMetadataValidationTree::TOnChange::bind<&Messages::changed>(&messages));
  // A Value of -1 breaks validation. The insert stays in the working copy with one message,
  // although this client applies at once.
  auto* item = new Item("bad", -1);
  cache.BeginUpdate();
  cache.Insert(item);
  cache.EndUpdate();
  EXPECT_EQ(cache.State(), ClientState::ChangedInvalid);
  EXPECT_EQ(messages.count, 1);
  EXPECT_EQ(storage.Master().Vault().Count(), 0u);
  // Apply in the invalid state does not throw; it leaves the store empty.
  cache.Apply();
  EXPECT_EQ(storage.Master().Vault().Count(), 0u);

  // Closing this block validates again, which removes the message and lets the held insert through
  // without a call to Apply.
  cache.BeginUpdate();
  item->Value = 1;
  cache.Update(item);
  cache.EndUpdate();
  EXPECT_EQ(messages.count, 0);
  EXPECT_EQ(cache.State(), ClientState::Unchanged) << "applied at once";
  EXPECT_EQ(storage.Master().Vault().Count(), 1u);
}

// A close whose subscriber raises is cancelled: the messages its validation
// wrote about what it undid go with it, those of earlier blocks it kept come
// back, and the client applies again.
TEST(CachingClientValidation, ARolledBackCloseTakesItsMessagesAlong) {
  struct Messages {
    bool refusing = false;
    void changed(TIvcMetadataValidationTree&, const TIvcMetadataValidationMessage&, State) {}
    void told(const TIvcNotification&) {
      if (refusing) throw Exception("refused");
    }
  } messages;
  // With autoApply, kept is already in the store with no message; without it, kept is invalid and
  // holds one message that the rollback must preserve.
  for (const bool autoApply : {true, false}) {
    SCOPED_TRACE(autoApply ? "applied at once" : "applied by hand");
    TIvcStorage storage(Testing::makeCatalogue());
    TIvcStorageCachingClient cache(storage, Mode::Ordinary, nullptr, autoApply,
                                   TIvcMetadataValidationTree::TOnChange::bind<&Messages::changed>(&messages));
    const TIvcMetadataValidationTree& tree = *cache.ValidationTree();
    // Kept: applied at once, or an invalid change waiting for Apply.
    Item* kept = new Item("kept", autoApply ? 1 : -1);
    cache.BeginUpdate();
    cache.Insert(kept);
    cache.EndUpdate();
    const std::size_t keptMessages = tree.MessageCount();
    EXPECT_EQ(keptMessages, autoApply ? 0u : 1u);

    // Subscribed after the first block has closed, so only the later blocks can be refused.
    Testing::Recorder own(cache, ivcSourceOwnClient);
    own.onNotify = decltype(own.onNotify)::bind<&Messages::told>(&messages);
    messages.refusing = true;
    cache.BeginUpdate();
    cache.Insert(new Item("bad", -1));
    // Either way the close rewrites messages before it is refused. With autoApply, 1 becomes -5
    // and adds a message to the one for "bad", and both must go. Without it, -1 becomes 3 and
    // drops the message of kept, which must come back.
    kept->Value = autoApply ? -5 : 3;
    cache.Update(kept);
    EXPECT_THROW(cache.EndUpdate(), Exception);
    // The throwing EndUpdate leaves the block to be cancelled; the refusal is lifted only after
    // the cancel is done.
    cache.CancelUpdate();
    messages.refusing = false;
    EXPECT_EQ(tree.MessageCount(), keptMessages) << "messages as they were before the cancelled block";
    EXPECT_EQ(cache.State(), autoApply ? ClientState::Unchanged : ClientState::ChangedInvalid);

    // kept came from an earlier block, so it outlives the cancel and can be edited again.
    cache.BeginUpdate();
    kept->Value = 2;
    cache.Update(kept);
    cache.EndUpdate();
    if (!autoApply) cache.Apply();
    EXPECT_EQ(tree.MessageCount(), 0u);
    EXPECT_EQ(cache.State(), ClientState::Unchanged);
    ASSERT_NE(cache.WorkingCopy().MasterOf(kept), nullptr);
    EXPECT_EQ(static_cast<Item*>(cache.WorkingCopy().MasterOf(kept))->Value, 2);
  }
}

TEST_F(CachingClient, MasterChangeOfAnObjectChangedHereIsAConflict) {
  Item* x = insert("x", 1);
  cache.OnStateChanged = TIvcStorageClientEvent::bind<&CachingClient::stateChanged>(this);
  inBlock(cache, [&] {
    Item* cx = copyOf(x);
    cx->Value = 2;
    cache.Update(cx);
  });
  // The master of x changes while the cache still holds its own unapplied value 2 for it, and
  // neither value can silently win.
  inBlock(writer, [&] {
    x->Value = 3;
    writer.Update(x);
  });
  EXPECT_EQ(cache.State(), ClientState::OutOfSync);
  EXPECT_THAT(states, ElementsAre(ClientState::Changed, ClientState::OutOfSync));
  // Out of sync blocks both further edits and applying.
  EXPECT_THROW(cache.BeginUpdate(), EAssertionFailed);
  EXPECT_THROW(cache.Apply(), EAssertionFailed);
}

TEST_F(CachingClient, OtherClientsChangesArriveAsChangesOfTheCopies) {
  Item* x = insert("x", 1);
  Item* cx = copyOf(x);
  Recorder told(cache, ivcSourceOtherClients);
  // Reads the snapshot while the notification is being delivered. The start value -1 differs from
  // the expected 1, so a callback that never ran would show.
  struct OldValue {
    std::int64_t value = -1;
    void read(const TIvcNotification& n) {
      if (n.State == State::ivcInstanceChanged) value = Testing::snapshotValue(n.OldValues, "Value").AsInteger();
    }
  } old;
  told.onNotify = decltype(told.onNotify)::bind<&OldValue::read>(&old);
  inBlock(writer, [&] {
    x->Value = 5;
    writer.Update(x);
  });
  EXPECT_EQ(cx->Value, 5);
  EXPECT_EQ(old.value, 1);
  Item* y = insert("y", 0, x);
  inBlock(writer, [&] { writer.Delete(y); });
  ASSERT_EQ(told.told.size(), 3u);
  EXPECT_EQ(told.told[0].Instance, cx);
  EXPECT_EQ(told.told[1].State, State::ivcInstanceCreated);
  Item* cy = static_cast<Item*>(told.told[1].Instance);
  EXPECT_EQ(cy->Link, cx);
  EXPECT_EQ(told.told[2].Instance, cy);
  EXPECT_EQ(told.told[2].State, State::ivcInstanceDestroyed);
  EXPECT_EQ(cache.WorkingCopy().CopyOf(y), nullptr);
  // Changes taken over from other clients are not edits of this one, so nothing waits to be
  // applied.
  EXPECT_EQ(cache.State(), ClientState::Unchanged);
}

TEST_F(CachingClient, TranslatesInstancesBetweenClients) {
  Item* x = insert("x");
  Item* cx = copyOf(x);
  EXPECT_NE(cx, x);
  EXPECT_EQ(copyOf(x), cx);
  // An instance that already belongs to the receiving client comes back as it is, even though the
  // writer is named as its source.
  EXPECT_EQ(cache.TranslateInstance(cx, writer), cx);
  // The reverse direction leads from the copy back to its master.
  EXPECT_EQ(writer.TranslateInstance(cx, cache), x);
  EXPECT_EQ(writer.TranslateInstance(x, writer), x);
  EXPECT_EQ(cache.TranslateInstance(nullptr, writer), nullptr);
}

TEST_F(CachingClient, EnumerationCopiesTheStoreOnDemand) {
  insert("a", 1);
  insert("b", 2);
  TIvcEnumerationRequest request;
  request.Context = &cache;
  request.Class = &Item::classRecord;
  TIvcInstanceDynArray found;
  // Enumerating through the cache copies the stored objects of the class first, then marks that
  // class as loaded.
  cache.EnumerateHandler(request)->ToArray(found);
  ASSERT_EQ(found.size(), 2u);
  for (TObject* object : found) EXPECT_TRUE(cache.Contains(object));
  EXPECT_TRUE(cache.WorkingCopy().Vault().Loaded(&Item::classRecord));

  // Once loaded, the working copy answers alone, its own objects included.
  inBlock(cache, [&] { cache.Insert(new Item("c")); });
  // Two copies plus the unapplied "c" give three, while the store still holds two.
  cache.EnumerateHandler(request)->ToArray(found);
  EXPECT_EQ(found.size(), 3u);
}

TEST_F(CachingClient, DeletionSeesReferrersThatWereNeverCopied) {
  Item* x = insert("x");
  auto holder = std::make_unique<Item>("holder");
  // Unlike Link, which a deletion clears, Ref forbids deleting its target.
  holder->Ref = x;
  inBlock(writer, [&] { writer.Insert(holder.release()); });
  // A client made now has copied nothing yet.
  TIvcStorageCachingClient late(storage, Mode::Ordinary, nullptr, false, {});
  auto* cx = static_cast<Item*>(late.TranslateInstance(x, writer));
  // Translating x copied x alone, so the working copy does not know of holder yet.
  EXPECT_EQ(late.WorkingCopy().Vault().Count(), 1u);
  late.BeginUpdate();
  // The refusal depends on holder, so the deletion has to fetch referrers from the store before it
  // decides.
  EXPECT_THROW(late.Delete(cx), EIvcReferenceRestriction);
  late.CancelUpdate();
  // The fetched copy of holder stays after the cancel, giving two objects; loading is not a
  // change, so the state remains Unchanged.
  EXPECT_EQ(late.WorkingCopy().Vault().Count(), 2u);
  EXPECT_EQ(late.State(), ClientState::Unchanged);
}

TEST_F(CachingClient, CancelUndoesOnlyTheCurrentBlock) {
  inBlock(cache, [&] { cache.Insert(new Item("kept")); });
  Recorder own(cache, ivcSourceOwnClient);
  cache.BeginUpdate();
  cache.Insert(new Item("dropped"));
  cache.CancelUpdate();
  EXPECT_EQ(cache.WorkingCopy().Vault().Count(), 1u);
  // The first block was closed but not applied, so its insert is still pending after the cancel.
  EXPECT_EQ(cache.State(), ClientState::Changed);
  EXPECT_TRUE(own.told.empty()) << "nobody had been told of the cancelled block";
  cache.Apply();
  EXPECT_EQ(stored(), 1u);
}

TEST_F(CachingClient, FailedCloseIsUndoneForTheSubscribersItHadTold) {
  Recorder own(cache, ivcSourceOwnClient);
  struct Refuser {
    void refuse(const TIvcNotification& n) {
      // Refuses creations only, so the destruction notice sent by the undo can pass.
      if (n.State == State::ivcInstanceCreated) throw Exception("refused");
    }
  } refuser;
  // Subscribed after own, so own has already been told of the creation when this one throws.
  Recorder refusing(cache, ivcSourceOwnClient);
  refusing.onNotify = decltype(refusing.onNotify)::bind<&Refuser::refuse>(&refuser);
  Item* item = new Item("a");
  cache.BeginUpdate();
  cache.Insert(item);
  EXPECT_THROW(cache.EndUpdate(), Exception);
  cache.CancelUpdate();
  // The first entry is the creation and the second its reversal, sent so that own does not keep an
  // object that was undone.
  ASSERT_EQ(own.told.size(), 2u);
  EXPECT_EQ(own.told[1].Instance, item);
  EXPECT_EQ(own.told[1].State, State::ivcInstanceDestroyed);
  EXPECT_EQ(cache.WorkingCopy().Vault().Count(), 0u);
  EXPECT_EQ(cache.State(), ClientState::Unchanged);
  inBlock(cache, [] {});  // the working copy takes blocks again
}

// Answers every new item by giving it a value.
class Stamper {
public:
  // client_ is declared before recorder and so is set before the subscription starts.
  explicit Stamper(TIvcStorageClient& client) : client_(&client), recorder(client, ivcSourceOtherClients) {
    recorder.onNotify = decltype(recorder.onNotify)::bind<&Stamper::stamp>(this);
  }
  bool fail = false;

private:
  void stamp(const TIvcNotification& n) {
    // Stamper opens no block itself; it relies on its client being inside one when the notice
    // arrives and otherwise does nothing.
    if (n.State != State::ivcInstanceCreated || client_->Depth() == 0) return;
    if (fail) throw Exception("stamp failed");
    static_cast<Item*>(n.Instance)->Value = 42;
    client_->Update(n.Instance);
  }
  TIvcStorageClient* client_;

public:
  Recorder recorder;
};

TEST_F(CachingClient, ReactionToAnAppliedChangeReachesTheWorkingCopyWithoutConflict) {
  TIvcStorageClient reactional(storage, Mode::Reactional, nullptr);
  Stamper stamper(reactional);
  Item* local = new Item("new");
  inBlock(cache, [&] { cache.Insert(local); });
  // Apply creates the master, Stamper sets it to 42 during that same apply, and the value travels
  // back to local. Since this answers the cache's own change, the state must not become OutOfSync.
  cache.Apply();
  EXPECT_EQ(cache.State(), ClientState::Unchanged);
  EXPECT_EQ(local->Value, 42);
  EXPECT_EQ(static_cast<Item*>(cache.WorkingCopy().MasterOf(local))->Value, 42);
}

TEST_F(CachingClient, FailedApplyKeepsTheChangesForAnotherTry) {
  TIvcStorageClient reactional(storage, Mode::Reactional, nullptr);
  Stamper stamper(reactional);
  stamper.fail = true;
  Item* local = new Item("new");
  inBlock(cache, [&] { cache.Insert(local); });
  // The reaction's exception comes out of Apply, and the store loses the half-made master together
  // with its pairing to local.
  EXPECT_THROW(cache.Apply(), Exception);
  EXPECT_EQ(cache.State(), ClientState::Changed);
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(cache.WorkingCopy().MasterOf(local), nullptr);

  stamper.fail = false;
  cache.Apply();
  EXPECT_EQ(stored(), 1u);
  // Proves that the new pairing leads to an object really in the store, not to a leftover of the
  // failed attempt.
  EXPECT_TRUE(storage.Master().Contains(cache.WorkingCopy().MasterOf(local)));
  EXPECT_EQ(local->Value, 42);
}

} // namespace
} // namespace Ivra
