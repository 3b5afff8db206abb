// The time grid and the schedule renderer: day captions, intervals spread
// over the days (clipped to the grid, an instant kept), selecting by
// dragging and clicking, the start and finish edits, Mark posting the
// selection, and scrolling while dragging at the edge.
#include <cmath>
#include <memory>
#include <vector>

#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <gmock/gmock.h>

#include "Frameworks/Presentation/Classes/Schedule.h"
#include "Frameworks/Presentation/Classes/Statistics.h"
#include "Frameworks/PresentationRendering/Renderers/Charts.h"
#include "Frameworks/PresentationRendering/Renderers/Schedule.h"
#include "Frameworks/PresentationRendering/Widgets/DateNames.h"
#include "Frameworks/PresentationRendering/Widgets/TimeGrid.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::DoubleNear;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr double kMinute = 1.0 / 1440;

// Both ends count days from the start of the schedule. The whole part is the zero-based day and
// the fraction is the time in it, so 1.5 is noon of the second day.
struct Range {
  double start;
  double finish;
};

// The mark requests the host posted, as the server sees them.
class ChangeEvents {
public:
  // Listens on the server's client for events created by other clients, so an entry appears only
  // after the host's post has reached the server. The handler is bound to this object's address,
  // so the object must stay where it is while subscribed.
  explicit ChangeEvents(TIvcStorageClient& server) : server_(server) {
    TIvcSubscriptionBuilder::ForClass(&TIvpScheduleChangeEvent::classRecord)
        .On(&server)
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&ChangeEvents::created>(this), id_);
  }
  // The subscription holds a bare pointer to this object and must end with it. The server is kept
  // by reference and so has to outlive this object.
  ~ChangeEvents() { TIvcSubscriptionId::Unsubscribe(id_, &server_); }

  // The event's values are copied out on arrival, so the checks after a pump don't need the event
  // instance itself. The sender is only compared by address.
  struct Posted {
    TObject* sender;
    std::uint8_t mode;
    std::uint8_t action;
    double start;
    double finish;
  };
  std::vector<Posted> events;

private:
  void created(TObject*, const TIvcNotification& notification) {
    auto* event = static_cast<TIvpScheduleChangeEvent*>(notification.Instance);
    // Entries are appended in order of arrival. The tests rely on this when they take events[0]
    // for the first click and events[1] for the second.
    events.push_back({event->Sender, event->Mode, event->Action, event->Start, event->Finish});
  }

  TIvcStorageClient& server_;
  TIvcSubscriptionId id_;
};

class ScheduleRenderer : public PaneFixture {
protected:
  // The renderers are registered before a test body runs, because showSchedule expects to find one
  // for the schedule it inserts.
  ScheduleRenderer() { registerChartRenderers(); }
  ~ScheduleRenderer() override {
    // Registrations are made through static calls and would outlast the fixture. Putting null back
    // keeps them from reaching the tests that run afterwards.
    TIvrApplication::RegisterRenderer(&TIvpStatistics::classRecord, nullptr);
    TIvrApplication::RegisterRenderer(&TIvpSchedule::classRecord, nullptr);
  }

  // Builds the schedule and its intervals in one server change, then reveals the form and returns
  // the schedule's renderer. It also sets `schedule` and `tree`, which later steps of a test use.
  TIvrScheduleRenderer* showSchedule(std::int32_t period, std::uint8_t type = 0, bool readOnly = false,
                                     const std::vector<Range>& intervals = {}) {
    serverChange([&] {
      auto made = std::make_unique<TIvpSchedule>();
      made->Period = period;
      made->ScheduleType = type;
      made->ReadOnly = readOnly;
      // The raw pointer is taken before the move, since `made` is empty once insertForm has taken
      // it. addInterval needs it a few steps later.
      schedule = made.get();
      tree = insertForm(std::move(made));
      for (const Range& range : intervals) addInterval(range);
    });
    reveal();
    auto* renderer = rendererOf<TIvrScheduleRenderer>(schedule);
    // An ASSERT can't be used in a function that returns a value, so a null renderer is only
    // recorded here. Each caller has to assert on the result before using it.
    EXPECT_NE(renderer, nullptr);
    return renderer;
  }
  // Runs inside a serverChange, either the one in showSchedule or the test's own, and after
  // `schedule` has been set, because the interval is tied to its schedule before it is inserted.
  TIvpScheduleInterval* addInterval(Range range) {
    auto interval = std::make_unique<TIvpScheduleInterval>();
    interval->Schedule = schedule;
    interval->Start = range.start;
    interval->Finish = range.finish;
    return insert(std::move(interval));
  }
  // A grid where one pixel is one minute: x = 23 + minutes; the row of day d at y = 30 + 20 d.
  static void scale(TIvrTimeGrid* grid, int height = 300) { grid->resize(23 + 1440 + 1, height); }
  // The header takes 20 pixels and each row another 20, so y is the middle of a row: day 2 at
  // 10:00 is (623, 70). This holds only after scale() and while the grid isn't scrolled.
  static QPoint at(int day, int minutes) { return {23 + minutes, 30 + 20 * day}; }
  // With equal end points this is a click: the move doesn't leave the pressed point. The tests use
  // it that way to pick a marked range.
  static void drag(TIvrTimeGrid* grid, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    send(grid, QEvent::MouseButtonPress, from, modifiers);
    send(grid, QEvent::MouseMove, to, modifiers);
    send(grid, QEvent::MouseButtonRelease, to, modifiers);
  }
  static void send(QWidget* widget, QEvent::Type type, QPoint point, Qt::KeyboardModifiers modifiers) {
    // Qt reports the buttons still held after the event. On release the left button is therefore
    // the one that caused the event but no longer counts as held.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton, buttons, modifiers);
    // sendEvent delivers before it returns, so the grid's selection can be checked at once,
    // without a pump.
    QApplication::sendEvent(widget, &event);
  }
  // Gives the pieces in the order the day holds them. Where several intervals meet in one day, the
  // tests compare without regard to order.
  static std::vector<std::pair<double, double>> ranges(const TIvrTimeGrid* grid, int day) {
    std::vector<std::pair<double, double>> found;
    for (const auto& interval : grid->GetDay(day)->Intervals()) found.emplace_back(interval->Start(), interval->Finish());
    return found;
  }

  TIvpSchedule* schedule = nullptr;
};

TEST_F(ScheduleRenderer, DaysAreCaptionedByWeekdayOrNumber) {
  // The process's names, English once a clock has set them, whatever the locale says.
  const QLocale saved;
  // With German as the default locale, captions taken from the locale would not match the English
  // names expected below.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  SetEnglishDateNames();
  TIvrScheduleRenderer* weekly = showSchedule(8, 0);
  // Restored before the first assertion that can leave the test, so a failure doesn't pass the
  // German locale on to later tests.
  QLocale::setDefault(saved);
  ASSERT_NE(weekly, nullptr);
  ASSERT_EQ(weekly->Grid()->DayCount(), 8);
  // Day 1 is Monday, day 7 Sunday, and the week goes round.
  const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon"};
  // Eight days are one more than a week, so index 7 has to come round to "Mon" again.
  for (int day = 0; day < 8; ++day) EXPECT_EQ(weekly->Grid()->GetDay(day)->Caption(), days[day]) << day;
  serverChange([&] {
    // Type 1 captions the days by number, counted from 1, so index 2 reads "3". Type and period
    // change in one commit, and the same renderer must rebuild its rows.
    schedule->ScheduleType = 1;
    schedule->Period = 3;
    server.Update(schedule);
  });
  ASSERT_EQ(weekly->Grid()->DayCount(), 3);
  EXPECT_EQ(weekly->Grid()->GetDay(2)->Caption(), QStringLiteral("3"));
  EXPECT_EQ(weekly->Grid()->PreferredHeight(), 3 * 20 + 20);
}

TEST_F(ScheduleRenderer, IntervalsAreSpreadOverTheirDaysAndClipped) {
  const double h = 1.0 / 24;
  TIvrScheduleRenderer* renderer = showSchedule(7, 0, false,
                                                {{22 * h, 2 + 2 * h},       // over three days
                                                 {6 + 20 * h, 7},          // to 24:00 of the last day
                                                 {3.5, 3.5},               // an instant
                                                 {-1, 4 + 6 * h},          // before the first day
                                                 {5 + 23 * h, 9},          // past the last day
                                                 {8, 9},                   // wholly outside
                                                 {4 + 12 * h, 4 + 11 * h}});  // reversed
  ASSERT_NE(renderer, nullptr);
  const TIvrTimeGrid* grid = renderer->Grid();
  using R = std::pair<double, double>;
  // The first interval leaves 22:00 to 24:00 here. The one that starts at -1 is cut to the grid's
  // start and fills the whole day.
  EXPECT_THAT(ranges(grid, 0), UnorderedElementsAre(R{22 * h, 1.0}, R{0.0, 1.0}));
  EXPECT_THAT(ranges(grid, 1), UnorderedElementsAre(R{0.0, 1.0}, R{0.0, 1.0}));
  // Taking the day number off a value such as 2 + 2/24 leaves a rounding error, so times found
  // that way are compared with a tolerance. Ends that lie on a day's edge are exact.
  EXPECT_THAT(ranges(grid, 2), UnorderedElementsAre(testing::Pair(0.0, DoubleNear(2 * h, 1e-9)), R{0.0, 1.0}));
  EXPECT_THAT(ranges(grid, 3), UnorderedElementsAre(R{0.5, 0.5}, R{0.0, 1.0}));
  // Only the tail of the interval from -1 is left, up to 06:00. The reversed one, 12:00 to 11:00
  // of this same day, adds nothing.
  EXPECT_THAT(ranges(grid, 4), UnorderedElementsAre(testing::Pair(0.0, DoubleNear(6 * h, 1e-9))));
  EXPECT_THAT(ranges(grid, 5), UnorderedElementsAre(testing::Pair(DoubleNear(23 * h, 1e-9), 1.0)));
  // A finish of 7 is the end of day 6, stored as 1.0, not the start of a day 7. The full range
  // comes from the interval that runs on to 9.
  EXPECT_THAT(ranges(grid, 6), UnorderedElementsAre(testing::Pair(DoubleNear(20 * h, 1e-9), 1.0), R{0.0, 1.0}));
  // An instant is drawn (a range of no length is not empty) and can be painted.
  EXPECT_FALSE(grid->GetDay(3)->Intervals()[0]->Empty());
  // Grabbing makes the widget paint itself, which takes the zero-length interval through the
  // drawing code.
  renderer->Grid()->grab();
}

TEST_F(ScheduleRenderer, IntervalsFollowTheStore) {
  TIvrScheduleRenderer* renderer = showSchedule(3, 1);
  ASSERT_NE(renderer, nullptr);
  TIvpScheduleInterval* interval = nullptr;
  // 0.25 to 1.5 covers two days: day 0 from 06:00 to its end, and day 1 up to noon.
  serverChange([&] { interval = addInterval({0.25, 1.5}); });
  using R = std::pair<double, double>;
  EXPECT_THAT(ranges(renderer->Grid(), 1), ElementsAre(R{0.0, 0.5}));
  serverChange([&] {
    // The interval moves wholly into day 2, so its old pieces must leave days 0 and 1 as well as
    // the new one appear.
    interval->Start = 2.25;
    interval->Finish = 2.75;
    server.Update(interval);
  });
  EXPECT_TRUE(ranges(renderer->Grid(), 0).empty());
  EXPECT_TRUE(ranges(renderer->Grid(), 1).empty());
  EXPECT_THAT(ranges(renderer->Grid(), 2), ElementsAre(R{0.25, 0.75}));
  serverChange([&] { server.Delete(interval); });
  EXPECT_TRUE(ranges(renderer->Grid(), 2).empty());
}

TEST_F(ScheduleRenderer, DraggingSnapsToHoursOrWithShiftToMinutes) {
  TIvrScheduleRenderer* renderer = showSchedule(7);
  ASSERT_NE(renderer, nullptr);
  TIvrTimeGrid* grid = renderer->Grid();
  scale(grid);
  // Without a selection the tools are disabled.
  EXPECT_FALSE(renderer->Button(TIvrScheduleRenderer::TTool::Mark)->isEnabled());
  EXPECT_FALSE(renderer->StartEdit()->isEnabled());

  const struct {
    Qt::KeyboardModifiers modifiers;
    int fromMinutes, toMinutes;
    int startMinutes, finishMinutes;
    const char* startText;
    const char* finishText;
  } cases[] = {
      {Qt::NoModifier, 8 * 60 + 20, 17 * 60 + 40, 8 * 60, 18 * 60, "08:00", "18:00"},
      {Qt::ShiftModifier, 8 * 60 + 20, 17 * 60 + 40, 8 * 60 + 20, 17 * 60 + 40, "08:20", "17:40"},
      // Dragged leftwards to the grid's right edge: up to midnight, written 24:00.
      {Qt::NoModifier, 1440 + 10, 21 * 60 + 10, 21 * 60, 1440, "21:00", "24:00"},
  };
  // The selection isn't cleared between cases, so each press has to start a new one. Without Shift
  // the ends snap outwards: 08:20 goes back to 08:00 and 17:40 on to 18:00.
  for (const auto& c : cases) {
    drag(grid, at(1, c.fromMinutes), at(1, c.toMinutes), c.modifiers);
    ASSERT_TRUE(grid->HasSelection()) << c.startText;
    EXPECT_EQ(grid->SelectionMin().Day, 1);
    EXPECT_EQ(grid->SelectionMax().Day, 1);
    // Min and Max are ordered whichever way the drag went. In the last case the press at minute
    // 1450 is held at 1440 and becomes the finish, while 21:10 snaps back to 21:00 as the start.
    EXPECT_NEAR(grid->SelectionMin().Time, c.startMinutes * kMinute, 1e-9) << c.startText;
    EXPECT_NEAR(grid->SelectionMax().Time, c.finishMinutes * kMinute, 1e-9) << c.finishText;
    EXPECT_EQ(renderer->StartEdit()->text(), QString::fromLatin1(c.startText));
    EXPECT_EQ(renderer->FinishEdit()->text(), QString::fromLatin1(c.finishText));
    EXPECT_TRUE(renderer->Button(TIvrScheduleRenderer::TTool::Mark)->isEnabled());
    EXPECT_TRUE(renderer->FinishEdit()->isEnabled());
  }
  grid->grab();
}

TEST_F(ScheduleRenderer, MarkPostsTheSelectedDaysAndTimes) {
  TIvrScheduleRenderer* renderer = showSchedule(7);
  ASSERT_NE(renderer, nullptr);
  TIvrTimeGrid* grid = renderer->Grid();
  scale(grid);
  // Subscribed before the first click, as only events created from then on are recorded.
  ChangeEvents posted(server);
  // From Wednesday 10:00 up to Monday 12:00: Monday to Wednesday, 10:00 to 12:00.
  drag(grid, at(2, 10 * 60), at(0, 12 * 60));
  // Days and times are ordered separately. The drag starts at the later day but the earlier time,
  // so the result takes day 0 from its end and 10:00 from its start.
  EXPECT_EQ(grid->SelectionMin().Day, 0);
  EXPECT_EQ(grid->SelectionMax().Day, 2);
  renderer->Button(TIvrScheduleRenderer::TTool::Mark)->click();
  // The click only posts the event on the host's side. The pump lets it reach the server, where
  // `posted` records it.
  pump();
  ASSERT_EQ(posted.events.size(), 1u);
  const ChangeEvents::Posted& event = posted.events[0];
  EXPECT_EQ(event.sender, schedule);
  EXPECT_EQ(event.mode, 1);
  EXPECT_EQ(event.action, 0);
  // One event carries the whole block: start is the first day plus the start time, finish the last
  // day plus the finish time, here 2 + 12/24 = 2.5.
  EXPECT_NEAR(event.start, 0 + 10.0 / 24, 1e-9);
  EXPECT_NEAR(event.finish, 2 + 12.0 / 24, 1e-9);
  // Posting drops the selection, and with it the tools go back to disabled.
  EXPECT_FALSE(grid->HasSelection());
  EXPECT_FALSE(renderer->Button(TIvrScheduleRenderer::TTool::Unmark)->isEnabled());

  // Unmark after typing the times into the edits.
  drag(grid, at(4, 60), at(4, 3 * 60));
  // The drag chose 01:00 to 03:00. The event must carry the times in the edits instead, while the
  // day still comes from the selection.
  renderer->StartEdit()->setText(QStringLiteral("01:30"));
  renderer->FinishEdit()->setText(QStringLiteral("24:00"));
  renderer->Button(TIvrScheduleRenderer::TTool::Unmark)->click();
  pump();
  ASSERT_EQ(posted.events.size(), 2u);
  EXPECT_EQ(posted.events[1].action, 1);
  EXPECT_NEAR(posted.events[1].start, 4 + 1.5 / 24, 1e-9);
  // 24:00 on day 4 is 4 + 1.0, the same value as the start of day 5.
  EXPECT_NEAR(posted.events[1].finish, 5, 1e-9);

  // Without a selection nothing is posted.
  renderer->ToolClicked(TIvrScheduleRenderer::TTool::Mark);
  pump();
  EXPECT_EQ(posted.events.size(), 2u);
}

TEST_F(ScheduleRenderer, ClickSelectsAMarkedRangeOrClearsTheSelection) {
  TIvrScheduleRenderer* renderer = showSchedule(7, 0, false, {{1 + 9.25 / 24, 1 + 17.5 / 24}});
  ASSERT_NE(renderer, nullptr);
  TIvrTimeGrid* grid = renderer->Grid();
  scale(grid);
  // A click inside a marked range selects all of it with its exact ends. 09:15 and 17:30 stay as
  // they are and don't snap to full hours.
  drag(grid, at(1, 12 * 60), at(1, 12 * 60));
  ASSERT_TRUE(grid->HasSelection());
  EXPECT_NEAR(grid->SelectionMin().Time, 9.25 / 24, 1e-9);
  EXPECT_NEAR(grid->SelectionMax().Time, 17.5 / 24, 1e-9);
  EXPECT_NE(grid->ClickedInterval(), nullptr);
  EXPECT_EQ(renderer->StartEdit()->text(), QStringLiteral("09:15"));
  EXPECT_EQ(renderer->FinishEdit()->text(), QStringLiteral("17:30"));

  drag(grid, at(2, 12 * 60), at(2, 12 * 60));
  EXPECT_FALSE(grid->HasSelection());
  EXPECT_EQ(grid->ClickedInterval(), nullptr);
  EXPECT_FALSE(renderer->Button(TIvrScheduleRenderer::TTool::Mark)->isEnabled());
}

TEST_F(ScheduleRenderer, ReadOnlyScheduleHasNoToolsAndNoSelection) {
  TIvrScheduleRenderer* renderer = showSchedule(7, 0, true);
  ASSERT_NE(renderer, nullptr);
  // A read-only schedule gets no tool bar and no edits at all, so code that uses these accessors
  // must allow for null.
  EXPECT_EQ(renderer->ToolBar(), nullptr);
  EXPECT_EQ(renderer->StartEdit(), nullptr);
  scale(renderer->Grid());
  drag(renderer->Grid(), at(1, 60), at(1, 600));
  EXPECT_FALSE(renderer->Grid()->HasSelection());
}

TEST_F(ScheduleRenderer, DraggingAtTheBottomEdgeScrolls) {
  TIvrScheduleRenderer* renderer = showSchedule(30, 1);
  ASSERT_NE(renderer, nullptr);
  TIvrTimeGrid* grid = renderer->Grid();
  // 100 pixels less the 20 of the header leave room for four of the thirty days, which brings up
  // the scroll bar.
  scale(grid, 100);  // four rows under the header
  ASSERT_TRUE(grid->ScrollBar()->isVisibleTo(grid));
  send(grid, QEvent::MouseButtonPress, at(1, 60), Qt::NoModifier);
  // y = 95 is inside the widget but close to its lower edge, which is enough to start the
  // scrolling.
  send(grid, QEvent::MouseMove, QPoint(23 + 300, 95), Qt::NoModifier);
  QTimer* timer = grid->AutoScrollTimer();
  ASSERT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 500);
  // Fires the timer's signal by hand, so the test doesn't wait half a second. Each tick moves one
  // row, and after the first the interval drops from 500 to 200 ms.
  QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_EQ(grid->TopRow(), 1);
  EXPECT_EQ(timer->interval(), 200);
  // Away from the edges the scrolling stops; the release ends it anyway.
  send(grid, QEvent::MouseMove, QPoint(23 + 400, 50), Qt::NoModifier);
  EXPECT_FALSE(timer->isActive());
  send(grid, QEvent::MouseButtonRelease, QPoint(23 + 400, 50), Qt::NoModifier);
  EXPECT_TRUE(grid->HasSelection());
  // y = 50 is the second visible row. With the top row now 1 that is day 2, so the selection has
  // to take the scrolling into account.
  EXPECT_EQ(grid->SelectionMax().Day, 2);
}

// Midnight is ambiguous: 0 and 1 both read "00:00" as a start and "24:00" as a finish. Other times
// read the same in both.
TEST(ScheduleTexts, StartAndFinishAreHoursAndMinutes) {
  const struct {
    double t;
    const char* start;
    const char* finish;
  } cases[] = {
      {0, "00:00", "24:00"}, {1, "00:00", "24:00"}, {0.5, "12:00", "12:00"},
      {(9 * 60 + 5) * kMinute, "09:05", "09:05"}, {1439 * kMinute, "23:59", "23:59"},
  };
  // Multiples of 1/1440 are mostly inexact in binary, so a conversion that cut off instead of
  // rounding could show a minute too few, such as 09:04 for 09:05.
  for (const auto& c : cases) {
    EXPECT_EQ(TIvrScheduleRenderer::StartText(c.t), QString::fromLatin1(c.start)) << c.t;
    EXPECT_EQ(TIvrScheduleRenderer::FinishText(c.t), QString::fromLatin1(c.finish)) << c.t;
  }
}

} // namespace
} // namespace Ivra::Testing
