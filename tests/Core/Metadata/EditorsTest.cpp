/*
 * Checks what the metadata editors offer as default, which message their validation gives, and
 * which events reach their handlers when items or edited objects change. Most tests build an
 * editor with no container and no instance, pass it typed data containers through validate() and
 * compare the message, an empty one meaning that the value is accepted. The tests of binding and
 * of monitored lookups use a TestStore instead, whose Create, Changed and Destroy calls reach the
 * editors through its notifier. Small recorder structs bound to the modify events note what
 * arrives in order of arrival, so the expected lists fix the sequence as well as the content.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "Core/Metadata/TestStore.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"

namespace Ivra {
namespace {

using Testing::TestStore;
using State = TIvcInstanceState;
using C = TIvcDataContainer;
using Bound = TIvcEditorBoundKind;

// Name doubles as the text of the object, so it is also the caption under which a monitored lookup
// lists it. Both fields are plain members: writing to them notifies nobody, and a test has to call
// store.Changed() afterwards for an editor to notice.
class Reader : public TObject {
  IVRA_CLASS(Reader)
  explicit Reader(std::string name, bool enabled = true) : Name(std::move(name)), Enabled(enabled) {}
  std::string ToString() const override { return Name; }
  std::string Name;
  bool Enabled;
};
// Adds nothing to Reader; it shows that a lookup created for Reader::classRecord takes in objects
// of derived classes too.
class Keypad : public Reader {
  IVRA_CLASS(Keypad)
  using Reader::Reader;
};
IVRA_DEFINE_CLASS(Reader, TObject, "Ivra.Tests.Editors");
IVRA_DEFINE_CLASS(Keypad, Reader, "Ivra.Tests.Editors");

// These helpers fix the accessor kind along with the value. The kind matters to the editors, so
// tests that need another integer width call C::Make themselves.
C text(const std::string& value) { return C::Make<TIvcDataAccessorString>(value); }
C int32(std::int32_t value) { return C::Make<TIvcDataAccessorOrdinal32S>(value); }
C date(double value) { return C::Make<TIvcDataAccessorDateTime>(value); }
C duration(std::uint16_t count, TIvcDurationUnit unit) {
  return C::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(count, unit));
}
// object(nullptr) is a container of the instance kind that holds nil, the value behind the
// "(none)" item of a lookup. It is not the same as a default-constructed C().
C object(TObject* value) { return C::Make<TIvcDataAccessorInstance>(value); }

// The message starts with a marker text, so an editor that leaves it untouched yields "not called"
// and fails any comparison with "". To accept a value an editor must therefore clear the message
// itself.
std::string validate(TIvcEditor& editor, const C& value) {
  std::string message = "not called";
  editor.Validate(value, message);
  return message;
}

// Counts the notifications of whichever editor it is bound to; the sender is ignored.
struct Counter {
  int calls = 0;
  void modified(TIvcEditor*) { ++calls; }
};

// ---------------------------------------------------------------------------
// Binding to the edited object

class ReloadCounter : public TIvcEditor {
public:
  using TIvcEditor::TIvcEditor;
  // Records the argument and does not call the base version, so the test sees just what the
  // store's notification passed on.
  void Reload(TObject* oldValues) override { reloads.push_back(oldValues); }
  std::vector<TObject*> reloads;
};

// The number of entries in the notifier depends on how the editor is bound: two with monitoring,
// one with a container but no monitoring, none without a container.
TEST(Editor, FollowsItsObjectInTheContainer) {
  TestStore store;
  Reader* door = store.Create<Reader>("Front door");
  TObject oldValues;
  {
    auto editor = makeIntrusive<ReloadCounter>(&store, door, true);
    EXPECT_TRUE(editor->MonitorsInstanceChanges());
    EXPECT_EQ(store.notifier.Count(), 2u);
    store.Changed(door, &oldValues);
    // The pointers themselves are compared: oldValues is a bare TObject that only has to arrive as
    // the one that was passed to Changed.
    EXPECT_THAT(editor->reloads, testing::ElementsAre(&oldValues));

    store.Destroy(door);  // the editor lets go of the object it edits
    EXPECT_EQ(editor->Container(), nullptr);
    EXPECT_EQ(editor->Instance(), nullptr);
    EXPECT_FALSE(editor->MonitorsInstanceChanges());
    EXPECT_TRUE(store.notifier.IsEmpty());
  }

  Reader* hall = store.Create<Reader>("Hall");
  {
    // The pointers live in an inner scope because the check after it needs both editors released;
    // while they exist, the notifier still holds an entry.
    auto watching = makeIntrusive<ReloadCounter>(&store, hall, false);
    EXPECT_FALSE(watching->MonitorsInstanceChanges());
    store.Changed(hall);
    EXPECT_TRUE(watching->reloads.empty());
    auto unbound = makeIntrusive<ReloadCounter>(nullptr, hall, true);  // no container: nothing to watch
    EXPECT_EQ(store.notifier.Count(), 1u);
  }
  EXPECT_TRUE(store.notifier.IsEmpty());  // a released editor gives its subscriptions back
}

// Handlers form a list that keeps duplicates, not a set: the same handler added twice is called
// twice for each notification.
TEST(Editor, ModifyHandlersFireOncePerUpdate) {
  auto editor = makeIntrusive<TIvcEditor>(nullptr, nullptr, false);
  Counter first, second;
  const auto handler = TIvcEditorModifyEvent::bind<&Counter::modified>(&first);
  editor->AddModifyHandler(handler);
  editor->AddModifyHandler(TIvcEditorModifyEvent::bind<&Counter::modified>(&second));
  editor->AddModifyHandler(handler);

  // Two nested updates swallow five Modified calls. The first EndUpdate only lowers the nesting
  // and leaves the notification pending; the second one sends a single notification to each entry
  // of the list.
  editor->BeginUpdate();
  editor->BeginUpdate();
  for (int i = 0; i < 5; ++i) editor->Modified();
  editor->EndUpdate();
  EXPECT_EQ(first.calls, 0);
  EXPECT_TRUE(editor->ModifyPending());
  editor->EndUpdate();
  EXPECT_EQ(first.calls, 2);  // registered twice
  EXPECT_EQ(second.calls, 1);

  editor->RemoveModifyHandler(handler);  // every entry equal to it
  // Outside an update Modified notifies at once: second goes from 1 to 2, while first stays at 2
  // because both its entries are gone.
  editor->Modified();
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 2);
  // The calls are balanced at this point, so one more EndUpdate trips the assertion instead of
  // taking the nesting below zero.
  EXPECT_THROW(editor->EndUpdate(), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Strings

TEST(EditorString, DefaultsAndMessages) {
  // An emptiness of 1 refuses an empty value, be it an empty text or an empty container. A
  // maxLength of 0 or less sets no limit, as the rows with 10'000 characters and with -1 show.
  struct Case {
    std::uint8_t emptiness;
    std::int32_t maxLength;
    C value;
    std::string message;
  };
  const std::string tooLong = "Length of value cannot exceed 3 characters";
  const Case cases[] = {
      {0, 0, text(""), ""},
      {1, 0, text(""), "Value cannot be empty"},
      {1, 0, C(), "Value cannot be empty"},
      {1, 0, text("x"), ""},
      {0, 3, text("abc"), ""},
      {0, 3, text("abcd"), tooLong},
      {0, 3, text("\xC3\xA4\xC3\xB6\xC3\xBC"), ""},  // three characters in six bytes
      {0, 3, text("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"), tooLong},
      {0, 0, text(std::string(10'000, 'a')), ""},
      {0, -1, text("abcd"), ""},
      {1, 3, text("abcd"), tooLong},  // the length message replaces the other
  };
  for (const Case& c : cases) {
    auto editor = makeIntrusive<TIvcEditorStringExtended>(c.emptiness, 0, c.maxLength, nullptr, nullptr, false);
    EXPECT_EQ(validate(*editor, c.value), c.message) << c.value.ToText(TIvcTextMode::Plain);
    // Only the return value tells whether the default is usable. With emptiness 1 it is false, yet
    // the container has the String kind all the same, so its kind is no sign of success.
    C value;
    EXPECT_EQ(editor->GetDefaultValue(value), c.emptiness != 1);
    EXPECT_EQ(value.Kind, TIvcDataKind::String);
  }
  // With a mask set as well, an empty text still gets the message about emptiness and not one
  // about the mask.
  auto masked = makeIntrusive<TIvcEditorStringMasked>("000.000.000.000", 1, 0, nullptr, nullptr, false);
  EXPECT_EQ(validate(*masked, text("")), "Value cannot be empty");
}

// A text kept in a single-byte code page: what the page lacks is refused and
// named, and the length limit is the bytes the text takes there.
TEST(EditorString, ACodePageRefusesWhatItCannotKeep) {
  // Repeats the whole UTF-8 sequence. 32 e-acutes take 64 bytes in UTF-8 but 32 in the single-byte
  // page, so the row at the limit would fail if the UTF-8 bytes were counted.
  auto repeated = [](std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  // The name only labels a failing row through SCOPED_TRACE.
  struct Case {
    const char* name;
    TIvcCodePage page;
    std::string text;
    std::string message;
  };
  // The refused character is quoted as itself where it can be shown, and given as U+ with its code
  // for the zero and the C1 control. The text with the zero is built with an explicit length of 3;
  // without it the string would stop after "a".
  const Case cases[] = {
      {"32 e-acutes, 32 bytes", TIvcCodePage::Windows1252, repeated("\u00E9", 32), ""},
      {"33 e-acutes", TIvcCodePage::Windows1252, repeated("\u00E9", 33), "Length of value cannot exceed 32 characters"},
      {"the euro sign is in the page", TIvcCodePage::Windows1252, "5 \u20AC", ""},
      {"a CJK character is not", TIvcCodePage::Windows1252, "net \u65E5", "Value cannot contain \"\u65E5\""},
      {"nor beyond 16 bits", TIvcCodePage::Windows1252, "\U0001F511", "Value cannot contain \"\U0001F511\""},
      {"a zero would end the kept text", TIvcCodePage::Windows1252, std::string("a\0b", 3),
       "Value cannot contain character U+0000"},
      {"a C1 control the page lacks", TIvcCodePage::Windows1252, "\u0085", "Value cannot contain character U+0085"},
      {"without a code page anything goes", TIvcCodePage::Utf8, "net \u65E5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto extended = makeIntrusive<TIvcEditorStringExtended>(0, 0, 32, nullptr, nullptr, false);
    // The page is assigned after construction and has to be in place before the value is
    // validated, since it decides both what is refused and how the length of 32 is counted.
    extended->CodePage = c.page;
    EXPECT_EQ(validate(*extended, text(c.text)), c.message);
  }
  // Every string editor keeps to its code page, an empty text still to its emptiness.
  auto masked = makeIntrusive<TIvcEditorStringMasked>(".*", 1, 0, nullptr, nullptr, false);
  masked->CodePage = TIvcCodePage::Windows1252;
  EXPECT_EQ(validate(*masked, text("\u65E5")), "Value cannot contain \"\u65E5\"");
  EXPECT_EQ(validate(*masked, text("")), "Value cannot be empty");
}

// ---------------------------------------------------------------------------
// Date-time

// Runs at a fixed moment, so that defaults from "now" are exact.
class FixedClockDateEditor : public TIvcEditorDateTime {
public:
  explicit FixedClockDateEditor(TDateTime now) : TIvcEditorDateTime(nullptr, nullptr, false), now_(now) {}

protected:
  // The only override: the defaults and the checks under test remain those of TIvcEditorDateTime.
  TDateTime CurrentDateTime() const override { return now_; }

private:
  TDateTime now_;
};

// One millisecond as a fraction of a day, since dates count in days: 24 * 60 * 60 * 1000 =
// 86'400'000. It is the step by which a default clears an exclusive bound when times are allowed.
constexpr double kMs = 1.0 / 86'400'000.0;

// Each default is handed back to validate() and must pass, so the rounding used for defaults has
// to agree with the comparison used for the bounds.
TEST(EditorDateTime, DefaultsPassTheirOwnBounds) {
  // The number next to a kind of None is a filler and has no effect on the result.
  struct Case {
    bool dateOnly;
    Bound minKind;
    double min;
    Bound maxKind;
    double max;
    double expected;
  };
  const double now = 20.25;  // day 20, 06:00
  // A minimum, where given, supplies the default; otherwise it is now, pulled down to the maximum
  // if now lies beyond it. No row sets both bounds. In whole days an exclusive 10.0 gives 11, as
  // day 10 itself is barred, and an inclusive maximum of 15.5 gives 15. With times, an exclusive
  // maximum equal to now gives 20.25 - kMs.
  const Case cases[] = {
      // Whole days: an inclusive minimum inside a day gives the next day.
      {true, Bound::Inclusive, 10.5, Bound::None, 0, 11},
      {true, Bound::Inclusive, 10.0, Bound::None, 0, 10},
      {true, Bound::Exclusive, 10.5, Bound::None, 0, 11},
      {true, Bound::Exclusive, 10.0, Bound::None, 0, 11},
      {true, Bound::None, 0, Bound::None, 0, 20},
      {true, Bound::None, 0, Bound::Inclusive, 15.5, 15},
      {true, Bound::None, 0, Bound::Inclusive, 20.0, 20},
      {true, Bound::None, 0, Bound::Exclusive, 20.0, 19},  // an exclusive maximum of today: yesterday
      {true, Bound::None, 0, Bound::Exclusive, 25.0, 20},
      {false, Bound::Inclusive, 10.5, Bound::None, 0, 10.5},
      {false, Bound::Exclusive, 10.5, Bound::None, 0, 10.5 + kMs},
      {false, Bound::None, 0, Bound::None, 0, now},
      {false, Bound::None, 0, Bound::Inclusive, 15.5, 15.5},
      {false, Bound::None, 0, Bound::Exclusive, now, now - kMs},
      {false, Bound::None, 0, Bound::Exclusive, 30, now},
  };
  for (const Case& c : cases) {
    auto editor = makeIntrusive<FixedClockDateEditor>(now);
    editor->DateOnly = c.dateOnly;
    editor->MinKind = c.minKind;
    editor->Min = c.min;
    editor->MaxKind = c.maxKind;
    editor->Max = c.max;
    C value;
    ASSERT_TRUE(editor->GetDefaultValue(value));
    EXPECT_EQ(value.Kind, TIvcDataKind::DateTime);
    // Sums such as 10.5 + kMs are not exact in binary, hence a tolerance. A quarter of a
    // millisecond still catches a default that is one step off.
    EXPECT_NEAR(value.Get<double>(), c.expected, kMs / 4) << c.dateOnly << ' ' << c.min << ' ' << c.max;
    EXPECT_EQ(validate(*editor, value), "");
  }
}

TEST(EditorDateTime, ValidatesAgainstBounds) {
  auto editor = makeIntrusive<TIvcEditorDateTime>(nullptr, nullptr, false);
  editor->MinKind = Bound::Exclusive;
  editor->Min = 10;
  editor->MaxKind = Bound::Inclusive;
  editor->Max = 20;
  EXPECT_TRUE(editor->IsRestricting());
  // The range is open at 10 and closed at 20, so one millisecond decides at either end: 10 fails
  // and 10 + kMs passes, 20 passes and 20 + kMs fails.
  EXPECT_EQ(validate(*editor, date(10)), kValueOutOfBounds);
  EXPECT_EQ(validate(*editor, date(10 + kMs)), "");
  EXPECT_EQ(validate(*editor, date(20)), "");
  EXPECT_EQ(validate(*editor, date(20 + kMs)), kValueOutOfBounds);
  // NaN compares false with every number, so a check that only asks "below the minimum or above
  // the maximum" would let it through. It has to be refused.
  EXPECT_EQ(validate(*editor, date(std::nan(""))), kValueOutOfBounds);
  EXPECT_EQ(validate(*editor, text("tomorrow")), "");  // no date: the attribute's type check refuses it
}

// ---------------------------------------------------------------------------
// Duration

TEST(EditorDuration, DefaultsAndBounds) {
  using U = TIvcDurationUnit;
  // The bounds are kept as containers so that duration() can build them; the loop unwraps them for
  // the constructor, which takes plain durations.
  struct Case {
    Bound minKind;
    C min;
    Bound maxKind;
    C max;
    C expected;
  };
  const C zero = duration(0, U::us);
  // The default is the lowest duration the minimum allows, or zero without one. Past an exclusive
  // 5 s comes 6 s, one more of the same unit. The count has 16 bits, so nothing in seconds follows
  // 65535 s: the next larger unit is used, and 65535 / 60 = 1092.25 is rounded up to 1093 min.
  const Case cases[] = {
      {Bound::Exclusive, duration(5, U::s), Bound::None, zero, duration(6, U::s)},
      {Bound::Inclusive, duration(5, U::s), Bound::None, zero, duration(5, U::s)},
      {Bound::Exclusive, duration(65535, U::s), Bound::None, zero, duration(1093, U::min)},
      {Bound::None, zero, Bound::None, zero, zero},
      {Bound::None, zero, Bound::Inclusive, duration(3, U::ms), zero},
      {Bound::None, zero, Bound::Exclusive, duration(0, U::s), zero},  // nothing is below zero: stays zero
  };
  for (const Case& c : cases) {
    auto editor = makeIntrusive<TIvcEditorDuration>(c.minKind, c.min.Get<TIvcDuration>(), c.maxKind,
                                                    c.max.Get<TIvcDuration>(), nullptr, nullptr, false);
    C value;
    // These defaults are not handed back to validate() as the date ones are: the zero of the last
    // row lies outside its own exclusive maximum, so a result of true does not promise a value
    // within the bounds.
    ASSERT_TRUE(editor->GetDefaultValue(value));
    EXPECT_TRUE(value.Equals(c.expected)) << value.ToText(TIvcTextMode::Plain);
  }

  auto fiveToTen = makeIntrusive<TIvcEditorDuration>(Bound::Exclusive, TIvcDuration::Create(5, U::s),
                                                     Bound::Inclusive, TIvcDuration::Create(10, U::s), nullptr,
                                                     nullptr, false);
  // Bounds are compared by length across units: 5001 ms is just above the exclusive 5 s, 10000 ms
  // equals the inclusive 10 s, and 1 min is 60 s and too long although its count is only 1.
  EXPECT_EQ(validate(*fiveToTen, duration(5, U::s)), kValueOutOfBounds);
  EXPECT_EQ(validate(*fiveToTen, duration(5001, U::ms)), "");
  EXPECT_EQ(validate(*fiveToTen, duration(10000, U::ms)), "");
  EXPECT_EQ(validate(*fiveToTen, duration(1, U::min)), kValueOutOfBounds);
  EXPECT_EQ(validate(*fiveToTen, text("7 s")), "");  // no duration: the attribute's type check refuses it
}

// ---------------------------------------------------------------------------
// Lookup

const std::string_view kNames[] = {"A", "", "C"};

// Copies the caption when the event arrives instead of keeping the item: an item may be gone or
// renamed by the time the log is compared.
struct ItemLog {
  std::vector<std::pair<std::string, State>> events;
  void itemModified(TIvcEditorLookupItem* item, State state) { events.emplace_back(item->Caption, state); }
};

TEST(EditorLookup, FromNames) {
  // Names get their keys by position, starting from the first bound: "A" is 1, the empty name
  // would be 2 and "C" is 3.
  auto lookup = TIvcEditorLookup::CreateFromNames(1, 3, kNames, 0, nullptr, nullptr);
  EXPECT_TRUE(lookup->IsRestricting());
  EXPECT_EQ(lookup->Items().Count(), 2u);  // keys 1 and 3: the empty name leaves a gap
  EXPECT_EQ(lookup->JoinedCaptions(), "A, C");
  // 2 lies between the bounds but has no item, so it is refused. Membership counts, not the range.
  EXPECT_EQ(validate(*lookup, int32(2)), "Value must be choosen from the list: A, C");
  EXPECT_EQ(validate(*lookup, int32(3)), "");
  // The value is 2^32 + 1, whose low 32 bits are 1. Cut to the width of a key it would pass as
  // "A", so it must be compared before it is narrowed.
  EXPECT_EQ(validate(*lookup, C::Make<TIvcDataAccessorOrdinal64U>(std::uint64_t{1} << 32 | 1)),
            "Value must be choosen from the list: A, C");  // not the key 1 in disguise
  // A value of the wrong type is treated as a programming error here, whereas the date and
  // duration editors let it pass with an empty message.
  EXPECT_THROW(validate(*lookup, text("A")), EAssertionFailed);  // a lookup cannot serve a text attribute

  C display, value;
  // Keys match by number and not by width: an unsigned 8-bit 3 finds the item with key 3.
  ASSERT_TRUE(lookup->ValueToDisplay(C::Make<TIvcDataAccessorOrdinal8U>(3), display));
  EXPECT_EQ(display.ToText(TIvcTextMode::Plain), "C");
  EXPECT_FALSE(lookup->ValueToDisplay(int32(2), display));
  // Captions are matched without regard to case. The accessor passed in sets the type of the
  // result, here an unsigned 8-bit number to suit the attribute.
  ASSERT_TRUE(lookup->DisplayToValue(text("c"), &TIvcDataAccessorOrdinal8U::Instance, value));
  EXPECT_TRUE(value.Equals(C::Make<TIvcDataAccessorOrdinal8U>(3)));
  EXPECT_FALSE(lookup->DisplayToValue(text("B"), &TIvcDataAccessorOrdinal8U::Instance, value));
  // 1 is a key but not a caption: a display value that is no text is not looked up as a key and
  // gives false.
  EXPECT_FALSE(lookup->DisplayToValue(int32(1), &TIvcDataAccessorOrdinal8U::Instance, value));
  // The default is the key of the first item.
  ASSERT_TRUE(lookup->GetDefaultValue(value));
  EXPECT_TRUE(value.Equals(C::Make<TIvcDataAccessorOrdinal32U>(1)));
}

TEST(EditorLookup, NegativeKeysReadBackAsTheyWereWritten) {
  const std::string_view names[] = {"Minus one", "Zero", "One"};
  auto lookup = TIvcEditorLookup::CreateFromNames(-1, 1, names, 0, nullptr, nullptr);
  C value;
  ASSERT_TRUE(lookup->DisplayToValue(text("minus one"), &TIvcDataAccessorOrdinal8S::Instance, value));
  EXPECT_TRUE(value.Equals(C::Make<TIvcDataAccessorOrdinal8S>(-1)));
  EXPECT_EQ(validate(*lookup, value), "");
  // An unsigned 8-bit attribute cannot hold -1, so the conversion fails; cutting the key to eight
  // bits would have produced 255.
  EXPECT_FALSE(lookup->DisplayToValue(text("minus one"), &TIvcDataAccessorOrdinal8U::Instance, value));
  // Keys sort unsigned, so -1 is the last key and 0 the first.
  ASSERT_TRUE(lookup->GetDefaultValue(value));
  EXPECT_TRUE(value.Equals(C::Make<TIvcDataAccessorOrdinal32U>(0)));
  // With keys 0 and 1 gone, the item for -1 is the first and so the default. It must read back as
  // -1 and not as 4294967295, its unsigned form.
  lookup->RemoveItem(0);
  lookup->RemoveItem(1);
  ASSERT_TRUE(lookup->GetDefaultValue(value));
  EXPECT_TRUE(value.Equals(int32(-1)));
}

TEST(EditorLookup, ItemEventsAndOrder) {
  auto lookup = makeIntrusive<TIvcEditorLookup>(1, nullptr, nullptr, false);
  ItemLog log;
  Counter modified;
  lookup->AddItemModifyHandler(TIvcEditorLookupItemModifyEvent::bind<&ItemLog::itemModified>(&log));
  lookup->AddModifyHandler(TIvcEditorModifyEvent::bind<&Counter::modified>(&modified));

  // SetItem adds an item for a new key and updates the item of a known one. The last argument is
  // its Order.
  lookup->SetItem(10, "Ten", 2);
  lookup->SetItem(20, "Twenty", 1);
  lookup->SetItem(30, "Thirty", 1);
  lookup->SetItem(10, "Ten", 2);     // unchanged: nothing
  lookup->SetItem(10, "TEN", 2);     // a caption changed only in case is a change
  lookup->SetItem(20, "Twenty", 3);  // the order changed
  lookup->RemoveItem(99);            // absent: nothing
  lookup->RemoveItem(30);
  using Events = std::vector<std::pair<std::string, State>>;
  // Eight calls lead to six events: setting identical data and removing an absent key report
  // nothing.
  EXPECT_EQ(log.events, (Events{{"Ten", State::ivcInstanceCreated},
                                {"Twenty", State::ivcInstanceCreated},
                                {"Thirty", State::ivcInstanceCreated},
                                {"TEN", State::ivcInstanceChanged},
                                {"Twenty", State::ivcInstanceChanged},
                                {"Thirty", State::ivcInstanceDestroyed}}));
  EXPECT_EQ(modified.calls, 6);
  // "TEN" has Order 2 and "Twenty" was moved to 3, so it comes first.
  EXPECT_EQ(lookup->GetFirstItem()->Caption, "TEN");  // lowest Order
  // With order type 0 the key decides: "Five" wins by its key 5 although its Order 9 is the
  // highest.
  lookup->OrderType = 0;
  lookup->SetItem(5, "Five", 9);
  EXPECT_EQ(lookup->GetFirstItem()->Caption, "Five");  // lowest key

  lookup->Reload(nullptr);  // clears, with one Modified
  EXPECT_EQ(lookup->Items().Count(), 0u);
  // Six from before, one for adding "Five" and one for the Reload as a whole, although that
  // removed three items.
  EXPECT_EQ(modified.calls, 8);
  C value;
  EXPECT_FALSE(lookup->GetDefaultValue(value));
}

// ---------------------------------------------------------------------------
// Monitored lookup

// Offers enabled readers only.
class EnabledReaders : public TIvcEditorLookupInstanceMonitored {
public:
  using TIvcEditorLookupInstanceMonitored::TIvcEditorLookupInstanceMonitored;
  // The cast is unchecked and relies on being asked only about objects of the class the lookup was
  // created for, which is Reader or a descendant here.
  bool AcceptsInstance(TObject* object) override { return static_cast<Reader*>(object)->Enabled; }
  // The length of the text serves as the order, so any named reader sorts after the nil item with
  // its order 0.
  std::int32_t GetItemOrder(TObject* object) override { return static_cast<std::int32_t>(object->ToString().size()); }
};

// The captions are sorted as text, so the result says nothing about the order within the lookup.
// Calling this also reads the items of a monitored lookup that has not been filled yet, which some
// tests depend on.
std::vector<std::string> captions(TIvcEditorLookup& lookup) {
  std::vector<std::string> result;
  lookup.Items().ForEach([&](TIvcEditorLookupItem* item) { result.push_back(item->Caption); });
  std::sort(result.begin(), result.end());
  return result;
}

TEST(EditorLookupMonitored, FollowsCreatedChangedAndDestroyedObjects) {
  TestStore store;
  Reader* front = store.Create<Reader>("Front");
  Keypad* gate = store.Create<Keypad>("Gate");
  Reader* off = store.Create<Reader>("Off", false);
  store.Create<TObject>();  // not a reader

  auto lookup = TIvcEditorLookupInstanceMonitored::Create<EnabledReaders>(&store, &Reader::classRecord, "(none)",
                                                                          std::uint8_t{1}, nullptr, false);
  // "Off" is missing because AcceptsInstance turns it down, the plain TObject because of its
  // class. "Gate" is listed although it is a Keypad.
  EXPECT_THAT(captions(*lookup), testing::ElementsAre("(none)", "Front", "Gate"));
  EXPECT_EQ(lookup->GetFirstItem()->Caption, "(none)");  // order 0
  ItemLog log;
  // Added after the first read, so the log starts with "Back" and holds nothing about the initial
  // items.
  lookup->AddItemModifyHandler(TIvcEditorLookupItemModifyEvent::bind<&ItemLog::itemModified>(&log));

  Reader* back = store.Create<Reader>("Back");
  front->Name = "Front door";
  store.Changed(front);
  off->Enabled = true;
  store.Changed(off);
  gate->Enabled = false;
  store.Changed(gate);
  store.Destroy(back);
  using Events = std::vector<std::pair<std::string, State>>;
  // The states describe items, not objects: "Off" counts as created once it is enabled and "Gate"
  // as destroyed once it is disabled, while both objects live on in the store.
  EXPECT_EQ(log.events, (Events{{"Back", State::ivcInstanceCreated},
                                {"Front door", State::ivcInstanceChanged},
                                {"Off", State::ivcInstanceCreated},
                                {"Gate", State::ivcInstanceDestroyed},
                                {"Back", State::ivcInstanceDestroyed}}));
  EXPECT_THAT(captions(*lookup), testing::ElementsAre("(none)", "Front door", "Off"));

  C value;
  ASSERT_TRUE(lookup->DisplayToValue(text("OFF"), &TIvcDataAccessorInstance::Instance, value));
  EXPECT_EQ(value.Get<TObject*>(), off);
  // The nil item converts successfully to nullptr, so a nil result must be told from a failure by
  // the return value.
  ASSERT_TRUE(lookup->DisplayToValue(text("(none)"), &TIvcDataAccessorInstance::Instance, value));
  EXPECT_EQ(value.Get<TObject*>(), nullptr);

  // Detaching empties the lookup and gives back its subscriptions while the lookup itself is still
  // alive.
  lookup->Detach();
  EXPECT_EQ(lookup->Items().Count(), 0u);
  EXPECT_TRUE(store.notifier.IsEmpty());
}

// Before its items are read the lookup answers validation without reading
// them; the answers must be those of the filled lookup.
TEST(EditorLookupMonitored, ValidatesAlikeBeforeAndAfterFilling) {
  TestStore store;
  Reader* on = store.Create<Reader>("On");
  Reader* off = store.Create<Reader>("Off", false);
  TObject stranger;
  // An empty caption means that there is no nil item, so nil is refused in the first round and
  // accepted in the second.
  for (const std::string nilCaption : {"", "(none)"}) {
    const C values[] = {object(on), object(off), object(&stranger), object(nullptr)};
    std::vector<std::string> fresh, filled;
    for (const C& value : values) {
      // A new lookup for each value, so that no earlier validation can already have read its
      // items.
      auto unread = TIvcEditorLookupInstanceMonitored::Create<EnabledReaders>(&store, &Reader::classRecord,
                                                                              nilCaption, std::uint8_t{0}, nullptr, false);
      fresh.push_back(validate(*unread, value));
      auto read = TIvcEditorLookupInstanceMonitored::Create<EnabledReaders>(&store, &Reader::classRecord, nilCaption,
                                                                            std::uint8_t{0}, nullptr, false);
      (void)read->Items();
      filled.push_back(validate(*read, value));
    }
    EXPECT_EQ(fresh, filled);
    // The indexes follow the order of values: 0 is the enabled reader, 1 the disabled one and 3 is
    // nil.
    EXPECT_EQ(fresh[0], "");
    // The nil item's key 0 comes first.
    EXPECT_EQ(fresh[1], "Value must be choosen from the list: " + (nilCaption.empty() ? "On" : nilCaption + ", On"));
    EXPECT_EQ(fresh[3].empty(), !nilCaption.empty());
  }
}

TEST(EditorLookupMonitored, ReloadReportsEveryItem) {
  TestStore store;
  store.Create<Reader>("One");
  auto lookup = TIvcEditorLookupInstanceMonitored::Create(&store, &Reader::classRecord, std::string(),
                                                          std::uint8_t{0}, nullptr, false);
  ItemLog log;
  Counter modified;
  lookup->AddItemModifyHandler(TIvcEditorLookupItemModifyEvent::bind<&ItemLog::itemModified>(&log));
  lookup->AddModifyHandler(TIvcEditorModifyEvent::bind<&Counter::modified>(&modified));
  // Items are read on first use, so this Reload comes before there is anything to drop.
  lookup->Reload(nullptr);  // nothing read yet: nothing to report
  EXPECT_TRUE(log.events.empty());
  EXPECT_THAT(captions(*lookup), testing::ElementsAre("One"));
  // captions() has read the item by now. Reload drops it and reads it again, hence destroyed and
  // then created, even though the object is the same as before.
  lookup->Reload(nullptr);
  using Events = std::vector<std::pair<std::string, State>>;
  EXPECT_EQ(log.events, (Events{{"One", State::ivcInstanceDestroyed}, {"One", State::ivcInstanceCreated}}));
  // One for the second Reload as a whole; neither the first Reload nor the reading of the items
  // adds to it.
  EXPECT_EQ(modified.calls, 1);
}

// ---------------------------------------------------------------------------
// Integer line

struct IntervalLog {
  // The ends are copied at each event because an item is altered in place: the one that begins as
  // 1 to 10 later shows up as 1 to 30, 5 to 30 and 5 to 9.
  std::vector<std::tuple<std::int32_t, std::int32_t, State>> events;
  void itemModified(TIvcEditorIntegerLineItem* item, State state) {
    events.emplace_back(item->Start, item->Finish, state);
  }
};

TEST(EditorIntegerLine, ItemsFollowTheLine) {
  auto editor =
      TIvcEditorIntegerLine::CreateRange(1, 10, &TIvcDataAccessorOrdinal16U::Instance, nullptr, nullptr, false);
  IntervalLog log;
  Counter modified;
  // The range given at creation already has its item, so 1 to 10 never appears in the log as
  // created.
  editor->AddItemModifyHandler(TIvcEditorIntegerLineItemModifyEvent::bind<&IntervalLog::itemModified>(&log));
  editor->AddModifyHandler(TIvcEditorModifyEvent::bind<&Counter::modified>(&modified));
  C value;
  ASSERT_TRUE(editor->GetDefaultValue(value));
  // The default is the lowest value on the line.
  EXPECT_TRUE(value.Equals(int32(1)));

  editor->Line().Include(20, 30);
  // Closes the gap between 1 to 10 and 20 to 30. The lower item grows to 1 to 30 and the upper one
  // is destroyed, so a single call gives two events.
  editor->Line().Include(11, 19);  // joins all three
  editor->Line().Exclude(1, 4);    // the item moves to a new start
  // The lower part keeps the item, now 5 to 9, and a new item is created for 13 to 30.
  editor->Line().Exclude(10, 12);  // cuts it in two
  using Events = std::vector<std::tuple<std::int32_t, std::int32_t, State>>;
  EXPECT_EQ(log.events, (Events{{20, 30, State::ivcInstanceCreated},
                                {1, 30, State::ivcInstanceChanged},
                                {20, 30, State::ivcInstanceDestroyed},
                                {5, 30, State::ivcInstanceChanged},
                                {5, 9, State::ivcInstanceChanged},
                                {13, 30, State::ivcInstanceCreated}}));
  // One Modified for each item event, not for each of the four calls on the line.
  EXPECT_EQ(modified.calls, 6);
  EXPECT_EQ(editor->Items().Count(), 2u);
  // Items are found by the start of their interval, so 13 finds the part that was cut off.
  ASSERT_NE(editor->Items().FindItem(13), nullptr);
  EXPECT_EQ(editor->Items().FindItem(13)->Finish, 30);

  // 5 is the edge of an interval and 10 lies in the hole. The width of the number does not matter,
  // but the 64-bit maximum must not be cut down to fit. Unlike the date and duration editors, this
  // one refuses a text and an empty container itself.
  for (const auto& [v, valid] : std::vector<std::pair<C, bool>>{{int32(5), true},
                                                                {int32(10), false},
                                                                {C::Make<TIvcDataAccessorOrdinal8U>(30), true},
                                                                {C::Make<TIvcDataAccessorOrdinal64U>(~0ull), false},
                                                                {text("13"), false},
                                                                {C(), false}})
    EXPECT_EQ(validate(*editor, v), valid ? "" : kValueOutOfBounds) << v.ToText(TIvcTextMode::Plain);

  editor->Reload(nullptr);
  EXPECT_EQ(editor->Items().Count(), 0u);
  EXPECT_EQ(modified.calls, 7);  // one for the whole clearing
  // An empty line has no lowest value and so no default.
  EXPECT_FALSE(editor->GetDefaultValue(value));
}

} // namespace
} // namespace Ivra
