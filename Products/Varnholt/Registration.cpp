#include "Products/Varnholt/Registration.h"

#include <cstdint>
#include <mutex>

#include "Products/Varnholt/Presentation/DevicePaneFactory.h"
#include "Products/Varnholt/Presentation/HalvanePanes.h"

namespace Ivra {

// Generated from the Resources folder.
void registerVarnholtResources();

void registerVarnholtModules() {
  static std::once_flag once;
  std::call_once(once, [] { registerVarnholtResources(); });
}

namespace {

template <class Pane>
void registerPane(std::uint8_t order) {
  TIvhSoDevicePaneFactory::Instance().Register(order, TIvhSoCaDevicePane::ClassOf<Pane>(), Pane::kType,
                                               TIvhSoDevicePaneFactory::kKindDevice);
}

} // namespace

void registerVarnholtPanes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The settings template blocks of these types come with the hardware
    // layer's registrations (RegisterHalvaneFileBlocks), made before these.
    registerPane<TIvhSoCaMarquellPane>(20);
    registerPane<TIvhSoCaHalvanePane>(21);
    registerPane<TIvhSoCaElvornPane>(11);
    registerPane<TIvhSoCaGusmarPane>(12);
    registerPane<TIvhSoCaTrelvinPane>(10);
    registerPane<TIvhSoCaVaskelPane>(2);
    registerPane<TIvhSoCaDormikPane>(1);
    registerPane<TIvhSoCaYostrenPane>(23);
    registerPane<TIvhSoCaCulvanePane>(24);
    registerPane<TIvhSoCaPratmorPane>(25);
  });
}

} // namespace Ivra
