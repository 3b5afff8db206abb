// The process-wide list of device pane classes. The program fills it at
// start-up, before the main window exists; the main form offers one "New"
// action per entry (GetSorted), and a file or a device found on a port is
// opened in the pane registered for its device type (CreatePane). Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Hardware/Native/Conventional/Application/Descriptors.h"
#include "Products/Varnholt/Presentation/CaDevicePanes.h"

namespace Ivra {

class TIvhSoDevicePaneFactory : public TObject {
  IVRA_CLASS(TIvhSoDevicePaneFactory)

  // Kind 2 is every registration of this program; kind 1 marks a pane that
  // can open a raw memory map.
  static constexpr std::uint8_t kKindRawMemoryMap = 1;
  static constexpr std::uint8_t kKindDevice = 2;

  struct TDevicePaneDescriptor {
    // The type's row of the device-type table; the "Unknown device" row for
    // a type id the table lacks.
    PIvhNativeMdDeviceDescriptorExtended DeviceDescriptor = nullptr;
    std::uint8_t Kind = 0;
    std::uint8_t Order = 0;
    TIvhSoCaDevicePaneClass PaneClass;
  };
  using TDescriptors = TIvcGrowArray<TDevicePaneDescriptor>;

  // The process-wide list, made empty on first use; it lives as long as the
  // module, since the program fills it once.
  static TIvhSoDevicePaneFactory& Instance();

  TIvhSoDevicePaneFactory();

  // Appends an entry; repeats are kept.
  void Register(std::uint8_t order, TIvhSoCaDevicePaneClass paneClass, std::uint16_t deviceTypeId, std::uint8_t kind);
  // Sorts the list in place by Kind, then Order, trims its storage to the
  // count, and answers it.
  const TDescriptors& GetSorted();
  // The first entry, in the list's current order, whose row has the type id.
  bool Find(std::uint16_t deviceTypeId, TDevicePaneDescriptor& descriptor) const;
  // The pane of Find's entry, opened without a connection; raises
  // "Unknown device type" when no pane is registered for the type. Inside a
  // presentation change block.
  [[nodiscard]] std::unique_ptr<TIvhSoCaDevicePane> CreatePane(std::uint16_t deviceTypeId,
                                                               TIvsApplication& application) const;
  // The first entry of kind 1 whose row has that non-zero memory size.
  bool FindByMemorySize(std::int32_t size, TDevicePaneDescriptor& descriptor) const;

  [[nodiscard]] const TDescriptors& Descriptors() const noexcept { return descriptors_; }

private:
  TDescriptors descriptors_;
};

} // namespace Ivra
