// Icons: a whole .ico file held as a binary object, and the editor class that
// tells the presentation an attribute holds one.
#pragma once

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Core/Metadata/Editors.h"

namespace Ivra {

class TIvaIcon : public TIvaBinaryObject {
  IVRA_CLASS(TIvaIcon)

  using TIvaBinaryObject::TIvaBinaryObject;
  TIvaIcon() = default;

  // "Icon", no attributes of its own.
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvaEditorIcon : public TIvcEditor {
  IVRA_CLASS(TIvaEditorIcon)
  using TIvcEditor::TIvcEditor;
};

} // namespace Ivra
