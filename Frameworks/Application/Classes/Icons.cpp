/*
 * Registers icons under the caption "Icon", with an empty registration method because they add no
 * attributes to the binary object.
 */
#include "Frameworks/Application/Classes/Icons.h"

#include "Frameworks/Core/Metadata/Metadata.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvaIcon, TIvaBinaryObject, "Ivra.Application.Icons");
IVRA_DEFINE_CLASS(TIvaEditorIcon, TIvcEditor, "Ivra.Application.Icons");

void TIvaIcon::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaIcon>(catalogue, {}, 0).Caption = "Icon";
}

} // namespace Ivra
