#include "Products/Varnholt/Registration.h"

#include <cstdint>
#include <mutex>

#include "Frameworks/Hardware/Application/Files/Template.h"
#include "Frameworks/Hardware/CaHalvane/Files.h"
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

// Which settings template blocks a device type writes and reads.
enum class Blocks : std::uint8_t { All, SecondSettingsOnly };

template <class Pane>
void registerPane(std::uint8_t order, Blocks blocks) {
  TIvhSoDevicePaneFactory::Instance().Register(order, TIvhSoCaDevicePane::ClassOf<Pane>(), Pane::kType,
                                               TIvhSoDevicePaneFactory::kKindDevice);
  using Settings = TIvhCaHalvaneFileBlockDeviceSettings;
  using Settings2 = TIvhCaHalvaneFileBlockDeviceSettings2;
  using Wifis = TIvhCaHalvaneFileBlockWifis3;
  if (blocks == Blocks::All) TIvhCaFile::RegisterBlock<Settings>(Settings::kKind, Settings::kVersion, Pane::kType);
  TIvhCaFile::RegisterBlock<Settings2>(Settings2::kKind, Settings2::kVersion, Pane::kType);
  if (blocks == Blocks::All) TIvhCaFile::RegisterBlock<Wifis>(Wifis::kKind, Wifis::kVersion, Pane::kType);
}

} // namespace

void registerVarnholtPanes() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerPane<TIvhSoCaMarquellPane>(20, Blocks::All);
    registerPane<TIvhSoCaHalvanePane>(21, Blocks::All);
    registerPane<TIvhSoCaElvornPane>(11, Blocks::All);
    registerPane<TIvhSoCaGusmarPane>(12, Blocks::All);
    registerPane<TIvhSoCaTrelvinPane>(10, Blocks::All);
    registerPane<TIvhSoCaVaskelPane>(2, Blocks::All);
    registerPane<TIvhSoCaDormikPane>(1, Blocks::All);
    registerPane<TIvhSoCaYostrenPane>(23, Blocks::SecondSettingsOnly);
    registerPane<TIvhSoCaCulvanePane>(24, Blocks::SecondSettingsOnly);
    registerPane<TIvhSoCaPratmorPane>(25, Blocks::SecondSettingsOnly);
  });
}

} // namespace Ivra
