// The static text renderer: a message panel bound to its TIvpStaticText,
// posting a click event for each line clicked.
#pragma once

#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

namespace Ivra {

class TIvpStaticText;
class TIvrStaticText;

class TIvrStaticTextRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrStaticTextRenderer)

  TIvrStaticTextRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer)
      : TIvrAbstractRenderer(application, definition, parentRenderer) {}

  // Enters the renderer in the host's factory for TIvpStaticText.
  static void Register();

  [[nodiscard]] TIvpStaticText* StaticText() const noexcept { return staticText_; }
  [[nodiscard]] TIvrStaticText* TextControl() const noexcept { return control_; }

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  void Apply();
  void LineClicked(int lineIndex);

  TIvpStaticText* staticText_ = nullptr;
  TIvrStaticText* control_ = nullptr;
};

} // namespace Ivra
