/*
 * Tests the metadata catalogue on a small class tree: Controller and Operator derive from Device,
 * and Panel from Controller. Registration callbacks describe the attributes while Prepare links
 * the classes, and the tests then check lookups, attribute lists, change levels, value writes,
 * snapshots and references. Many tests share the Catalogue fixture, while others build a catalogue
 * of their own to try unusual or broken descriptions. Callbacks receive little more than the class
 * or object, so their inputs and results pass through variables at file level.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "Core/Metadata/TestStore.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Restrictions.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {

using Testing::TestStore;
using C = TIvcDataContainer;
using testing::ElementsAre;
using testing::HasSubstr;

class Device : public TObject {
  IVRA_CLASS(Device)
  std::string ToString() const override { return Name; }
  std::string Name;
  // An 8-bit field, which gives the range and field size checks below something to refuse.
  std::uint8_t Mode = 0;
  bool Enabled = false;
  std::string Passphrase;
  TIvcDuration Delay;
  TIvcDataContainer Extra;
  Device* Master = nullptr;
};
class Controller : public Device {
  IVRA_CLASS(Controller)
  std::int32_t Port = 0;
  std::uint64_t Serial = 0;
};
class Panel : public Controller {
  IVRA_CLASS(Panel)
  double Installed = 0;
  // Makes Panel clearly larger than the classes above it, for the check of MaxInstanceSize.
  char padding[64] = {};
};
// A hierarchy root of its own below Device.
class Operator : public Device {
  IVRA_CLASS(Operator)
};
IVRA_DEFINE_CLASS(Device, TObject, "Ivra.Tests.Catalogue");
IVRA_DEFINE_CLASS(Controller, Device, "Ivra.Tests.Catalogue");
IVRA_DEFINE_CLASS(Panel, Controller, "Ivra.Tests.Catalogue");
IVRA_DEFINE_CLASS(Operator, Device, "Ivra.Tests.Catalogue");

using TRegister = TIvcMetadataClass::TRegisterMethod;
// Without a setter a write goes straight to the field. With one, the checked value is handed to
// the setter, which has to store it and report the change.
template <class C, class F>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F C::*member, TIvcMetadataAttributeSetter setter = {}) {
  return TIvcMetadataAttributeAccessorDirect::Create(member, setter);
}

// Keeps the order of the list, which the tests compare as well as the names.
std::vector<std::string> names(const TIvcMetadataClass::TAttributeList& attributes) {
  std::vector<std::string> result;
  for (const TIvcMetadataAttribute* attribute : attributes) result.push_back(attribute->Name());
  return result;
}

// Counts runs of registerDevice, to show that a second Prepare does not register the attributes
// again.
int registerCalls = 0;

void registerDevice(TIvcMetadataClass& cls) {
  ++registerCalls;
  TIvcMetadataAttribute::Create(cls, "Name", field(&Device::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Mode", field(&Device::Mode), &TIvcDataAccessorOrdinal8U::Instance);
  TIvcMetadataAttribute::Create(cls, "Passphrase", field(&Device::Passphrase), &TIvcDataAccessorString::Instance,
                                ivcAttributeVolatile);
  TIvcMetadataAttribute::Create(cls, "Extra", field(&Device::Extra), &TIvcDataAccessorContainer::Instance);
  // The mark shows on the class that declares the attribute: Device has HasReferenceFlag8 set,
  // Controller does not although it inherits Master.
  TIvcMetadataObjectAttribute::Create(cls, "Master", field(&Device::Master), &Device::classRecord,
                                      TIvcReferenceKind::Link, ivcAttributeMarked);
}

// Works the value out from Name at each read, so "gate" gives "[gate]". The context in the first
// argument is not used.
void caption(TObject*, TObject* instance, TIvcDataContainer& value) {
  value = C::Make<TIvcDataAccessorString>("[" + static_cast<Device*>(instance)->Name + "]");
}

void registerController(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Port", field(&Controller::Port), &TIvcDataAccessorOrdinal32S::Instance);
  // Has a getter and no field, so it takes no stored position. It is registered between Port and
  // Serial on purpose for the lists: Port is stored at 6 and Serial follows at 7.
  TIvcMetadataAttribute::Create(cls, "Caption",
                                TIvcMetadataAttributeAccessorCalculated::Create(
                                    TIvcMetadataAttributeGetter::bind<&caption>()),
                                &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Serial", field(&Controller::Serial), &TIvcDataAccessorOrdinal64U::Instance,
                                ivcAttributeOrdinary);
}

// Adds an attribute to Device after Controller's exist: it joins every
// descendant's lists within Device's group.
void registerPanel(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Installed", field(&Panel::Installed), &TIvcDataAccessorDateTime::Instance);
  // Two steps up from Panel is Device. This works because the parents are linked by the time a
  // registration runs.
  TIvcMetadataAttribute::CreateBoolean(*cls.Parent()->Parent(), "Enabled", field(&Device::Enabled));
}

class Catalogue : public testing::Test {
protected:
  Catalogue() {
    // The counter outlives a single test, while each test builds a new fixture and registers anew.
    registerCalls = 0;
    // Like the domain's root: a hierarchy root of its own (a class that is not
    // one takes its parent's Volatile and Persistent flags).
    device = &TIvcMetadataClass::Create<Device>(catalogue, TRegister::bind<&registerDevice>(),
                                                ivcClassHierarchyRoot | ivcClassPersistent);
    // Created before its parent Controller: the order of Create calls does not matter, since
    // parents are looked up in Prepare.
    panel = &TIvcMetadataClass::Create<Panel>(catalogue, TRegister::bind<&registerPanel>(), 0);
    controller = &TIvcMetadataClass::Create<Controller>(catalogue, TRegister::bind<&registerController>(), 0);
    // Registers nothing itself, yet ends up listing Device's attributes, including the Enabled
    // that Panel's registration adds.
    op = &TIvcMetadataClass::Create<Operator>(catalogue, {}, ivcClassHierarchyRoot | ivcClassVolatile);
    device->Caption = "Device";
    catalogue.Prepare();
  }

  TIvcMetadataCatalogue catalogue{{3, 1, 3619}};
  TIvcMetadataClass* device;
  TIvcMetadataClass* controller;
  TIvcMetadataClass* panel;
  TIvcMetadataClass* op;
};

// Parent follows the C++ base class, while Root stops at the nearest class flagged as a hierarchy
// root. Operator therefore has Device as its parent but is its own root, and Panel's root is
// Device, two levels up.
TEST_F(Catalogue, PrepareLinksTheHierarchyOnce) {
  TIvcMetadataClass& root = catalogue.GetMetadataByInstanceClass(&TObject::classRecord);
  EXPECT_TRUE(root.HierarchyRoot());
  EXPECT_TRUE(root.Option1());
  EXPECT_EQ(root.Parent(), nullptr);
  EXPECT_EQ(device->Parent(), &root);
  EXPECT_EQ(panel->Parent(), controller);
  EXPECT_EQ(device->Root(), device);
  EXPECT_EQ(panel->Root(), device);
  EXPECT_EQ(op->Root(), op);
  EXPECT_FALSE(root.HasDescendants());  // its children are hierarchy roots
  EXPECT_THAT(device->Children(), testing::UnorderedElementsAre(controller, op));
  // Children holds the direct subclasses and Descendants those of deeper levels too. Both include
  // hierarchy roots, which HasDescendants leaves out of account.
  EXPECT_THAT(device->Descendants(), testing::UnorderedElementsAre(controller, panel, op));
  EXPECT_THAT(root.Descendants(), testing::UnorderedElementsAre(device, controller, panel, op));
  EXPECT_TRUE(controller->HasDescendants());
  EXPECT_TRUE(device->HasDescendants());  // Controller, not the hierarchy root Operator, sets it
  EXPECT_FALSE(panel->HasDescendants());
  // Persistent is inherited below Device; a hierarchy root keeps its own flags.
  EXPECT_TRUE(panel->Persistent());
  EXPECT_FALSE(op->Persistent());
  EXPECT_TRUE(op->Volatile());
  EXPECT_EQ(catalogue.MaxInstanceSize(), sizeof(Panel));
  EXPECT_EQ(device->ToString(), "Device");
  // No caption was set for Controller, so it falls back to the class name.
  EXPECT_EQ(controller->Caption, "Controller");

  catalogue.Prepare();
  // The second Prepare changes nothing: registerDevice ran once. Its five attributes plus Enabled
  // make the six below.
  EXPECT_EQ(registerCalls, 1);
  EXPECT_EQ(device->OwnAttributes().size(), 6u);  // Enabled came from Panel's registration
}

TEST_F(Catalogue, FindsClassesAndAttributesByName) {
  // Class names are matched without regard to letter case, as are the attribute and method names
  // below.
  EXPECT_EQ(&catalogue.GetMetadataByName("panel"), panel);
  // Left uninitialised, so the null check below proves that a failed lookup sets it.
  TIvcMetadataClass* found;
  EXPECT_FALSE(catalogue.TryGetMetadataByName("Nowhere", found));
  EXPECT_EQ(found, nullptr);
  // A class that is not described is an ordinary exception, not an assertion. The assertion
  // handler stands first so that the general one cannot accept it by mistake.
  try {
    (void)catalogue.GetMetadataByInstanceClass(&TIvcMetadataCatalogue::classRecord);
    FAIL();
  } catch (const EAssertionFailed&) {
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot find class type TIvcMetadataCatalogue");
  }
  // A null class, in contrast, counts as a programming error and asserts.
  EXPECT_THROW((void)catalogue.GetMetadataByInstanceClass(nullptr), EAssertionFailed);

  // An inherited attribute is the same object in each class that lists it, not a copy.
  EXPECT_EQ(&panel->GetAttributeByName("mASTER"), &device->GetAttributeByName("Master"));
  TIvcMetadataAttribute* attribute;
  // The lookup covers inherited attributes but not those of subclasses: Port belongs to
  // Controller, so Device does not find it.
  EXPECT_FALSE(device->TryGetAttributeByName("Port", attribute));
  try {
    (void)controller->GetAttributeByName("Nope");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot find attribute Controller.Nope (Ivra.Core.Metadata, line"));
  }

  // Methods can still be added after Prepare, and subclasses find them at once.
  TIvcMetadataMethod& method = TIvcMetadataMethod::Create(*device, "Reset", {}, &TIvcDataAccessorBoolean::Instance);
  EXPECT_EQ(&panel->GetMethodByName("RESET"), &method);
  EXPECT_THAT([&] { (void)panel->GetMethodByName("Reboot"); },
              testing::ThrowsMessage<EAssertionFailed>(HasSubstr("Cannot find function Panel.Reboot")));
}

TEST(CatalogueClasses, AnUndescribedParentStopsPrepare) {
  TIvcMetadataCatalogue catalogue({1, 0, 0});
  // Create accepts Panel although its parent Controller is not described. The gap comes to light
  // in Prepare, which names the absent class.
  TIvcMetadataClass::Create<Panel>(catalogue, {}, 0);
  EXPECT_THAT([&] { catalogue.Prepare(); },
              testing::ThrowsMessage<Exception>(testing::StrEq("Cannot find class type Controller")));
}

TEST_F(Catalogue, AttributeListsStayGroupedByDeclaringClass) {
  // Enabled was registered last but stands after Master, at the end of Device's group, and so
  // moves Port and what follows one place back.
  EXPECT_THAT(names(panel->Attributes()), ElementsAre("Name", "Mode", "Passphrase", "Extra", "Master", "Enabled",
                                                      "Port", "Caption", "Serial", "Installed"));
  EXPECT_THAT(names(panel->StoredAttributes()), ElementsAre("Name", "Mode", "Passphrase", "Extra", "Master",
                                                            "Enabled", "Port", "Serial", "Installed"));
  EXPECT_THAT(names(op->StoredAttributes()), ElementsAre("Name", "Mode", "Passphrase", "Extra", "Master", "Enabled"));
  EXPECT_THAT(names(panel->ReferenceAttributes()), ElementsAre("Master"));
  EXPECT_THAT(names(panel->VaryingAttributes()), ElementsAre("Extra"));
  // Leaves out the reference Master, the varying Extra and the calculated Caption, which leaves
  // the plain stored values.
  EXPECT_THAT(names(controller->ValueAttributes()), ElementsAre("Name", "Mode", "Passphrase", "Enabled", "Port", "Serial"));
  // A stored attribute has one position in every class that lists it.
  for (const TIvcMetadataClass* cls : {device, controller, panel, op})
    for (std::size_t i = 0; i < cls->StoredAttributes().size(); ++i)
      EXPECT_EQ(cls->StoredAttributes()[i]->StoredIndex(), static_cast<std::int32_t>(i)) << cls->Name();
  EXPECT_EQ(controller->GetAttributeByName("Caption").StoredIndex(), -1);
}

// A flag on the attribute outweighs the class: Serial is 2 and Passphrase 1 although both belong
// to persistent classes. An unflagged stored attribute of a persistent class gets 3.
TEST_F(Catalogue, ChangeLevels) {
  struct Case {
    const TIvcMetadataClass* cls;
    const char* attribute;
    int level;
  };
  const Case cases[] = {
      {device, "Name", 3},          // persistent class
      {device, "Passphrase", 1},    // flag bit 0
      {controller, "Serial", 2},    // flag bit 1
      {controller, "Port", 3},      // Persistent inherited
      {controller, "Caption", 1},   // calculated
      {panel, "Installed", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cls->GetAttributeByName(c.attribute).ChangeLevel(), c.level) << c.attribute;
}

TEST_F(Catalogue, SetValueWritesTheCheckedValueAndReportsRealChanges) {
  TestStore store;
  auto* d = store.Create<Controller>();
  const TIvcMetadataAttribute& mode = device->GetAttributeByName("Mode");
  const TIvcMetadataAttribute& passphrase = device->GetAttributeByName("Passphrase");

  mode.SetValue(&store, d, C::Make<TIvcDataAccessorOrdinal32S>(7));  // converted to the attribute's kind
  EXPECT_EQ(d->Mode, 7);
  // 300 fits the 32-bit value it arrives in but not the attribute's 8 bits, which end at 255. It
  // is refused, not cut down to 44.
  EXPECT_THAT([&] { mode.SetValue(&store, d, C::Make<TIvcDataAccessorOrdinal32S>(300)); },
              testing::ThrowsMessage<EIvcMetadataAttributeValidationError>(
                  testing::StrEq("Invalid value type \"Mode\". Required type: 1, value type: 6")));
  // Text is not parsed as a number, even when it reads as one.
  EXPECT_THAT([&] { mode.SetValue(&store, d, C::Make<TIvcDataAccessorString>("7")); },
              testing::ThrowsMessage<EIvcMetadataAttributeValidationError>(
                  testing::StrEq("Invalid value type \"Mode\". Required type: 1, value type: 11")));
  // Neither refused write touched the field.
  EXPECT_EQ(d->Mode, 7);

  // A change in letter case only is a change; writing the same value is none.
  store.applied.clear();
  // The first write changes the empty field, the second changes only the case, and the third
  // changes nothing, so two entries are expected.
  passphrase.SetValue(&store, d, C::Make<TIvcDataAccessorString>("secret"));
  passphrase.SetValue(&store, d, C::Make<TIvcDataAccessorString>("Secret"));
  passphrase.SetValue(&store, d, C::Make<TIvcDataAccessorString>("Secret"));
  EXPECT_EQ(d->Passphrase, "Secret");
  EXPECT_EQ(store.applied.size(), 2u);
  EXPECT_EQ(store.applied[1], std::make_pair(static_cast<TObject*>(d), TIvcInstanceState::ivcInstanceChanged));

  // Without a container the write happens and nobody is told.
  passphrase.SetValue(nullptr, d, C::Make<TIvcDataAccessorString>("other"));
  EXPECT_EQ(d->Passphrase, "other");
  EXPECT_EQ(store.applied.size(), 2u);
}

// A restriction may rewrite the value it checks: what it leaves is what is written.
void upperCase(TObject*, TObject*, TIvcDataContainer& value) {
  std::string text = TIvcDataAccessorString::Text(value);
  // The unsigned char parameter matters: std::toupper is undefined for a negative value, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  value = C::Make<TIvcDataAccessorString>(text);
}

// Stands in for a setter that takes over the write: it stores Name itself and tells no store.
struct SetterLog {
  std::vector<std::string> values;
  void set(TObject*, TObject* instance, const TIvcDataContainer& value) {
    values.push_back(value.ToText(TIvcTextMode::Plain));
    static_cast<Device*>(instance)->Name = value.ToText(TIvcTextMode::Plain);
  }
};
// At file level because the registration gets only the class. It must outlive the catalogues whose
// setter is bound to it.
SetterLog setterLog;

void registerSetterDevice(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name",
                                field(&Device::Name, TIvcMetadataAttributeSetter::bind<&SetterLog::set>(&setterLog)),
                                &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Passphrase", field(&Device::Passphrase), &TIvcDataAccessorString::Instance);
}

void registerSetterQualifiers(TIvcMetadataClass& cls) {
  // The attributes must exist already, since GetAttributeByName asserts on an unknown name. This
  // is why qualifiers have a callback separate from the one that creates attributes.
  for (const char* name : {"Name", "Passphrase"})
    TIvcMetadataAttributeRestriction::Create(cls.GetAttributeByName(name), cls,
                                             TIvcMetadataAttributeRestriction::TCheck::bind<&upperCase>());
}

TEST(CatalogueValues, TheSetterAndTheAccessorGetTheCheckedValue) {
  TIvcMetadataCatalogue catalogue({1, 0, 0});
  TIvcMetadataClass& cls = TIvcMetadataClass::Create<Device>(catalogue, TRegister::bind<&registerSetterDevice>(), 0);
  // Set before Prepare so that the restrictions are in place for the writes below.
  cls.RegisterQualifiers = TRegister::bind<&registerSetterQualifiers>();
  catalogue.Prepare();
  TestStore store;
  auto* d = store.Create<Device>();
  cls.GetAttributeByName("Passphrase").SetValue(&store, d, C::Make<TIvcDataAccessorString>("abc"));
  EXPECT_EQ(d->Passphrase, "ABC");
  // Drops the entries from creating the object and writing Passphrase, so that the check at the
  // end covers the setter's write alone.
  store.applied.clear();
  cls.GetAttributeByName("Name").SetValue(&store, d, C::Make<TIvcDataAccessorString>("front"));
  EXPECT_THAT(setterLog.values, ElementsAre("FRONT"));
  EXPECT_EQ(d->Name, "FRONT");
  EXPECT_TRUE(store.applied.empty());  // a setter reports its own changes
}

// The comparisons return the highest change level among the attributes that differ, or 0 when none
// do. Passphrase counts 1, Serial 2, and Extra and Name 3.
TEST_F(Catalogue, SnapshotsCompareRestoreAndAssign) {
  TestStore store;
  auto* d = store.Create<Panel>();
  EXPECT_EQ(panel->CompareWithEmpty(d), 0);
  d->Passphrase = "x";
  EXPECT_EQ(panel->CompareWithEmpty(d), 1);
  d->Extra = C::Make<TIvcDataAccessorString>("note");
  // Passphrase and Extra now both differ, with levels 1 and 3. The result is the higher one, not
  // their sum of 4.
  EXPECT_EQ(panel->CompareWithEmpty(d), 3);

  // Holds its own values, so the writes to d that follow leave it as it was.
  auto snapshot = panel->CreateSnapshot(d);
  EXPECT_EQ(snapshot->GetValue(device->GetAttributeByName("Extra")).ToText(TIvcTextMode::Plain), "note");
  EXPECT_EQ(panel->CompareWithSnapshot(d, *snapshot), 0);
  d->Passphrase = "X";  // letter case only
  EXPECT_EQ(panel->CompareWithSnapshot(d, *snapshot), 1);
  d->Serial = 1;
  EXPECT_EQ(panel->CompareWithSnapshot(d, *snapshot), 2);
  d->Extra = C::Make<TIvcDataAccessorString>("NOTE");
  // Three attributes differ by now, at levels 1, 2 and 3, and the highest is returned. For Extra,
  // too, a difference in letter case is enough.
  EXPECT_EQ(panel->CompareWithSnapshot(d, *snapshot), 3);
  panel->CopyValues(*snapshot, d);
  EXPECT_EQ(d->Passphrase, "x");
  EXPECT_EQ(d->Serial, 0u);
  EXPECT_EQ(d->Extra.ToText(TIvcTextMode::Plain), "note");
  // Frees the snapshot and clears the caller's pointer, which is why the variable itself is
  // checked next.
  TIvcMetadataClass::FreeCopy(snapshot);
  EXPECT_EQ(snapshot, nullptr);

  // Between two stores, references translated to the other side's objects.
  auto* master = store.Create<Device>();
  d->Master = master;
  d->Name = "panel";
  TestStore other;
  auto* otherMaster = other.Create<Device>();
  auto* copy = other.Create<Panel>();
  // An object without a counterpart in the other store becomes null, and so does a null reference.
  const auto translate = [&](TObject* object) { return object == master ? otherMaster : nullptr; };
  // The mapping delegate is bound to a member function and an object, so this wraps the lambda. It
  // holds only a pointer, and both must live through the calls below.
  struct Translator {
    decltype(translate)* f;
    TObject* map(TObject* object) { return (*f)(object); }
  } translator{&translate};
  // Name and Master differ from the new copy at level 3, which sets the result.
  EXPECT_EQ(panel->AssignValues(d, copy, TIvcInstanceMapping::bind<&Translator::map>(&translator)), 3);
  EXPECT_EQ(copy->Master, otherMaster);
  EXPECT_EQ(copy->Name, "panel");
  d->Passphrase = "y";
  // Only Passphrase was changed since, hence 1. Master does not count although the two fields hold
  // different objects, because references are compared after translation.
  EXPECT_EQ(panel->AssignValues(d, copy, TIvcInstanceMapping::bind<&Translator::map>(&translator)), 1);
  EXPECT_EQ(panel->AssignValues(d, copy, TIvcInstanceMapping::bind<&Translator::map>(&translator)), 0);

  auto* twin = other.Create<Panel>();
  // This form takes no mapping, so an object of the other store ends up pointing into the first
  // one.
  panel->CopyValues(d, twin);
  EXPECT_EQ(twin->Master, master);  // copied as it is
}

TEST_F(Catalogue, ObjectAttributes) {
  // The downcast holds because Master was created as a TIvcMetadataObjectAttribute.
  auto& master = static_cast<TIvcMetadataObjectAttribute&>(device->GetAttributeByName("Master"));
  EXPECT_EQ(&master.ReferencedClass(), device);
  EXPECT_EQ(master.Caption, "Device");
  EXPECT_TRUE(master.Marked());
  EXPECT_TRUE(device->HasReferenceFlag8());
  EXPECT_FALSE(controller->HasReferenceFlag8());
  EXPECT_TRUE(master.Optional());  // a link
  EXPECT_EQ(master.ReferenceKind(), TIvcReferenceKind::Link);
  // Name is no reference at all and still answers Link, so the kind alone does not tell whether an
  // attribute refers to an object.
  EXPECT_EQ(device->GetAttributeByName("Name").ReferenceKind(), TIvcReferenceKind::Link);

  Device named, unnamed;
  named.Name = "Hall";
  for (const auto& [value, shown] : std::vector<std::pair<C, std::string>>{
           {C::Make<TIvcDataAccessorInstance>(&named), "Hall"}, {C::Make<TIvcDataAccessorInstance>(nullptr), ""}}) {
    // Copied because ToText replaces the container's content with the text. An object turns into
    // what its ToString gives, and null into an empty text.
    C text = value;
    master.Visualizer().ToText(text);
    EXPECT_EQ(text.ToText(TIvcTextMode::Plain), shown);
  }
}

struct OptionalCase {
  TIvcReferenceKind kind;
  std::uint8_t flags;
  bool optional;
};
// The cases go in and the answers come out through these two, since a registration receives only
// the class. Answers are matched to cases by position.
std::vector<OptionalCase> optionalCases;
std::vector<bool> optionalSeen;

void registerReferences(TIvcMetadataClass& cls) {
  // The names R0, R1 and so on come from the number of answers so far, which keeps them unique as
  // the class requires. The attributes can share the one field Master because their values are not
  // used.
  for (const OptionalCase& c : optionalCases)
    optionalSeen.push_back(TIvcMetadataObjectAttribute::Create(cls, "R" + std::to_string(optionalSeen.size()),
                                                               field(&Device::Master), &Device::classRecord, c.kind,
                                                               c.flags)
                               .Optional());
}

TEST(CatalogueReferences, OptionalByKindAndFlag) {
  using K = TIvcReferenceKind;
  // Must be filled before Prepare, which runs the registration that reads it. Only Link and Child
  // are optional without the flag, and the flag makes a Reference optional too.
  optionalCases = {{K::Reference, 0, false}, {K::Reference, ivcAttributeOptional, true}, {K::Link, 0, true},
                   {K::OwnerSide, 0, false}, {K::OwnedPart, 0, false},                    {K::Child, 0, true}};
  TIvcMetadataCatalogue catalogue({1, 0, 0});
  TIvcMetadataClass::Create<Device>(catalogue, TRegister::bind<&registerReferences>(), 0);
  catalogue.Prepare();
  for (std::size_t i = 0; i < optionalCases.size(); ++i) EXPECT_EQ(optionalSeen[i], optionalCases[i].optional) << i;
}

// Programming errors in a class's description fail when it is prepared.
void plainInstanceAttribute(TIvcMetadataClass& cls) {
  // A reference has to be described as a TIvcMetadataObjectAttribute, which also names the class
  // it refers to. The plain form refuses the instance accessor.
  TIvcMetadataAttribute::Create(cls, "Master", field(&Device::Master), &TIvcDataAccessorInstance::Instance);
}
void fieldOfTheWrongType(TIvcMetadataClass& cls) {
  // A 16-bit value type on an 8-bit field would reach beyond the field, so the sizes must match.
  TIvcMetadataAttribute::Create(cls, "Mode", field(&Device::Mode), &TIvcDataAccessorOrdinal16U::Instance);
}
void wideEnumeration(TIvcMetadataClass& cls) {
  const std::string_view names[] = {"Off", "On"};
  // Serial is an unsigned 64-bit field, and the integer restriction an enumeration brings with it
  // does not apply to that type.
  TIvcMetadataAttribute::CreateEnumeration(cls, "Serial", field(&Controller::Serial), 8, 0, 1, names);
}
void duplicateName(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Device::Name), &TIvcDataAccessorString::Instance);
  // Differs from the first name only in letter case, which is enough for a duplicate, although the
  // two use different fields.
  TIvcMetadataAttribute::Create(cls, "NAME", field(&Device::Passphrase), &TIvcDataAccessorString::Instance);
}

TEST(CatalogueErrors, BrokenDescriptionsAreAssertions) {
  struct Case {
    void (*registration)(TIvcMetadataClass&);
    const char* message;
  };
  const Case cases[] = {
      {&plainInstanceAttribute, "Assertion failure"},
      {&fieldOfTheWrongType, "The field of attribute Controller.Mode cannot hold its value type"},
      {&wideEnumeration,
       "TIvcMetadataAttributeRestrictionInteger is not applicable to TIvcDataAccessorOrdinal64U for attribute: "
       "Controller.Serial"},
      {&duplicateName, "Unique constraint violation"},
  };
  // Each case gets a new catalogue, so what a failed registration leaves behind cannot affect the
  // next one.
  for (const Case& c : cases) {
    TIvcMetadataCatalogue catalogue({1, 0, 0});
    TIvcMetadataClass::Create<Device>(catalogue, {}, 0);
    TIvcMetadataClass& controller = TIvcMetadataClass::Create<Controller>(catalogue, {}, 0);
    catalogue.Prepare();
    // The registration is called directly on the prepared class: attributes can still be added
    // then, unlike classes. The messages name Controller, where the attribute is registered, even
    // when the field is Device's.
    EXPECT_THAT([&] { c.registration(controller); }, testing::ThrowsMessage<EAssertionFailed>(HasSubstr(c.message)));
  }
}

// A class described once Prepare has begun would never be linked: refused.
TEST(CatalogueErrors, NoClassIsDescribedOncePrepared) {
  TIvcMetadataCatalogue catalogue({1, 0, 0});
  TIvcMetadataClass::Create<Device>(catalogue, {}, 0);
  catalogue.Prepare();
  EXPECT_THAT([&] { TIvcMetadataClass::Create<Controller>(catalogue, {}, 0); },
              testing::ThrowsMessage<EAssertionFailed>(HasSubstr("Catalogue is sealed")));
  // The refused class left no entry. FindMetadataByInstanceClass answers null for an unknown class
  // where the Get form throws.
  EXPECT_EQ(catalogue.FindMetadataByInstanceClass(&Controller::classRecord), nullptr);
}

TEST_F(Catalogue, FieldsAreReadOnlyInObjectsOfTheirClass) {
  Device plain;
  C value;
  // A plain Device has no Port, so reading it would go past the end of the object. The accessor
  // checks the object's class first.
  EXPECT_THROW(controller->GetAttributeByName("Port").GetValue(&plain, value), EAssertionFailed);
  // A reference field takes only objects of its class.
  Controller c;
  TObject stranger;
  // Calls the accessor directly, without the attribute's own SetValue, to show that the accessor
  // itself refuses an object that is not a Device.
  EXPECT_THROW(device->GetAttributeByName("Master").Accessor().SetValue(&c, C::Make<TIvcDataAccessorInstance>(&stranger)),
               EAssertionFailed);
}

TEST_F(Catalogue, CalculatedAttributesNeedTheirContext) {
  const TIvcMetadataAttribute& captionAttribute = controller->GetAttributeByName("Caption");
  EXPECT_TRUE(captionAttribute.IsCalculated());
  Controller c;
  c.Name = "gate";
  C value;
  // The catalogue serves as the context here, and the getter ignores it. The form without a
  // context asserts for a calculated attribute, as the check below shows.
  captionAttribute.GetValue(&catalogue, &c, value);
  EXPECT_EQ(value.ToText(TIvcTextMode::Plain), "[gate]");
  EXPECT_THAT([&] { captionAttribute.GetValue(&c, value); },
              testing::ThrowsMessage<EAssertionFailed>(
                  HasSubstr("This method should never be called (Ivra.Core.Metadata.Accessors, line")));
}

// ---------------------------------------------------------------------------
// Per-class callbacks

std::vector<std::string> callbackLog;
// One object stands for one level of the hierarchy, and its name in the log tells which level ran.
struct Callbacks {
  std::string name;
  void initialize(TObject*, TObject*, std::uint8_t flag) { callbackLog.push_back(name + " init " + std::to_string(flag)); }
  void deleted(TObject*, TObject*) { callbackLog.push_back(name + " deleted"); }
  // Leaves the last argument, the text colour in the test below, as the caller set it.
  void style(TObject*, TObject*, std::uint32_t& background, bool& highlighted, std::uint32_t&) {
    background = 0x20000000;
    highlighted = true;
  }
};

TEST(CatalogueCallbacks, AncestorsRunFirst) {
  callbackLog.clear();
  // Declared ahead of the catalogue so that they outlive it, since its delegates point to them.
  Callbacks base{"base"}, derived{"derived"};
  TIvcMetadataCatalogue catalogue({1, 0, 0});
  auto& device = TIvcMetadataClass::Create<Device>(catalogue, {}, 0);
  auto& controller = TIvcMetadataClass::Create<Controller>(catalogue, {}, 0);
  auto& panel = TIvcMetadataClass::Create<Panel>(catalogue, {}, 0);
  device.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&Callbacks::initialize>(&base);
  device.InstanceStyle = TIvcMetadataClass::TInstanceStyle::bind<&Callbacks::style>(&base);
  // Controller between Device and Panel sets no callback, so a call for Panel must pass over it
  // and still reach Device's first.
  panel.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&Callbacks::initialize>(&derived);
  panel.InstanceDeleted = TIvcMetadataClass::TInstanceDeleted::bind<&Callbacks::deleted>(&derived);
  catalogue.Prepare();

  Panel p;
  panel.InitializeInstance(nullptr, &p, 1);
  panel.NotifyInstanceDeleted(nullptr, &p);
  // The class asked decides, not the object's real type: p is a Panel, yet Panel's callback does
  // not run.
  controller.NotifyInstanceDeleted(nullptr, &p);  // nothing for Controller or above
  EXPECT_THAT(callbackLog, ElementsAre("base init 1", "derived init 1", "derived deleted"));
  // Callbacks count for subclasses but not upwards: Controller has Device's initialisation, but
  // not the deletion callback set on Panel.
  EXPECT_TRUE(controller.HasInitialize());
  EXPECT_FALSE(controller.HasDeleted());
  std::uint32_t background = 0, text = 0;
  bool highlighted = false;
  panel.GetInstanceStyle(nullptr, &p, background, highlighted, text);  // inherited from Device
  EXPECT_EQ(background, 0x20000000u);
  EXPECT_TRUE(highlighted);
}

} // namespace
} // namespace Ivra
