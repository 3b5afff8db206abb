/*
 * Defines the schedule class, a domain object with a fixed default caption.
 */
#include "Frameworks/Application/Classes/Schedules.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvaSchedule, TIvaDomainObject, "Ivra.Application.Schedules");

void TIvaSchedule::DefaultCaption(std::string& caption) const { caption = "Schedule"; }

} // namespace Ivra
