/*
 * Defines the report class and gives it a fixed default caption.
 */
#include "Frameworks/Application/Classes/Reports.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvaReport, TIvaDomainObject, "Ivra.Application.Reports");

void TIvaReport::DefaultCaption(std::string& caption) const { caption = "Report"; }

} // namespace Ivra
