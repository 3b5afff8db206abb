// The instance factory over a domain store: a prototype missing a reference
// it must have is refused; restricted attributes get their editors'
// defaults and the factory is complete; the prototype is handed out with
// the values it had before, and the defaults are set again, through the
// store, once it is stored; defaults that keep invalidating each other stop.
#include <gmock/gmock.h>

#include <vector>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/InstanceFactory.h"
#include "PresentationServer/Support/DomainStore.h"
#include "PresentationServer/Support/RendererHarness.h"

namespace Ivra::Testing {
namespace {

using C = TIvcDataContainer;
using State = TIvcInstanceFactoryState;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

class Room : public TObject {
  IVRA_CLASS(Room)
  std::string Name;
};

// Carries one attribute of each sort the tests need: a reference that must be set, an enumeration,
// a number limited by its editor and a text without limits.
class Door : public TObject {
  IVRA_CLASS(Door)
  Room* Area = nullptr;
  // Starts at 0 so that the tests can tell an untouched value from the default, which is 1.
  std::uint8_t Mode = 0;
  // The initial 0 lies outside the 1 to 16 that channelEditor allows, so a default has to be
  // chosen.
  std::int32_t Channel = 0;
  std::string Note;
};

// Has no reference and no editor of its own, so there is nothing to choose before it is complete.
class Lamp : public TObject {
  IVRA_CLASS(Lamp)
  std::string Name;
};

// Two values that each must be one more than the other.
class Pair : public TObject {
  IVRA_CLASS(Pair)
  std::int32_t A = 0;
  // No two values can satisfy both rules: with A = 1 and B = 2, B is right but A would have to be
  // 3. Each correction therefore invalidates the other value.
  std::int32_t B = 0;
};

IVRA_DEFINE_CLASS(Room, TObject, "Ivra.Tests.PresentationServer.Factory");
IVRA_DEFINE_CLASS(Door, TObject, "Ivra.Tests.PresentationServer.Factory");
IVRA_DEFINE_CLASS(Lamp, TObject, "Ivra.Tests.PresentationServer.Factory");
IVRA_DEFINE_CLASS(Pair, TObject, "Ivra.Tests.PresentationServer.Factory");

template <class F, class Owner>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F Owner::*member) {
  return TIvcMetadataAttributeAccessorDirect::Create(member);
}

const std::string_view kModeNames[] = {"Normal", "Locked", "Open"};
// Global because the callback is a free function with no fixture to write to; SetUp empties it, or
// entries from an earlier test would be counted.
std::vector<std::uint8_t> initializations;  // the flags Door's callback ran with

void roomAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Room::Name), &TIvcDataAccessorString::Instance);
}
void doorAttributes(TIvcMetadataClass& cls) {
  // The first test leaves this reference unset and is refused; the later tests supply it through
  // AddDefinition.
  TIvcMetadataObjectAttribute::Create(cls, "Area", field(&Door::Area), &Room::classRecord, TIvcReferenceKind::Reference);
  TIvcMetadataAttribute::CreateEnumeration(cls, "Mode", field(&Door::Mode), 1, 1, 3, kModeNames);
  TIvcMetadataAttribute::Create(cls, "Channel", field(&Door::Channel), &TIvcDataAccessorOrdinal32S::Instance);
  TIvcMetadataAttribute::Create(cls, "Note", field(&Door::Note), &TIvcDataAccessorString::Instance);
}
void lampAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Lamp::Name), &TIvcDataAccessorString::Instance);
}
void pairAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "A", field(&Pair::A), &TIvcDataAccessorOrdinal32S::Instance);
  TIvcMetadataAttribute::Create(cls, "B", field(&Pair::B), &TIvcDataAccessorOrdinal32S::Instance);
}

// The lowest value of the range becomes the default, so a new door's Channel goes from 0 to 1.
IntrusivePtr<TIvcEditor> channelEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return TIvcEditorIntegerLine::CreateRange(1, 16, &TIvcDataAccessorOrdinal32S::Instance, container, instance, false);
}
IntrusivePtr<TIvcEditor> noteEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return makeIntrusive<TIvcEditorString>(1, container, instance, false);  // not restricting
}

// Offers only the other value plus one, and follows the object's changes.
class Chaser : public TIvcEditorIntegerLine {
  IVRA_CLASS(Chaser)
  Chaser(TObject* container, TObject* instance, const char* other)
      : TIvcEditorIntegerLine(&TIvcDataAccessorOrdinal32S::Instance, container, instance, true), other_(other) {
    // The permitted value is worked out at once, so the editor offers a choice before the first
    // reload.
    follow();
  }
  // A change of the object can alter the other value, so the single permitted value is worked out
  // again.
  void Reload(TObject*) override { follow(); }

private:
  void follow() {
    // Compares the text, not the pointers. A name other than "A" selects B.
    const std::int32_t value = other_ == std::string_view("A") ? static_cast<Pair*>(Instance())->A
                                                               : static_cast<Pair*>(Instance())->B;
    // The old value has to go first, otherwise it would stay permitted beside the new one. If the
    // other value moves from 1 to 3, only 4 may be left, not 2 and 4.
    Line().Clear();
    Line().Include(value + 1, value + 1);
  }
  // Not owned; chaseA and chaseB pass string literals, which live as long as the program.
  const char* other_;
};
IVRA_DEFINE_CLASS(Chaser, TIvcEditorIntegerLine, "Ivra.Tests.PresentationServer.Factory");

// Named after the value it reads, not the one it edits: pairQualifiers gives this editor to A, and
// chaseA to B.
IntrusivePtr<TIvcEditor> chaseB(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return makeIntrusive<Chaser>(container, instance, "B");
}
IntrusivePtr<TIvcEditor> chaseA(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return makeIntrusive<Chaser>(container, instance, "A");
}

// Records one entry for each run, so the tests see both how often the callback ran and with which
// flag: 0 for a prototype, 1 for a stored door.
void doorInitialized(TObject*, TObject*, std::uint8_t flag) { initializations.push_back(flag); }

void doorQualifiers(TIvcMetadataClass& cls) {
  using Factory = TIvcMetadataAttributeEditor::TFactory;
  // The attribute is looked up by name, so doorAttributes must have run before. Mode gets no
  // editor here and is still listed among the factory's editors, through its enumeration.
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("Channel"), cls, Factory::bind<&channelEditor>(), nullptr);
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("Note"), cls, Factory::bind<&noteEditor>(), nullptr);
}
void pairQualifiers(TIvcMetadataClass& cls) {
  using Factory = TIvcMetadataAttributeEditor::TFactory;
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("A"), cls, Factory::bind<&chaseB>(), nullptr);
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("B"), cls, Factory::bind<&chaseA>(), nullptr);
}

void describeDoors(TIvcMetadataCatalogue& catalogue) {
  using Register = TIvcMetadataClass::TRegisterMethod;
  TIvcMetadataClass::Create<Room>(catalogue, Register::bind<&roomAttributes>(), 0);
  TIvcMetadataClass& door = TIvcMetadataClass::Create<Door>(catalogue, Register::bind<&doorAttributes>(), 0);
  door.RegisterQualifiers = Register::bind<&doorQualifiers>();
  door.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&doorInitialized>();
  TIvcMetadataClass::Create<Lamp>(catalogue, Register::bind<&lampAttributes>(), 0);
  TIvcMetadataClass& pair = TIvcMetadataClass::Create<Pair>(catalogue, Register::bind<&pairAttributes>(), 0);
  pair.RegisterQualifiers = Register::bind<&pairQualifiers>();
}

class InstanceFactoryTest : public RendererHarness {
protected:
  void SetUp() override {
    initializations.clear();
    // Puts the domain client's subscriptions under the harness's watch as well, before a factory
    // can make any.
    watchSubscriptions(domain.client);
    room = domain.add(std::make_unique<Room>());
  }

  std::unique_ptr<TIvcInstanceFactory> factoryOf(TClass cls) {
    auto factory = std::make_unique<TIvcInstanceFactory>(domain.client, cls);
    // Bound before any Start, so the first state reached is recorded too. The initial idle state
    // is not, since nothing changes to it.
    factory->OnStateChanged = TIvcInstanceFactoryEvent::bind<&InstanceFactoryTest::stateChanged>(this);
    return factory;
  }
  void stateChanged(TIvcInstanceFactory& factory) { states.push_back(factory.State()); }

  const TIvcMetadataAttribute& attribute(TClass cls, std::string_view name) {
    return domain.storage.Catalogue().GetMetadataByInstanceClass(cls).GetAttributeByName(name);
  }
  // The instance accessor is given a plain TObject pointer, hence the cast from Room.
  C areaIsRoom() { return C::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(room)); }

  DomainStore domain{&describeDoors};
  Room* room = nullptr;
  std::vector<State> states;
};

TEST_F(InstanceFactoryTest, APrototypeWithoutItsMandatoryReferenceIsRefused) {
  auto factory = factoryOf(&Door::classRecord);
  EXPECT_EQ(factory->InstanceClass(), &Door::classRecord);
  factory->Start();
  EXPECT_EQ(factory->State(), State::Incomplete);
  EXPECT_THAT(factory->Editors(), IsEmpty());  // it can never be completed here
  EXPECT_THAT(states, ElementsAre(State::Incomplete));
  TObject* prototype = factory->Prototype();
  // A refused prototype still exists and can be inspected; it just cannot be taken out.
  ASSERT_NE(prototype, nullptr);

  // A failed Extract changes nothing: the factory keeps its state and the same prototype, as the
  // next two checks show.
  EXPECT_EQ(factory->Extract(), nullptr);
  EXPECT_EQ(factory->State(), State::Incomplete);
  EXPECT_EQ(factory->Prototype(), prototype);
  factory->Start();  // not idle: nothing
  EXPECT_EQ(factory->Prototype(), prototype);
  factory->Stop();
  // Stop discards the prototype, so the local pointer must not be used from here on.
  EXPECT_EQ(factory->Prototype(), nullptr);
  EXPECT_THAT(states, ElementsAre(State::Incomplete, State::Idle));
}

TEST_F(InstanceFactoryTest, AClassWithoutRestrictedValuesIsCompleteAtOnce) {
  auto factory = factoryOf(&Lamp::classRecord);
  factory->Start();
  EXPECT_EQ(factory->State(), State::Complete);
  EXPECT_THAT(factory->Editors(), IsEmpty());
  // Ownership passes to the caller and the factory falls back to idle without a Stop.
  std::unique_ptr<TObject> lamp = factory->Extract();
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->classType(), &Lamp::classRecord);
  EXPECT_EQ(factory->State(), State::Idle);
}

TEST_F(InstanceFactoryTest, DefaultsCompleteThePrototypeAndAreSetAgainThroughTheStore) {
  auto factory = factoryOf(&Door::classRecord);
  // The last argument, false, leaves the room with the domain store, which goes on owning it.
  factory->AddDefinition(attribute(&Door::classRecord, "Area"), areaIsRoom(), false);
  factory->Start();
  EXPECT_EQ(factory->State(), State::Complete);
  std::vector<std::string> restricted;
  for (const auto& entry : factory->Editors()) restricted.push_back(entry.Attribute->Name());
  EXPECT_THAT(restricted, ElementsAre("Mode", "Channel"));  // the text editor restricts nothing
  auto& prototype = *static_cast<Door*>(factory->Prototype());
  EXPECT_EQ(prototype.Area, room);
  // Both defaults are the lowest permitted value: 1 for Mode and 1 from Channel's range of 1 to
  // 16.
  EXPECT_EQ(prototype.Mode, 1);
  EXPECT_EQ(prototype.Channel, 1);
  EXPECT_THAT(initializations, ElementsAre(0));

  // Handed out with the values it had before any default was chosen.
  std::unique_ptr<TObject> made = factory->Extract();
  ASSERT_NE(made, nullptr);
  // Kept as a plain pointer because the unique pointer gives the door up at the insert below,
  // while the test still has to read and remove it.
  auto* door = static_cast<Door*>(made.get());
  // The reference came from a definition, not from a default, so it survives where Mode and
  // Channel return to 0.
  EXPECT_EQ(door->Area, room);
  EXPECT_EQ(door->Mode, 0);
  EXPECT_EQ(door->Channel, 0);
  EXPECT_EQ(factory->State(), State::Idle);
  EXPECT_THAT(states, ElementsAre(State::Complete, State::Idle));

  domain.change([&] { domain.client.Insert(made.release()); });
  // Another client sees the defaults arrive as a change of the stored door.
  TIvcStorageClient other(domain.storage, TIvcStorageClientMode::Ordinary, nullptr);
  int changes = 0;
  struct Counter {
    int* count;
    // Counts notifications, not attributes: Mode and Channel are both set, yet the expected count
    // is 1.
    void changed(TObject*, const TIvcNotification&) { ++*count; }
  } counter{&changes};
  // Needed to end the subscription before the other client and the counter go out of scope.
  TIvcSubscriptionId subscription;
  TIvcSubscriptionBuilder::ForClass(&Door::classRecord)
      .On(&other)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&Counter::changed>(&counter), subscription);
  // Runs only after the insert, since this step works on a stored door; the values change from 0
  // to 1 and the callback runs a second time, now with flag 1.
  domain.change([&] { TIvcInstanceFactory::InitializeStored(domain.client, door); });
  // Ended before the door is removed and before the handler's counter is gone.
  TIvcSubscriptionId::Unsubscribe(subscription, &other);
  EXPECT_EQ(door->Mode, 1);
  EXPECT_EQ(door->Channel, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_THAT(initializations, ElementsAre(0, 1));
  domain.remove(door);
}

TEST_F(InstanceFactoryTest, EditorChangesMoveTheFactoryBetweenIncompleteAndComplete) {
  auto factory = factoryOf(&Door::classRecord);
  factory->AddDefinition(attribute(&Door::classRecord, "Area"), areaIsRoom(), false);
  factory->Start();
  // Index 1 is Channel, as Mode comes first in the list. The cast holds because channelEditor
  // makes an integer line.
  auto& channels = static_cast<TIvcEditorIntegerLine&>(*factory->Editors()[1].Editor);
  // No value left to choose, so no default either.
  channels.Line().Clear();
  // The line was changed in place, so the editor has to report it for the factory to judge the
  // value again.
  channels.Modified();
  EXPECT_EQ(factory->State(), State::Incomplete);
  // Only Channel counts as invalid; Mode keeps its valid 1.
  EXPECT_EQ(factory->InvalidCount(), 1);
  EXPECT_EQ(factory->Extract(), nullptr);
  // Choices again: the current value is invalid, the new default is taken.
  channels.Line().Include(5, 9);
  channels.Modified();
  EXPECT_EQ(factory->State(), State::Complete);
  // The current 1 lies outside 5 to 9, so the lowest value of the new range replaces it.
  EXPECT_EQ(static_cast<Door*>(factory->Prototype())->Channel, 5);
  EXPECT_THAT(states, ElementsAre(State::Complete, State::Incomplete, State::Complete));
}

TEST_F(InstanceFactoryTest, DefaultsThatKeepInvalidatingEachOtherStopAfterFiveChanges) {
  auto factory = factoryOf(&Pair::classRecord);
  factory->Start();
  // Start: A = 1, B = 1 by their defaults; then five changes of the
  // re-evaluation: A = 2, B = 3, A = 4, B = 5, A = 6.
  auto& pair = *static_cast<Pair*>(factory->Prototype());
  // A = 6 fits B = 5, but B would now have to be 7. Without a limit on the number of changes this
  // would go on for ever.
  EXPECT_EQ(pair.A, 6);
  EXPECT_EQ(pair.B, 5);
  // Each value was valid when last judged.
  EXPECT_EQ(factory->InvalidCount(), 0);
  // The factory settles on complete although B no longer follows A, so a complete state does not
  // promise that such mutual rules hold.
  EXPECT_EQ(factory->State(), State::Complete);
}

TEST_F(InstanceFactoryTest, OwnedDefinitionValuesGoWithAPrototypeNeverHandedOut) {
  auto factory = factoryOf(&Door::classRecord);
  auto spare = std::make_unique<Room>();
  // The spare room was never put in the store. With the last argument true the factory takes it
  // over, so the test must give it up with release and not free it itself.
  factory->AddDefinition(attribute(&Door::classRecord, "Area"),
                         C::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(spare.release())), true);
  factory->Start();
  EXPECT_EQ(factory->State(), State::Complete);
  factory->Stop();  // the room is freed with the prototype (the leak checker sees it otherwise)
  // The value here is a plain number and not an object, with the ownership flag still true; the
  // call must end in a failed assertion.
  EXPECT_THROW(factory->AddDefinition(attribute(&Door::classRecord, "Channel"), C::Make<TIvcDataAccessorOrdinal32S>(1), true),
               EAssertionFailed);
}

} // namespace
} // namespace Ivra::Testing
