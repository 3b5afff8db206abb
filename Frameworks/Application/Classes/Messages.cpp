/*
 * Defines two classes derived from TIvaObject, each under its own module name.
 */
#include "Frameworks/Application/Classes/Messages.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvaMessage, TIvaObject, "Ivra.Application.Messages");
IVRA_DEFINE_CLASS(TIvaDomainAssignment, TIvaObject, "Ivra.Application.Definitions");

} // namespace Ivra
