#include "Products/Varnholt/Presentation/CaDevicePanes.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhSoCaDevicePane, TIvsSplitterCustom, "Ivra.Hardware.Presentation.So.CaDevicePanes");

// A horizontal, resizable splitter bound to no configuration: the pane lays
// out its parts itself.
TIvhSoCaDevicePane::TIvhSoCaDevicePane(TIvsApplication& application, std::uint8_t connectChannel)
    : TIvsSplitterCustom(application, 0, 0, true, 0), connectChannel_(connectChannel) {}

} // namespace Ivra
