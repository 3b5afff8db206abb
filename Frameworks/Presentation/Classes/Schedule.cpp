/*
 * Puts the schedule, its intervals and its change event into the metadata catalogue, and answers
 * for an interval whether it lies inside a container. An interval points to its schedule through a
 * required reference, and the containment test follows that same pointer.
 */
#include "Frameworks/Presentation/Classes/Schedule.h"

#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Schedule";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void scheduleAttributes(TIvcMetadataClass& cls) {
  Field(cls, "ReadOnly", &TIvpSchedule::ReadOnly);
  Field(cls, "Period", &TIvpSchedule::Period);
  Field(cls, "ScheduleType", &TIvpSchedule::ScheduleType);
}

void intervalAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "Schedule", &TIvpScheduleInterval::Schedule, TIvcReferenceKind::OwnerSide, Presence::Required);
  // Start and Finish are plain doubles in C++; DateTime, not Field, marks them as date-time
  // values. For example, 1.25 is day index 1 at 06:00.
  DateTime(cls, "Start", &TIvpScheduleInterval::Start);
  DateTime(cls, "Finish", &TIvpScheduleInterval::Finish);
}

void changeAttributes(TIvcMetadataClass& cls) {
  DateTime(cls, "Start", &TIvpScheduleChangeEvent::Start);
  DateTime(cls, "Finish", &TIvpScheduleChangeEvent::Finish);
  // Mode and Action have the same integer type, and the constructor takes action second and mode
  // last, so the compiler will not notice if a caller swaps them.
  Field(cls, "Mode", &TIvpScheduleChangeEvent::Mode);
  Field(cls, "Action", &TIvpScheduleChangeEvent::Action);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpSchedule, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpScheduleInterval, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpScheduleChangeEvent, TIvpEvent, kUnit);

// The interval passes the question to its schedule and returns that answer unchanged. Without a
// schedule it lies inside nothing, and the result is false.
bool TIvpScheduleInterval::IsDescendantOf(const TIvpObject* container) const {
  return Schedule && Schedule->IsDescendantOf(container);
}

void TIvpSchedule::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpSchedule>(catalogue, TRegister::bind<&scheduleAttributes>());
}

void TIvpScheduleInterval::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpScheduleInterval>(catalogue, TRegister::bind<&intervalAttributes>());
}

void TIvpScheduleChangeEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpScheduleChangeEvent>(catalogue, TRegister::bind<&changeAttributes>());
}

} // namespace Ivra
