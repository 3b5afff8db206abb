#include "Frameworks/PresentationRendering/Widgets/Clock.h"

#include <array>

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

namespace Ivra {
namespace {

struct TDateNames {
  std::array<QString, 12> longMonths, shortMonths;
  std::array<QString, 7> longDays, shortDays;  // Sunday first
};

TDateNames localeNames() {
  TDateNames names;
  const QLocale locale;
  for (int i = 0; i < 12; ++i) {
    names.longMonths[i] = locale.monthName(i + 1, QLocale::LongFormat);
    names.shortMonths[i] = locale.monthName(i + 1, QLocale::ShortFormat);
  }
  for (int i = 0; i < 7; ++i) {
    // QLocale counts Monday 1 to Sunday 7.
    names.longDays[i] = locale.dayName(i == 0 ? 7 : i, QLocale::LongFormat);
    names.shortDays[i] = locale.dayName(i == 0 ? 7 : i, QLocale::ShortFormat);
  }
  return names;
}

// Main thread only, as every widget.
TDateNames& dateNames() {
  static TDateNames names = localeNames();
  return names;
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The length of the run of `c` starting at `i`.
qsizetype runLength(const QString& format, qsizetype i) {
  qsizetype n = 1;
  while (i + n < format.size() && format[i + n].toLower() == format[i].toLower()) ++n;
  return n;
}

} // namespace

void SetEnglishDateNames() {
  static const std::array<const char*, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
  static const std::array<const char*, 7> days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
  TDateNames& names = dateNames();
  for (int i = 0; i < 12; ++i) {
    names.longMonths[i] = QString::fromLatin1(months[i]);
    names.shortMonths[i] = names.longMonths[i].left(3);
  }
  for (int i = 0; i < 7; ++i) {
    names.longDays[i] = QString::fromLatin1(days[i]);
    names.shortDays[i] = names.longDays[i].left(3);
  }
}

QString FormatDateTime(const QString& format, TDateTime value) {
  const TCivilDateTime t = DecodeDateTime(value);
  const TDateNames& names = dateNames();
  QString out;
  for (qsizetype i = 0; i < format.size();) {
    const QChar c = format[i];
    if (c == '\'' || c == '"') {
      const qsizetype end = format.indexOf(c, i + 1);
      const qsizetype stop = end < 0 ? format.size() : end;
      out += format.mid(i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    const qsizetype n = runLength(format, i);
    switch (c.toLower().unicode()) {
    case 'y': out += n >= 3 ? QString::number(t.year) : twoDigits(t.year % 100); break;
    case 'm':
      if (n >= 4) out += names.longMonths[t.month - 1];
      else if (n == 3) out += names.shortMonths[t.month - 1];
      else out += n == 2 ? twoDigits(t.month) : QString::number(t.month);
      break;
    case 'd':
      if (n >= 4) out += names.longDays[DayOfWeek(value)];
      else if (n == 3) out += names.shortDays[DayOfWeek(value)];
      else out += n == 2 ? twoDigits(t.day) : QString::number(t.day);
      break;
    case 'h': out += n >= 2 ? twoDigits(t.hour) : QString::number(t.hour); break;
    case 'n': out += n >= 2 ? twoDigits(t.minute) : QString::number(t.minute); break;
    case 's': out += n >= 2 ? twoDigits(t.second) : QString::number(t.second); break;
    default: out += format.mid(i, n); break;
    }
    i += n;
  }
  return out;
}

TIvrClock::TIvrClock(QWidget* owner) : QWidget(owner), timer_(this), now_(Ivra::Now()) {
  TimeSource = [] { return Ivra::Now(); };
  timer_.setInterval(1000);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start();
}

void TIvrClock::SetLongTimeFormat(const QString& format) {
  longTimeFormat_ = format;
  showSeconds_ = longTimeFormat_.contains(QLatin1Char('s'));
  update();
}

void TIvrClock::SetShortTimeFormat(const QString& format) {
  shortTimeFormat_ = format;
  showSeconds_ = longTimeFormat_.contains(QLatin1Char('s'));
  update();
}

void TIvrClock::SetLongDateFormat(const QString& format) {
  longDateFormat_ = format;
  update();
}

void TIvrClock::SetMediumDateFormat(const QString& format) {
  mediumDateFormat_ = format;
  update();
}

void TIvrClock::SetShortDateFormat(const QString& format) {
  shortDateFormat_ = format;
  update();
}

void TIvrClock::Tick() {
  now_ = TimeSource();
  timer_.setInterval(showSeconds_ ? 1000 : 60000 - DecodeDateTime(now_).second * 1000);
  update();
}

QString TIvrClock::fitting(const QFont& font, std::initializer_list<const QString*> formats) const {
  const QFontMetrics metrics(font);
  QString text;
  for (const QString* format : formats) {
    text = FormatDateTime(*format, now_);
    if (metrics.horizontalAdvance(text) <= width()) break;
  }
  return text;
}

QString TIvrClock::TimeText() const { return fitting(timeFont_, {&longTimeFormat_, &shortTimeFormat_}); }

QString TIvrClock::DateText() const {
  return fitting(dateFont_, {&longDateFormat_, &mediumDateFormat_, &shortDateFormat_});
}

void TIvrClock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  QRect area = rect();
  area.setTop(area.top() + kTopMargin);
  painter.setFont(timeFont_);
  const QString time = TimeText();
  painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop, time);
  area.setTop(area.top() + QFontMetrics(timeFont_).height());
  painter.setFont(dateFont_);
  painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop, DateText());
}

} // namespace Ivra
