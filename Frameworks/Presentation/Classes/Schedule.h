// A weekly or daily schedule grid: intervals of time per day row. Mark
// requests are reported as events and the server changes the intervals. The
// values of ScheduleType, Mode and Action are fixed by the schedule renderer.
#pragma once

#include <cstdint>

#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpSchedule : public TIvpControl {
  IVRA_CLASS(TIvpSchedule)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  bool ReadOnly = false;
  std::int32_t Period = 0;  // the number of day rows
  std::uint8_t ScheduleType = 0;
};

// Lies inside what its schedule lies inside. Start and Finish are date-time
// values: a day index plus the fraction of the day.
class TIvpScheduleInterval : public TIvpObject {
  IVRA_CLASS(TIvpScheduleInterval)

  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpSchedule* Schedule = nullptr;
  double Start = 0;
  double Finish = 0;
};

// A mark request on the schedule that is the Sender.
class TIvpScheduleChangeEvent : public TIvpEvent {
  IVRA_CLASS(TIvpScheduleChangeEvent)

  TIvpScheduleChangeEvent() = default;
  TIvpScheduleChangeEvent(TIvpSchedule* schedule, std::uint8_t action, double start, double finish, std::uint8_t mode)
      : TIvpEvent(schedule), Start(start), Finish(finish), Mode(mode), Action(action) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  double Start = 0;   // a date-time
  double Finish = 0;  // a date-time
  std::uint8_t Mode = 0;
  std::uint8_t Action = 0;
};

} // namespace Ivra
