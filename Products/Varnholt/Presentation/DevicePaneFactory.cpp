/*
 * Keeps pane registrations in one growable list and answers lookups by scanning it from the front.
 * Register resolves the type id to a device-type row once, and Find and FindByMemorySize then
 * compare through that row. GetSorted reorders the same list those scans walk, so when two entries
 * match, the one found can change after it runs.
 */
#include "Products/Varnholt/Presentation/DevicePaneFactory.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Singletons.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.Hardware.Presentation.So.CaDevicePanes";

// constinit forbids dynamic initialization, so the holder is ready even for code that runs during
// static initialization.
constinit TIvcModuleSingleton<TIvhSoDevicePaneFactory> factorySingleton;
} // namespace

IVRA_DEFINE_CLASS(TIvhSoDevicePaneFactory, TObject, "Ivra.Hardware.Presentation.So.CaDevicePanes");

TIvhSoDevicePaneFactory& TIvhSoDevicePaneFactory::Instance() { return factorySingleton.Instance(); }

TIvhSoDevicePaneFactory::TIvhSoDevicePaneFactory() { descriptors_.Init(10, 0, 2, 1); }

void TIvhSoDevicePaneFactory::Register(std::uint8_t order, TIvhSoCaDevicePaneClass paneClass,
                                       std::uint16_t deviceTypeId, std::uint8_t kind) {
  IVC_ASSERT(paneClass.Class && paneClass.Create);
  // A type id the table lacks is stored with the fallback row, so Find compares that row's id, not
  // the id passed here.
  descriptors_.Add({FindDeviceDescriptorByTypeId(deviceTypeId), kind, order, paneClass});
}

const TIvhSoDevicePaneFactory::TDescriptors& TIvhSoDevicePaneFactory::GetSorted() {
  descriptors_.Sort([](const TDevicePaneDescriptor& a, const TDevicePaneDescriptor& b) {
    // Order counts only within a kind: kind 1 with order 9 comes before kind 2 with order 0.
    if (a.Kind != b.Kind) return a.Kind < b.Kind ? -1 : 1;
    if (a.Order != b.Order) return a.Order < b.Order ? -1 : 1;
    return 0;
  });
  descriptors_.Trim();
  return descriptors_;
}

bool TIvhSoDevicePaneFactory::Find(std::uint16_t deviceTypeId, TDevicePaneDescriptor& descriptor) const {
  for (const TDevicePaneDescriptor& entry : descriptors_) {
    if (DeviceDescriptorTypeId(entry.DeviceDescriptor) != deviceTypeId) continue;
    descriptor = entry;
    return true;
  }
  return false;
}

std::unique_ptr<TIvhSoCaDevicePane> TIvhSoDevicePaneFactory::CreatePane(std::uint16_t deviceTypeId,
                                                                        TIvsApplication& application) const {
  TDevicePaneDescriptor descriptor;
  // A miss leaves the descriptor at its defaults, so this check must come before PaneClass.Create
  // is called.
  if (!Find(deviceTypeId, descriptor)) throw Exception("Unknown device type");
  return descriptor.PaneClass.Create(application, 0);
}

bool TIvhSoDevicePaneFactory::FindByMemorySize(std::int32_t size, TDevicePaneDescriptor& descriptor) const {
  for (const TDevicePaneDescriptor& entry : descriptors_) {
    if (entry.Kind != kKindRawMemoryMap) continue;
    const std::int32_t memorySize = DeviceDescriptorMemorySize(entry.DeviceDescriptor);
    // Asking for size 0 finds nothing, even if a row's size is 0.
    if (memorySize == 0 || memorySize != size) continue;
    descriptor = entry;
    return true;
  }
  return false;
}

} // namespace Ivra
