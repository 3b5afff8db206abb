// The duration editor's text both ways, its digit and step rules, the units
// its bounds allow, and the track bar that posts once per drag.
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/PresentationRendering/Widgets/DurationEdit.h"

namespace Ivra {
namespace {

using U = TIvcDurationUnit;

// The count is in the given unit even for a two-part duration: duration(90, U::s, true) is 90
// seconds, which shows as "1 min 30 s".
TIvcDuration duration(std::uint16_t count, U unit, bool compound = false) {
  return TIvcDuration::Create(count, unit, compound);
}

// Compares the three fields one by one, not the length of time, so 60 s and 1 min count as
// different here. `what` is the text under test and is printed with a failure to tell the cases of
// a loop apart.
void expectSame(const TIvcDuration& actual, const TIvcDuration& expected, const QString& what) {
  EXPECT_EQ(actual.Count, expected.Count) << what.toStdString();
  EXPECT_EQ(actual.Unit, expected.Unit) << what.toStdString();
  EXPECT_EQ(actual.Compound, expected.Compound) << what.toStdString();
}

TEST(DurationText, EveryDurationsTextReadsBackAsTheSameDuration) {
  // Read in a unit other than the value's: the words in the text decide.
  for (U unit : {U::us, U::ms, U::s, U::min, U::h, U::d})
    for (std::uint16_t count : {0, 1, 59, 60, 90, 999, 1000, 65535})
      for (bool compound : {false, true}) {
        // Only seconds, minutes and hours have a two-part form, each together with the next larger
        // unit, so the other units are tried in their plain form alone.
        if (compound && unit != U::s && unit != U::min && unit != U::h) continue;
        const TIvcDuration value = duration(count, unit, compound);
        const QString text = QString::fromStdString(value.ToString());
        TIvcDuration parsed;
        // The editor's unit passed in is days, or microseconds for a value in days, so it never
        // equals the value's own. A parser that fell back on it would fail the unit check below.
        ASSERT_TRUE(TIvrDurationEdit::ParseDuration(text, unit == U::d ? U::us : U::d, parsed)) << text.toStdString();
        expectSame(parsed, value, text);
      }
}

// Each row is parsed on its own, without an editor widget. Failure is reported by the result being
// false, and the test also pins down what the output then holds.
TEST(DurationText, TypedTextGivesItsDurationOrFailsWithoutRaising) {
  // The limits follow from the 16-bit count: "1092 min 15 s" is 1092 * 60 + 15 = 65535 and just
  // fits, while "1093 min 0 s" would be 65580 and fails. Two parts are added up in the smaller
  // unit, so "2 d 3 h" is 2 * 24 + 3 = 51 hours.
  const struct {
    const char* text;
    U unit;  // the editor's unit
    bool parses;
    // Compared only when `parses` is true; rows that fail leave it empty.
    TIvcDuration value;
  } cases[] = {
      {"", U::min, true, duration(0, U::min)},
      {"15", U::s, true, duration(15, U::s)},
      {"90", U::s, true, duration(90, U::s, true)},  // reaches a minute: two-part
      {"1 min 30", U::s, true, duration(90, U::s, true)},
      {"2 d 3 h", U::us, true, duration(51, U::h, true)},
      {"65535 ms", U::s, true, duration(65535, U::ms)},
      {"65536 ms", U::s, false, {}},
      {"1092 min 15 s", U::s, true, duration(65535, U::s, true)},
      {"1093 min 0 s", U::s, false, {}},
      {"1 h 30 s", U::s, false, {}},  // the units are not neighbours
      {"1 s 30 ms", U::ms, false, {}},  // no two-part milliseconds
      {"5 fortnights", U::s, false, {}},
      {"abc", U::s, false, {}},
      {"-5", U::s, false, {}},
      {"1 min 30 s 4", U::s, false, {}},
  };
  for (const auto& c : cases) {
    // Starts from 7 h so that a parse that leaves its output untouched is noticed: a success must
    // overwrite it, and a failure must set the count to 0.
    TIvcDuration parsed = duration(7, U::h);
    EXPECT_EQ(TIvrDurationEdit::ParseDuration(c.text, c.unit, parsed), c.parses) << c.text;
    if (c.parses) expectSame(parsed, c.value, c.text);
    else EXPECT_EQ(parsed.Count, 0) << c.text;
  }
}

TEST(DurationText, ValuesCompareAsDurationsAcrossUnits) {
  // The value type compares durations in their packed form, so each one goes through the data
  // accessor first.
  const auto packed = [](TIvcDuration d) { return TIvcDataAccessorDuration::Packed(d); };
  EXPECT_EQ(TIvrDurationValueType::Compare(packed(duration(1, U::min)), packed(duration(60, U::s))), 0);
  EXPECT_EQ(TIvrDurationValueType::Compare(packed(duration(1, U::min)), packed(duration(61, U::s))), -1);
  // One hour is 3600 s, one second more than the other side, so the result is 1 although its
  // count, 1, is far smaller than 3599.
  EXPECT_EQ(TIvrDurationValueType::Compare(packed(duration(1, U::h)), packed(duration(3599, U::s))), 1);
  // For a zero, the second argument decides whether the unit is shown.
  EXPECT_EQ(TIvrDurationEditProperties::DisplayText(duration(0, U::s), false), "0");
  EXPECT_EQ(TIvrDurationEditProperties::DisplayText(duration(0, U::s), true), "0 s");
  EXPECT_EQ(TIvrDurationEditProperties::DisplayText(duration(90, U::s, true), false), "1 min 30 s");
}

// Holds one editor and counts the changes it reports. The test framework builds a new fixture for
// each test, so neither the text nor the count carries over.
class DurationEditTest : public testing::Test {
protected:
  DurationEditTest() { edit.OnValueChanged = decltype(edit.OnValueChanged)::bind<&DurationEditTest::changed>(this); }

  // Sets the value before the caret, because the caret is a position in the text that the value
  // makes. In "1 min 30 s", position 0 is before the minutes and 6 before the seconds.
  void show(TIvcDuration value, int caret) {
    edit.SetValue(value);
    edit.setCursorPosition(caret);
  }
  void changed(TIvrDurationEdit&) { ++changes; }

  TIvrDurationEdit edit;
  // Counts the reports of OnValueChanged. Setting a value through show() does not add to it, so
  // the tests can compare it with the number of edits that took effect.
  int changes = 0;
};

// A step changes the number the caret is in by one of that number's own unit. At position 0 of "1
// min 30 s" it adds a whole minute, so the count goes from 90 to 150; at position 6 it adds one
// second.
TEST_F(DurationEditTest, UpAndDownStepTheNumberUnderTheCaret) {
  show(duration(90, U::s, true), 0);
  ASSERT_EQ(edit.text(), "1 min 30 s");
  QTest::keyClick(&edit, Qt::Key_Up);
  EXPECT_EQ(edit.text(), "2 min 30 s");
  EXPECT_EQ(edit.Value().Count, 150);
  // The stepped number is left selected.
  EXPECT_EQ(edit.selectedText(), "2");

  show(duration(90, U::s, true), 6);
  QTest::keyClick(&edit, Qt::Key_Up);
  EXPECT_EQ(edit.text(), "1 min 31 s");
  EXPECT_EQ(edit.selectedText(), "31");

  // Below zero or past 65,535 the step is ignored; a unit name does not step.
  show(duration(0, U::ms), 0);
  // A zero can be shown as a bare "0", so the text is set by hand to be sure that it has a unit.
  edit.setText("0 ms");
  QTest::keyClick(&edit, Qt::Key_Down);
  EXPECT_EQ(edit.text(), "0 ms");
  show(duration(65535, U::ms), 0);
  QTest::keyClick(&edit, Qt::Key_Up);
  EXPECT_EQ(edit.text(), "65535 ms");
  // Position 3 of "5 ms" lies between the two letters of the unit.
  show(duration(5, U::ms), 3);
  QTest::keyClick(&edit, Qt::Key_Up);
  EXPECT_EQ(edit.text(), "5 ms");
  // Only the first two key presses changed the value; the three refused steps must not report a
  // change.
  EXPECT_EQ(changes, 2);
}

TEST_F(DurationEditTest, DigitsGoInOnlyWhereTheUnitAllowsThem) {
  // Typing 5 after 6553 gives 65535, the largest count, while 6 would give 65536 and is refused.
  // The second part of a two-part text keeps two digits, so a key there replaces the digit after
  // the caret: 4 turns 30 into 40, but 6 would make 60 seconds and is refused. 1092 min is 65520
  // s, so a further digit on the minutes would pass the limit.
  const struct {
    TIvcDuration value;
    int caret;
    char digit;
    const char* after;  // the text after the key; unchanged when refused
  } cases[] = {
      {duration(6553, U::s), 4, '5', "65535 s"},
      {duration(6553, U::s), 4, '6', "6553 s"},
      {duration(6553, U::s), 0, '1', "6553 s"},
      {duration(65535, U::s), 5, '0', "65535 s"},
      {duration(5, U::s), 0, '7', "7 s"},  // a lone digit is typed over
      {duration(5, U::s), 1, '7', "57 s"},
      {duration(5, U::s), 2, '7', "5 s"},  // in the unit name
      {duration(90, U::s, true), 6, '6', "1 min 30 s"},
      {duration(90, U::s, true), 6, '4', "1 min 40 s"},
      {duration(90, U::s, true), 7, '9', "1 min 39 s"},
      {duration(90, U::s, true), 8, '1', "1 min 30 s"},  // at the end of the number
      {duration(1092 * 60, U::s, true), 4, '0', "1092 min 0 s"},
  };
  for (const auto& c : cases) {
    show(c.value, c.caret);
    QTest::keyClick(&edit, c.digit);
    EXPECT_EQ(edit.text(), c.after) << c.value.ToString() << " at " << c.caret << " typing " << c.digit;
  }
  // A letter is refused even inside the number, so typing cannot change the unit.
  show(duration(15, U::s), 1);
  QTest::keyClick(&edit, 'x');
  EXPECT_EQ(edit.text(), "15 s");
}

TEST_F(DurationEditTest, ErasingKeepsTheNumbersInShape) {
  // A number never becomes empty: erasing a lone digit leaves 0 with the caret before it. In the
  // second part the erased digit turns into 0 instead of closing the gap, so 30 becomes 00 and 95
  // s, shown as "1 min 35 s", becomes "1 min 05 s".
  const struct {
    TIvcDuration value;
    int caret;
    Qt::Key key;
    const char* after;
    int caretAfter;
  } cases[] = {
      {duration(5, U::s), 1, Qt::Key_Backspace, "0 s", 0},
      {duration(25, U::s), 2, Qt::Key_Backspace, "2 s", 1},
      {duration(25, U::s), 0, Qt::Key_Delete, "5 s", 0},
      {duration(90, U::s, true), 7, Qt::Key_Backspace, "1 min 00 s", 6},
      {duration(95, U::s, true), 6, Qt::Key_Delete, "1 min 05 s", 6},
      {duration(90, U::s, true), 6, Qt::Key_Backspace, "1 min 30 s", 6},  // nothing before the number
  };
  for (const auto& c : cases) {
    show(c.value, c.caret);
    QTest::keyClick(&edit, c.key);
    EXPECT_EQ(edit.text(), c.after) << c.value.ToString() << " at " << c.caret;
    // The caret matters as much as the text, since the next key acts on the digit beside it.
    EXPECT_EQ(edit.cursorPosition(), c.caretAfter) << c.value.ToString() << " at " << c.caret;
  }
  EXPECT_EQ(edit.Value().Count, 90);  // "1 min 00 s" read back would be 60: the last case left 90
}

TEST_F(DurationEditTest, TheBoundsChooseTheUnitsOffered) {
  // Asks isHidden() and not isVisible(), because the editor itself is never shown here, and Qt
  // reports a child of an unshown parent as not visible whatever its own setting.
  auto visible = [&] {
    std::vector<std::string> captions;
    for (const auto& entry : edit.UnitEntries())
      if (!entry.Button->isHidden()) captions.push_back(entry.Button->text().toStdString());
    return captions;
  };
  EXPECT_THAT(visible(), testing::ElementsAre("Microseconds", "Milliseconds", "Seconds", "Minutes, seconds",
                                              "Minutes", "Hours, minutes", "Hours", "Days, hours", "Days"));
  // A minimum of 1 s takes away the two units smaller than a second and leaves the others.
  edit.Properties().SetBounds(duration(1, U::s), duration(0, U::h), false, true);
  edit.PropertiesChanged();
  EXPECT_THAT(visible(), testing::ElementsAre("Seconds", "Minutes, seconds", "Minutes", "Hours, minutes", "Hours",
                                              "Days, hours", "Days"));
  // Between 30 s in two parts and 2 min, only the two-part form and plain minutes are left; plain
  // seconds are not offered although 30 s lies in the range.
  edit.Properties().SetBounds(duration(30, U::s, true), duration(2, U::min), true, true);
  edit.PropertiesChanged();
  EXPECT_THAT(visible(), testing::ElementsAre("Minutes, seconds", "Minutes"));

  // A zero value below the minimum's unit takes that unit.
  edit.Properties().SetBounds(duration(2, U::min), {}, false, true);
  edit.SetValue(duration(0, U::s));
  EXPECT_EQ(edit.Value().Unit, U::min);
  // A value other than zero keeps its unit, even though 5 s lies below the minimum of 2 min.
  edit.SetValue(duration(5, U::s));
  EXPECT_EQ(edit.Value().Unit, U::s);
}

TEST_F(DurationEditTest, ChoosingAUnitConvertsTheValue) {
  // UnitChosen takes an index into the unit entries. Finding it by unit and form keeps the test
  // independent of their order; -1 means that there is no such entry.
  const auto entryOf = [&](U unit, bool compound) {
    for (int i = 0; i < TIvrDurationEdit::kUnitEntries; ++i)
      if (edit.UnitEntries()[i].Unit == unit && edit.UnitEntries()[i].Compound == compound) return i;
    return -1;
  };
  show(duration(150, U::s), 3);
  edit.UnitChosen(entryOf(U::s, true));
  EXPECT_EQ(edit.text(), "2 min 30 s");
  EXPECT_EQ(edit.cursorPosition(), 0);
  // Going to plain minutes drops the rest: 150 s is 2 min and 30 s, and 2 min remains.
  edit.UnitChosen(entryOf(U::min, false));
  EXPECT_EQ(edit.text(), "2 min");
  EXPECT_TRUE(edit.Modified());
  EXPECT_EQ(changes, 2);

  show(duration(65535, U::s), 0);
  // 65535 s would be 65,535,000 ms, which does not fit the 16-bit count. The conversion raises,
  // and the checks below show that the old value and unit are still in place.
  EXPECT_THROW(edit.UnitChosen(entryOf(U::ms, false)), EIntOverflow);
  EXPECT_EQ(edit.Value().Count, 65535);
  EXPECT_EQ(edit.Value().Unit, U::s);
}

TEST(TrackBar, ADragPostsItsValueOnceAtTheRelease) {
  TIvrTrackBar bar;
  bar.setRange(0, 100);
  std::vector<int> posted;
  struct Listener {
    std::vector<int>* posted;
    void post(TIvrTrackBar& sender, int value) {
      // The bar still counts as modified while it posts; the flag is cleared only afterwards, as
      // checked below.
      EXPECT_TRUE(sender.Modified());
      posted->push_back(value);
    }
  } listener{&posted};
  bar.OnPostEditValue = decltype(bar.OnPostEditValue)::bind<&Listener::post>(&listener);
  // Stands for pressing the thumb. Until setSliderDown(false), the positions 10, 20 and 30 move
  // the thumb but post nothing, and the release then posts the last one.
  bar.setSliderDown(true);
  for (int value : {10, 20, 30}) bar.setSliderPosition(value);
  EXPECT_THAT(posted, testing::IsEmpty());
  bar.setSliderDown(false);
  EXPECT_THAT(posted, testing::ElementsAre(30));
  EXPECT_FALSE(bar.Modified());
  bar.setValue(40);  // a step of the keyboard
  EXPECT_THAT(posted, testing::ElementsAre(30, 40));

  // The thumb box is wide enough for the widest number and a pixel taller each way.
  const QRect thumb(50, 4, 10, 12);
  const QRect box = bar.ThumbBox(thumb);
  EXPECT_GE(box.width(), bar.fontMetrics().horizontalAdvance("100") + 2);
  EXPECT_EQ(box.top(), 3);
  // QRect::bottom() is top + height - 1, here 4 + 12 - 1 = 15, so the box must end at 17.
  EXPECT_EQ(box.bottom(), thumb.bottom() + 2);
  bar.resize(200, 30);
  // grab() draws the bar into an image, which runs its paint code without a window on screen. Only
  // the existence of the image is checked, not its content.
  EXPECT_FALSE(bar.grab().isNull());
}

} // namespace
} // namespace Ivra
