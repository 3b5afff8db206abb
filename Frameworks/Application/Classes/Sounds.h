// Sounds: a whole .wav file held as a binary object, and its editor class.
#pragma once

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Core/Metadata/Editors.h"

namespace Ivra {

class TIvaSound : public TIvaBinaryObject {
  IVRA_CLASS(TIvaSound)

  using TIvaBinaryObject::TIvaBinaryObject;
  TIvaSound() = default;
};

class TIvaEditorSound : public TIvcEditor {
  IVRA_CLASS(TIvaEditorSound)
  using TIvcEditor::TIvcEditor;
};

} // namespace Ivra
