// Server editors over the value editors of a settings object, watched through
// the renderer: each core editor gets the server editor of its most derived
// registered class; typed values are checked by the core editor and the
// attribute and refused with their message, leaving the object as it was;
// settings and choices follow the core editor; lookups report selections;
// sound and icon files become objects the attribute refers to.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Images.h"
#include "Frameworks/Application/Classes/Sounds.h"
#include "Frameworks/Core/MetaContainers/Editors.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "PresentationServer/Support/DomainStore.h"
#include "PresentationServer/Support/RendererHarness.h"
#include "PresentationServer/Support/TestControls.h"

namespace Ivra::Testing {
namespace {

using C = TIvcDataContainer;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

// Runs a described object, its core editors, their server editors and the renderer's models as one
// chain. The describe functions register Zone and Settings with the domain catalogue and attach an
// editor factory to most attributes. The fixture then makes one server editor at a time with
// editFor, feeds it values through apply or renderer events, and compares the stored attribute or
// the model. Server-side objects are made and freed inside serverChange, while changes made
// directly to domain objects or core editors need a Modified call and, where the renderer is
// checked, a pump.
class Zone : public TObject {
  IVRA_CLASS(Zone)
  explicit Zone(std::string name = {}) : Name(std::move(name)) {}
  std::string ToString() const override { return Name; }
  std::string Name;
};

// Carries one field for each kind of editor under test. The initial values matter: they are what
// the refusal cases expect to find afterwards, for example Channel 1, Level 10 and When 10, so
// changing one means changing the table too.
class Settings : public TObject {
  IVRA_CLASS(Settings)
  std::string Name = "Lobby";
  std::string Code = "12";
  std::string Note;
  std::int32_t Channel = 1;
  std::uint8_t Level = 10;
  // Counts from 1, not 0: the valid values are 1 to 3.
  std::uint8_t Mode = 1;
  bool Armed = false;
  TIvcDuration Delay = TIvcDuration::Create(1, TIvcDurationUnit::s);
  double When = 10;
  std::uint32_t Colour = 0;
  std::string Address = "10.0.0.1";
  std::uint16_t Key = 0;
  // Has an attribute but no editor factory, which makes it the case where no server editor is
  // made.
  std::string Plain;
  // The object references start as nil and are registered as optional links, so nil is a valid
  // value to return to.
  TIvaSound* Tone = nullptr;
  TIvaIcon* Picture = nullptr;
  TIvaIcon* Images = nullptr;
  Zone* Area = nullptr;
};
IVRA_DEFINE_CLASS(Zone, TObject, "Ivra.Tests.PresentationServer.Editors");
IVRA_DEFINE_CLASS(Settings, TObject, "Ivra.Tests.PresentationServer.Editors");

// Both the field type and its class are deduced from the member pointer, so one helper serves
// strings, numbers and references alike.
template <class F, class Owner>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F Owner::*member) {
  return TIvcMetadataAttributeAccessorDirect::Create(member);
}

// Position 0 names value 1, so "High" stands for 3.
const std::string_view kModeNames[] = {"Low", "Medium", "High"};

void zoneAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Zone::Name), &TIvcDataAccessorString::Instance);
}

void settingsAttributes(TIvcMetadataClass& cls) {
  // Makes a new visualizer on each call, because a unique_ptr can be handed to one attribute only.
  const auto integer = [] { return std::make_unique<TIvcMetadataAttributeVisualizerInteger>(false, true); };
  TIvcMetadataAttribute::Create(cls, "Name", field(&Settings::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Code", field(&Settings::Code), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Note", field(&Settings::Note), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Channel", field(&Settings::Channel), &TIvcDataAccessorOrdinal32S::Instance, 0,
                                integer());
  TIvcMetadataAttribute::Create(cls, "Level", field(&Settings::Level), &TIvcDataAccessorOrdinal8U::Instance, 0,
                                integer());
  // The names cover 1 to 3. The value cases rely on this: "high" in lower case is stored as 3, and
  // 9 is out of bounds.
  TIvcMetadataAttribute::CreateEnumeration(cls, "Mode", field(&Settings::Mode), 1, 1, 3, kModeNames);
  TIvcMetadataAttribute::CreateBoolean(cls, "Armed", field(&Settings::Armed));
  TIvcMetadataAttribute::CreateDuration(cls, "Delay", field(&Settings::Delay));
  TIvcMetadataAttribute::Create(cls, "When", field(&Settings::When), &TIvcDataAccessorDateTime::Instance);
  TIvcMetadataAttribute::Create(cls, "Colour", field(&Settings::Colour), &TIvcDataAccessorOrdinal32U::Instance);
  TIvcMetadataAttribute::Create(cls, "Address", field(&Settings::Address), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Key", field(&Settings::Key), &TIvcDataAccessorOrdinal16U::Instance);
  TIvcMetadataAttribute::Create(cls, "Plain", field(&Settings::Plain), &TIvcDataAccessorString::Instance);
  TIvcMetadataObjectAttribute::Create(cls, "Tone", field(&Settings::Tone), &TIvaSound::classRecord,
                                      TIvcReferenceKind::Link, ivcAttributeOptional);
  TIvcMetadataObjectAttribute::Create(cls, "Picture", field(&Settings::Picture), &TIvaIcon::classRecord,
                                      TIvcReferenceKind::Link, ivcAttributeOptional);
  TIvcMetadataObjectAttribute::Create(cls, "Images", field(&Settings::Images), &TIvaIcon::classRecord,
                                      TIvcReferenceKind::Link, ivcAttributeOptional);
  TIvcMetadataObjectAttribute::Create(cls, "Area", field(&Settings::Area), &Zone::classRecord,
                                      TIvcReferenceKind::Link, ivcAttributeOptional,
                                      std::make_unique<TIvcMetadataAttributeVisualizerInstance>("(none)"));
}

// Each editor is made for its object, so a test may change its settings.
template <class T>
IntrusivePtr<TIvcEditor> plainEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  // Any editor class used here has to be constructible from container, instance and the flag
  // alone; editors with limits have factories of their own below.
  return makeIntrusive<T>(container, instance, false);
}

IntrusivePtr<TIvcEditor> nameEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  // The mirrored model shows the first argument as Emptyness 1 and the last number as MaxLength 8.
  // Empty text is therefore refused, "Gate" with 4 characters is taken and "Main entrance" with 13
  // is refused.
  return makeIntrusive<TIvcEditorStringExtended>(1, 0, 8, container, instance, false);
}
IntrusivePtr<TIvcEditor> codeEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return makeIntrusive<TIvcEditorStringMasked>("\\d+", 1, 0, container, instance, false);
}
IntrusivePtr<TIvcEditor> noteEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return makeIntrusive<TIvcEditorString>(0, container, instance, false);
}
IntrusivePtr<TIvcEditor> channelEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  // Both ends belong to the range: 16 is taken, while 0 and 17 are refused.
  return TIvcEditorIntegerLine::CreateRange(1, 16, &TIvcDataAccessorOrdinal32S::Instance, container, instance, false);
}
IntrusivePtr<TIvcEditor> levelEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  // The range is narrower than the byte that stores it, so two different limits are tested. 150
  // fits the byte but not the range. 300 does not even fit the byte; cut down to 8 bits it would
  // become 300 - 256 = 44, which lies inside 0 to 100 and would be accepted by mistake.
  return TIvcEditorIntegerLine::CreateRange(0, 100, &TIvcDataAccessorOrdinal8U::Instance, container, instance, false);
}
IntrusivePtr<TIvcEditor> delayEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  // The lower bound is open and the upper one closed, so the interval runs from just above 0 s up
  // to and including 10 min. 5 min is taken and 11 min is refused.
  return makeIntrusive<TIvcEditorDuration>(TIvcEditorBoundKind::Exclusive, TIvcDuration::Create(0, TIvcDurationUnit::s),
                                           TIvcEditorBoundKind::Inclusive, TIvcDuration::Create(10, TIvcDurationUnit::min),
                                           container, instance, false);
}
IntrusivePtr<TIvcEditor> whenEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  auto editor = makeIntrusive<TIvcEditorDateTime>(container, instance, false);
  // The interval is closed at 0 and open at 1000: 500 is taken, -1 is refused, and so is exactly
  // 1000. The two kinds differ on purpose for the mirroring test, which expects them as 2 and 1 in
  // the model.
  editor->MinKind = TIvcEditorBoundKind::Inclusive;
  editor->Min = 0;
  editor->MaxKind = TIvcEditorBoundKind::Exclusive;
  editor->Max = 1000;
  return editor;
}
IntrusivePtr<TIvcEditor> areaEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  // The "(none)" text becomes a choice of its own, which the lookup test finds ahead of the zones.
  return TIvcEditorLookupInstanceMonitored::Create(container, &Zone::classRecord, std::string("(none)"),
                                                   std::uint8_t{0}, instance, false);
}

// Finds attributes by name, so it can run only once settingsAttributes has registered them. Mode,
// Armed and Plain are not listed: the first two are described as enumeration and boolean and still
// get editors, whereas Plain gets none.
void settingsQualifiers(TIvcMetadataClass& cls) {
  using Factory = TIvcMetadataAttributeEditor::TFactory;
  const auto editor = [&](const char* name, Factory factory) {
    TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName(name), cls, factory, nullptr);
  };
  editor("Name", Factory::bind<&nameEditor>());
  editor("Code", Factory::bind<&codeEditor>());
  editor("Note", Factory::bind<&noteEditor>());
  editor("Channel", Factory::bind<&channelEditor>());
  editor("Level", Factory::bind<&levelEditor>());
  editor("Delay", Factory::bind<&delayEditor>());
  editor("When", Factory::bind<&whenEditor>());
  editor("Area", Factory::bind<&areaEditor>());
  editor("Colour", Factory::bind<&plainEditor<TIvcEditorColor>>());
  editor("Address", Factory::bind<&plainEditor<TIvcEditorIPAddress>>());
  editor("Key", Factory::bind<&plainEditor<TIvcEditorShortCut>>());
  editor("Tone", Factory::bind<&plainEditor<TIvaEditorSound>>());
  editor("Picture", Factory::bind<&plainEditor<TIvaEditorIcon>>());
  editor("Images", Factory::bind<&plainEditor<TIvaEditorImageList>>());
}

// Handed to the DomainStore by the fixture, so both classes are described before any Zone or
// Settings object is added. The qualifier callback is set on the class that Create returns,
// separately from the attribute callback.
void describeSettings(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<Zone>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&zoneAttributes>(), 0).Caption =
      "Zone";
  TIvcMetadataClass& cls =
      TIvcMetadataClass::Create<Settings>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&settingsAttributes>(), 0);
  cls.RegisterQualifiers = TIvcMetadataClass::TRegisterMethod::bind<&settingsQualifiers>();
}

class EditorsTest : public RendererHarness {
protected:
  // The label needs the form's application, so the form comes first. The label is never made the
  // form's content; it only serves as the control that editors are created for.
  void SetUp() override {
    watchSubscriptions(domain.client);
    serverChange([&] {
      form = std::make_unique<TIvsMainForm>(server, &domain.storage, nullptr);
      label = std::make_unique<TestLabel>(form->Application());
    });
    hall = domain.add(std::make_unique<Zone>("Hall"));
    yard = domain.add(std::make_unique<Zone>("Yard"));
    settings = domain.add(std::make_unique<Settings>());
  }

  // Frees in the opposite order of creation, as the editor was made for the label and the label
  // for the form's application. Left to the members' destructors, this would happen outside a
  // change block.
  void TearDown() override {
    serverChange([&] {
      editor.reset();
      label.reset();
      form.reset();
    });
    RendererHarness::TearDown();
  }

  // The client of the form's application, through which the editors write. It is distinct from
  // domain.client, which the tests use to change objects from outside.
  TIvcStorageAbstractClient& appClient() { return *form->Application().DomainClient(); }
  const TIvcMetadataAttribute& attribute(std::string_view name) {
    return domain.storage.Catalogue().GetMetadataByInstanceClass(&Settings::classRecord).GetAttributeByName(name);
  }
  // Only one editor exists at a time: the previous one is freed before the new one is made, in the
  // same change block. References to an earlier editor, its model or its core editor must not be
  // used after the next call.
  TIvsEditor& editFor(std::string_view name) {
    serverChange([&] {
      editor.reset();
      editor = TIvsEditor::CreateForAttribute(*label, settings, attribute(name));
    });
    EXPECT_NE(editor, nullptr) << name;
    return *editor;
  }

  // Reads through the attribute's accessor rather than the field, so the result is a container
  // that can be compared whatever the field's type.
  C valueOf(std::string_view name) {
    C value;
    attribute(name).GetValue(settings, value);
    return value;
  }

  // Applies in one domain change block that is closed whatever happens, so
  // that a refusal has to leave the object as it was by itself. Answers the
  // refusal's message, empty when the value was taken.
  std::string apply(const C& value) {
    std::string refusal;
    appClient().BeginUpdate();
    try {
      editor->ApplyValue(value);
    } catch (const EAssertionFailed& failure) {
      ADD_FAILURE() << "a typed value reached an assertion: " << failure.what();
      refusal = failure.what();
    } catch (const Exception& failure) {
      refusal = failure.what();
    }
    // Reached after a refusal too. Whatever a refused ApplyValue had already changed would be
    // committed here, and the caller's comparison of the stored value would show it.
    appClient().EndUpdate();
    pump();
    return refusal;
  }

  // Declared ahead of the form, label and editor, so it is destroyed after them.
  DomainStore domain{&describeSettings};
  std::unique_ptr<TIvsMainForm> form;
  std::unique_ptr<TestLabel> label;
  std::unique_ptr<TIvsEditor> editor;
  // The store owns these three objects; the pointers are for the tests' convenience and dangle
  // once an object is removed.
  Zone* hall = nullptr;
  Zone* yard = nullptr;
  Settings* settings = nullptr;
};

// Goes through every attribute that has an editor and compares exact classes, not mere
// compatibility. Name and Note show why: both edit strings, but Name's extended core editor must
// not fall back to the plain string editor.
TEST_F(EditorsTest, EachCoreEditorGetsTheServerEditorOfItsMostDerivedRegisteredClass) {
  struct Case {
    const char* attribute;
    TClass server;
    TClass model;
  };
  const Case cases[] = {
      {"Name", &TIvsEditorStringExtended::classRecord, &TIvpEditorStringExtended::classRecord},
      {"Code", &TIvsEditorStringMasked::classRecord, &TIvpEditorStringMasked::classRecord},
      {"Note", &TIvsEditorString::classRecord, &TIvpEditorString::classRecord},
      {"Channel", &TIvsEditorIntegerLine::classRecord, &TIvpEditorIntegerLine::classRecord},
      {"Mode", &TIvsEditorLookup::classRecord, &TIvpEditorLookup::classRecord},
      {"Area", &TIvsEditorLookup::classRecord, &TIvpEditorLookup::classRecord},
      {"Armed", &TIvsEditorBoolean::classRecord, &TIvpEditorBoolean::classRecord},
      {"Delay", &TIvsEditorDuration::classRecord, &TIvpEditorDuration::classRecord},
      {"When", &TIvsEditorDateTime::classRecord, &TIvpEditorDateTime::classRecord},
      {"Colour", &TIvsEditorColor::classRecord, &TIvpEditorColor::classRecord},
      {"Address", &TIvsEditorIPAddress::classRecord, &TIvpEditorIPAddress::classRecord},
      {"Key", &TIvsEditorShortCut::classRecord, &TIvpEditorShortCut::classRecord},
      {"Tone", &TIvsEditorSound::classRecord, &TIvpEditorSound::classRecord},
      {"Picture", &TIvsEditorIcon::classRecord, &TIvpEditorIcon::classRecord},
      {"Images", &TIvsEditorImageList::classRecord, &TIvpEditorImageList::classRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    TIvsEditor& made = editFor(c.attribute);
    EXPECT_EQ(made.classType(), c.server);
    ASSERT_NE(made.Definition(), nullptr);
    EXPECT_EQ(made.Definition()->classType(), c.model);
    EXPECT_TRUE(live(made.Definition()));
    EXPECT_EQ(made.Instance(), settings);
    EXPECT_EQ(made.Attribute(), &attribute(c.attribute));
    // The check box keeps no core editor; the others hold theirs.
    EXPECT_EQ(made.CoreEditor() == nullptr, c.server == &TIvsEditorBoolean::classRecord);
    // Remembered before the editor goes, since the model can no longer be reached through it
    // afterwards.
    const TObject* model = made.Definition();
    serverChange([&] { editor.reset(); });
    EXPECT_FALSE(live(model));
  }

  // No editor, no server editor; an editor of no registered class is a fault.
  serverChange([&] {
    EXPECT_EQ(TIvsEditor::CreateForAttribute(*label, settings, attribute("Plain")), nullptr);
    EXPECT_EQ(TIvsEditor::CreateFor(*label, nullptr), nullptr);
    // An instance of the base editor class itself, for which no server editor is registered.
    const auto unknown = makeIntrusive<TIvcEditor>(nullptr, nullptr, false);
    EXPECT_THROW((void)TIvsEditor::CreateFor(*label, unknown.get()), EAssertionFailed);
  });
  // The pair is already registered, and a second registration is refused. The extra parentheses
  // keep the macro from splitting its argument at the comma between the template arguments.
  EXPECT_THROW((TIvsEditor::RegisterEditorClass<TIvcEditorString, TIvsEditorString>()), EAssertionFailed);
}

TEST_F(EditorsTest, TypedValuesAreCheckedAndARefusalLeavesTheObjectAsItWas) {
  // Wraps text as if it had been typed, whatever the attribute's own type, so that the numeric and
  // name cases also exercise the conversion from text.
  const auto text = [](const char* t) { return C::Make<TIvcDataAccessorString>(std::string(t)); };
  struct Case {
    const char* attribute;
    C value;
    const char* refusal;  // a part of the message; empty when the value is taken
    C expected;           // the value stored afterwards
  };
  const C lobby = text("Lobby");
  const Case cases[] = {
      // text with a length limit; emptiness
      {"Name", text("Gate"), "", text("Gate")},
      {"Name", text("Main entrance"), "Length of value cannot exceed 8 characters", lobby},
      {"Name", text(""), "Value cannot be empty", lobby},
      // integers through their visualizer, then the editor's interval
      {"Channel", text("7"), "", C::Make<TIvcDataAccessorOrdinal32S>(7)},
      {"Channel", text("17"), "Value is out of bounds", C::Make<TIvcDataAccessorOrdinal32S>(1)},
      {"Channel", text("seven"), "'seven' is not a valid integer value", C::Make<TIvcDataAccessorOrdinal32S>(1)},
      {"Channel", C::Make<TIvcDataAccessorOrdinal32S>(16), "", C::Make<TIvcDataAccessorOrdinal32S>(16)},
      {"Channel", C::Make<TIvcDataAccessorOrdinal32S>(0), "Value is out of bounds", C::Make<TIvcDataAccessorOrdinal32S>(1)},
      {"Level", text("300"), "Value is out of bounds", C::Make<TIvcDataAccessorOrdinal8U>(10)},
      {"Level", text("150"), "Value is out of bounds", C::Make<TIvcDataAccessorOrdinal8U>(10)},
      {"Level", C::Make<TIvcDataAccessorOrdinal32S>(300), "Value is out of bounds", C::Make<TIvcDataAccessorOrdinal8U>(10)},
      // names and captions
      {"Mode", text("high"), "", C::Make<TIvcDataAccessorOrdinal8U>(3)},
      {"Mode", text("Extreme"), "Value must be choosen from the list: Low, Medium, High", C::Make<TIvcDataAccessorOrdinal8U>(1)},
      {"Mode", C::Make<TIvcDataAccessorOrdinal32S>(9), "Value is out of bounds", C::Make<TIvcDataAccessorOrdinal8U>(1)},
      {"Area", text("Yard"), "", C::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr))},
      {"Area", text("Cellar"), "Value must be choosen from the list", C::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr))},
      // bounded durations and date-times
      {"Delay", C::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(5, TIvcDurationUnit::min)), "",
       C::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(5, TIvcDurationUnit::min))},
      {"Delay", C::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(11, TIvcDurationUnit::min)), "Value is out of bounds",
       C::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(1, TIvcDurationUnit::s))},
      {"Delay", text("soon"), "Invalid value type", C::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(1, TIvcDurationUnit::s))},
      {"When", C::Make<TIvcDataAccessorDateTime>(500.0), "", C::Make<TIvcDataAccessorDateTime>(500.0)},
      {"When", C::Make<TIvcDataAccessorDateTime>(-1.0), "Value is out of bounds", C::Make<TIvcDataAccessorDateTime>(10.0)},
      {"When", C::Make<TIvcDataAccessorDateTime>(1000.0), "Value is out of bounds", C::Make<TIvcDataAccessorDateTime>(10.0)},
      {"When", text("tomorrow"), "Invalid value type", C::Make<TIvcDataAccessorDateTime>(10.0)},
      // unrestricted values
      {"Armed", C::Make<TIvcDataAccessorBoolean>(true), "", C::Make<TIvcDataAccessorBoolean>(true)},
      {"Colour", C::Make<TIvcDataAccessorOrdinal32U>(0xFF00u), "", C::Make<TIvcDataAccessorOrdinal32U>(0xFF00u)},
      {"Colour", text("blue"), "Invalid value type", C::Make<TIvcDataAccessorOrdinal32U>(0u)},
      {"Address", text("192.168.0.10"), "", text("192.168.0.10")},
      {"Key", C::Make<TIvcDataAccessorOrdinal32S>(70000), "Invalid value type", C::Make<TIvcDataAccessorOrdinal16U>(0)},
  };
  // Each row passes through reset, new editor, apply and comparison. For Channel with "17", the
  // object starts at 1, the text converts to 17, the range 1 to 16 refuses it, and the stored
  // value must still be 1. With "7" the refusal is empty and 7 is stored. Because of the reset,
  // rows can be added or reordered freely.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " <- " + c.value.ToText(TIvcTextMode::Plain));
    // Every case starts from the same object.
    domain.change([&] {
      *settings = Settings{};
      // The assignment above writes straight into the object, so the client has to be told within
      // the same block.
      domain.client.Modified(settings);
    });
    pump();
    // A new editor for each row, so no state of a refused value carries over to the next one.
    editFor(c.attribute);
    const std::string refusal = apply(c.value);
    // Tests the first character: an empty expected message means the value must be taken, and then
    // the refusal has to be exactly empty rather than merely contain it.
    if (*c.refusal)
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    else
      EXPECT_EQ(refusal, "");
    C expected = c.expected;
    // Both Area rows list nil. For the accepted "Yard" the zone itself is expected instead, while
    // the refused "Cellar" keeps nil.
    if (std::string_view(c.attribute) == "Area" && !*c.refusal) expected = C::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(yard));
    EXPECT_TRUE(valueOf(c.attribute).Equals(expected))
        << valueOf(c.attribute).ToText(TIvcTextMode::Plain) << " stored, " << expected.ToText(TIvcTextMode::Plain)
        << " expected";
  }
}

// Changes the core editor directly and watches the model through the renderer. Counting change
// notifications, not just comparing values, is what reveals a needless post.
TEST_F(EditorsTest, MirroredSettingsArePostedOnlyWhenTheyChange) {
  auto& server = static_cast<TIvsEditorStringExtended&>(editFor("Name"));
  auto& core = static_cast<TIvcEditorStringExtended&>(*server.CoreEditor());
  const auto& model = static_cast<const TIvpEditorStringExtended&>(*server.Definition());
  EXPECT_EQ(model.Emptyness, 1);
  EXPECT_EQ(model.MaxLength, 8);
  const auto posts = [&] { return told(&TIvpEditorStringExtended::classRecord, TIvcInstanceState::ivcInstanceChanged); };
  const std::size_t before = posts();
  core.Modified();  // nothing mirrored changed
  pump();
  EXPECT_EQ(posts(), before);
  // Setting the field announces nothing by itself; the Modified call after it makes the server
  // editor compare and post.
  core.MaxLength = 20;
  core.Modified();
  pump();
  EXPECT_EQ(model.MaxLength, 20);
  EXPECT_EQ(posts(), before + 1);

  // Frees the Name editor, so server, core and model above are no longer usable from here on.
  auto& dates = static_cast<TIvsEditorDateTime&>(editFor("When"));
  auto& coreDates = static_cast<TIvcEditorDateTime&>(*dates.CoreEditor());
  const auto& dateModel = static_cast<const TIvpEditorDateTime&>(*dates.Definition());
  // An inclusive bound is shown as 2 and an exclusive one as 1, matching the 0 to 1000 interval
  // that whenEditor sets up.
  EXPECT_EQ(dateModel.MinBoundType, 2);
  EXPECT_EQ(dateModel.MaxBoundType, 1);
  EXPECT_EQ(dateModel.MaxValue, 1000);
  coreDates.Max = 2000;
  coreDates.Modified();
  pump();
  EXPECT_EQ(dateModel.MaxValue, 2000);
}

TEST_F(EditorsTest, ALookupFollowsItsCoreChoicesAndReportsTheRenderersSelection) {
  auto& lookup = static_cast<TIvsEditorLookup&>(editFor("Area"));
  std::vector<TIvsEditorLookupItem*> selections;
  // Notes the selection at the moment of each event, so both the number of reports and their order
  // can be checked later.
  struct Listener {
    std::vector<TIvsEditorLookupItem*>* seen;
    void changed(TIvsEditorLookup& editor) { seen->push_back(editor.Selection()); }
  } listener{&selections};
  lookup.OnSelectionChanged = TIvsEditorLookup::TSelectionChangedEvent::bind<&Listener::changed>(&listener);

  // Asks the renderer's storage anew on each call, so it shows what has arrived there and not what
  // the server holds.
  const auto captions = [&] {
    std::vector<std::string> shown;
    for (TIvpEditorLookupItem* item : lookup.Lookup()->GetItems(renderer)) shown.push_back(item->Caption);
    return shown;
  };
  // The core lookup offers its nil choice too.
  EXPECT_THAT(captions(), ElementsAre("(none)", "Hall", "Yard"));
  Zone* attic = domain.add(std::make_unique<Zone>("Attic"));
  pump();
  // The nil choice stays in front and the zones follow by name: Attic was added last but is listed
  // before Hall.
  EXPECT_THAT(captions(), ElementsAre("(none)", "Attic", "Hall", "Yard"));
  domain.change([&] {
    hall->Name = "Lobby";
    domain.client.Modified(hall);
  });
  pump();
  EXPECT_THAT(captions(), ElementsAre("(none)", "Attic", "Lobby", "Yard"));

  // The renderer picks "Yard": the choice stands for the zone.
  TIvpEditorLookupItem* yardItem = lookup.Lookup()->GetItems(renderer)[3];
  ASSERT_EQ(yardItem->Caption, "Yard");
  // Plays the renderer writing its selection into the shared model, which the server has to notice
  // and report.
  writeBack(lookup.Lookup(), [&](TIvpEditorLookup& l) { l.SelectedItem = yardItem; });
  ASSERT_THAT(selections, SizeIs(1));
  ASSERT_NE(selections[0], nullptr);
  EXPECT_EQ(selections[0]->Item(), yardItem);
  // The item's value has to be the domain object itself, not its caption.
  EXPECT_TRUE(selections[0]->Value.Equals(C::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(yard))));

  // The chosen zone goes: the selection is cleared first.
  domain.remove(yard);
  pump();
  // Exactly one more report is expected, and it carries no selection. The first entry is compared
  // as an address only, because its item may be gone with the zone.
  EXPECT_THAT(selections, ElementsAre(selections[0], nullptr));
  EXPECT_EQ(lookup.Selection(), nullptr);
  EXPECT_THAT(captions(), ElementsAre("(none)", "Attic", "Lobby"));
  domain.remove(attic);
  pump();
}

// Covers a lookup made in code from a class and a caption expression, without a core editor. Its
// none choice is an item in the model, yet the program sees it as a null selection.
TEST_F(EditorsTest, AProgramMadeLookupOffersNoneAndReportsItAsNoSelection) {
  serverChange([&] {
    // Orders by the Name attribute, which also supplies the captions, and gives the none choice
    // the text "(any)".
    editor = TIvsObject::Create<TIvsEditorLookup>(*label, TIvpLookupOrderType::ByOrder, &Zone::classRecord, nullptr,
                                                  TIvcScriptExpressionBuilder::Instance().Attribute("Name"), "(any)");
  });
  auto& lookup = static_cast<TIvsEditorLookup&>(*editor);
  std::vector<TIvsEditorLookupItem*> selections;
  struct Listener {
    std::vector<TIvsEditorLookupItem*>* seen;
    void changed(TIvsEditorLookup& editor) { seen->push_back(editor.Selection()); }
  } listener{&selections};
  lookup.OnSelectionChanged = TIvsEditorLookup::TSelectionChangedEvent::bind<&Listener::changed>(&listener);

  std::vector<std::string> shown;
  for (TIvpEditorLookupItem* item : lookup.Lookup()->GetItems(renderer)) shown.push_back(item->Caption);
  EXPECT_THAT(shown, ElementsAre("(any)", "Hall", "Yard"));
  // Before anything is picked, the model already points at the none item instead of holding null.
  EXPECT_EQ(lookup.Lookup()->SelectedItem, lookup.NoneItem());

  TIvpEditorLookupItem* hallItem = lookup.Lookup()->GetItems(renderer)[1];
  // Picking Hall and then going back to none gives two reports. The second must be null although
  // the model's SelectedItem is the none item.
  writeBack(lookup.Lookup(), [&](TIvpEditorLookup& l) { l.SelectedItem = hallItem; });
  writeBack(lookup.Lookup(), [&](TIvpEditorLookup& l) { l.SelectedItem = lookup.NoneItem(); });
  ASSERT_THAT(selections, SizeIs(2));
  EXPECT_EQ(selections[0]->KeyObject, hall);
  EXPECT_EQ(selections[1], nullptr);

  // A renamed zone moves: its caption and order follow.
  domain.change([&] {
    // The new name sorts after Yard, so the item has to change its place as well as its text:
    // Hall, Yard becomes Yard, Zebra.
    hall->Name = "Zebra";
    domain.client.Modified(hall);
  });
  pump();
  shown.clear();
  for (TIvpEditorLookupItem* item : lookup.Lookup()->GetItems(renderer)) shown.push_back(item->Caption);
  EXPECT_THAT(shown, ElementsAre("(any)", "Yard", "Zebra"));
}

// The model keeps the line as separate interval objects, so a change in the core line has to
// create, alter or delete them until both sides agree.
TEST_F(EditorsTest, AnIntegerLineShowsTheIntervalsOfItsCoreLine) {
  auto& line = static_cast<TIvsEditorIntegerLine&>(editFor("Channel"));
  auto& core = static_cast<TIvcEditorIntegerLine&>(*line.CoreEditor());
  const auto intervals = [&] {
    std::vector<std::pair<std::int32_t, std::int32_t>> shown;
    for (TIvpEditorIntegerInterval* interval : liveOf<TIvpEditorIntegerInterval>()) {
      EXPECT_EQ(interval->Editor, line.Line());
      shown.emplace_back(interval->Start, interval->Finish);
    }
    // The live objects come in no order the test may rely on, so they are sorted by start before
    // the comparison.
    std::sort(shown.begin(), shown.end());
    return shown;
  };
  using P = std::pair<std::int32_t, std::int32_t>;
  EXPECT_THAT(intervals(), ElementsAre(P{1, 16}));
  // Cuts a hole into 1 to 16. The excluded ends go too, which leaves 1 to 4 and 9 to 16: 9 is
  // accepted again and 6 is not.
  core.Line().Exclude(5, 8);
  pump();
  EXPECT_THAT(intervals(), ElementsAre(P{1, 4}, P{9, 16}));
  EXPECT_TRUE(line.Line()->Accepts(renderer, 9));
  EXPECT_FALSE(line.Line()->Accepts(renderer, 6));
  // Filling the hole must join the neighbours into a single interval, not leave three that touch.
  core.Line().Include(5, 8);
  pump();
  EXPECT_THAT(intervals(), ElementsAre(P{1, 16}));
}

// A temporary file that exists as long as the object does. The process id in the name keeps test
// processes running side by side apart, but two instances alive in one process would share the
// same path.
struct MediaFile {
  explicit MediaFile(std::vector<std::uint8_t> bytes)
      : path(std::filesystem::temp_directory_path() / ("tone-" + std::to_string(::getpid()) + ".wav")),
        data(std::move(bytes)) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the constructor returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
  }
  ~MediaFile() { std::filesystem::remove(path); }
  std::filesystem::path path;
  std::vector<std::uint8_t> data;
};

// Follows a file path from a renderer event to a stored object and back to nil. The file has to
// stay on disk until the add event has been handled, which the local's lifetime ensures.
TEST_F(EditorsTest, AnAddedSoundBecomesTheValueAndARemovedOneLeavesNil) {
  MediaFile file({'R', 'I', 'F', 'F', 1, 2, 3});
  TIvsEditor& sound = editFor("Tone");
  post<TIvpSoundAddEvent>(sound.Definition(), static_cast<TIvpEditor*>(sound.Definition()), file.path.string());
  // The event is consumed once handled; one left in the store would show up here.
  EXPECT_THAT(stored<TIvpSoundAddEvent>(), IsEmpty());
  ASSERT_NE(settings->Tone, nullptr);
  EXPECT_EQ(settings->Tone->Data, file.data);
  // The new sound must be an object of the application's client, not merely something the field
  // points to.
  EXPECT_TRUE(appClient().Contains(settings->Tone));

  post<TIvpSoundRemoveEvent>(sound.Definition(), static_cast<TIvpEditor*>(sound.Definition()));
  EXPECT_THAT(stored<TIvpSoundRemoveEvent>(), IsEmpty());
  // Only the reference is checked; whether the sound object itself stays in the store is left open
  // here.
  EXPECT_EQ(settings->Tone, nullptr);
}

TEST_F(EditorsTest, ARemovedIconLeavesTheAttributeNil) {
  // The helper names its file .wav for icons too; the check is only that the bytes arrive
  // unchanged.
  MediaFile file({0, 0, 1, 0});
  TIvsEditor& icon = editFor("Picture");
  post<TIvpIconAddEvent>(icon.Definition(), static_cast<TIvpEditor*>(icon.Definition()), file.path.string());
  ASSERT_NE(settings->Picture, nullptr);
  EXPECT_EQ(settings->Picture->Data, file.data);
  post<TIvpIconRemoveEvent>(icon.Definition(), static_cast<TIvpEditor*>(icon.Definition()));
  EXPECT_EQ(settings->Picture, nullptr);
  // Queried by the base event type, so one check covers both the add and the remove event.
  EXPECT_THAT(stored<TIvpEvent>(), IsEmpty());
}

} // namespace
} // namespace Ivra::Testing
