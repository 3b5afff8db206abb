/*
 * Puts page lists and pages into the metadata catalogue: each RegisterMetadata passes Describe a
 * helper that lists the attributes of that one class. Both classes are containers, but on
 * different bases, which the IVRA_DEFINE_CLASS lines repeat from the class declarations.
 */
#include "Frameworks/Presentation/Classes/Pages.h"

#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Pages";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void pageListAttributes(TIvcMetadataClass& cls) {
  // Declared with Link, which is given neither a reference kind nor a presence here; the member is
  // null until a page is made active.
  Link(cls, "ActivePage", &TIvpPageList::ActivePage);
  Field(cls, "AllowMarkActivePage", &TIvpPageList::AllowMarkActivePage);
  Field(cls, "AllowPagesAutoActivate", &TIvpPageList::AllowPagesAutoActivate);
  Field(cls, "AllowPagesReorder", &TIvpPageList::AllowPagesReorder);
  Field(cls, "Behaviour", &TIvpPageList::Behaviour);
  Field(cls, "PagesPosition", &TIvpPageList::PagesPosition);
}

void pageAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Caption", &TIvpPage::Caption);
  Field(cls, "Color", &TIvpPage::Color);
  Field(cls, "Highlighted", &TIvpPage::Highlighted);
  // The class declaration knows TIvpIcon by a forward declaration alone; Icons.h is included above
  // for the full type.
  Link(cls, "Icon", &TIvpPage::Icon);
  Field(cls, "Order", &TIvpPage::Order);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpPageList, TIvpContainer, kUnit);
IVRA_DEFINE_CLASS(TIvpPage, TIvpSimpleContainer, kUnit);

void TIvpPageList::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpPageList>(catalogue, TRegister::bind<&pageListAttributes>());
}

void TIvpPage::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpPage>(catalogue, TRegister::bind<&pageAttributes>());
}

} // namespace Ivra
