/*
 * Checks the clock shown for a server-side clock object, and the date formatting it relies on. The
 * fixture inserts the definition, finds its renderer and replaces the widget's time source with a
 * variable, so tests set the time instead of waiting for it. A tick reads that source and also
 * sets the interval until the next one, which is why tests call Tick() after changing a format.
 * The last test needs no widget and formats dates directly under a German locale.
 */
#include <QFontMetrics>
#include <QLocale>
#include <QTest>

#include "Frameworks/Presentation/Classes/Clocks.h"
#include "Frameworks/PresentationRendering/Renderers/Clock.h"
#include "Frameworks/PresentationRendering/Renderers/Periphery.h"
#include "Frameworks/PresentationRendering/Widgets/Clock.h"
#include "Frameworks/PresentationRendering/Widgets/DateNames.h"
#include "PresentationRendering/Support/HostFixture.h"

namespace Ivra::Testing {
namespace {

// Monday, 3 March 2025, 14:05:09.
TDateTime moment() {
  TDateTime value = 0;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(TryEncodeDateTime({2025, 3, 3, 14, 5, 9, 0}, value));
  return value;
}

class ClockRenderer : public HostFixture {
protected:
  ClockRenderer() {
    // Registered before the clock is inserted, so that a renderer exists to be created for it.
    registerPeripheryRenderers();
    serverChange([&] { definition = static_cast<TIvpClock*>(insertForm(std::make_unique<TIvpClock>()).slot->Control); });
    renderer = rendererOf<TIvrClockRenderer>(definition);
    if (renderer) {
      clock = renderer->Clock();
      // Reads the member at each call, so assigning now is enough to move the clock. The Tick
      // after it replaces the real time taken up before.
      clock->TimeSource = [this] { return now; };
      clock->Tick();
    }
  }
  // Renderer registration is shared by the whole application, so the clock's entry is withdrawn
  // for the tests that follow.
  ~ClockRenderer() override { TIvrApplication::RegisterRenderer(&TIvpClock::classRecord, nullptr); }

  TDateTime now = moment();
  TIvpClock* definition = nullptr;
  TIvrClockRenderer* renderer = nullptr;
  TIvrClock* clock = nullptr;
};

TEST_F(ClockRenderer, EachLineTakesTheFirstFormatThatFits) {
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->TimeFont().family(), "Arial");
  EXPECT_EQ(clock->TimeFont().pointSize(), 16);
  const QFontMetrics timeMetrics(clock->TimeFont()), dateMetrics(clock->DateFont());
  // Measured with the clock's own fonts, so the limits hold whatever font the machine substitutes
  // for Arial.
  const int longTime = timeMetrics.horizontalAdvance("14:05:09");
  const int longDate = dateMetrics.horizontalAdvance("Monday, 03 March");
  const int mediumDate = dateMetrics.horizontalAdvance("Mon, 03 Mar");

  clock->resize(1000, 60);
  EXPECT_EQ(clock->TimeText(), "14:05:09");
  EXPECT_EQ(clock->DateText(), "Monday, 03 March");
  struct Case {
    int width;
    QString time;  // empty: not checked at that width
    QString date;
  };
  // A format still fits when its width equals the clock's exactly, and one pixel less moves on to
  // the next. At width 1 nothing fits, and the last format is used all the same.
  for (const Case& c : std::vector<Case>{{longTime, "14:05:09", ""},
                                         {longTime - 1, "14:05", ""},
                                         {longDate, "", "Monday, 03 March"},
                                         {longDate - 1, "", "Mon, 03 Mar"},
                                         {mediumDate, "", "Mon, 03 Mar"},
                                         {mediumDate - 1, "", "03.03"},
                                         {1, "14:05", "03.03"}}) {
    SCOPED_TRACE(c.width);
    clock->resize(c.width, 60);
    if (!c.time.isEmpty()) {
      EXPECT_EQ(clock->TimeText(), c.time);
    }
    if (!c.date.isEmpty()) {
      EXPECT_EQ(clock->DateText(), c.date);
    }
  }
  // Painting draws those texts without complaint at any width.
  clock->grab();
  EXPECT_EQ(renderer->PreferredHeight(), timeMetrics.height() + dateMetrics.height() + 14);
}

TEST_F(ClockRenderer, TicksEverySecondWithSecondsElseOnTheNextFullMinute) {
  ASSERT_NE(clock, nullptr);
  EXPECT_TRUE(clock->ShowSeconds());
  EXPECT_EQ(clock->Timer().interval(), 1000);
  clock->SetLongTimeFormat("hh:nn");
  EXPECT_FALSE(clock->ShowSeconds());
  clock->Tick();  // at 14:05:09
  // 60 - 9 = 51 seconds remain until 14:06:00.
  EXPECT_EQ(clock->Timer().interval(), 51000);
  // A single s counts as showing seconds just as ss does.
  clock->SetLongTimeFormat("h:nn:s");
  clock->Tick();
  EXPECT_EQ(clock->Timer().interval(), 1000);
}

TEST_F(ClockRenderer, FollowsTheTimeOnItsTimer) {
  ASSERT_NE(clock, nullptr);
  TDateTime later = 0;
  ASSERT_TRUE(TryEncodeDateTime({2025, 3, 3, 14, 5, 10, 0}, later));
  now = later;
  // start(5) also overwrites the interval, so the 1000 checked at the end proves that the tick
  // restored it.
  clock->Timer().start(5);  // the first tick soon; it puts the interval back
  ASSERT_TRUE(QTest::qWaitFor([&] { return clock->Now() == later; }, 5000));
  clock->resize(1000, 60);
  EXPECT_EQ(clock->TimeText(), "14:05:10");
  EXPECT_EQ(clock->Timer().interval(), 1000);
}

TEST(ClockFormat, PatternsAndEnglishNamesWhateverTheLocale) {
  const QLocale saved;
  // With German as the default, names taken from the locale would read Sonntag and Dezember and
  // fail the cases below.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  SetEnglishDateNames();
  TDateTime value = 0;
  ASSERT_TRUE(TryEncodeDateTime({2025, 12, 7, 9, 5, 3, 0}, value));  // a Sunday
  // Here mm is the month and nn the minutes, a single letter drops the leading zero (7 against
  // 07), and text in either kind of quotes is copied as it stands.
  const std::vector<std::pair<QString, QString>> cases = {
      {"yyyy-mm-dd hh:nn:ss", "2025-12-07 09:05:03"},
      {"d.m.yy h:n:s", "7.12.25 9:5:3"},
      {"dddd, dd mmmm", "Sunday, 07 December"},
      {"ddd, dd mmm", "Sun, 07 Dec"},
      {"'at' hh \"o'clock\"", "at 09 o'clock"},
  };
  for (const auto& [format, expected] : cases) EXPECT_EQ(FormatDateTime(format, value), expected) << format.toStdString();
  // The default locale belongs to the whole process, so it is put back for later tests.
  QLocale::setDefault(saved);
}

} // namespace
} // namespace Ivra::Testing
