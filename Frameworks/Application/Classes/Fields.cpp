/*
 * Defines the records of two domain object classes and the default caption of a field.
 */
#include "Frameworks/Application/Classes/Fields.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvaField, TIvaDomainObject, "Ivra.Application.Fields");
IVRA_DEFINE_CLASS(TIvaDomainClassFields, TIvaDomainObject, "Ivra.Application.Fields");

void TIvaField::DefaultCaption(std::string& caption) const { caption = "Field"; }

} // namespace Ivra
