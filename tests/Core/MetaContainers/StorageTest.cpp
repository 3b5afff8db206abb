/*
 * Exercises a store shared by several clients, each with a mode that decides when it hears of a
 * commit. A client changes Items inside a BeginUpdate/EndUpdate block; the outermost EndUpdate
 * tells its own subscribers, then reactional clients until they settle, then transactional and
 * finally ordinary ones. The fixture logs the commit phases in events, where Watcher adds its
 * notifications, so one list shows the order of both. When EndUpdate raises, the tests call
 * CancelUpdate and then check that the changes are gone and that those who saw them were told.
 */
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "Core/MetaContainers/StoreFixture.h"
#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Users.h"

namespace Ivra {
namespace {

using Testing::Item;
using Testing::Recorder;
using Phase = TIvcStorageCommitPhase;
using Mode = TIvcStorageClientMode;
using State = TIvcInstanceState;
using testing::ElementsAre;

class Storage : public testing::Test {
protected:
  Storage() { storage.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&Storage::committing>(this)); }

  void committing(TIvcStorage&, Phase phase, bool succeeded) {
    // Indexed by the numeric value of the phase, so the names must keep the order of the enum. A
    // commit that fails ends with "completed failed".
    static const char* const names[] = {"started", "reactional", "transactional", "completed"};
    events.push_back(std::string(names[static_cast<int>(phase)]) + (succeeded ? "" : " failed"));
  }

  // Commits at once if the client has no block open; inside one, the commit waits for the outer
  // EndUpdate. The store owns the item afterwards, and the returned pointer does not.
  Item* insert(TIvcStorageAbstractClient& client, std::string name, std::int32_t value = 0) {
    auto item = std::make_unique<Item>(std::move(name), value);
    Item* raw = item.get();
    client.BeginUpdate();
    client.Insert(item.release());
    client.EndUpdate();
    return raw;
  }

  void change(TIvcStorageAbstractClient& client, Item* item, std::int32_t value) {
    client.BeginUpdate();
    // The assignment alone records nothing; the store notices the new value when Update is called.
    item->Value = value;
    client.Update(item);
    client.EndUpdate();
  }

  std::size_t stored() const { return storage.Master().Vault().Count(); }

  TIvcStorage storage{Testing::makeCatalogue()};
  std::vector<std::string> events;
};

// Appends "<name> <value>" to the events for every item it is told of.
class Watcher {
public:
  Watcher(TIvcStorageAbstractClient& client, std::vector<std::string>& events, std::string name,
          TIvcNotificationSources sources = ivcSourceOtherClients)
      : recorder(client, sources), events_(&events), name_(std::move(name)) {
    // The handler is bound to this object's address, so a Watcher must stay where it was
    // constructed.
    recorder.onNotify = decltype(recorder.onNotify)::bind<&Watcher::told>(this);
  }
  Recorder recorder;

private:
  void told(const TIvcNotification& n) {
    events_->push_back(name_ + " " + std::to_string(static_cast<Item*>(n.Instance)->Value));
  }
  std::vector<std::string>* events_;
  std::string name_;
};

TEST_F(Storage, CommitPhasesAndPassesRunInOrder) {
  TIvcStorageClient ordinary(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient transactional(storage, Mode::Transactional, nullptr);
  TIvcStorageClient reactional(storage, Mode::Reactional, nullptr);
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  // The ordinary client was created first yet is told last: the mode decides, not the order of
  // creation. The writer's own subscriber is told even before the commit starts.
  Watcher w1(ordinary, events, "ordinary"), w2(transactional, events, "transactional"),
      w3(reactional, events, "reactional"), own(writer, events, "own", ivcSourceOwnClient);
  insert(writer, "a", 7);
  EXPECT_THAT(events, ElementsAre("own 7", "started", "reactional 7", "reactional", "transactional 7", "transactional",
                                  "ordinary 7", "completed"));
  EXPECT_EQ(storage.LockHolder(), nullptr);
  EXPECT_FALSE(storage.Master().HasRecords());
}

TEST_F(Storage, OneClientAtATimeHoldsTheLockAndBlocksNest) {
  TIvcStorageClient a(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient b(storage, Mode::Ordinary, nullptr);
  // BeginUpdate returns the depth before the call, 0 and then 1. The first EndUpdate below takes
  // it from 2 to 1 and commits nothing; the second reaches 0 and commits.
  EXPECT_EQ(a.BeginUpdate(), 0);
  EXPECT_EQ(a.BeginUpdate(), 1);
  EXPECT_THAT([&] { b.BeginUpdate(); },
              testing::ThrowsMessage<Exception>(testing::StrEq("Storage locked by another client")));
  // The refused call opened no block on b, so b owes no EndUpdate.
  EXPECT_EQ(b.Depth(), 0);
  a.Insert(new Item("a"));
  a.EndUpdate();
  EXPECT_TRUE(events.empty());
  a.EndUpdate();
  EXPECT_THAT(events, ElementsAre("started", "reactional", "transactional", "completed"));

  events.clear();
  b.BeginUpdate();
  b.EndUpdate();
  EXPECT_TRUE(events.empty()) << "a block that records nothing commits nothing";
}

// Each answers the other's even or odd value by the next one, up to 6. A
// client is never told of its own answer.
class Answerer {
public:
  Answerer(TIvcStorageClient& client, int parity, int limit) : client_(&client), parity_(parity), limit_(limit) {
    TIvcSubscriptionRequest request;
    // The value to answer may arrive with a creation or with a change, so both are subscribed. The
    // comparison used as index puts the created subscription in slot 1 and the changed one in slot
    // 0.
    for (State state : {State::ivcInstanceCreated, State::ivcInstanceChanged}) {
      request.Init(nullptr, &Item::classRecord, state, ivcSourceOtherClients, false, nullptr,
                   TIvcNotificationHandler::bind<&Answerer::told>(this));
      client.Notifier().Subscribe(request, ids_[state == State::ivcInstanceCreated]);
    }
  }
  // The handlers are bound to this object and must be gone before it is. The client therefore has
  // to outlive its Answerer.
  ~Answerer() {
    for (auto& id : ids_) client_->Notifier().Unsubscribe(id);
  }
  std::vector<int> seen;

private:
  void told(TObject*, const TIvcNotification& n) {
    auto* item = static_cast<Item*>(n.Instance);
    seen.push_back(item->Value);
    // Only while the store lets it write: a rollback also tells it of changes.
    if (client_->Depth() == 0) return;
    // With parity 0 and limit 6, a 4 is answered by 5 and a 6 is left alone. A limit of 0 means
    // none, so such a pair never stops by itself.
    if (item->Value % 2 != parity_ || (limit_ && item->Value >= limit_)) return;
    item->Value += 1;
    // No BeginUpdate is needed: a depth above 0 means this client already has a block open while
    // it is being told.
    client_->Update(item);
  }
  TIvcStorageClient* client_;
  int parity_;
  int limit_;
  TIvcSubscriptionId ids_[2];
};

TEST_F(Storage, ReactionalClientsAnswerEachOtherUntilNeitherChangesAnything) {
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient even(storage, Mode::Reactional, nullptr);
  TIvcStorageClient odd(storage, Mode::Reactional, nullptr);
  Answerer a(even, 0, 6), b(odd, 1, 6);
  Recorder told(writer, ivcSourceOtherClients);
  // The value climbs in turns: even answers 0 with 1, odd answers 1 with 2, and so on until odd
  // writes 6, which even sees but does not answer.
  Item* item = insert(writer, "a", 0);
  EXPECT_EQ(item->Value, 6);
  EXPECT_THAT(a.seen, ElementsAre(0, 2, 4, 6));
  EXPECT_THAT(b.seen, ElementsAre(1, 3, 5));
  // The reactional clients changed something: the committer hears of it.
  ASSERT_EQ(told.told.size(), 1u);
  // The writer knows its own creation already, so the news for it is one change that sums up all
  // six steps.
  EXPECT_EQ(told.told[0].State, State::ivcInstanceChanged);
  EXPECT_EQ(even.Depth(), 0);
}

TEST_F(Storage, ReactionalClientsThatNeverSettleFailTheCommit) {
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient even(storage, Mode::Reactional, nullptr);
  TIvcStorageClient odd(storage, Mode::Reactional, nullptr);
  // Inserted before the answerers exist, so this commit settles at once and leaves 0 as the stored
  // value the rollback must bring back.
  Item* item = insert(writer, "a", 0);
  events.clear();
  {
    // The answerers live only inside this block, so the change made after it meets nobody who
    // answers.
    Answerer a(even, 0, 0), b(odd, 1, 0);
    writer.BeginUpdate();
    item->Value = 2;
    writer.Update(item);
    EXPECT_THAT([&] { writer.EndUpdate(); },
                testing::ThrowsMessage<Exception>(testing::HasSubstr("did not settle after 1000 passes")));
    writer.CancelUpdate();
  }
  EXPECT_EQ(item->Value, 0);
  EXPECT_THAT(events, ElementsAre("started", "completed failed"));
  EXPECT_EQ(storage.LockHolder(), nullptr);
  change(writer, item, 4);  // the store works on
  EXPECT_EQ(item->Value, 4);
}

// A client that raises while it is told of a creation.
class Raiser {
public:
  explicit Raiser(TIvcStorageClient& client, TIvcNotificationSources sources = ivcSourceOtherClients)
      : recorder(client, sources) {
    recorder.onNotify = decltype(recorder.onNotify)::bind<&Raiser::raise>(this);
  }
  Recorder recorder;
  bool armed = true;

private:
  void raise(const TIvcNotification& n) {
    // Limited to creations, so the destroyed notice that follows in a rollback does not raise
    // again.
    if (armed && n.State == State::ivcInstanceCreated) throw Exception("handler failed");
  }
};

TEST_F(Storage, FailedCommitTellsEveryoneWhoSawTheChangesBeforeFreeingThem) {
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient first(storage, Mode::Reactional, nullptr);
  TIvcStorageClient second(storage, Mode::Reactional, nullptr);
  // Each "destroyed" arrives while the object is still alive: its name reads.
  std::vector<std::string> names;
  struct NameReader {
    std::vector<std::string>* names;
    void read(const TIvcNotification& n) {
      if (n.State == State::ivcInstanceDestroyed) names->push_back(static_cast<Item*>(n.Instance)->Name);
    }
  } reader{&names};
  Recorder own(writer, ivcSourceOwnClient), sawIt(first, ivcSourceOtherClients);
  own.onNotify = decltype(own.onNotify)::bind<&NameReader::read>(&reader);
  sawIt.onNotify = decltype(sawIt.onNotify)::bind<&NameReader::read>(&reader);
  // Sits on the client told after first, so sawIt already knows of the creation when this one
  // raises and must hear that it was undone.
  Raiser raiser(second);

  writer.BeginUpdate();
  writer.Insert(new Item("doomed"));
  EXPECT_THAT([&] { writer.EndUpdate(); }, testing::ThrowsMessage<Exception>(testing::StrEq("handler failed")));
  writer.CancelUpdate();
  EXPECT_EQ(stored(), 0u);
  // The name is read twice, by the writer's own subscriber and by sawIt. In the checks below
  // Source is 0 for a change by the subscriber's own client and 1 for one by another client.
  EXPECT_THAT(names, ElementsAre("doomed", "doomed"));
  ASSERT_EQ(own.told.size(), 2u);
  EXPECT_EQ(own.told[1].State, State::ivcInstanceDestroyed);
  EXPECT_EQ(own.told[1].Source, 0);
  ASSERT_EQ(sawIt.told.size(), 2u);
  EXPECT_EQ(sawIt.told[1].Source, 1);
  EXPECT_THAT(events, ElementsAre("started", "completed failed"));
}

TEST_F(Storage, CancelledBlockTellsTheOwnSubscribersThatSawIt) {
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  Recorder own(writer, ivcSourceOwnClient);
  Raiser raiser(writer, ivcSourceOwnClient);
  writer.BeginUpdate();
  Item* item = new Item("a");
  writer.Insert(item);
  EXPECT_THROW(writer.EndUpdate(), Exception);
  writer.CancelUpdate();
  EXPECT_EQ(stored(), 0u);
  ASSERT_EQ(own.told.size(), 2u);
  EXPECT_EQ(own.told[1].Instance, item);
  EXPECT_EQ(own.told[1].State, State::ivcInstanceDestroyed);
  EXPECT_EQ(own.told[1].Source, 0);
  // Own subscribers are told before the commit starts, so raising there leaves no phase event, not
  // even a failed one.
  EXPECT_TRUE(events.empty());
  raiser.armed = false;
  insert(writer, "b");
  EXPECT_EQ(stored(), 1u);
}

TEST_F(Storage, CommittingHandlerRaisingAtTheStartRollsTheCommitBack) {
  struct Failing {
    void handle(TIvcStorage&, Phase phase, bool) {
      if (phase == Phase::ivcStorageCommitStarted) throw Exception("refused");
    }
  } failing;
  // The fixture's handler was added earlier and has logged "started" by the time this one raises.
  // No client has been told yet, so watched stays empty.
  storage.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&Failing::handle>(&failing));
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient other(storage, Mode::Ordinary, nullptr);
  Recorder watched(other, ivcSourceOtherClients);
  writer.BeginUpdate();
  writer.Insert(new Item("a"));
  EXPECT_THROW(writer.EndUpdate(), Exception);
  writer.CancelUpdate();
  EXPECT_EQ(stored(), 0u);
  EXPECT_TRUE(watched.told.empty());
  EXPECT_THAT(events, ElementsAre("started", "completed failed"));
}

TEST_F(Storage, CommittingHandlersAreComparedByCodeAndObject) {
  struct Counter {
    int calls = 0;
    void handle(TIvcStorage&, Phase phase, bool) { calls += phase == Phase::ivcStorageCommitStarted; }
  } a, b;
  storage.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&Counter::handle>(&a));
  // Same code and same object, so the second add has no effect and a counts one call per commit.
  // Bound to b, the same code is a separate handler.
  storage.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&Counter::handle>(&a));
  storage.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&Counter::handle>(&b));
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  insert(writer, "x");
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  // A newly bound event is enough to remove the handler, since it compares equal to the one added.
  // The next insert then reaches a alone.
  storage.RemoveCommittingHandler(TIvcStorageCommittingEvent::bind<&Counter::handle>(&b));
  insert(writer, "y");
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(b.calls, 1);
}

TEST_F(Storage, OrdinaryClientWhoseHandlerRaisesIsDetached) {
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient failing(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient later(storage, Mode::Ordinary, nullptr);
  // Ordinary clients are told after the transactional phase, when the insert already stands.
  // Raising here does not undo it but costs the client its place in the store, and the clients
  // after it are still told.
  Raiser raiser(failing);
  Recorder fine(later, ivcSourceOtherClients);
  insert(writer, "a");
  EXPECT_EQ(failing.Storage(), nullptr);
  EXPECT_EQ(later.Storage(), &storage);
  EXPECT_EQ(fine.told.size(), 1u);
  EXPECT_THAT(storage.Clients(), testing::Not(testing::Contains(&failing)));
  EXPECT_EQ(stored(), 1u);
}

// An ordinary client may not change the store while it is told.
class Writer {
public:
  explicit Writer(TIvcStorageClient& client) : client_(&client), recorder(client, ivcSourceOtherClients) {
    recorder.onNotify = decltype(recorder.onNotify)::bind<&Writer::write>(this);
  }
  TIvcStorageClient* client_;
  Recorder recorder;

private:
  // BeginUpdate fails at this point and leaves the depth at 0; a client whose handler fails this
  // way is detached.
  void write(const TIvcNotification&) { client_->BeginUpdate(); }
};

TEST_F(Storage, OrdinaryClientThatWritesWhileToldIsDetached) {
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient intruder(storage, Mode::Ordinary, nullptr);
  Writer w(intruder);
  insert(writer, "a");
  EXPECT_EQ(intruder.Storage(), nullptr);
  EXPECT_EQ(intruder.Depth(), 0);
}

TEST_F(Storage, CommitterHearsOfItsCommitOnlyWhenReactionalClientsChangedSomething) {
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  Recorder fromOthers(writer, ivcSourceOtherClients);
  Item* item = insert(writer, "a", 1);
  EXPECT_TRUE(fromOthers.told.empty());

  TIvcStorageClient reactional(storage, Mode::Reactional, nullptr);
  // With parity 0 and limit 3 it answers the writer's 2 with 3, and that answer is what the writer
  // gets to hear of.
  Answerer answer(reactional, 0, 3);
  // Old values are readable while the notification is delivered.
  struct OldValue {
    // The test never writes -1, so finding it at the end would show that the handler did not run.
    std::int64_t value = -1;
    void read(const TIvcNotification& n) { value = Testing::snapshotValue(n.OldValues, "Value").AsInteger(); }
  } old;
  fromOthers.onNotify = decltype(fromOthers.onNotify)::bind<&OldValue::read>(&old);
  change(writer, item, 2);
  EXPECT_EQ(item->Value, 3);
  ASSERT_EQ(fromOthers.told.size(), 1u);
  EXPECT_EQ(fromOthers.told[0].Source, 1);
  // Told of the reactional change only: the old values are its own last ones.
  EXPECT_EQ(old.value, 2);
}

TEST_F(Storage, EveryCallFromAnotherThreadFailsItsAssertion) {
  TIvcStorageClient client(storage, Mode::Ordinary, nullptr);
  std::string message;
  std::thread([&] {
    // An exception leaving the thread's function would end the process, so it is caught here and
    // only its text is passed out. The join guarantees the text is complete before it is read.
    try {
      client.BeginUpdate();
    } catch (const EAssertionFailed& e) {
      message = e.what();
    }
  }).join();
  EXPECT_THAT(message, testing::HasSubstr("Ivra.Core.MetaContainers.Storage"));
  EXPECT_EQ(client.Depth(), 0);
  EXPECT_EQ(storage.LockHolder(), nullptr);
}

TEST_F(Storage, QueuedCallsRunAfterTheNextSuccessfulCommitInOrder) {
  std::vector<std::uint32_t> calls;
  struct Sink {
    std::vector<std::uint32_t>* calls;
    void run(std::uint32_t a, std::uint32_t b) { calls->push_back(a * 10 + b); }
  } sink{&calls};
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  // Queuing runs nothing by itself. The failed commit keeps both calls waiting, and the next
  // successful one runs them in order: 1 * 10 + 2 gives 12, then 3 * 10 + 4 gives 34.
  storage.QueueExecution(TIvcStorageQueuedHandler::bind<&Sink::run>(&sink), 1, 2);
  storage.QueueExecution(TIvcStorageQueuedHandler::bind<&Sink::run>(&sink), 3, 4);
  TIvcStorageClient failing(storage, Mode::Reactional, nullptr);
  Raiser raiser(failing);
  writer.BeginUpdate();
  writer.Insert(new Item("a"));
  EXPECT_THROW(writer.EndUpdate(), Exception);
  writer.CancelUpdate();
  EXPECT_TRUE(calls.empty());
  raiser.armed = false;
  insert(writer, "b");
  EXPECT_THAT(calls, ElementsAre(12u, 34u));
  EXPECT_EQ(storage.QueuedCount(), 0u);
}

TEST_F(Storage, SystemUserAndRights) {
  EXPECT_EQ(storage.GetSystemUser(false), nullptr);
  // True asks for the user to be created if there is none yet; a second call returns the same
  // object. Creating it leaves no records in the log.
  TIvcUser* system = storage.GetSystemUser(true);
  ASSERT_NE(system, nullptr);
  EXPECT_TRUE(system->IsSystem() && system->IsAdministrator() && system->IsSupervisor());
  EXPECT_EQ(storage.GetSystemUser(true), system);
  EXPECT_FALSE(storage.Master().HasRecords());

  auto* admin = new TIvcUser(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeAdministrator));
  auto* plain = new TIvcUser(0);
  TIvcStorageClient asSystem(storage, Mode::Ordinary, system);
  asSystem.BeginUpdate();
  asSystem.Insert(admin);
  asSystem.Insert(plain);
  asSystem.EndUpdate();
  EXPECT_EQ(asSystem.GetInstanceOwner(system), system);

  TIvcStorageClient asAdmin(storage, Mode::Ordinary, admin);
  TIvcStorageClient asPlain(storage, Mode::Ordinary, plain);
  // The user of the inserting client becomes the owner of the object, which decides the rights
  // checked below.
  Item* ownedByPlain = insert(asPlain, "p");
  Item* ownedBySystem = insert(asSystem, "s");
  constexpr std::uint8_t all = ivcRightRead | ivcRightWrite | ivcRightDelete;
  constexpr std::uint8_t readWrite = ivcRightRead | ivcRightWrite;
  EXPECT_EQ(asPlain.GetInstanceOwner(ownedByPlain), plain);
  // An owner may do everything, while others may read and write but not delete. An administrator
  // may delete as well, except what the system user owns.
  EXPECT_EQ(asPlain.GetInstanceRights(ownedByPlain), all);
  EXPECT_EQ(asPlain.GetInstanceRights(ownedBySystem), readWrite);
  EXPECT_EQ(asAdmin.GetInstanceRights(ownedByPlain), all);
  EXPECT_EQ(asAdmin.GetInstanceRights(ownedBySystem), readWrite);
  EXPECT_EQ(asSystem.GetInstanceRights(ownedBySystem), all);
}

bool valueAboveThree(TObject*, TObject* instance) { return static_cast<Item*>(instance)->Value > 3; }

TEST_F(Storage, ClientsServeAsContainers) {
  TIvcStorageClient client(storage, Mode::Ordinary, nullptr);
  TIvcContainerInfo* info = TIvcContainerInfoRepository::Find(client.classType());
  ASSERT_NE(info, nullptr);
  Item* a = insert(client, "a", 1);
  Item* b = insert(client, "b", 2);

  // A checked write through the metadata reaches the store as a change.
  Recorder own(client, ivcSourceOwnClient);
  client.BeginUpdate();
  // No Update call follows: with the client passed as context, the write through the attribute
  // reaches the store as a change by itself.
  Testing::attribute(client.Catalogue(), "Value").SetValue(&client, a, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(5));
  client.EndUpdate();
  ASSERT_EQ(own.told.size(), 1u);
  EXPECT_EQ(own.told[0].Instance, a);

  // By now a holds 5 and passes the filter, while b holds 2 and stays.
  client.BeginUpdate();
  auto highValue = makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&valueAboveThree>());
  info->DeleteWhere(&client, &Item::classRecord, highValue.get());
  client.EndUpdate();
  EXPECT_TRUE(client.Contains(b));  // a is gone, and freed with the commit

  TIvcEnumerationRequest request;
  request.Context = &client;
  request.Class = &Item::classRecord;
  TIvcInstanceDynArray found;
  info->Enumerate(request)->ToArray(found);
  EXPECT_THAT(found, ElementsAre(b));
}

bool evenOnly(TObject*, TObject* instance) { return static_cast<Item*>(instance)->Value % 2 == 0; }

TEST_F(Storage, DomainFilterLimitsWhatAUserWithADomainSees) {
  // For a user with a domain the filter limits notifications and enumeration alike. The writer has
  // no user and can insert the odd item, which the reader then never sees.
  storage.DomainFilter = TIvcStorageDomainFilter::bind<&evenOnly>();
  // The domain and the user are locals that are never inserted. They are declared before the
  // reader that refers to them, so they outlive it.
  Item domain("domain");
  TIvcUser limited(0);
  limited.Domain = &domain;
  TIvcStorageClient writer(storage, Mode::Ordinary, nullptr);
  TIvcStorageClient reader(storage, Mode::Ordinary, &limited);
  Recorder told(reader, ivcSourceOtherClients);
  insert(writer, "odd", 1);
  Item* even = insert(writer, "even", 2);
  ASSERT_EQ(told.told.size(), 1u);
  EXPECT_EQ(told.told[0].Instance, even);
  TIvcEnumerationRequest request;
  request.Context = &reader;
  TIvcInstanceDynArray seen;
  reader.EnumerateHandler(request)->ToArray(seen);
  EXPECT_THAT(seen, ElementsAre(even));
}

// Does without the fixture because the store has to go first here; left to scope order, the
// client, declared later, would be destroyed before it.
TEST(StorageLifetime, ClientsOutlivingTheStoreAreDetached) {
  auto storage = std::make_unique<TIvcStorage>(Testing::makeCatalogue());
  TIvcStorageClient client(*storage, TIvcStorageClientMode::Ordinary, nullptr);
  client.BeginUpdate();
  client.Insert(new Item("a"));
  client.EndUpdate();
  storage.reset();
  EXPECT_EQ(client.Storage(), nullptr);
  // The detached client remains a valid object without a store, and using it fails an assertion
  // instead of reaching into freed memory.
  EXPECT_THROW(client.BeginUpdate(), EAssertionFailed);
}

} // namespace
} // namespace Ivra
