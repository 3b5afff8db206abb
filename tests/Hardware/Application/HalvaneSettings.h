// A pane's store with the Halvane classes, and a device of the family in it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Validation.h"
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

  // What validating the device, its Ethernet object and its profiles says of
  // the settings they carry to the device: "device.Port: <message>",
  // "ethernet.<attribute>: ...", "wifi1.SsId: ...", sorted. What every native
  // device holds (its account among them) is no setting of the family.
  std::vector<std::string> validationMessages(TIvhHalvane* device) {
    std::vector<std::pair<TObject*, std::string>> objects{{device, "device"}, {device->Ethernet, "ethernet"}};
    for (TObject* object : TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord).From(&client).Where(nullptr).ToArray()) {
      auto* item = static_cast<TIvhHalvaneWifi*>(object);
      if (item->Device == device) objects.emplace_back(item, "wifi" + std::to_string(item->Id));
    }
    TIvcMetadataValidationTree tree(&client, {});
    for (const auto& [object, label] : objects) metadata(object->classType()).ValidateInstance(&client, object, tree);
    std::vector<std::string> messages;
    for (auto walk = tree.GetEnumerator(); walk->MoveNext();) {
      const auto& m = static_cast<const TIvcMetadataValidationTreeNode*>(walk->Current())->Message;
      if (&m.Attribute->Owner() == &metadata(&TIvhNativeDevice::classRecord)) continue;
      const auto found = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.first == m.Instance; });
      messages.push_back(found->second + "." + m.Attribute->Name() + ": " + m.Text);
    }
    std::sort(messages.begin(), messages.end());
    return messages;
  }

  const TIvcMetadataClass& metadata(TClass cls) const { return storage.Catalogue().GetMetadataByInstanceClass(cls); }
  const TIvcMetadataAttribute& attribute(TClass cls, std::string_view name) const {
    return metadata(cls).GetAttributeByName(name);
  }
};

} // namespace Ivra::testing_support
