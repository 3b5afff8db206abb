/*
 * Describes the live and the recorded video controls to the metadata catalogue, both under one
 * unit name. Each RegisterMetadata binds the function that lists the attributes of its class, so a
 * new member has to be added there as well to be described.
 */
#include "Frameworks/Presentation/Classes/Videos.h"

#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Videos";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void liveAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Vendor", &TIvpVideoLive::Vendor);
  Field(cls, "IPAddress", &TIvpVideoLive::IPAddress);
  Field(cls, "IPPort", &TIvpVideoLive::IPPort);
  Field(cls, "Login", &TIvpVideoLive::Login);
  Field(cls, "Password", &TIvpVideoLive::Password);
}

void playerAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Vendor", &TIvpVideoPlayer::Vendor);
  // StartTime is a plain double, so it is described through DateTime; Field would not tell it from
  // an ordinary number.
  DateTime(cls, "StartTime", &TIvpVideoPlayer::StartTime);
  Field(cls, "Path", &TIvpVideoPlayer::Path);
  Field(cls, "Serial", &TIvpVideoPlayer::Serial);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpVideoLive, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpVideoPlayer, TIvpControl, kUnit);

void TIvpVideoLive::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpVideoLive>(catalogue, TRegister::bind<&liveAttributes>());
}

void TIvpVideoPlayer::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpVideoPlayer>(catalogue, TRegister::bind<&playerAttributes>());
}

} // namespace Ivra
