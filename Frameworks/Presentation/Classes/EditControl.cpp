/*
 * Describes the stand-alone edit control, its validation message, the static text control and its
 * click event to the metadata catalogue. Calling RegisterMetadata on one of the classes passes a
 * bound attribute function to Describe, and that function pairs attribute names with the C++
 * members that hold them. An attribute's registration and its member must therefore change
 * together. Nothing here handles input or clicks.
 */
#include "Frameworks/Presentation/Classes/EditControl.h"

#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.EditControl";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void editControlAttributes(TIvcMetadataClass& cls) {
  Link(cls, "Editor", &TIvpEditControl::Editor);
  Field(cls, "ReadOnly", &TIvpEditControl::ReadOnly);
  Field(cls, "Value", &TIvpEditControl::Value);
}

void messageAttributes(TIvcMetadataClass& cls) {
  // EditControl starts as null in the class but is declared Required here, so code that makes a
  // message has to set it.
  Reference(cls, "EditControl", &TIvpEditControlValidationMessage::EditControl, TIvcReferenceKind::OwnerSide,
            Presence::Required);
  Field(cls, "Severity", &TIvpEditControlValidationMessage::Severity);
  Field(cls, "Hint", &TIvpEditControlValidationMessage::Hint);
}

// Registered in this order, not in the order of the fields.
void staticTextAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Text", &TIvpStaticText::Text);
  Field(cls, "TextType", &TIvpStaticText::TextType);
  Field(cls, "CustomColorTop", &TIvpStaticText::CustomColorTop);
  Field(cls, "CustomColorBottom", &TIvpStaticText::CustomColorBottom);
  // TIvpIcon is only forward-declared in the header; Icons.h, included above, supplies the full
  // type.
  Link(cls, "CustomIcon", &TIvpStaticText::CustomIcon);
  Field(cls, "ReadOnly", &TIvpStaticText::ReadOnly);
}

void clickAttributes(TIvcMetadataClass& cls) {
  // Sender is absent because TIvpEvent, the base class, registers it in its own attribute
  // function.
  Field(cls, "LineIndex", &TIvpStaticTextClickEvent::LineIndex);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpEditControl, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpEditControlValidationMessage, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvpStaticText, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpStaticTextClickEvent, TIvpEvent, kUnit);

void TIvpEditControl::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditControl>(catalogue, TRegister::bind<&editControlAttributes>());
}

void TIvpEditControlValidationMessage::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditControlValidationMessage>(catalogue, TRegister::bind<&messageAttributes>());
}

void TIvpStaticText::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpStaticText>(catalogue, TRegister::bind<&staticTextAttributes>());
}

void TIvpStaticTextClickEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpStaticTextClickEvent>(catalogue, TRegister::bind<&clickAttributes>());
}

} // namespace Ivra
