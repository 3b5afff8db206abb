/*
 * Describes the bar and bar item classes to the metadata catalogue. The explorer and navigation
 * variants register only what they add, while the caption, icon and order that their items share
 * are described once, on TIvpBarItem.
 */
#include "Frameworks/Presentation/Classes/Bars.h"

#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Bars";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void barItemAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Caption", &TIvpBarItem::Caption);
  Link(cls, "Icon", &TIvpBarItem::Icon);
  Field(cls, "Order", &TIvpBarItem::Order);
}

// Caption, Icon and Order are left out here because the parent class describes them; the catalogue
// joins the two when it is prepared.
void explorerItemAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Collapsed", &TIvpExplorerBarItem::Collapsed);
  Field(cls, "Collapsable", &TIvpExplorerBarItem::Collapsable);
}

void navigationBarAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Behaviour", &TIvpNavigationBar::Behaviour);
  Field(cls, "Collapsable", &TIvpNavigationBar::Collapsable);
  Field(cls, "Collapsed", &TIvpNavigationBar::Collapsed);
  // The link is typed as the base TIvpBarItem, so the member itself does not restrict the
  // selection to navigation items.
  Link(cls, "SelectedItem", &TIvpNavigationBar::SelectedItem);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpBarItem, TIvpSimpleContainer, kUnit);
IVRA_DEFINE_CLASS(TIvpExplorerBar, TIvpContainer, kUnit);
// The parent named here repeats the base class in the header, so the two have to change together.
IVRA_DEFINE_CLASS(TIvpExplorerBarItem, TIvpBarItem, kUnit);
IVRA_DEFINE_CLASS(TIvpNavigationBar, TIvpContainer, kUnit);
IVRA_DEFINE_CLASS(TIvpNavigationBarItem, TIvpBarItem, kUnit);

void TIvpBarItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpBarItem>(catalogue, TRegister::bind<&barItemAttributes>());
}

void TIvpExplorerBar::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpExplorerBar>(catalogue);
}

void TIvpExplorerBarItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpExplorerBarItem>(catalogue, TRegister::bind<&explorerItemAttributes>());
}

void TIvpNavigationBar::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpNavigationBar>(catalogue, TRegister::bind<&navigationBarAttributes>());
}

void TIvpNavigationBarItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  // Adds no attributes, but still gives the catalogue a class distinct from TIvpBarItem.
  Describe<TIvpNavigationBarItem>(catalogue);
}

} // namespace Ivra
