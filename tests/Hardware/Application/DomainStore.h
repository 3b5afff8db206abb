// A pane's domain store in small: a catalogue with the core's, the
// application's and the device domain's classes, one ordinary client, and
// the state catalogue (a state for every code but Ether discovery, the
// higher code the higher priority).
#pragma once

#include <memory>
#include <vector>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"

namespace Ivra::testing_support {

// `more` describes a device family's classes as well.
inline std::unique_ptr<TIvcMetadataCatalogue> makeDomainCatalogue(void (*more)(TIvcMetadataCatalogue&) = nullptr) {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  registerCoreMetadata(*catalogue);
  registerApplicationMetadata(*catalogue);
  registerHardwareMetadata(*catalogue);
  if (more) more(*catalogue);
  catalogue->Prepare();
  return catalogue;
}

struct DomainStore {
  explicit DomainStore(std::unique_ptr<TIvcMetadataCatalogue> catalogue = makeDomainCatalogue())
      : storage(std::move(catalogue)), client(storage, TIvcStorageClientMode::Ordinary, nullptr) {
    client.BeginUpdate();
    for (int code = 0; code < kIvhStateCodeCount; ++code) {
      if (code == static_cast<int>(TIvhStateCode::EtherDiscovery)) continue;
      auto* state = new TIvhState(std::string(StateCodeName(code)), static_cast<TIvhStateCode>(code), code + 1,
                                  0x010000u * static_cast<std::uint32_t>(code), nullptr, 0x0000FFu);
      client.Insert(state);
      states.push_back(state);
    }
    client.EndUpdate();
  }

  // Runs f inside one change block.
  template <class F>
  void change(F f) {
    client.BeginUpdate();
    try {
      f();
      client.EndUpdate();
    } catch (...) {
      client.CancelUpdate();
      throw;
    }
  }

  template <class T>
  T* add(std::unique_ptr<T> object) {
    T* raw = object.get();
    change([&] { client.Insert(object.release()); });
    return raw;
  }

  TIvhState* state(TIvhStateCode code) const {
    for (TIvhState* s : states)
      if (s->StateCode == static_cast<std::uint8_t>(code)) return s;
    return nullptr;
  }

  TIvcStorage storage;
  TIvcStorageClient client;
  std::vector<TIvhState*> states;
};

} // namespace Ivra::testing_support
