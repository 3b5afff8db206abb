// The system's date-time: a double counting days since 1899-12-30 00:00 in
// local time, the fraction being the time of day. Every conversion between it,
// civil dates and the system clock lives here.
#pragma once

#include <cstdint>
#include <ctime>

namespace Ivra {

using TDateTime = double;

inline constexpr double kMillisecondsPerDay = 86'400'000.0;

struct TCivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const TCivilDateTime&) const = default;
};

// The date part (midnight) of a valid date of years 1 to 9999; false otherwise.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept;
// The time part (a fraction of a day) of a valid time; false otherwise.
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) noexcept;
// A whole valid date and time; false when any field is out of range.
bool TryEncodeDateTime(const TCivilDateTime& civil, TDateTime& result) noexcept;
// The civil fields, rounded to the nearest millisecond; for values from year 1 on.
TCivilDateTime DecodeDateTime(TDateTime value) noexcept;
// 0 Sunday to 6 Saturday.
int DayOfWeek(TDateTime value) noexcept;

// The current local date and time.
TDateTime Now() noexcept;
// The current date and time in UTC.
TDateTime NowUtc() noexcept;

// A moment of the system clock as local date-time and back. Local times that a
// daylight-saving change skips or repeats resolve as the C library's mktime does.
TDateTime UnixToLocalDateTime(std::time_t seconds, int milliseconds = 0) noexcept;
std::time_t LocalDateTimeToUnix(TDateTime value) noexcept;

} // namespace Ivra
