/*
 * Puts the print command into the metadata catalogue; it has no attributes of its own, so Describe
 * gets no helper.
 */
#include "Frameworks/Presentation/Classes/Printing.h"

#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvpPrintControlEvent, TIvpEvent, "Ivra.Presentation.Printing");

void TIvpPrintControlEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  PresentationDescribe::Describe<TIvpPrintControlEvent>(catalogue);
}

} // namespace Ivra
