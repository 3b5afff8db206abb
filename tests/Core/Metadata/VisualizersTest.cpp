/*
 * Drives attribute visualizers and editors through a small metadata catalogue built around one
 * sample object, checking the text in both directions. The fixture registers the classes, prepares
 * the catalogue and fills the store. After that, shown() reads a field through its attribute and
 * turns it into text, while type() sends text through an editor and the visualizer back into the
 * field. Tests also set and read the fields directly, which checks either direction on its own.
 * Attribute names tie the registration functions to the tests, so a renamed attribute must be
 * changed in both.
 */
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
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
using testing::HasSubstr;
using testing::ThrowsMessage;

// Something for Sample::Master to point to. The reference tests expect a linked target to be
// shown, and found again, by its Name.
class Target : public TObject {
  IVRA_CLASS(Target)
  explicit Target(std::string name = {}) : Name(std::move(name)) {}
  std::string ToString() const override { return Name; }
  std::string Name;
};

// Each integer field from U8 to S64 serves three attributes, one per text form, so a value typed
// through one form can be read through another. Master and Kind start as null because the
// reference test first checks the texts shown for null.
class Sample : public TObject {
  IVRA_CLASS(Sample)
  std::uint8_t U8 = 0;
  std::int8_t S8 = 0;
  std::uint16_t U16 = 0;
  std::int16_t S16 = 0;
  std::uint32_t U32 = 0;
  std::int32_t S32 = 0;
  std::uint64_t U64 = 0;
  std::int64_t S64 = 0;
  // Starts at 1 because the enumeration registered for this field runs from 1 to 3; zero would lie
  // outside it.
  std::uint8_t Mode = 1;
  bool Armed = false;
  bool Locked = false;
  std::string Name = "start";
  TIvcDuration Delay = TIvcDuration::Create(1, TIvcDurationUnit::s);
  double When = 100;
  double Ratio = 0.5;
  std::int32_t Channel = 1;
  std::int32_t Percent = 0;
  Target* Master = nullptr;
  TClass Kind = nullptr;
};
IVRA_DEFINE_CLASS(Target, TObject, "Ivra.Tests.Visualizers");
IVRA_DEFINE_CLASS(Sample, TObject, "Ivra.Tests.Visualizers");

// F is deduced from the member pointer, but the value type is passed separately at registration.
// Nothing here ties the two together, so whoever adds an attribute has to pair them correctly.
template <class F>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F Sample::*member) {
  return TIvcMetadataAttributeAccessorDirect::Create(member);
}

// The whole word becomes part of the attribute name and selects the branch in expectedText, while
// the first letter alone sets the visualizer's flags. A further form therefore needs a first
// letter of its own and a branch there.
const char* const kModes[] = {"dec", "hex", "compact"};

// One attribute per ordinal kind and text form, named "<field> <form>".
template <class F>
void ordinalAttributes(TIvcMetadataClass& cls, const char* name, F Sample::*member, TIvcDataAccessorClass valueType) {
  // The two flags come out as false, false for "dec", true, false for "hex" and true, true for
  // "compact".
  for (const char* mode : kModes)
    TIvcMetadataAttribute::Create(cls, fmt::format("{} {}", name, mode), field(member), valueType, 0,
                                  std::make_unique<TIvcMetadataAttributeVisualizerInteger>(mode[0] != 'd',
                                                                                           mode[0] == 'c'));
}

// The position gives the value, counted from the enumeration's minimum of 1: "Low" is 1, "Medium"
// 2 and "High" 3.
const std::string_view kModeNames[] = {"Low", "Medium", "High"};
// The text for false comes first, then the one for true.
const std::string_view kArmedNames[] = {"Disarmed", "Armed"};

// registerSampleQualifiers looks up several of these attributes by name, so a name changed here
// has to change there as well.
void registerSample(TIvcMetadataClass& cls) {
  ordinalAttributes(cls, "U8", &Sample::U8, &TIvcDataAccessorOrdinal8U::Instance);
  ordinalAttributes(cls, "S8", &Sample::S8, &TIvcDataAccessorOrdinal8S::Instance);
  ordinalAttributes(cls, "U16", &Sample::U16, &TIvcDataAccessorOrdinal16U::Instance);
  ordinalAttributes(cls, "S16", &Sample::S16, &TIvcDataAccessorOrdinal16S::Instance);
  ordinalAttributes(cls, "U32", &Sample::U32, &TIvcDataAccessorOrdinal32U::Instance);
  ordinalAttributes(cls, "S32", &Sample::S32, &TIvcDataAccessorOrdinal32S::Instance);
  ordinalAttributes(cls, "U64", &Sample::U64, &TIvcDataAccessorOrdinal64U::Instance);
  ordinalAttributes(cls, "S64", &Sample::S64, &TIvcDataAccessorOrdinal64S::Instance);
  TIvcMetadataAttribute::CreateEnumeration(cls, "Mode", field(&Sample::Mode), 1, 1, 3, kModeNames);
  TIvcMetadataAttribute::CreateBooleanNamed(cls, "Armed", field(&Sample::Armed), kArmedNames);
  TIvcMetadataAttribute::CreateBoolean(cls, "Locked", field(&Sample::Locked));
  TIvcMetadataAttribute::Create(cls, "Name", field(&Sample::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::CreateDuration(cls, "Delay", field(&Sample::Delay));
  TIvcMetadataAttribute::Create(cls, "When", field(&Sample::When), &TIvcDataAccessorDateTime::Instance);
  TIvcMetadataAttribute::Create(cls, "Ratio", field(&Sample::Ratio), &TIvcDataAccessorDouble::Instance);
  // Channel and Percent have the same value type and visualizer and differ in what limits them:
  // Channel gets an editor with the range 1 to 16, Percent a restriction to 0 to 100 on the
  // attribute.
  TIvcMetadataAttribute::Create(cls, "Channel", field(&Sample::Channel), &TIvcDataAccessorOrdinal32S::Instance, 0,
                                std::make_unique<TIvcMetadataAttributeVisualizerInteger>(false, false));
  TIvcMetadataAttribute::Create(cls, "Percent", field(&Sample::Percent), &TIvcDataAccessorOrdinal32S::Instance, 0,
                                std::make_unique<TIvcMetadataAttributeVisualizerInteger>(false, false));
  // "(none)" is also given to the lookup editor in targetLookup. Keep the two equal, so that the
  // text shown for a null link is one the editor can turn back into null.
  TIvcMetadataObjectAttribute::Create(cls, "Master", field(&Sample::Master), &Target::classRecord,
                                      TIvcReferenceKind::Link, 0,
                                      std::make_unique<TIvcMetadataAttributeVisualizerInstance>("(none)"));
  TIvcMetadataAttribute::Create(cls, "Kind", field(&Sample::Kind), &TIvcDataAccessorInstanceClass::Instance, 0,
                                std::make_unique<TIvcMetadataAttributeVisualizerInstanceClass>("(any)"));
}

// This factory and the next build a new editor for the container and instance they are given. The
// static editors registered below are instead created once, with null for both.
IntrusivePtr<TIvcEditor> nameEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return makeIntrusive<TIvcEditorStringExtended>(1, 0, 8, container, instance, false);
}
// The container is the store that type() passes on, which is where the Target objects to choose
// from live.
IntrusivePtr<TIvcEditor> targetLookup(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return TIvcEditorLookupInstanceMonitored::Create(container, &Target::classRecord, std::string("(none)"),
                                                   std::uint8_t{0}, instance, false);
}

void registerSampleQualifiers(TIvcMetadataClass& cls) {
  using Bound = TIvcEditorBoundKind;
  using Factory = TIvcMetadataAttributeEditor::TFactory;
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("Name"), cls, Factory::bind<&nameEditor>(), nullptr);
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("Master"), cls, Factory::bind<&targetLookup>(), nullptr);
  // The bounds use different units and different kinds: 0 s itself is excluded and 10 min is
  // included, so the sample's initial 1 s lies within them.
  TIvcMetadataAttributeEditorStatic::Create(
      cls.GetAttributeByName("Delay"), cls,
      makeIntrusive<TIvcEditorDuration>(Bound::Exclusive, TIvcDuration::Create(0, TIvcDurationUnit::s),
                                        Bound::Inclusive, TIvcDuration::Create(10, TIvcDurationUnit::min), nullptr,
                                        nullptr, false),
      nullptr);
  // Only a lower bound is set. Zero itself is allowed, and the sample's initial 100 lies above it.
  auto dates = makeIntrusive<TIvcEditorDateTime>(nullptr, nullptr, false);
  dates->MinKind = Bound::Inclusive;
  dates->Min = 0;
  TIvcMetadataAttributeEditorStatic::Create(cls.GetAttributeByName("When"), cls, dates, nullptr);
  TIvcMetadataAttributeEditorStatic::Create(
      cls.GetAttributeByName("Channel"), cls,
      TIvcEditorIntegerLine::CreateRange(1, 16, &TIvcDataAccessorOrdinal32S::Instance, nullptr, nullptr, false),
      nullptr);
  TIvcMetadataAttributeRestrictionInteger::Create(cls.GetAttributeByName("Percent"), cls, 0, 100);
  // The keys of this lookup are classes, not objects. The item's text repeats the caption that the
  // fixture gives Target, so a Kind shown by that caption can be typed back and found here.
  auto kinds = makeIntrusive<TIvcEditorLookup>(0, nullptr, nullptr, false);
  kinds->KeyKind = TIvcEditorLookupKeyKind::Class;
  kinds->SetItem(&Target::classRecord, "Target device", 0);
  TIvcMetadataAttributeEditorStatic::Create(cls.GetAttributeByName("Kind"), cls, kinds, nullptr);
}

// GoogleTest constructs a new fixture for each test, so field values and links set by one test do
// not reach the next. The members are public because roundTrips, a free function, works on the
// fixture from outside.
class Visualizers : public testing::Test {
public:
  Visualizers() {
    TIvcMetadataClass::Create<Target>(catalogue, {}, 0).Caption = "Target device";
    sample = &TIvcMetadataClass::Create<Sample>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerSample>(), 0);
    // Both callbacks are attached before Prepare is called, and objects are created only after it.
    sample->RegisterQualifiers = TIvcMetadataClass::TRegisterMethod::bind<&registerSampleQualifiers>();
    catalogue.Prepare();
    instance = store.Create<Sample>();
    // Two targets exist so that a lookup by name has to pick one of them. Only Hall is kept in a
    // member, for comparing pointers later.
    hall = store.Create<Target>("Hall");
    store.Create<Target>("Gate");
  }

  const TIvcMetadataAttribute& attribute(const std::string& name) { return sample->GetAttributeByName(name); }

  // The attribute's value as shown.
  std::string shown(const TIvcMetadataAttribute& a) {
    // The same container goes through both steps: GetValue fills it with the raw value, the
    // visualizer replaces that with its text, and the last line reads the text out.
    C value;
    a.GetValue(instance, value);
    a.Visualizer().ToText(value);
    return value.ToText(TIvcTextMode::Display);
  }
  std::string shown(const std::string& name) { return shown(attribute(name)); }

  // Types text into the attribute through its visualizer and its editor.
  void type(const TIvcMetadataAttribute& a, const std::string& text) {
    // The local pointer keeps the editor alive while SetText borrows it. It can be null, a case
    // the hostile text test checks for, and the null is then passed on. Refused text leaves this
    // function as an exception, so callers that expect a refusal wrap the call in a lambda.
    const IntrusivePtr<TIvcEditor> editor = sample->CreateAttributeEditor(a, &store, instance);
    a.Visualizer().SetText(&store, instance, editor.get(), C::Make<TIvcDataAccessorString>(text));
  }
  void type(const std::string& name, const std::string& text) { type(attribute(name), text); }

  // Members are destroyed in reverse order, so the catalogue goes before the store and its
  // objects. The three pointers below are borrowed, sample from the catalogue and the other two
  // from the store, and must not be deleted here.
  TestStore store;
  TIvcMetadataCatalogue catalogue{{3, 25, 5074}};
  TIvcMetadataClass* sample;
  Sample* instance;
  Target* hall;
};

// ---------------------------------------------------------------------------
// Integers

template <class T>
std::vector<T> boundaries() {
  using L = std::numeric_limits<T>;
  // For int8_t this gives -128, -127, 0, 1, 126, 127 and, from the next line, -1. For an unsigned
  // type the minimum is 0, so 0 and 1 simply occur twice.
  std::vector<T> values{L::min(), static_cast<T>(L::min() + 1), 0, 1, static_cast<T>(L::max() - 1), L::max()};
  if constexpr (std::is_signed_v<T>) values.push_back(-1);
  return values;
}

// The expectation is worked out with fmt alone, independently of the visualizer it is compared
// with.
template <class T>
std::string expectedText(T value, const std::string& mode) {
  using U = std::make_unsigned_t<T>;
  // Passing through the unsigned type of the same width keeps a negative value to its own bits:
  // int8_t -1 becomes 0xFF. Widened directly, it would become sixty-four set bits and print as
  // sixteen F digits.
  const auto bits = static_cast<std::uint64_t>(static_cast<U>(value));
  // fmt prints the 8-bit types as numbers, not as characters.
  if (mode == "dec") return fmt::format("{}", value);
  // Two digits per byte, so 10 in a 32-bit field reads 0000000A, while the compact form below
  // gives A.
  if (mode == "hex") return fmt::format("{:0{}X}", bits, sizeof(T) * 2);
  return fmt::format("{:X}", bits);
}

// Every boundary of every ordinal kind, in every form: shown as expected,
// and typed back to the same value.
template <class T>
void roundTrips(Visualizers& test, const char* name, T Sample::*member, Sample& instance) {
  // The name must be the one registerSample paired with this same member, since the attribute is
  // found by name but the field is set and read through the member pointer.
  for (const char* mode : kModes) {
    const TIvcMetadataAttribute& a = test.sample->GetAttributeByName(fmt::format("{} {}", name, mode));
    for (const T value : boundaries<T>()) {
      instance.*member = value;
      const std::string text = test.shown(a);
      EXPECT_EQ(text, expectedText(value, mode)) << name << ' ' << mode;
      // Moves the field off the value before typing, since otherwise a type() that stored nothing
      // would pass unnoticed. Zero is replaced by 1, everything else by 0.
      instance.*member = value == 0 ? 1 : 0;
      test.type(a, text);
      EXPECT_EQ(instance.*member, value) << name << ' ' << mode << ' ' << text;
    }
  }
}

TEST_F(Visualizers, OrdinalRoundTripsAtEveryBoundary) {
  roundTrips(*this, "U8", &Sample::U8, *instance);
  roundTrips(*this, "S8", &Sample::S8, *instance);
  roundTrips(*this, "U16", &Sample::U16, *instance);
  roundTrips(*this, "S16", &Sample::S16, *instance);
  roundTrips(*this, "U32", &Sample::U32, *instance);
  roundTrips(*this, "S32", &Sample::S32, *instance);
  roundTrips(*this, "U64", &Sample::U64, *instance);
  roundTrips(*this, "S64", &Sample::S64, *instance);
}

TEST_F(Visualizers, OrdinalTextOutsideTheKindIsOutOfBounds) {
  struct Case {
    const char* kind;
    const char* aboveDecimal;
    const char* belowDecimal;
    const char* aboveHex;
  };
  // Each text is the first one past a limit, such as 128 and -129 for S8. In hexadecimal the width
  // counts and not the sign, so 100 is the first value too large for U8 and S8 alike, while FF
  // still fits S8 as -1. The decimal texts of U64 and S64 fit no 64-bit integer of their kind, so
  // the overflow has to be noticed while reading the digits.
  const Case cases[] = {
      {"U8", "256", "-1", "100"},
      {"S8", "128", "-129", "100"},
      {"U16", "65536", "-1", "10000"},
      {"S16", "32768", "-32769", "10000"},
      {"U32", "4294967296", "-1", "100000000"},
      {"S32", "2147483648", "-2147483649", "100000000"},
      {"U64", "18446744073709551616", "-1", "10000000000000000"},
      {"S64", "9223372036854775808", "-9223372036854775809", "10000000000000000"},
  };
  const auto outOfBounds = ThrowsMessage<EIvcMetadataAttributeValidationError>(testing::StrEq("Value is out of bounds"));
  for (const Case& c : cases) {
    const std::string dec = fmt::format("{} dec", c.kind), hex = fmt::format("{} hex", c.kind);
    // The decimal and hexadecimal attributes share one field, so the decimal text also reveals a
    // change made through the hexadecimal one.
    const std::string before = shown(dec);
    EXPECT_THAT([&] { type(dec, c.aboveDecimal); }, outOfBounds) << c.kind;
    EXPECT_THAT([&] { type(dec, c.belowDecimal); }, outOfBounds) << c.kind;
    EXPECT_THAT([&] { type(hex, c.aboveHex); }, outOfBounds) << c.kind;
    EXPECT_EQ(shown(dec), before);  // the instance is untouched
  }
  type("U64 dec", "9223372036854775808");  // unsigned 64-bit values of 2^63 and more can be entered
  EXPECT_EQ(instance->U64, std::uint64_t{1} << 63);
  type("S8 hex", "ff");  // a signed value typed as it is shown in hexadecimal
  EXPECT_EQ(instance->S8, -1);
  // Sixteen digits with only the top bit set are taken as the bit pattern of the signed field,
  // which makes them its minimum, -2^63.
  type("S64 compact", "8000000000000000");
  EXPECT_EQ(instance->S64, std::numeric_limits<std::int64_t>::min());
  // Text that is no number gets a message of its own, which quotes the input, unlike a number that
  // is merely too large.
  EXPECT_THAT([&] { type("S32 dec", "12x"); },
              ThrowsMessage<EIvcMetadataAttributeValidationError>(testing::StrEq("'12x' is not a valid integer value")));
}

TEST_F(Visualizers, FixedWidthAndCompactHexadecimal) {
  // With all eight bits set, both digits are in use and the two forms agree. The 10 in 32 bits
  // below is what separates them, with seven leading zeros in one form and none in the other.
  instance->S8 = -1;
  instance->U32 = 10;
  EXPECT_EQ(shown("S8 hex"), "FF");
  EXPECT_EQ(shown("S8 compact"), "FF");
  EXPECT_EQ(shown("U32 hex"), "0000000A");
  EXPECT_EQ(shown("U32 compact"), "A");
}

// ---------------------------------------------------------------------------
// Enumerations and restrictions

TEST_F(Visualizers, EnumerationNames) {
  instance->Mode = 2;
  EXPECT_EQ(shown("Mode"), "Medium");
  instance->Mode = 7;  // from a device, past the restriction
  EXPECT_EQ(shown("Mode"), "7");
  // Letter case is ignored when a typed name is matched.
  type("Mode", "hIGH");
  EXPECT_EQ(instance->Mode, 3);
  EXPECT_THAT([&] { type("Mode", "Turbo"); }, ThrowsMessage<EIvcMetadataAttributeValidationError>(testing::StrEq(
                                                  "Value must be choosen from the list: Low, Medium, High")));
  // Goes past the visualizer and sets the number directly, so the attribute's own range is what
  // refuses 4, the first value above the maximum of 3.
  EXPECT_THAT([&] { attribute("Mode").SetValue(&store, instance, C::Make<TIvcDataAccessorOrdinal8U>(4)); },
              ThrowsMessage<EIvcMetadataAttributeValidationError>(testing::StrEq("Value is out of bounds")));
  EXPECT_EQ(instance->Mode, 3);
  // The number 1 is within the range; what is refused is a number where SetText expects text. That
  // counts as a programming error, so it is reported as a failed assertion and not as a validation
  // error.
  EXPECT_THAT([&] { attribute("Mode").Visualizer().SetText(&store, instance, nullptr, C::Make<TIvcDataAccessorOrdinal8U>(1)); },
              ThrowsMessage<EAssertionFailed>(HasSubstr("Ivra.Core.Metadata.Visualizers")));

  instance->Armed = true;
  EXPECT_EQ(shown("Armed"), "Armed");
  type("Armed", "disarmed");
  EXPECT_FALSE(instance->Armed);
}

TEST_F(Visualizers, EmptyNamesAreNoChoice) {
  // Three names for the values 0 to 2, the middle one without a usable name. It must neither be
  // matched by typed text nor appear in the list of choices.
  const std::string_view names[] = {"Off", "", "On"};
  TIvcMetadataAttributeVisualizerEnumeration visualizer(0, 2, names);
  // This visualizer is built on its own and not handed to an attribute on creation, so the link is
  // set by hand.
  visualizer.Attribute = &attribute("S32 dec");
  EXPECT_THAT([&] { visualizer.SetText(&store, instance, nullptr, C::Make<TIvcDataAccessorString>("")); },
              ThrowsMessage<EIvcMetadataAttributeValidationError>(
                  testing::StrEq("Value must be choosen from the list: Off, On")));
}

TEST_F(Visualizers, IntegerRestrictionKeepsItsRange) {
  // Covers both ends of the range 0 to 100 and the first value beyond each. No editor takes part,
  // so the refusal has to come from setting the attribute.
  for (const auto& [value, accepted] : std::vector<std::pair<std::int32_t, bool>>{{0, true}, {100, true}, {-1, false}, {101, false}}) {
    // The init-capture copies the value because a structured binding cannot be captured directly
    // before C++20.
    const auto set = [&, value = value] {
      attribute("Percent").SetValue(&store, instance, C::Make<TIvcDataAccessorOrdinal32S>(value));
    };
    if (accepted) {
      set();
      EXPECT_EQ(instance->Percent, value);
    } else {
      EXPECT_THROW(set(), EIvcMetadataAttributeValidationError) << value;
    }
  }
}

// ---------------------------------------------------------------------------
// References

TEST_F(Visualizers, ReferencesByTextAndLookup) {
  EXPECT_EQ(shown("Master"), "(none)");
  // Typed in lower case, yet it must find the object named "Hall". Comparing the pointer shows
  // that the existing object is linked, not one with an equal name.
  type("Master", "hall");
  EXPECT_EQ(instance->Master, hall);
  EXPECT_EQ(shown("Master"), "Hall");
  type("Master", "(NONE)");
  EXPECT_EQ(instance->Master, nullptr);
  // The comparison stops after "(none), " so that it does not depend on the order in which the
  // targets are listed.
  EXPECT_THAT([&] { type("Master", "Roof"); }, ThrowsMessage<EIvcMetadataAttributeValidationError>(
                                                  HasSubstr("Value must be choosen from the list: (none), ")));

  const TIvcMetadataAttribute& master = attribute("Master");
  const C hallText = C::Make<TIvcDataAccessorString>("Hall");
  // A reference can be entered only with the help of a lookup editor. A missing editor, and one of
  // the wrong class as tried below, are programming errors and so fail an assertion.
  EXPECT_THAT([&] { master.Visualizer().SetText(&store, instance, nullptr, hallText); },
              ThrowsMessage<EAssertionFailed>(HasSubstr("Assertion failure")));
  auto notALookup = makeIntrusive<TIvcEditorBoolean>(nullptr, nullptr, false);
  // The message must name the class of the editor that was passed.
  EXPECT_THAT([&] { master.Visualizer().SetText(&store, instance, notALookup.get(), hallText); },
              ThrowsMessage<EAssertionFailed>(HasSubstr("TIvcEditorBoolean")));

  EXPECT_EQ(shown("Kind"), "(any)");
  // Set directly, since this part checks only how a class is shown.
  instance->Kind = &Target::classRecord;
  EXPECT_EQ(shown("Kind"), "Target device");
}

// ---------------------------------------------------------------------------
// Hostile text

// Text typed into every attribute, through its visualizer and through its
// editor's display conversion, gives a value or a validation error, never
// anything else. An accepted text shows a text that reads back to the same value.
TEST_F(Visualizers, HostileTextGivesAValueOrAValidationError) {
  // Mixes signs, prefixes, neighbours of the 64-bit limits, names valid for some attributes only,
  // and runs of 5000 characters. The explicit length 3 keeps the zero byte inside its string, and
  // splitting that literal stops the 2 from being read as part of the octal escape.
  const std::string texts[] = {
      "", " ", "0", "-0", "+0", "1 ", " 1", "-", "+", "--1", "+-1", "$", "$FF", "0x1F", "FF", "ff", "1e3", "1.5",
      "NaN", "inf", "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "99999999999999999999999999999", "FFFFFFFFFFFFFFFF",
      "10000000000000000", "00000000000000000000000000000000000000001", "\xEF\xBC\x91", "\xD9\xA1",
      std::string("1\0" "2", 3), "\xFF\xFE", "\xC3", "Low", "low", "HIGH", "Armed", "(none)", "Hall", "true",
      "'; DROP TABLE x; --", "%s%s%n", std::string(5000, '9'), std::string(5000, 'A'), "\r\n", "\t",
      "\xEF\xBD\x86\xEF\xBD\x86"};
  // One instance serves the whole loop, so an accepted text leaves its value behind for the next.
  // The checks below therefore compare with what was just stored, not with initial values.
  for (const TIvcMetadataAttribute* a : sample->Attributes()) {
    for (const std::string& text : texts) {
      // Cut to 40 characters so that the very long texts do not flood a failure message.
      const auto trace = fmt::format("{} <- '{}'", a->Name(), text.substr(0, 40));
      bool accepted = false;
      try {
        type(*a, text);
        accepted = true;
      } catch (const EIvcMetadataAttributeValidationError&) {
      } catch (const std::exception& e) {
        // Records the failure without leaving the test, so the remaining texts and attributes are
        // still tried.
        ADD_FAILURE() << trace << ": " << e.what();
      }
      // The first reading is the value the text produced. It is then shown, typed back and read
      // again, so a shown form that loses part of the value makes the two readings differ.
      if (accepted) {
        C before, after;
        a->GetValue(instance, before);
        EXPECT_NO_THROW(type(*a, shown(*a))) << trace;
        a->GetValue(instance, after);
        EXPECT_TRUE(ValuesIdentical(before, after)) << trace;
      }

      // The second route leaves the visualizer out: the editor converts the text, validates the
      // result and hands it to SetValue. The editor is requested anew because the first route may
      // have changed the instance.
      const IntrusivePtr<TIvcEditor> editor = sample->CreateAttributeEditor(*a, &store, instance);
      if (!editor) continue;
      try {
        C value;
        // False means that the editor could not convert the text, which counts as an orderly
        // refusal.
        if (!editor->DisplayToValue(C::Make<TIvcDataAccessorString>(text), a->ValueType(), value)) continue;
        std::string message;
        // Validate reports through the message, and an empty one means acceptance. SetValue may
        // still refuse the value with a validation error, which is as good an outcome.
        editor->Validate(value, message);
        if (message.empty()) a->SetValue(&store, instance, value);
      } catch (const EIvcMetadataAttributeValidationError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << trace << " (editor): " << e.what();
      }
    }
  }
}

} // namespace
} // namespace Ivra
