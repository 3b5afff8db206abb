/*
 * Keeps one table of month and day names for the process, filled from the default locale on first
 * use. Readers get a reference to that table, and the switch to English overwrites it in place, so
 * a reference taken earlier shows the new names too.
 */
#include "Frameworks/PresentationRendering/Widgets/DateNames.h"

#include <QLocale>

namespace Ivra {
namespace {

TIvrDateNames localeNames() {
  TIvrDateNames names;
  const QLocale locale;
  for (int i = 0; i < 12; ++i) {
    // QLocale counts months from 1, the arrays from 0.
    names.LongMonths[i] = locale.monthName(i + 1, QLocale::LongFormat);
    names.ShortMonths[i] = locale.monthName(i + 1, QLocale::ShortFormat);
  }
  for (int i = 0; i < 7; ++i) {
    // QLocale counts Monday 1 to Sunday 7.
    names.LongDays[i] = locale.dayName(i == 0 ? 7 : i, QLocale::LongFormat);
    names.ShortDays[i] = locale.dayName(i == 0 ? 7 : i, QLocale::ShortFormat);
  }
  return names;
}

TIvrDateNames& names() {
  // Built once, at the first call; a default locale set later does not change it.
  static TIvrDateNames table = localeNames();
  return table;
}

} // namespace

const TIvrDateNames& DateNames() { return names(); }

void SetEnglishDateNames() {
  static const std::array<const char*, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
  static const std::array<const char*, 7> days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
  TIvrDateNames& table = names();
  for (int i = 0; i < 12; ++i) {
    table.LongMonths[i] = QString::fromLatin1(months[i]);
    // The short name is the first three letters: "September" gives "Sep", and "May" stays whole.
    table.ShortMonths[i] = table.LongMonths[i].left(3);
  }
  for (int i = 0; i < 7; ++i) {
    table.LongDays[i] = QString::fromLatin1(days[i]);
    table.ShortDays[i] = table.LongDays[i].left(3);
  }
}

} // namespace Ivra
