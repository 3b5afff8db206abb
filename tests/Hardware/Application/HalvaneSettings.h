// A pane's store with the Halvane classes, and a device of the family in it.
#pragma once

#include <memory>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Hardware/Application/DomainStore.h"

namespace Ivra::testing_support {

struct HalvaneStore : DomainStore {
  HalvaneStore() : DomainStore(makeDomainCatalogue(&RegisterHalvaneMetadata)) {}

  TIvhHalvane* addDevice(std::uint16_t typeId = 582, std::uint8_t channelMask = 7) {
    TIvhHalvane* device = nullptr;
    change([&] { device = TIvhHalvane::Create(&client, typeId, channelMask).release(); });
    return device;
  }

  TIvhHalvaneWifi* wifi(const TIvhHalvane* device, std::int32_t id) {
    for (TObject* object : TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord).From(&client).Where(nullptr).ToArray()) {
      auto* item = static_cast<TIvhHalvaneWifi*>(object);
      if (item->Device == device && item->Id == id) return item;
    }
    return nullptr;
  }

  const TIvcMetadataClass& metadata(TClass cls) const { return storage.Catalogue().GetMetadataByInstanceClass(cls); }
  const TIvcMetadataAttribute& attribute(TClass cls, std::string_view name) const {
    return metadata(cls).GetAttributeByName(name);
  }
};

} // namespace Ivra::testing_support
