// Editor descriptions turned into edit properties and controls, the values
// users type checked against them, and the accepted values written back into
// grid cells through the host.
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <gmock/gmock.h>

#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationRendering/Renderers/Editors.h"
#include "Frameworks/PresentationRendering/Renderers/Validation.h"
#include "Frameworks/PresentationRendering/Widgets/GridModel.h"
#include "PresentationRendering/Support/HostFixture.h"

namespace Ivra::Testing {
namespace {

using U = TIvcDurationUnit;
using TOutcome = TIvrValidation::TOutcome;

// The value Validate is handed as the old one. A refused entry must end up equal to it, and no
// typed text in the tables is the same, so a rejection that left the typed text in place would
// show.
constexpr const char* kOld = "<old>";

// A time of day as a fraction of a day, which is how the editors hold their bounds. at(12, 0) is
// 43200 / 86400.0 = 0.5 and at(12, 0, 30) is 43230 / 86400.0. The divisor must stay a double: an
// integer one would turn any time before midnight into 0.
double at(int h, int m, int s = 0) { return (h * 3600 + m * 60 + s) / 86400.0; }

class EditorsTest : public HostFixture {
protected:
  // Gives the object to the server in a commit of its own and hands back a plain pointer to it.
  // Ownership goes with the move, so a test may read and change the object through the pointer but
  // must not delete it.
  template <class T>
  T* add(std::unique_ptr<T> object) {
    T* raw = nullptr;
    serverChange([&] { raw = insert(std::move(object)); });
    return raw;
  }
  // The line goes in by a commit of its own, then its intervals by a second one, because each
  // interval is built with a pointer to the line it belongs to. With valueType 0 typed text is
  // read as decimal, with 1 as hexadecimal. An empty list leaves the line without intervals.
  TIvpEditorIntegerLine* integerLine(std::uint8_t valueType, std::vector<std::pair<int, int>> intervals) {
    auto* line = add(std::make_unique<TIvpEditorIntegerLine>(valueType));
    serverChange([&] {
      for (auto [start, finish] : intervals) insert(std::make_unique<TIvpEditorIntegerInterval>(line, start, finish));
    });
    return line;
  }
  // A bound type of 0 means no bound, 1 a bound that is itself outside and 2 a bound that is
  // itself allowed. With type 0 the number beside it has no effect, so callers pass 0. The fields
  // are set before the insert, so the object reaches the server complete and needs no update
  // afterwards.
  TIvpEditorDateTime* dateTime(std::uint8_t type, std::uint8_t minType, double min, std::uint8_t maxType, double max) {
    auto editor = std::make_unique<TIvpEditorDateTime>(type);
    editor->MinBoundType = minType;
    editor->MinValue = min;
    editor->MaxBoundType = maxType;
    editor->MaxValue = max;
    return add(std::move(editor));
  }
  // Uses the same bound types as dateTime: 0 none, 1 exclusive, 2 inclusive. A bound of type 0 is
  // passed with an empty duration. The two bounds may be in different units, as in 5 s to 2 min.
  TIvpEditorDuration* duration(std::uint8_t minType, TIvcDuration min, std::uint8_t maxType, TIvcDuration max) {
    auto editor = std::make_unique<TIvpEditorDuration>();
    editor->MinBoundType = minType;
    editor->MinValue = min;
    editor->MaxBoundType = maxType;
    editor->MaxValue = max;
    return add(std::move(editor));
  }

  // One typed value and what Validate must make of it. For a rejection, result is the old value.
  // For an accepted integer it is the number read from the text, such as 25LL for "25". allowed
  // has a default so that rows without a list of permitted values can leave it out.
  struct Case {
    const TIvpEditor* editor;
    QVariant typed;
    TOutcome outcome;
    QVariant result;      // the value afterwards
    std::string message;  // of a rejection
    std::string allowed = {};  // what a rejection says the editor takes
  };
  // Runs the cases through Validate one after another and compares all four results. edit may stay
  // null for texts, addresses, integers and times, but duration editors need a TIvrDurationEdit,
  // since a bare number is read in the unit that control holds.
  void check(const std::vector<Case>& cases, QWidget* edit = nullptr) {
    for (const Case& c : cases) {
      // A copy, because Validate writes its result into the variable it is given, while c.typed is
      // still needed for the failure text.
      QVariant value = c.typed;
      const TIvrValidation validation = TIvrValuesValidator::Validate(host->Client(), edit, value, kOld, c.editor);
      const std::string what = std::string(c.editor->classType()->name) + " typed " + c.typed.toString().toStdString();
      EXPECT_EQ(validation.Outcome, c.outcome) << what;
      EXPECT_EQ(value, c.result) << what << " gave " << value.toString().toStdString();
      EXPECT_EQ(validation.Message, c.message) << what;
      EXPECT_EQ(validation.Allowed, c.allowed) << what;
    }
  }
};

TEST_F(EditorsTest, TextsAndAddressesAreAcceptedOrRefusedWithTheEditorsMessage) {
  auto* required = add(std::make_unique<TIvpEditorString>(1));
  // At most three characters: "abc" sits on the limit and passes, "abcd" is one past it. The limit
  // is part of the message, so the refusal names the number from the editor and not a fixed one.
  auto* shortText = add(std::make_unique<TIvpEditorStringExtended>(3, 0, 0));
  auto* address = add(std::make_unique<TIvpEditorIPAddress>());
  check({
      {required, "", TOutcome::Rejected, kOld, "Value cannot be empty"},
      {required, "x", TOutcome::Accepted, "x", ""},
      {shortText, "abc", TOutcome::Accepted, "abc", ""},
      {shortText, "abcd", TOutcome::Rejected, kOld, "Length of value cannot exceed 3 characters"},
      {address, "192.168.0.1", TOutcome::Accepted, "192.168.0.1", ""},
      {address, "", TOutcome::Accepted, "", ""},
      {address, "192.168.0.256", TOutcome::Rejected, kOld, kInvalidIPAddress},
      {address, "192.168.0", TOutcome::Rejected, kOld, kInvalidIPAddress},
  });
}

// A number outside every interval of its line is refused, with what the
// line takes: it is never moved to the nearest bound behind the user's back.
TEST_F(EditorsTest, IntegersOutsideTheirIntervalsAreRefusedWithWhatIsAllowed) {
  // The two intervals leave a gap from 11 to 19, so 15 is refused although it lies between the
  // lowest and the highest bound. A check against the outer range 1 to 30 would let it through.
  // The list in the refusal is sorted by value, whatever the order of insertion.
  auto* decimal = integerLine(0, {{20, 30}, {1, 10}});  // inserted out of order
  auto* port = integerLine(0, {{1025, 65535}});
  // Hexadecimal text is compared as a number, and the result stays text. "ff" is 255 and is kept
  // as typed, "00ff" is also 255 but is rewritten to "FF" and reported as Corrected, and "10000"
  // is 65536, one past the bound. The allowed range is written in hexadecimal too.
  auto* hex16 = integerLine(1, {{0, 0xFFFF}});
  auto* any = integerLine(0, {});
  const char* kOut = kValueOutOfBounds;
  // 99999999999 does not fit in 32 bits, yet it must be refused as out of bounds and not as an
  // invalid number, so the text has to be read into a wider type before it is compared. Empty text
  // counts as no number at all, unlike an empty address.
  check({
      {decimal, "25", TOutcome::Accepted, 25LL, ""},
      {decimal, "10", TOutcome::Accepted, 10LL, ""},
      {decimal, "15", TOutcome::Rejected, kOld, kOut, "1..10, 20..30"},
      {decimal, "-5", TOutcome::Rejected, kOld, kOut, "1..10, 20..30"},
      {decimal, "99999999999", TOutcome::Rejected, kOld, kOut, "1..10, 20..30"},
      {port, "80", TOutcome::Rejected, kOld, kOut, "1025..65535"},
      {port, "70000", TOutcome::Rejected, kOld, kOut, "1025..65535"},
      {port, "28555", TOutcome::Accepted, 28555LL, ""},
      {decimal, "abc", TOutcome::Rejected, kOld, kInvalidNumber},
      {decimal, "", TOutcome::Rejected, kOld, kInvalidNumber},
      {hex16, "ff", TOutcome::Accepted, "ff", ""},  // the same number in other letters
      {hex16, "00ff", TOutcome::Corrected, "FF", ""},
      {hex16, "FF", TOutcome::Accepted, "FF", ""},
      {hex16, "10000", TOutcome::Rejected, kOld, kOut, "0..FFFF"},
      {hex16, "zz", TOutcome::Rejected, kOld, kInvalidNumber},
      {any, "5", TOutcome::Accepted, 5LL, ""},  // a line without intervals takes any number
  });
  // Reason joins the message and the allowed values into the one sentence a user reads, with the
  // values in brackets. It is built by hand here, so the joining is checked apart from any editor.
  TIvrValidation refused{TOutcome::Rejected, kOut, "1025..65535"};
  EXPECT_EQ(refused.Reason(), "Value is out of bounds (1025..65535)");
}

TEST_F(EditorsTest, TimesOutsideTheirBoundsAreRefusedAndAnExclusiveBoundIsOutside) {
  // Type 3 takes hours and minutes. The maximum is exclusive, so 12:00 itself is refused and 11:59
  // is the last minute that passes. "1:2:3" fails before any bound is looked at, because this form
  // has two parts.
  auto* beforeNoon = dateTime(3, 0, 0, 1, at(12, 0));
  auto* afterNoon = dateTime(3, 1, at(12, 0), 0, 0);
  // The bound is 43230 seconds and 12:00 is 43200, so it is refused although the message reads
  // "from 12:00": this form drops the seconds when the bound is written. The upper bound is
  // inclusive, so 18:00 passes.
  auto* fromHalfPast = dateTime(3, 2, at(12, 0, 30), 2, at(18, 0));
  // Type 2 carries seconds, so the bounds are written with them, and the inclusive start and the
  // exclusive end can be tested one second away: 07:59:59 and 09:00:00 fail, 08:59:59 passes.
  auto* seconds = dateTime(2, 2, at(8, 0), 1, at(9, 0));
  // Type 0 takes a day number instead of a text such as "12:00". 45000.5 is noon of day 45000 and
  // is excluded as the lower bound, 45005.0 lies inside, and 45011.0 is a day past the upper
  // bound. A text that is no number is refused as an invalid time.
  auto* dates = dateTime(0, 1, 45000.5, 2, 45010.0);
  const char* kOut = kValueOutOfBounds;
  check({
      {beforeNoon, "13:00", TOutcome::Rejected, kOld, kOut, "before 12:00"},
      {beforeNoon, "12:00", TOutcome::Rejected, kOld, kOut, "before 12:00"},
      {beforeNoon, "11:59", TOutcome::Accepted, "11:59", ""},
      {beforeNoon, "1:2:3", TOutcome::Rejected, kOld, kInvalidTime},
      {beforeNoon, "ab:cd", TOutcome::Rejected, kOld, kInvalidTime},
      {beforeNoon, "-1:00", TOutcome::Rejected, kOld, kInvalidTime},
      {afterNoon, "12:00", TOutcome::Rejected, kOld, kOut, "after 12:00"},
      {afterNoon, "9:15", TOutcome::Rejected, kOld, kOut, "after 12:00"},
      {afterNoon, "12:01", TOutcome::Accepted, "12:01", ""},
      // 12:00 shown would be below the bound (the minutes cannot show its seconds).
      {fromHalfPast, "12:00", TOutcome::Rejected, kOld, kOut, "from 12:00 to 18:00"},
      {fromHalfPast, "19:00", TOutcome::Rejected, kOld, kOut, "from 12:00 to 18:00"},
      {fromHalfPast, "18:00", TOutcome::Accepted, "18:00", ""},
      {seconds, "07:59:59", TOutcome::Rejected, kOld, kOut, "from 08:00:00 before 09:00:00"},
      {seconds, "09:00:00", TOutcome::Rejected, kOld, kOut, "from 08:00:00 before 09:00:00"},
      {seconds, "08:59:59", TOutcome::Accepted, "08:59:59", ""},
      {dates, 45000.5, TOutcome::Rejected, kOld, kOut, "after 15.03.2023 12:00:00 to 25.03.2023 00:00:00"},
      {dates, 45011.0, TOutcome::Rejected, kOld, kOut, "after 15.03.2023 12:00:00 to 25.03.2023 00:00:00"},
      {dates, 45005.0, TOutcome::Accepted, 45005.0, ""},
      {dates, "never", TOutcome::Rejected, kOld, kInvalidTime},
  });
}

TEST_F(EditorsTest, DurationsAreReadInTheEditorsUnitAndRefusedOutsideTheirBounds) {
  // More than 5 s, up to and including 2 min. The bounds have different units, so values are
  // compared as lengths of time: 90 s and "1 min 30 s" both pass, "3 min" and 121 s do not.
  auto* fiveToTwo = duration(1, TIvcDuration::Create(5, U::s), 2, TIvcDuration::Create(2, U::min));
  auto* aboveNinety = duration(1, TIvcDuration::Create(90, U::s), 0, {});
  auto* belowHalfMinute = duration(0, {}, 1, TIvcDuration::Create(30, U::s));
  const char* kOut = kValueOutOfBounds;
  // The control supplies the unit for a number typed without one. Holding 10 s, it makes "3" mean
  // 3 s, which is too short, "90" mean 90 s, which is inside, and "121" mean 121 s, one second
  // over 2 min.
  TIvrDurationEdit edit;
  edit.SetValue(TIvcDuration::Create(10, U::s));
  check({{fiveToTwo, "5 s", TOutcome::Rejected, kOld, kOut, "after 5 s to 2 min"},
         {fiveToTwo, "3", TOutcome::Rejected, kOld, kOut, "after 5 s to 2 min"},
         {fiveToTwo, "90", TOutcome::Accepted, "90", ""},
         {fiveToTwo, "1 min 30 s", TOutcome::Accepted, "1 min 30 s", ""},
         {fiveToTwo, "3 min", TOutcome::Rejected, kOld, kOut, "after 5 s to 2 min"},
         {fiveToTwo, "121", TOutcome::Rejected, kOld, kOut, "after 5 s to 2 min"},
         {fiveToTwo, "5 fortnights", TOutcome::Rejected, kOld, kInvalidDuration},
         // No count of hours lies between 5 s and 2 min.
         {fiveToTwo, "1 h", TOutcome::Rejected, kOld, kOut, "after 5 s to 2 min"}},
        &edit);
  // The control now holds minutes, and the texts that follow name their own unit. 1 min is 60 s
  // and not above 90 s, 2 min is 120 s and is, and 1 min is not below 30 s. Zero is refused like
  // any other value under the lower bound.
  edit.SetValue(TIvcDuration::Create(1, U::min));
  check({{aboveNinety, "1 min", TOutcome::Rejected, kOld, kOut, "after 90 s"},
         {aboveNinety, "2 min", TOutcome::Accepted, "2 min", ""},
         {belowHalfMinute, "1 min", TOutcome::Rejected, kOld, kOut, "before 30 s"},
         {fiveToTwo, "0 min", TOutcome::Rejected, kOld, kOut, "after 5 s to 2 min"}},
        &edit);

  QVariant value = "5 s";
  QLineEdit plain;
  // A duration cannot be read without knowing the control's unit, so a control of another class is
  // a programming error and throws, where a bad text typed by a user gives a rejection.
  EXPECT_THROW(TIvrValuesValidator::Validate(host->Client(), &plain, value, kOld, fiveToTwo), EAssertionFailed);
}

TEST(TimeText, ParsesAndWritesEachForm) {
  // Each type reads other parts: 2 is hours, minutes and seconds (3600 + 120 + 3 = 3723), 3 hours
  // and minutes, 4 hours alone (7 * 3600 = 25200), 5 minutes and seconds (180 + 5 = 185), 6
  // minutes alone, 7 seconds alone. Writing pads the parts to two digits, and the plain count of
  // seconds may exceed the 86400 of a day.
  const struct {
    std::uint8_t type;
    const char* text;
    std::int64_t seconds;
    const char* written;
  } cases[] = {
      {2, "1:02:03", 3723, "01:02:03"}, {3, "10:30", 37800, "10:30"}, {4, "7", 25200, "07"},
      {5, "3:05", 185, "03:05"},        {6, "45", 2700, "45"},        {7, "90000", 90000, "90000"},
  };
  for (const auto& c : cases) {
    // Starts at a number no case expects, so a parse that reports success without setting its
    // output fails the comparison below.
    std::int64_t seconds = -1;
    ASSERT_TRUE(TIvrValuesValidator::ParseTimeText(c.type, c.text, seconds)) << c.text;
    EXPECT_EQ(seconds, c.seconds) << c.text;
    EXPECT_EQ(TIvrValuesValidator::FormatTimeText(c.type, seconds), c.written) << c.text;
  }
  std::int64_t seconds = 0;
  // Type 3 wants exactly two parts made of digits. The list holds too few parts, too many, empty
  // ones, a letter, a blank and a sign, each of which a lenient number reader might let pass.
  for (const char* bad : {"", "1", "1:2:3", ":", "1::2", "a", " ", "+1"})
    EXPECT_FALSE(TIvrValuesValidator::ParseTimeText(3, bad, seconds)) << bad;
  // Types 0 and 1 have no text form here. Parsing type 0 reports failure even for a text that
  // would suit type 3, and writing type 1 gives an empty text instead of throwing.
  EXPECT_FALSE(TIvrValuesValidator::ParseTimeText(0, "10:00", seconds));
  EXPECT_EQ(TIvrValuesValidator::FormatTimeText(1, 60), "");
}

TEST_F(EditorsTest, EachEditorGetsItsEditProperties) {
  auto* masked = add(std::make_unique<TIvpEditorStringMasked>("[0-9]{4}", 0, TIvpEchoMode::Password));
  auto* memo = add(std::make_unique<TIvpEditorStringExtended>(100, 2, 0));
  auto* password = add(std::make_unique<TIvpEditorStringExtended>(8, 1, 0));
  // A spin box knows one range, so it gets the lowest and the highest bound, -5 to 30, and the gap
  // from 11 to 19 is lost there. The Allowed text keeps both intervals, and refusing a number in
  // the gap is left to the validation.
  auto* spin = integerLine(0, {{20, 30}, {-5, 10}});
  auto* hex16 = integerLine(1, {{0, 0xFFFF}});
  // One past 0xFFFF, the smallest upper bound that no longer fits four hexadecimal digits, so the
  // 32-bit mask must be chosen over the 16-bit one.
  auto* hex32 = integerLine(1, {{0, 0x10000}});
  auto* octal = integerLine(2, {});
  auto* lookup = add(std::make_unique<TIvpEditorLookup>(TIvpLookupOrderType::ByCaption));
  serverChange([&] {
    // The Order values would give beta, gamma, Alpha. The lookup sorts by caption, so they must
    // have no effect and the items have to come out as Alpha, beta, gamma.
    for (auto [caption, order] : {std::pair{"beta", 0}, {"Alpha", 2}, {"gamma", 1}}) {
      auto* item = insert(std::make_unique<TIvpEditorLookupItem>(lookup));
      item->Caption = caption;
      item->Order = order;
    }
  });
  auto* hours = dateTime(4, 0, 0, 0, 0);
  auto* bounded = duration(2, TIvcDuration::Create(1, U::s), 0, {});
  auto* colour = add(std::make_unique<TIvpEditorColor>());
  auto* icon = add(std::make_unique<TIvpEditorIcon>());
  auto* sound = add(std::make_unique<TIvpEditorSound>());
  auto* list = add(std::make_unique<TIvpEditorImageList>());

  // Makes new properties on each call, so one editor can be asked again further down without
  // sharing state. The result is null for no editor and for an image list, so a caller has to test
  // it before reading a field.
  auto props = [&](const TIvpEditor* editor) {
    return TIvrGridItemFieldsRenderer::CreateEditProperties(host->Client(), nullptr, editor);
  };
  EXPECT_EQ(props(nullptr), nullptr);
  EXPECT_EQ(props(list), nullptr);
  auto p = props(masked);
  EXPECT_EQ(p->Kind, TIvrEditKind::Masked);
  EXPECT_EQ(p->Mask, "[0-9]{4}");
  EXPECT_TRUE(p->Password);
  // The second constructor argument picks the control: 2 gives a memo, 1 a one-line edit that
  // hides its text. The length limit is passed on unchanged, so the control can hold the user to
  // what the validator would refuse.
  p = props(memo);
  EXPECT_EQ(p->Kind, TIvrEditKind::Memo);
  EXPECT_EQ(p->VisibleLines, 3);
  EXPECT_EQ(p->MaxLength, 100);
  p = props(password);
  EXPECT_EQ(p->Kind, TIvrEditKind::Text);
  EXPECT_TRUE(p->Password);
  p = props(spin);
  EXPECT_EQ(p->Kind, TIvrEditKind::Spin);
  EXPECT_TRUE(p->HasRange);
  EXPECT_EQ(p->Minimum, -5);
  EXPECT_EQ(p->Maximum, 30);
  EXPECT_EQ(p->Allowed, "-5..10, 20..30") << "what a refused key or value says the editor takes";
  EXPECT_EQ(props(hex16)->Mask, kMaskHex16);
  EXPECT_EQ(props(hex32)->Mask, kMaskHex32);
  EXPECT_EQ(props(octal)->Mask, kMaskDigits);
  p = props(lookup);
  EXPECT_EQ(p->Kind, TIvrEditKind::Lookup);
  EXPECT_EQ(p->DropDownRows, 28);
  EXPECT_THAT(p->Items, testing::ElementsAre("Alpha", "beta", "gamma"));
  p = props(hours);
  EXPECT_EQ(p->Kind, TIvrEditKind::Time);
  EXPECT_EQ(p->Mask, kMaskTime1);
  p = props(bounded);
  EXPECT_EQ(p->Kind, TIvrEditKind::Duration);
  EXPECT_TRUE(p->Duration.HasMin);
  EXPECT_FALSE(p->Duration.HasMax);
  EXPECT_FALSE(p->Duration.IsUnitAllowed(U::ms, false));
  p = props(colour);
  EXPECT_EQ(p->DefaultColorDescription, "Undefined color");
  // The colour editor was given no entries of its own, and the single one listed is the default
  // colour. The size is asserted first because the next line reads entry 0.
  ASSERT_EQ(p->ColorEntries.size(), 1u);
  EXPECT_EQ(p->ColorEntries[0].first, kDefaultColor);
  p = props(icon);
  // Icon and sound editors share one row of six buttons, and an editor hides those it has no use
  // for. The index therefore stands for a fixed place: number 3 is hidden for an icon and shown
  // for a sound, while number 0 is the reverse for a sound.
  ASSERT_EQ(p->Buttons.size(), 6u);
  EXPECT_EQ(p->Buttons[0].Caption, "Load");
  EXPECT_EQ(p->Buttons[0].Glyph, "EDITORS.LOAD");
  EXPECT_EQ(p->Buttons[1].Caption, "Clear");
  EXPECT_EQ(p->Buttons[4].Glyph, "EDITORS.REMOVE");
  EXPECT_FALSE(p->Buttons[3].Visible);
  p = props(sound);
  EXPECT_EQ(p->Kind, TIvrEditKind::Buttons);
  EXPECT_EQ(p->Buttons[2].Caption, ">");
  EXPECT_EQ(p->Buttons[2].Width, 30);
  EXPECT_FALSE(p->Buttons[2].Stretch);
  EXPECT_TRUE(p->Buttons[3].Visible && p->Buttons[4].Visible);
  EXPECT_FALSE(p->Buttons[0].Visible);

  // The controls made from them hold what the properties say, and give the value back.
  QWidget parent;
  // The parent owns the controls made here, as usual for Qt widgets, so the test does not delete
  // them. A dynamic_cast that gives null means the properties led to the wrong class of control.
  auto* line = dynamic_cast<QLineEdit*>(TIvrGridItemFieldsRenderer::CreateEditor(*props(masked), "12", &parent));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->echoMode(), QLineEdit::Password);
  // Five digits against a mask of exactly four. The validator takes its text and cursor position
  // by reference, so both need variables.
  QString typed = "12345";
  int position = 0;
  EXPECT_NE(line->validator()->validate(typed, position), QValidator::Acceptable);
  auto* box = dynamic_cast<QSpinBox*>(TIvrGridItemFieldsRenderer::CreateEditor(*props(spin), 40, &parent));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->value(), 40) << "what the cell holds shows as it is";
  // Its arrows step within the range; every digit typed is taken (the check
  // at the end says what is refused, rather than a digit going missing).
  box->stepBy(1);
  // 40 lies above the maximum, so a step up brings it to 30 instead of 41. The step of -100 that
  // follows would reach -70 and stops at -5.
  EXPECT_EQ(box->value(), 30);
  box->stepBy(-100);
  EXPECT_EQ(box->value(), -5);
  // The selected text is replaced by the first key. Without this the digits would be added to the
  // "-5" already there.
  box->selectAll();
  QTest::keyClicks(box, "70000");
  // The raw text is read, not the number in the box: 70000 is past the maximum of 30, and the text
  // is what the validator has to see to refuse it.
  EXPECT_EQ(TIvrGridItemFieldsRenderer::EditorText(box), "70000");
  auto* combo = dynamic_cast<QComboBox*>(TIvrGridItemFieldsRenderer::CreateEditor(*props(lookup), "gamma", &parent));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(TIvrGridItemFieldsRenderer::EditorValue(*props(lookup), combo), "gamma");
  auto durationProps = props(bounded);
  // A duration travels to its control packed into an integer. The last argument of Create marks it
  // as two-part, which is why 90 s comes back as "1 min 30 s" and not as "90 s".
  auto* durationEdit = dynamic_cast<TIvrDurationEdit*>(TIvrGridItemFieldsRenderer::CreateEditor(
      *durationProps, TIvcDataAccessorDuration::Packed(TIvcDuration::Create(90, U::s, true)), &parent));
  ASSERT_NE(durationEdit, nullptr);
  EXPECT_EQ(TIvrGridItemFieldsRenderer::EditorValue(*durationProps, durationEdit), "1 min 30 s");
}

// A password routine whose result can be foreseen and whose calls can be counted. Its state is
// static because the renderer is given a plain function, which cannot carry an object along.
struct Hasher {
  static inline int calls = 0;
  static void hash(std::string_view text, std::string& stored) {
    ++calls;
    stored = "hashed:" + std::string(text);
  }
};

TEST_F(EditorsTest, EnteredValuesGoIntoTheCellByTheEditorsClass) {
  Hasher::calls = 0;
  // The routine is set on the renderer class and not on an object, so it outlasts a single
  // conversion. It has to be in place before a password that is not empty is converted, and it is
  // taken out again further down.
  TIvrGridItemFieldsRenderer::SetPasswordRoutine(&Hasher::hash);
  auto* password = add(std::make_unique<TIvpEditorStringExtended>(8, 1, 0));
  auto* text = add(std::make_unique<TIvpEditorString>(0));
  auto* address = add(std::make_unique<TIvpEditorIPAddress>());
  auto* line = integerLine(0, {{0, 1000}});
  auto* hex = integerLine(1, {{0, 0xFFFF}});
  auto* times = dateTime(3, 0, 0, 0, 0);
  auto* durations = duration(0, {}, 0, {});
  auto* boolean = add(std::make_unique<TIvpEditorBoolean>());

  const auto make8 = [](std::uint8_t v) { return TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(v); };
  const struct {
    const TIvpEditor* editor;
    QVariant value;
    TIvcDataContainer old;
    TIvcDataContainer stored;
  } cases[] = {
      {password, "", {}, TIvcDataContainer::Make<TIvcDataAccessorString>(std::string())},
      {password, "secret", {}, TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("hashed:secret"))},
      {text, QString::fromUtf8("Привет"), {}, TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("Привет"))},
      {address, "10.0.0.1", {}, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(0x0100000A)},
      {address, "nonsense", {}, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(0)},
      {line, 200LL, make8(7), make8(200)},  // the cell keeps its kind
      {line, 200LL, {}, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(200)},
      {hex, "FF", {}, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(255)},
      {times, "12:30", {}, TIvcDataContainer::Make<TIvcDataAccessorDateTime>(at(12, 30))},
      {durations, "1 min 30 s", {},
       TIvcDataContainer::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(90, U::s, true))},
      {boolean, 1, {}, TIvcDataContainer::Make<TIvcDataAccessorBoolean>(true)},
  };
  for (const auto& c : cases) {
    const TIvcDataContainer stored = TIvrGridItemFieldsRenderer::ConvertValue(c.value, c.old, *c.editor);
    EXPECT_TRUE(stored.Equals(c.stored)) << c.editor->classType()->name << " " << c.value.toString().toStdString()
                                         << " gave " << stored.ToText(TIvcTextMode::Display);
  }
  EXPECT_EQ(Hasher::calls, 1);  // an emptied password is not hashed
  EXPECT_THROW((void)TIvrGridItemFieldsRenderer::ConvertValue("25:xx", {}, *times), Exception);
  // 300 is inside the line's interval of 0 to 1000 but does not fit the 8-bit kind of the old
  // value. Keeping the kind must then fail with an exception, since cutting it to 8 bits would
  // store 44 unnoticed.
  EXPECT_THROW((void)TIvrGridItemFieldsRenderer::ConvertValue(300LL, make8(1), *line), Exception);
  TIvrGridItemFieldsRenderer::SetPasswordRoutine(nullptr);
  // With no routine set, a password that is not empty must stop the conversion, because going on
  // would put the plain text into the cell.
  EXPECT_THROW((void)TIvrGridItemFieldsRenderer::ConvertValue("secret", {}, *password), EAssertionFailed);

  // Through the host: the cell is reported updated and the server sees the new value.
  auto* grid = add(std::make_unique<TIvpGrid>(false));
  TIvpGridItemField* cell = nullptr;
  // A cell joins an item and a field, so both are made before it. One commit is enough, since the
  // pointers are usable as soon as insert returns.
  serverChange([&] {
    auto* field = insert(std::make_unique<TIvpGridField>(grid, false));
    auto* item = insert(std::make_unique<TIvpGridItem>(grid));
    cell = insert(std::make_unique<TIvpGridItemField>(item, field));
  });
  struct Seen {
    int updates = 0;
    void updated(TObject*, const TIvcNotification&) { ++updates; }
  } seen;
  TIvcSubscriptionId id;
  // Listens on the server's side, so a write counts only once it has arrived there. The handler is
  // bound to the local seen, so the subscription has to be ended before the test returns.
  TIvcSubscriptionBuilder::ForInstance(cell)
      .On(&server)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Subscribe(TIvcNotificationHandler::bind<&Seen::updated>(&seen), id);
  // WriteValue converts the value and commits the change by itself, so no serverChange is needed
  // around it. The count of updates shows that one write leads to one notification.
  TIvrGridItemFieldsRenderer::WriteValue(*host, "abc", *cell, text);
  EXPECT_EQ(seen.updates, 1);
  EXPECT_EQ(cell->Value.ToText(TIvcTextMode::Plain), "abc");
  TIvrGridItemFieldsRenderer::WriteValue(*host, 65535LL, *cell, line);
  EXPECT_EQ(seen.updates, 2);
  // The cell's kind stays: its text accessor takes the number.
  EXPECT_EQ(cell->Value.Kind, TIvcDataKind::String);
  EXPECT_EQ(cell->Value.ToText(TIvcTextMode::Plain), "65535");
  TIvcSubscriptionId::Unsubscribe(id, &server);
  // The editor's class decides how a value is converted, so writing without an editor is a
  // programming error and throws.
  EXPECT_THROW(TIvrGridItemFieldsRenderer::WriteValue(*host, "abc", *cell, nullptr), EAssertionFailed);
}

TEST_F(EditorsTest, ColumnsShowCellsByViewTypeAndKind) {
  TIvpGridItemField cell;
  TIvrEditProperties p;
  QVariant shown;
  // The same cell, properties and shown value serve all calls, so SetCell has to overwrite what
  // the previous kind left behind. The type of column is looked at first, and Undefined leaves the
  // choice of control to the kind of the value.
  const auto show = [&](TIvpGridFieldViewType type, TIvcDataContainer value) {
    cell.Value = std::move(value);
    TIvrGridItemFieldsRenderer::SetCell(host->Client(), type, false, cell, p, shown);
    EXPECT_TRUE(p.ReadOnly);
  };
  show(TIvpGridFieldViewType::IPAddress, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(0x0100000A));
  EXPECT_EQ(shown, "10.0.0.1");
  show(TIvpGridFieldViewType::Undefined, TIvcDataContainer::Make<TIvcDataAccessorDateTime>(0.0));
  EXPECT_EQ(p.Kind, TIvrEditKind::Date);
  EXPECT_EQ(shown.toDouble(), -700000.0);  // an empty date
  // The quarter after the day number is 06:00. A date with a part of a day also shows its time,
  // where whole days would not need one.
  show(TIvpGridFieldViewType::Undefined, TIvcDataContainer::Make<TIvcDataAccessorDateTime>(45000.25));
  EXPECT_TRUE(p.TimeShown);
  show(TIvpGridFieldViewType::Undefined, TIvcDataContainer::Make<TIvcDataAccessorBoolean>(true));
  EXPECT_EQ(p.Kind, TIvrEditKind::CheckBox);
  EXPECT_EQ(shown, 1);
  show(TIvpGridFieldViewType::Undefined, TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(std::uint16_t{7}));
  EXPECT_EQ(p.Kind, TIvrEditKind::Integer);
  EXPECT_EQ(shown.toLongLong(), 7);
  show(TIvpGridFieldViewType::Password, TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("x")));
  EXPECT_TRUE(p.Password);
  // A sound column without a sound: the value is empty, but the buttons are still there.
  show(TIvpGridFieldViewType::Sound, TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr)));
  EXPECT_EQ(p.Kind, TIvrEditKind::Buttons);
  EXPECT_TRUE(p.ShowEditButtons);
  EXPECT_TRUE(shown.toByteArray().isEmpty());
  // A memo column takes text. A number in it is a mistake of the program and throws instead of
  // being shown as its digits.
  EXPECT_THROW(show(TIvpGridFieldViewType::Memo, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(1)),
               EAssertionFailed);
}

// What a cell reads as text, as the grid shows it: a duration in the
// largest unit that holds it whole (the same time from a device, a file or
// the editor reads the same), a two-part duration as it was given, a secret
// as dots only when there is one.
TEST_F(EditorsTest, CellsReadAsTheUserReadsThem) {
  // compound asks for the two-part form. The same 90 s reads "90 s" without it and "1 min 30 s"
  // with it.
  const auto duration = [](std::uint16_t count, U unit, bool compound = false) {
    return TIvcDataContainer::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(count, unit, compound));
  };
  const auto text = [](const char* value) {
    return TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(value));
  };
  // A unit is raised as long as nothing is left over: 60000 ms is 60 s and then 1 min, and 48 h is
  // 2 d, but 1500 ms is no whole number of seconds and 90 s no whole number of minutes. Zero
  // divides by anything, so it needs a rule of its own and keeps its unit.
  const struct {
    TIvpGridFieldViewType type;
    TIvcDataContainer value;
    QString read;
  } cases[] = {
      {TIvpGridFieldViewType::Undefined, duration(10000, U::ms), "10 s"},
      {TIvpGridFieldViewType::Undefined, duration(10, U::s), "10 s"},
      {TIvpGridFieldViewType::Undefined, duration(60000, U::ms), "1 min"},
      {TIvpGridFieldViewType::Undefined, duration(1500, U::ms), "1500 ms"},
      {TIvpGridFieldViewType::Undefined, duration(90, U::s), "90 s"},
      {TIvpGridFieldViewType::Undefined, duration(48, U::h), "2 d"},
      {TIvpGridFieldViewType::Undefined, duration(90, U::s, true), "1 min 30 s"},
      {TIvpGridFieldViewType::Undefined, duration(0, U::ms), "0 ms"},
      {TIvpGridFieldViewType::Password, text("secret"), QString(6, QChar(0x2022))},
      {TIvpGridFieldViewType::Password, text(""), ""},
  };
  for (const auto& c : cases) {
    TIvpGridItemField cell;
    cell.Value = c.value;
    TIvrEditProperties properties;
    TIvrGridModel::TCell shown;
    shown.Cell = &cell;
    TIvrGridItemFieldsRenderer::SetCell(host->Client(), c.type, false, cell, properties, shown.Shown);
    // DisplayText sees the model's cell and not the properties, so the kind and the password flag
    // have to be carried over. Without the flag the secret would be read out as plain text.
    shown.Kind = properties.Kind;
    shown.Password = properties.Password;
    EXPECT_EQ(TIvrGridModel::DisplayText(shown), c.read) << c.value.ToText(TIvcTextMode::Plain);
    // The shown value of a duration is its packed integer. It must already be in the raised unit,
    // so unpacking it gives the text the user reads: 10000 ms has to arrive here as 10 s.
    if (properties.Kind == TIvrEditKind::Duration) {
      EXPECT_EQ(TIvcDataAccessorDuration::Unpacked(shown.Shown.toInt()).ToString(), c.read.toStdString())
          << "the editor starts from what the cell shows";
    }
  }
}

} // namespace
} // namespace Ivra::Testing
