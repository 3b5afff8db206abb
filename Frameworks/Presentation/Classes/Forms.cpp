/*
 * Describes the window class and the status bar panel to the metadata catalogue, pairing attribute
 * names with members in the functions that RegisterMetadata passes to Describe.
 */
#include "Frameworks/Presentation/Classes/Forms.h"

#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Forms";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void formAttributes(TIvcMetadataClass& cls) {
  // The window's content, Control, comes from the base class TIvpSimpleContainer and so is not
  // listed here.
  Field(cls, "Caption", &TIvpForm::Caption);
  // Forms.h only forward-declares TIvpIcon, so Icons.h is included above for the full type.
  Link(cls, "Icon", &TIvpForm::Icon);
}

void statusItemAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Order", &TIvpStatusItem::Order);
  Field(cls, "RightSnap", &TIvpStatusItem::RightSnap);
  Field(cls, "Value", &TIvpStatusItem::Value);
  Field(cls, "ViewType", &TIvpStatusItem::ViewType);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpForm, TIvpSimpleContainer, kUnit);
IVRA_DEFINE_CLASS(TIvpStatusItem, TIvpControl, kUnit);

void TIvpForm::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpForm>(catalogue, TRegister::bind<&formAttributes>());
}

void TIvpStatusItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpStatusItem>(catalogue, TRegister::bind<&statusItemAttributes>());
}

} // namespace Ivra
