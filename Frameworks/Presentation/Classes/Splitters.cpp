/*
 * Puts the splitter into the metadata catalogue and fills its two child slots. Both setters change
 * the slot through SetChildControl and then report the splitter to the storage client, so code
 * that assigns FirstControl or SecondControl directly skips both steps.
 */
#include "Frameworks/Presentation/Classes/Splitters.h"

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Splitters";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void splitterAttributes(TIvcMetadataClass& cls) {
  // The two slots are Child references with no presence stated, and both start as null.
  Reference(cls, "FirstControl", &TIvpSplitter::FirstControl, TIvcReferenceKind::Child);
  Reference(cls, "SecondControl", &TIvpSplitter::SecondControl, TIvcReferenceKind::Child);
  Field(cls, "Orientation", &TIvpSplitter::Orientation);
  Field(cls, "Alignment", &TIvpSplitter::Alignment);
  Field(cls, "Resizable", &TIvpSplitter::Resizable);
  // Position is a double that is a plain number, hence Real and not DateTime.
  Real(cls, "Position", &TIvpSplitter::Position);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpSplitter, TIvpContainer, kUnit);

void TIvpSplitter::SetFirstControl(TIvcStorageAbstractClient& client, TIvpControl* control) {
  SetChildControl(client, FirstControl, control);
  // Comes after the slot change, so the client is told of a splitter that already holds the new
  // child. The report is made even if the same control is set again.
  client.Modified(this);
}

void TIvpSplitter::SetSecondControl(TIvcStorageAbstractClient& client, TIvpControl* control) {
  SetChildControl(client, SecondControl, control);
  client.Modified(this);
}

void TIvpSplitter::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpSplitter>(catalogue, TRegister::bind<&splitterAttributes>());
}

} // namespace Ivra
