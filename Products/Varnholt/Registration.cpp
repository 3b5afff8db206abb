/*
 * Passes the resource registration and the pane registration through std::call_once, so repeated
 * or concurrent calls run each a single time. The overload that takes a factory has no such guard
 * and registers again with each call.
 */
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

// The pane class supplies its own type code through kType, so a line of the table below needs only
// the class and its order.
template <class Pane>
void registerPane(TIvhSoDevicePaneFactory& factory, std::uint8_t order) {
  factory.Register(order, TIvhSoCaDevicePane::ClassOf<Pane>(), Pane::kType, TIvhSoDevicePaneFactory::kKindDevice);
}

} // namespace

void registerVarnholtPanes() {
  static std::once_flag once;
  // Should a registration throw, call_once leaves the flag unset and the next call starts over.
  std::call_once(once, [] { registerVarnholtPanes(TIvhSoDevicePaneFactory::Instance()); });
}

void registerVarnholtPanes(TIvhSoDevicePaneFactory& factory) {
  // The settings template blocks of these types come with the hardware
  // layer's registrations (RegisterHalvaneFileBlocks), made before these.
  registerPane<TIvhSoCaMarquellPane>(factory, 20);
  registerPane<TIvhSoCaHalvanePane>(factory, 21);
  registerPane<TIvhSoCaElvornPane>(factory, 11);
  registerPane<TIvhSoCaGusmarPane>(factory, 12);
  registerPane<TIvhSoCaTrelvinPane>(factory, 10);
  registerPane<TIvhSoCaVaskelPane>(factory, 2);
  registerPane<TIvhSoCaDormikPane>(factory, 1);
  registerPane<TIvhSoCaYostrenPane>(factory, 23);
  registerPane<TIvhSoCaCulvanePane>(factory, 24);
  registerPane<TIvhSoCaPratmorPane>(factory, 25);
}

} // namespace Ivra
