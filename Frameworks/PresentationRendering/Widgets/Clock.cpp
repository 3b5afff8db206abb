/*
 * Turns a date-time into text by walking a pattern run by run, and paints a widget with two such
 * texts. Tick is the only place that moves the shown time: it reads TimeSource into now_, sets the
 * timer's next interval and asks for a repaint. Painting and the text getters then format the
 * stored now_, so they agree with each other between ticks. The format setters store their pattern
 * and repaint without reading the time again.
 */
#include "Frameworks/PresentationRendering/Widgets/Clock.h"

#include <QFontMetrics>
#include <QPainter>

#include "Frameworks/PresentationRendering/Widgets/DateNames.h"

namespace Ivra {
namespace {

// Pads with a leading zero, so 7 gives "07"; a longer number is not cut, which is why the year is
// reduced modulo 100 before the call.
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The length of the run of `c` starting at `i`.
qsizetype runLength(const QString& format, qsizetype i) {
  // Letters compare without case, so "Mm" is one run of two. The caller guarantees that i is
  // inside the format.
  qsizetype n = 1;
  while (i + n < format.size() && format[i + n].toLower() == format[i].toLower()) ++n;
  return n;
}

} // namespace

QString FormatDateTime(const QString& format, TDateTime value) {
  const TCivilDateTime t = DecodeDateTime(value);
  const TIvrDateNames& names = DateNames();
  QString out;
  for (qsizetype i = 0; i < format.size();) {
    const QChar c = format[i];
    if (c == '\'' || c == '"') {
      // An unclosed quote takes the rest of the format as literal text; the loop then ends because
      // i passes the size.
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
      if (n >= 4) out += names.LongMonths[t.month - 1];
      else if (n == 3) out += names.ShortMonths[t.month - 1];
      else out += n == 2 ? twoDigits(t.month) : QString::number(t.month);
      break;
    case 'd':
      // The weekday is computed from the date-time itself and indexes a table that starts with
      // Sunday.
      if (n >= 4) out += names.LongDays[DayOfWeek(value)];
      else if (n == 3) out += names.ShortDays[DayOfWeek(value)];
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
  // The first tick comes after a second whatever the format; that tick then picks the lasting
  // interval.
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
  // Without seconds the wait runs to the next full minute: at 12:00:45 it is 60000 - 45000 = 15000
  // ms. Recomputing it at each tick keeps a late tick from shifting the later ones.
  timer_.setInterval(showSeconds_ ? 1000 : 60000 - DecodeDateTime(now_).second * 1000);
  update();
}

// Tries the formats from the longest to the shortest and stops at the first that fits. When none
// fits, the last one is returned although it is too wide.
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
  // The date line starts one line height of the time font lower, so it follows a change of that
  // font.
  area.setTop(area.top() + QFontMetrics(timeFont_).height());
  painter.setFont(dateFont_);
  painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop, DateText());
}

} // namespace Ivra
