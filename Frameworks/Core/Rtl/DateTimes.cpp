/*
 * Converts between civil fields, the C library's broken-down time and a day count held in a
 * double. Clock readings pass through std::tm into fromTm and on to the TryEncode functions; the
 * way back runs through DecodeDateTime, whose fields LocalDateTimeToUnix hands to mktime. No state
 * is kept between calls.
 */
#include "Frameworks/Core/Rtl/DateTimes.h"

#include <chrono>
#include <cmath>

namespace Ivra {
namespace {

using namespace std::chrono;

// Day 0 of the system's date-time.
constexpr sys_days kEpoch = sys_days(year{1899} / December / 30);

TDateTime fromTm(const std::tm& t, int milliseconds) noexcept {
  TCivilDateTime civil{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, milliseconds};
  TDateTime result = 0;
  TryEncodeDateTime(civil, result);
  return result;
}

TDateTime nowIn(bool utc) noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  if (utc)
    gmtime_r(&ts.tv_sec, &t);
  else
    localtime_r(&ts.tv_sec, &t);
  // The division cuts rather than rounds, so 999,999,999 ns gives 999 and stays within the range
  // TryEncodeTime accepts.
  return fromTm(t, static_cast<int>(ts.tv_nsec / 1'000'000));
}

} // namespace

bool TryEncodeDate(int y, int m, int d, TDateTime& result) noexcept {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const year_month_day date{year{y}, month{unsigned(m)}, day{unsigned(d)}};
  if (!date.ok()) return false;
  // 1 January 1900 gives 2; dates before day 0 give negative counts.
  result = static_cast<double>((sys_days(date) - kEpoch).count());
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) noexcept {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    return false;
  result = ((hour * 60.0 + minute) * 60.0 * 1000.0 + second * 1000.0 + millisecond) / kMillisecondsPerDay;
  return true;
}

bool TryEncodeDateTime(const TCivilDateTime& c, TDateTime& result) noexcept {
  TDateTime date, time;
  if (!TryEncodeDate(c.year, c.month, c.day, date) || !TryEncodeTime(c.hour, c.minute, c.second, c.millisecond, time))
    return false;
  // Written only once both parts are valid, so a refused value leaves the caller's result alone;
  // fromTm relies on this to answer 0.
  result = date + time;
  return true;
}

TCivilDateTime DecodeDateTime(TDateTime value) noexcept {
  const auto total = static_cast<std::int64_t>(std::llround(value * kMillisecondsPerDay));
  std::int64_t days = total / 86'400'000, ms = total % 86'400'000;
  // Division truncates toward zero, so a negative remainder borrows a day: -0.25 gives day 0 and
  // -21,600,000 ms, which becomes day -1 at 18:00, that is 1899-12-29.
  if (ms < 0) ms += 86'400'000, --days;
  const year_month_day date{kEpoch + std::chrono::days{days}};
  TCivilDateTime c;
  c.year = int(date.year());
  c.month = int(unsigned(date.month()));
  c.day = int(unsigned(date.day()));
  c.hour = int(ms / 3'600'000);
  c.minute = int(ms / 60'000 % 60);
  c.second = int(ms / 1000 % 60);
  c.millisecond = int(ms % 1000);
  return c;
}

int DayOfWeek(TDateTime value) noexcept {
  // Rounding down, not toward zero, puts -0.25 in day -1, as DecodeDateTime does.
  const auto days = static_cast<std::int64_t>(std::floor(value));
  return int(weekday{kEpoch + std::chrono::days{days}}.c_encoding());
}

TDateTime Now() noexcept { return nowIn(false); }
TDateTime NowUtc() noexcept { return nowIn(true); }

TDateTime UnixToLocalDateTime(std::time_t seconds, int milliseconds) noexcept {
  std::tm t{};
  localtime_r(&seconds, &t);
  return fromTm(t, milliseconds);
}

std::time_t LocalDateTimeToUnix(TDateTime value) noexcept {
  const TCivilDateTime c = DecodeDateTime(value);
  std::tm t{};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  // The milliseconds are dropped, as time_t is passed whole seconds here.
  t.tm_sec = c.second;
  t.tm_isdst = -1;  // let the zone's rules decide
  return mktime(&t);
}

} // namespace Ivra
