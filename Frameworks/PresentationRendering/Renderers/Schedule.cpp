/*
 * Turns a schedule's intervals, kept as fractional day numbers, into pieces on the rows of a time
 * grid, and a selection on that grid into change events. CreateControl stores the schedule,
 * InitializeControl builds the grid, the tools and the content in that order, and Subscribe hooks
 * up the interval notifications. A click on a tool marks nothing by itself: it posts an event, and
 * the marks change when interval notifications arrive. The selection lives in the grid and the two
 * edits mirror it both ways, with settingEdits_ keeping the renderer's own texts from coming back
 * as user input.
 */
#include "Frameworks/PresentationRendering/Renderers/Schedule.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Schedule.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Widgets/DateNames.h"
#include "Frameworks/PresentationRendering/Widgets/Definitions.h"
#include "Frameworks/PresentationRendering/Widgets/TimeGrid.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Schedule";
constexpr int kEditWidth = 60;
constexpr int kButtonExtraWidth = 26;
constexpr int kMinutesPerDay = 1440;
constexpr std::uint8_t kChangeMode = 1;

const char* const kStartMask = "(([0-1][0-9])|([2][0-3])):([0-5][0-9])";
// Takes 00:01 to 24:00 and refuses 00:00, because a finish at midnight is the end of a day and is
// written 24:00, as FinishText does.
const char* const kFinishMask = "(00:((0[1-9])|([1-5][0-9])))|(((0[1-9])|(1[0-9])|(2[0-3])):[0-5][0-9])|24:00";

TIvrAbstractRenderer* makeScheduleRenderer(TIvrApplication& host, TIvpObject& definition,
                                           TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrScheduleRenderer>(host, &definition, parent);
}

// The time of day in whole minutes, 0 to 1439.
int minutesOf(double t) {
  // Only the fraction counts, so 2.75 gives 0.75 * 1440 = 1080 minutes, 18:00. Rounding can reach
  // a full 1440, as for 0.9999 (1439.856), and the remainder turns that into 0.
  const double dayPart = t - std::floor(t);
  return static_cast<int>(std::lround(dayPart * kMinutesPerDay)) % kMinutesPerDay;
}

QString hoursMinutes(int minutes) {
  return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QLineEdit* maskEdit(const char* mask) {
  auto* edit = new QLineEdit;
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(mask)), edit));
  edit->setFixedWidth(kEditWidth);
  return edit;
}

} // namespace

IVRA_DEFINE_CLASS(TIvrScheduleRenderer, TIvrTooledRenderer, "Ivra.PresentationRendering.Renderers.Schedule");

TIvrScheduleRenderer::TIvrScheduleRenderer(TIvrApplication& application, TIvpObject* definition,
                                           TIvrAbstractRenderer* parentRenderer)
    : TIvrTooledRenderer(application, definition, parentRenderer) {}

TIvrScheduleRenderer::~TIvrScheduleRenderer() = default;

void TIvrScheduleRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpSchedule::classRecord, &makeScheduleRenderer);
}

QString TIvrScheduleRenderer::StartText(double t) { return hoursMinutes(minutesOf(t)); }

QString TIvrScheduleRenderer::FinishText(double t) {
  const int minutes = minutesOf(t);
  return minutes == 0 ? QStringLiteral("24:00") : hoursMinutes(minutes);
}

QString TIvrScheduleRenderer::DayCaption(int i) const {
  if (schedule_->ScheduleType != 0) return QString::number(i);
  // The process's names, Sunday first: day 1 is Monday, day 7 Sunday.
  return DateNames().ShortDays[static_cast<std::size_t>(i % 7)];
}

void TIvrScheduleRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  TIvrTooledRenderer::CreateControl(definition, control);
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpSchedule::classRecord),
                 "A schedule renderer shows a schedule");
  schedule_ = static_cast<TIvpSchedule*>(definition);
  // InitializeControl reads this to decide whether the tools are made, and the methods that touch
  // the edits use it to know whether they exist.
  readOnly_ = schedule_->ReadOnly;
}

void TIvrScheduleRenderer::InitializeControl() {
  TIvrTooledRenderer::InitializeControl();
  grid_ = new TIvrTimeGrid(container_);
  AddContent(grid_);
  if (!readOnly_) MakeTools();
  Reload();
}

// The loop index is the tag: 0 and 1 are buttons and equal the TTool values, 2 and 3 are the start
// and finish edits. The grid must exist already, as its selection fills the edits.
void TIvrScheduleRenderer::MakeTools() {
  const struct {
    const char* glyph;
    const char* caption;
    const char* hint;
    const char* shortCut;
  } tools[] = {{"SCHEDULE.SELECT", "Mark", "Mark the selected area of schedule", "Ctrl+S"},
               {"SCHEDULE.DESELECT", "Unmark", "Unmark the selected area of schedule", "Ctrl+Shift+S"},
               {nullptr, "Start", "Change the start time of the selected area", "Alt+Ctrl+B"},
               {nullptr, "Finish", "Change the finish time of the selected area", "Alt+Ctrl+F"}};
  TIvrToolBar* bar = ToolBar();
  bar->BeginUpdate();
  for (int tag = 0; tag < 4; ++tag) {
    const auto& tool = tools[tag];
    auto* item = new TIvrToolItem(bar, false, tag == 2, QString::fromLatin1(tool.hint),
                                  QString::fromLatin1(tool.caption), tool.glyph ? ToolGlyph(tool.glyph) : QPixmap());
    if (tag < 2) {
      auto* button = new QToolButton;
      button->setText(QString::fromLatin1(tool.caption));
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::NoFocus);
      button->setProperty("tag", tag);
      button->resize(button->fontMetrics().horizontalAdvance(button->text()) + kButtonExtraWidth, button->height());
      const TTool which = static_cast<TTool>(tag);
      // The button is its own context object: the connection ends with it, and Release finds it by
      // naming the button as both sender and receiver.
      QObject::connect(button, &QToolButton::clicked, button, [this, which] { ToolClicked(which); });
      item->SetShowCaption(1);
      item->SetControl(button);
      buttons_[tag] = button;
    } else {
      QLineEdit* edit = maskEdit(tag == 2 ? kStartMask : kFinishMask);
      item->SetControl(edit);
      (tag == 2 ? startEdit_ : finishEdit_) = edit;
    }
    item->SetShortCut(QString::fromLatin1(tool.shortCut));
  }
  bar->EndUpdate();
  // The edits get their first texts before the handlers are connected, so that filling them can't
  // move the selection.
  settingEdits_ = true;
  startEdit_->setText(StartText(grid_->SelectionMin().Time));
  finishEdit_->setText(FinishText(grid_->SelectionMax().Time));
  settingEdits_ = false;
  QObject::connect(startEdit_, &QLineEdit::textChanged, startEdit_, [this] { StartEdited(); });
  QObject::connect(finishEdit_, &QLineEdit::textChanged, finishEdit_, [this] { FinishEdited(); });
  UpdateToolStates();
}

// Needs the grid, so InitializeControl must have run. This client's own changes are taken too,
// since a tool click leaves the marks alone and waits for them.
void TIvrScheduleRenderer::Subscribe() {
  TIvrTooledRenderer::Subscribe();
  TIvcStorageClient& client = Application().Client();
  const auto subscribe = [&](TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(&TIvpScheduleInterval::classRecord)
        .On(&client)
        .When(state)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Schedule").EqualsInstance(schedule_))
        .Subscribe(handler, id);
  };
  subscribe(TIvcInstanceState::ivcInstanceChanged,
            TIvcNotificationHandler::bind<&TIvrScheduleRenderer::intervalChanged>(this), intervalChangedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceCreated,
            TIvcNotificationHandler::bind<&TIvrScheduleRenderer::intervalCreated>(this), intervalCreatedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceDestroyed,
            TIvcNotificationHandler::bind<&TIvrScheduleRenderer::intervalDeleted>(this), intervalDeletedSubscription_);
  grid_->OnSelectionChanged = [this] { SelectionChanged(); };
}

void TIvrScheduleRenderer::Unsubscribe() {
  TIvcStorageClient& client = Application().Client();
  TIvcSubscriptionId::Unsubscribe(intervalChangedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(intervalCreatedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(intervalDeletedSubscription_, &client);
  TIvrTooledRenderer::Unsubscribe();
}

void TIvrScheduleRenderer::Release() {
  if (!Released() && Control() && grid_) {
    // The callbacks hold a bare this, so they are cut before the base class releases. A read-only
    // schedule has no edits or buttons to disconnect.
    grid_->OnSelectionChanged = nullptr;
    for (QObject* tool : {static_cast<QObject*>(startEdit_), static_cast<QObject*>(finishEdit_),
                          static_cast<QObject*>(buttons_[0]), static_cast<QObject*>(buttons_[1])})
      if (tool) QObject::disconnect(tool, nullptr, tool, nullptr);
  }
  TIvrTooledRenderer::Release();
}

void TIvrScheduleRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrTooledRenderer::DefinitionChanged(sender, notification);
  if (!Control()) return;
  // Period or ScheduleType may have changed, so the rows are built anew, and the layout follows
  // because PreferredHeight includes the grid's.
  Reload();
  Relayout();
}

int TIvrScheduleRenderer::PreferredHeight() const {
  const int tooled = TIvrTooledRenderer::PreferredHeight();
  if (tooled < 0) return -1;
  return tooled + (grid_ ? grid_->PreferredHeight() : 0);
}

void TIvrScheduleRenderer::Reload() {
  grid_->SetReadOnly(schedule_->ReadOnly);
  Rebuild();
}

// The days go in first because AddInterval clips to DayCount: with no rows yet, each interval
// would be dropped. On an exception the update is still closed, so that BeginUpdate keeps its
// matching EndUpdate.
void TIvrScheduleRenderer::Rebuild() {
  grid_->BeginUpdate();
  try {
    grid_->ClearDays();
    for (int i = 1; i <= schedule_->Period; ++i) grid_->AddDay(DayCaption(i));
    for (TObject* object :
         TIvcQueryBuilder::Select(&TIvpScheduleInterval::classRecord)
             .From(&Application().Client())
             .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Schedule").EqualsInstance(schedule_))
             .ToArray())
      AddInterval(static_cast<TIvpScheduleInterval*>(object));
  } catch (...) {
    grid_->EndUpdate();
    throw;
  }
  grid_->EndUpdate();
}

// Start and Finish count days from the first row, with the time of day as the fraction. With seven
// rows, 0.75 to 2.25 becomes 0.75 to 1 on row 0, 0 to 1 on row 1 and 0 to 0.25 on row 2.
// RemoveIntervals later finds the pieces by the interval passed as their source.
void TIvrScheduleRenderer::AddInterval(TIvpScheduleInterval* interval) {
  const int days = grid_->DayCount();
  // What lies outside the grid's days is cut off; a range left with nothing is not shown.
  const double start = std::max(interval->Start, 0.0);
  const double finish = std::min(interval->Finish, static_cast<double>(days));
  // Written as a negation so that a NaN in either value is dropped too. The second test keeps
  // GetDay from being asked for a row past the end.
  if (!(start <= finish) || start >= days) return;
  const int startDay = static_cast<int>(std::floor(start));
  if (start == finish) {
    // An instant: shown as a range of no length at its time.
    const double t = start - startDay;
    grid_->GetDay(startDay)->Add(t, t, interval);
    return;
  }
  // The strict comparison with finish keeps an interval ending at exactly 2.0 off row 2: its last
  // piece is on row 1, up to 1.0.
  for (int day = startDay; day < days && day < finish; ++day) {
    const double from = std::max(start - day, 0.0);
    const double to = std::min(finish - day, 1.0);
    if (from < to) grid_->GetDay(day)->Add(from, to, interval);
  }
}

// An interval can have pieces on several rows, so all are searched. The matches are gathered first
// because removing one inside the loop would change the list being walked. Only the pointer is
// compared.
void TIvrScheduleRenderer::RemoveIntervals(const TIvpScheduleInterval* interval) {
  std::vector<std::pair<TIvrTimeLine*, TIvrInterval*>> found;
  for (int day = 0; day < grid_->DayCount(); ++day)
    for (const auto& range : grid_->GetDay(day)->Intervals())
      if (range->Source() == interval) found.emplace_back(grid_->GetDay(day), range.get());
  for (const auto& [line, range] : found) line->Remove(range);
}

void TIvrScheduleRenderer::intervalChanged(TObject*, const TIvcNotification& notification) {
  if (!Control()) return;
  auto* interval = static_cast<TIvpScheduleInterval*>(notification.Instance);
  // New times can move the interval to other rows or split it differently, so its pieces are cut
  // afresh, within one update.
  grid_->BeginUpdate();
  RemoveIntervals(interval);
  AddInterval(interval);
  grid_->EndUpdate();
}

void TIvrScheduleRenderer::intervalCreated(TObject*, const TIvcNotification& notification) {
  if (Control()) AddInterval(static_cast<TIvpScheduleInterval*>(notification.Instance));
}

void TIvrScheduleRenderer::intervalDeleted(TObject*, const TIvcNotification& notification) {
  if (Control()) RemoveIntervals(static_cast<TIvpScheduleInterval*>(notification.Instance));
}

void TIvrScheduleRenderer::SelectionChanged() {
  if (readOnly_) return;
  // Only the times of day are compared; when they are equal the edits keep their last texts. The
  // flag stops the new texts, rounded to whole minutes, from being fed back into the grid.
  if (grid_->SelectionMax().Time != grid_->SelectionMin().Time) {
    settingEdits_ = true;
    startEdit_->setText(StartText(grid_->SelectionMin().Time));
    finishEdit_->setText(FinishText(grid_->SelectionMax().Time));
    settingEdits_ = false;
  }
  UpdateToolStates();
}

void TIvrScheduleRenderer::UpdateToolStates() {
  if (readOnly_) return;
  const bool enabled = grid_->HasSelection();
  for (QWidget* tool : {static_cast<QWidget*>(startEdit_), static_cast<QWidget*>(finishEdit_),
                        static_cast<QWidget*>(buttons_[0]), static_cast<QWidget*>(buttons_[1])})
    tool->setEnabled(enabled);
}

void TIvrScheduleRenderer::StartEdited() {
  if (settingEdits_) return;
  const QString text = startEdit_->text();
  // The handler runs at each change of the text, so "08:3" is passed over until it is complete.
  // "08:30" then gives 510 / 1440, about 0.354, on the row where the selection already starts.
  if (text.size() != 5 || !startEdit_->hasAcceptableInput()) return;
  const int hours = text.left(2).toInt();
  const int minutes = text.mid(3, 2).toInt();
  grid_->SetSelectionStart(grid_->SelectionMin().Day, (hours * 60 + minutes) / double(kMinutesPerDay));
}

void TIvrScheduleRenderer::FinishEdited() {
  if (settingEdits_) return;
  const QString text = finishEdit_->text();
  if (text.size() != 5 || !finishEdit_->hasAcceptableInput()) return;
  const int hours = text.left(2).toInt();
  const int minutes = text.mid(3, 2).toInt();
  // 24:00 becomes 1.0, the end of the selection's last row, not 0.0 on the next one.
  const double time = hours == 24 ? 1.0 : (hours * 60 + minutes) / double(kMinutesPerDay);
  grid_->SetSelectionFinish(grid_->SelectionMax().Day, time);
}

void TIvrScheduleRenderer::ToolClicked(TTool tool) {
  if (!OutsideCommit() || !grid_->HasSelection()) return;
  // Day plus time gives the scale of an interval's Start and Finish, with rows counted from 0: row
  // 1 from 06:00 to 24:00 is posted as 1.25 to 2.0.
  const TIvrGridPosition low = grid_->SelectionMin();
  const TIvrGridPosition high = grid_->SelectionMax();
  // A refused change keeps the selection for another try.
  if (!Application().PostEvent(std::make_unique<TIvpScheduleChangeEvent>(
          schedule_, static_cast<std::uint8_t>(tool), low.Day + low.Time, high.Day + high.Time, kChangeMode)))
    return;
  grid_->SetHasSelection(false);
}

} // namespace Ivra
