// Live and recorded video controls; declared for the catalogue, shown by no
// renderer of this system.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

class TIvpVideoLive : public TIvpControl {
  IVRA_CLASS(TIvpVideoLive)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Vendor;
  std::string IPAddress;
  std::int32_t IPPort = 0;
  std::string Login;
  std::string Password;
};

class TIvpVideoPlayer : public TIvpControl {
  IVRA_CLASS(TIvpVideoPlayer)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Vendor;
  double StartTime = 0;  // a date-time
  std::string Path;
  std::string Serial;
};

} // namespace Ivra
