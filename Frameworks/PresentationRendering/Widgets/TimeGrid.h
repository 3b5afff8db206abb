// The time grid: one row per day, each 24 hours wide under an hour scale,
// with marked time ranges; the user selects a range of times over one or
// more days by dragging (snapped to whole hours, or to minutes with Shift)
// or by clicking a marked range. Times are fractions of a day (0 = 00:00,
// 1 = 24:00).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QPoint>
#include <QString>
#include <QWidget>

class QScrollBar;
class QTimer;

namespace Ivra {

class TIvpScheduleInterval;

// A marked range of one day. Empty when Start > Finish; Start = Finish is an instant.
class TIvrInterval {
public:
  TIvrInterval(double start, double finish, TIvpScheduleInterval* source = nullptr)
      : start_(start), finish_(finish), source_(source) {}

  void SetRange(double start, double finish);
  [[nodiscard]] double Start() const noexcept { return start_; }
  [[nodiscard]] double Finish() const noexcept { return finish_; }
  [[nodiscard]] TIvpScheduleInterval* Source() const noexcept { return source_; }
  [[nodiscard]] bool Empty() const noexcept { return !(start_ <= finish_); }
  [[nodiscard]] bool Contains(double t) const noexcept { return start_ <= t && t <= finish_; }

  std::function<void()> OnChange;

private:
  double start_;
  double finish_;
  TIvpScheduleInterval* source_;
};

// One day row.
class TIvrTimeLine {
public:
  explicit TIvrTimeLine(QString caption) : caption_(std::move(caption)) {}

  TIvrInterval* Add(double start, double finish, TIvpScheduleInterval* source = nullptr);
  // Frees the interval.
  void Remove(TIvrInterval* interval);
  // The first interval that contains t; null when none does.
  [[nodiscard]] TIvrInterval* IntervalAt(double t) const;
  [[nodiscard]] const QString& Caption() const noexcept { return caption_; }
  [[nodiscard]] const TIvrInterval& WholeDay() const noexcept { return wholeDay_; }
  [[nodiscard]] const std::vector<std::unique_ptr<TIvrInterval>>& Intervals() const noexcept { return intervals_; }

  std::function<void()> OnChange;

private:
  void Changed() {
    if (OnChange) OnChange();
  }

  QString caption_;
  TIvrInterval wholeDay_{0, 1};
  std::vector<std::unique_ptr<TIvrInterval>> intervals_;
};

struct TIvrGridPosition {
  std::int32_t Day = 0;
  double Time = 0;
  friend bool operator==(const TIvrGridPosition&, const TIvrGridPosition&) = default;
};

class TIvrTimeGrid : public QWidget {
public:
  static constexpr int kRowHeight = 20;
  static constexpr int kCaptionWidth = 24;
  static constexpr int kEdgeZone = 20;
  static constexpr double kHourStep = 1.0 / 24;
  static constexpr double kMinuteStep = 1.0 / 1440;

  explicit TIvrTimeGrid(QWidget* parent);
  ~TIvrTimeGrid() override;

  TIvrTimeLine* AddDay(const QString& caption);
  void ClearDays();
  [[nodiscard]] TIvrTimeLine* GetDay(int index) const { return days_.at(static_cast<std::size_t>(index)).get(); }
  [[nodiscard]] int DayCount() const noexcept { return static_cast<int>(days_.size()); }

  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

  [[nodiscard]] int PreferredHeight() const { return DayCount() * kRowHeight + kRowHeight; }

  // The selection as a rectangle of days by a time range.
  [[nodiscard]] TIvrGridPosition SelectionMin() const;
  [[nodiscard]] TIvrGridPosition SelectionMax() const;
  void SetSelectionStart(std::int32_t day, double time);
  void SetSelectionFinish(std::int32_t day, double time);
  void SetHasSelection(bool value);
  [[nodiscard]] bool HasSelection() const noexcept { return hasSelection_; }
  [[nodiscard]] TIvrInterval* ClickedInterval() const noexcept { return clickedInterval_; }
  [[nodiscard]] double SnapStep() const noexcept { return snapStep_; }

  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  [[nodiscard]] bool ReadOnly() const noexcept { return readOnly_; }

  // Geometry, for painting and the mouse.
  [[nodiscard]] int TimeToX(double t) const;
  [[nodiscard]] TIvrGridPosition PositionAt(QPoint point) const;
  [[nodiscard]] static double Snap(double t, double step);

  [[nodiscard]] QScrollBar* ScrollBar() const noexcept { return scrollBar_; }
  [[nodiscard]] QTimer* AutoScrollTimer() const noexcept { return autoScrollTimer_; }
  [[nodiscard]] int TopRow() const noexcept { return topRow_; }

  std::function<void()> OnSelectionChanged;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void Changed();
  void SelectionChanged();
  void UpdateScrollBar();
  void UpdateSnapStep(Qt::KeyboardModifiers modifiers);
  void UpdateAutoScroll(QPoint point);
  void AutoScrollTick();
  [[nodiscard]] int ScrollBarWidth() const;
  [[nodiscard]] int VisibleRows() const;
  [[nodiscard]] QColor HeaderColor() const;
  [[nodiscard]] QColor HeaderTextColor() const;

  std::vector<std::unique_ptr<TIvrTimeLine>> days_;
  QScrollBar* scrollBar_ = nullptr;
  QTimer* autoScrollTimer_ = nullptr;
  QPoint downPoint_;
  QPoint lastPoint_;  // of the last press or move: where auto-scroll looks
  int topRow_ = 0;
  bool readOnly_ = false;
  bool hasSelection_ = false;
  TIvrGridPosition selStart_;
  TIvrGridPosition selFinish_;
  TIvrInterval* clickedInterval_ = nullptr;
  double snapStep_ = kHourStep;
  bool dragging_ = false;
  bool isClick_ = false;
  int updateCount_ = 0;
};

} // namespace Ivra
