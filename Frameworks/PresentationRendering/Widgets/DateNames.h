// The process-wide month and day names that date texts use: the default
// locale's until SetEnglishDateNames, English from then on (the first clock
// renderer sets them, for every later text of the process).
#pragma once

#include <array>

#include <QString>

namespace Ivra {

struct TIvrDateNames {
  std::array<QString, 12> LongMonths, ShortMonths;
  std::array<QString, 7> LongDays, ShortDays;  // Sunday first
};

// Main thread only, as every widget.
[[nodiscard]] const TIvrDateNames& DateNames();
void SetEnglishDateNames();

} // namespace Ivra
