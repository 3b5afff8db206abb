// Images and image lists, and the editor class of an image-list attribute.
#pragma once

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Core/Metadata/Editors.h"

namespace Ivra {

class TIvaImage : public TIvaBinaryObject {
  IVRA_CLASS(TIvaImage)

  using TIvaBinaryObject::TIvaBinaryObject;
  TIvaImage() = default;
};

class TIvaImageList : public TIvaObject {
  IVRA_CLASS(TIvaImageList)
};

class TIvaEditorImageList : public TIvcEditor {
  IVRA_CLASS(TIvaEditorImageList)
  using TIvcEditor::TIvcEditor;
};

} // namespace Ivra
