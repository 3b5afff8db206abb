// A clock: the time on one line and the date on a second, each from a chain
// of formats so that it fits the width. Its timer ticks every second while
// the time shows seconds, otherwise on each full minute.
#pragma once

#include <functional>
#include <string>

#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "Frameworks/Core/Rtl/DateTimes.h"

namespace Ivra {

// Formats a date-time with the run-time patterns: "yyyy" "yy" the year;
// "mmmm" "mmm" "mm" "m" the month (long name, short name, two digits, digits);
// "dddd" "ddd" "dd" "d" the day (long and short day name, two digits,
// digits); "hh" "h" the hour, "nn" "n" the minute, "ss" "s" the second (two
// digits or digits). Text between quotes is copied; any other character too.
// The names are the process's (DateNames.h).
[[nodiscard]] QString FormatDateTime(const QString& format, TDateTime value);

class TIvrClock : public QWidget {
public:
  // Pixels between the top and the time line.
  static constexpr int kTopMargin = 6;

  explicit TIvrClock(QWidget* owner);

  void SetLongTimeFormat(const QString& format);
  void SetShortTimeFormat(const QString& format);
  void SetLongDateFormat(const QString& format);
  void SetMediumDateFormat(const QString& format);
  void SetShortDateFormat(const QString& format);

  // Now := the current time; the next tick in a second while seconds show,
  // otherwise on the next full minute; repaint.
  void Tick();

  // The texts as painted at the present width.
  [[nodiscard]] QString TimeText() const;
  [[nodiscard]] QString DateText() const;

  [[nodiscard]] TDateTime Now() const noexcept { return now_; }
  [[nodiscard]] bool ShowSeconds() const noexcept { return showSeconds_; }
  [[nodiscard]] QTimer& Timer() noexcept { return timer_; }
  [[nodiscard]] QFont& TimeFont() noexcept { return timeFont_; }
  [[nodiscard]] QFont& DateFont() noexcept { return dateFont_; }
  [[nodiscard]] const QString& LongTimeFormat() const noexcept { return longTimeFormat_; }

  // Where the current time comes from (the system clock unless a test says otherwise).
  std::function<TDateTime()> TimeSource;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  [[nodiscard]] QString fitting(const QFont& font, std::initializer_list<const QString*> formats) const;

  QTimer timer_;
  TDateTime now_ = 0;
  QString longTimeFormat_ = "hh:nn:ss";
  QString shortTimeFormat_ = "hh:nn";
  QString longDateFormat_ = "dddd, dd mmmm";
  QString mediumDateFormat_ = "ddd, dd mmm";
  QString shortDateFormat_ = "dd.mm";
  QFont timeFont_;
  QFont dateFont_;
  bool showSeconds_ = true;
};

} // namespace Ivra
