/*
 * Shows a TIvpStaticText as a message panel and turns clicks on its lines into posted
 * TIvpStaticTextClickEvent objects. CreateControl stores the definition and the new panel;
 * InitializeControl and each DefinitionChanged then run Apply, which copies the whole state again
 * instead of tracking what changed. CreateControl has to come first, since the later steps use the
 * two stored pointers.
 */
#include "Frameworks/PresentationRendering/Renderers/StaticText.h"

#include <memory>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Colors.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Widgets/StaticText.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.StaticText";

struct TSeverity {
  std::string_view Icon;
  QColor Color;
};

// Information, warning and error: the icon resource and the panel's colour.
TSeverity severity(TIvpStaticTextType type) {
  switch (type) {
  case TIvpStaticTextType::Information: return {"STATICTEXT.INFORMATION", QColor(205, 221, 243)};
  case TIvpStaticTextType::Warning: return {"STATICTEXT.WARNING", QColor(252, 235, 162)};
  // Every type without a case of its own gets the error look. Custom never arrives here, because
  // Apply handles it before calling this.
  default: return {"STATICTEXT.ERROR", QColor(254, 171, 171)};
  }
}

TIvrAbstractRenderer* makeStaticTextRenderer(TIvrApplication& host, TIvpObject& definition,
                                             TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrStaticTextRenderer>(host, &definition, parent);
}

} // namespace

IVRA_DEFINE_CLASS(TIvrStaticTextRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.StaticText");

void TIvrStaticTextRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpStaticText::classRecord, &makeStaticTextRenderer);
}

void TIvrStaticTextRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpStaticText::classRecord),
                 "A static text renderer shows a static text");
  staticText_ = static_cast<TIvpStaticText*>(definition);
  control_ = new TIvrStaticText(ParentControl());
  if (ParentControl()) control_->resize(ParentControl()->width(), control_->height());
  control_->OnLineClick = [this](int lineIndex) { LineClicked(lineIndex); };
  control = control_;
}

void TIvrStaticTextRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  Apply();
}

void TIvrStaticTextRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrAbstractRenderer::DefinitionChanged(sender, notification);
  Apply();
}

void TIvrStaticTextRenderer::Apply() {
  if (!Control()) return;
  const TIvpStaticText& text = *staticText_;
  // Shown exactly when there is something to say, whatever Hidden says.
  const bool visible = !text.Text.empty();
  // Has to be read before setVisible. A hidden panel with text gives true == true and a shown
  // panel without text gives false == false; in both cases the visibility flips and the layout
  // must follow. isHidden looks at the panel's own flag, while isVisible would also be false under
  // a hidden parent.
  const bool relayout = control_->isHidden() == visible;
  control_->setVisible(visible);
  control_->SetText(text.Text);
  control_->SetClickable(!text.ReadOnly);
  TIvrIconsManager& icons = TIvrIconsManager::Instance();
  if (text.TextType == TIvpStaticTextType::Custom) {
    control_->SetIcon(icons.IconBitmap(TIvrIconSize::Medium, text.CustomIcon));
    control_->SetTopColor(ModelColor(text.CustomColorTop));
    control_->SetBottomColor(ModelColor(text.CustomColorBottom));
  } else {
    const TSeverity look = severity(text.TextType);
    control_->SetIcon(icons.ResourceBitmap(TIvrIconSize::Medium, look.Icon));
    // Both ends get the same colour, so only a Custom text can have a two-coloured panel.
    control_->SetTopColor(look.Color);
    control_->SetBottomColor(look.Color);
  }
  if (relayout) Relayout();
}

void TIvrStaticTextRenderer::LineClicked(int lineIndex) {
  // A click that comes while OutsideCommit() is false is dropped, not kept for later.
  if (!OutsideCommit()) return;
  Application().PostEvent(std::make_unique<TIvpStaticTextClickEvent>(staticText_, lineIndex));
}

} // namespace Ivra
