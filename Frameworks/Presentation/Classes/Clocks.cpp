/*
 * Describes the clock to the catalogue: RegisterMetadata hands Describe the clockAttributes
 * function, which binds the three bool fields by member pointer, so each is read and written in
 * place as a Boolean.
 */
#include "Frameworks/Presentation/Classes/Clocks.h"

#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Clocks";

using namespace PresentationDescribe;

void clockAttributes(TIvcMetadataClass& cls) {
  Field(cls, "ShowTime", &TIvpClock::ShowTime);
  Field(cls, "ShowDate", &TIvpClock::ShowDate);
  Field(cls, "Highlighted", &TIvpClock::Highlighted);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpClock, TIvpControl, kUnit);

void TIvpClock::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpClock>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&clockAttributes>());
}

} // namespace Ivra
