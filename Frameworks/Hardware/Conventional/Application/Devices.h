// The domain objects of a native device in a pane's store: the device (its
// type and row of the device-type table, account, factory-settings flag,
// firmware version and serial) and its numbered items (battery, power
// supply, tamper, inputs, relays, GSM and SRD communicators, phone numbers),
// each an event source with a state of its own. The connection's reports
// (type answers, serial changes, log records, source states) are applied to
// them on the store's thread, inside one change block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Hardware/Application/IO.h"
#include "Frameworks/Hardware/Conventional/Application/Events.h"
#include "Frameworks/Hardware/Native/Conventional/Application/Descriptors.h"

namespace Ivra {

struct TIvhNativeMcAnnounceRecord;
struct TIvhNativeMcSourceState;

class TIvhNativeDevice : public TIvhEventSource, public TIvhCaDeviceIODevice {
  IVRA_CLASS(TIvhNativeDevice)

  // Without a type: "Unknown device" until one is set.
  TIvhNativeDevice() : TIvhNativeDevice(nullptr, 0) {}
  TIvhNativeDevice(TIvcStorageAbstractClient* container, std::uint16_t typeId);

  // Made with its caption (the type's) and its items.
  template <class T = TIvhNativeDevice>
  [[nodiscard]] static std::unique_ptr<T> Create(TIvcStorageAbstractClient* container, std::uint16_t typeId) {
    auto device = std::make_unique<T>(container, typeId);
    device->AfterConstruction();
    device->CreateItems(container);
    return device;
  }

  // Nothing here; a family's device makes its items.
  virtual void CreateItems(TIvcStorageAbstractClient* client);
  // A caption that was the type's follows the new type; a user's stays.
  virtual void SetTypeId(TIvcStorageAbstractClient& client, std::uint16_t typeId);
  virtual void TypeCaption(std::string& text) const;
  // What the connected device announces changes nothing.
  virtual void HandleAnnounce(TIvcStorageAbstractClient& client, const TIvhNativeMcAnnounceRecord& record);
  // One record of the device's state stream: the device's own state and
  // firmware version, or the state and reading of one of its items. A record
  // for an item the device does not have, or of a source kind without items
  // here, is logged and changes nothing.
  virtual void ApplySourceStates(TIvcStorageAbstractClient& client, const TIvhNativeMcSourceState& state);

  void DefaultCaption(std::string& caption) const override { TypeCaption(caption); }
  // The device's own state, then every item's.
  void ResetState(TIvcStorageAbstractClient& client) override;
  [[nodiscard]] PIvhNativeMdDeviceDescriptorExtended DeviceDescriptor() const override { return Descriptor; }
  void GetDeviceDescriptor(PIvhNativeMdDeviceDescriptorExtended& row) const { row = Descriptor; }

  // "Device settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint16_t Account = 0;
  bool Default = true;
  PIvhNativeMdDeviceDescriptorExtended Descriptor = nullptr;
  std::uint16_t FirmwareVersion = 0;  // major in the high byte
  std::string Serial;
  std::uint16_t TypeId = 0;
};

class TIvhNativeDeviceItem : public TIvhEventSource {
  IVRA_CLASS(TIvhNativeDeviceItem)

  TIvhNativeDeviceItem() = default;
  TIvhNativeDeviceItem(TIvcStorageAbstractClient* container, TIvhNativeDevice* device, std::string caption,
                       std::int32_t number)
      : TIvhEventSource(container, std::move(caption)), Device(device), Id(number) {}

  // Made and initialised (an empty caption becomes "<class caption> <number>").
  template <class T>
  [[nodiscard]] static std::unique_ptr<T> Create(TIvcStorageAbstractClient& client, TIvhNativeDevice* device,
                                                 std::string caption, std::int32_t number) {
    auto item = std::make_unique<T>(&client, device, std::move(caption), number);
    item->Initialize(client);
    return item;
  }

  virtual void NumberChanged(TIvcStorageAbstractClient& client);
  virtual void Initialize(TIvcStorageAbstractClient& client);
  // The device's text, " / " and the item's; the item's alone without the device's.
  virtual void FullCaption(std::string& text) const;
  // A caption that was the default follows the number.
  virtual void SetNumber(std::int32_t number, TIvcStorageAbstractClient& client);
  // "<class caption> <Id>", e.g. "Battery 1".
  [[nodiscard]] std::string DefaultItemCaption(const TIvcStorageAbstractClient& client) const;

  // "Device item settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvhNativeDevice* Device = nullptr;  // the owner: the item goes with it
  std::int32_t Id = 0;
};

class TIvhNativeDeviceItemBattery : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhNativeDeviceItemBattery)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhNativeDeviceItemBattery() = default;

  // The event source's mapping, then: critical low, else low, else (normal) high.
  void StateBitsFromDevice(const TIvhStateSet& stateSet, std::int32_t& mask) const override;
  void ResetState(TIvcStorageAbstractClient& client) override;
  // A reading in millivolts; nothing when it is the voltage held.
  void SetMillivolts(TIvcStorageAbstractClient& client, std::int32_t millivolts);

  double Voltage = 0;  // volts
};

class TIvhNativeDeviceItemCommunicatorGsm : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhNativeDeviceItemCommunicatorGsm)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhNativeDeviceItemCommunicatorGsm() = default;

  void ResetState(TIvcStorageAbstractClient& client) override;
  // The level's state: no signal (0 or -113), Critical, Low, Good or Top.
  void SetSignal(TIvcStorageAbstractClient& client, std::int32_t dbm);

  std::int32_t Signal = 0;  // dBm
};

class TIvhNativeDeviceItemCommunicatorSrd : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhNativeDeviceItemCommunicatorSrd)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhNativeDeviceItemCommunicatorSrd() = default;

  void ResetState(TIvcStorageAbstractClient& client) override;
  void SetSignal(TIvcStorageAbstractClient& client, std::int32_t signal, std::int32_t noise);
  // "<signal>/<noise>", "?" for a level that is 0 or below -127.
  [[nodiscard]] std::string SignalNoiseText() const;

  std::int32_t Noise = 0;   // dBm
  std::int32_t Signal = 0;  // dBm
};

class TIvhNativeDeviceItemInput : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhNativeDeviceItemInput)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhNativeDeviceItemInput() = default;
};
class TIvhNativeDeviceItemPower : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhNativeDeviceItemPower)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhNativeDeviceItemPower() = default;
};
class TIvhNativeDeviceItemRelay : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhNativeDeviceItemRelay)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhNativeDeviceItemRelay() = default;
};
class TIvhNativeDeviceItemTamper : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhNativeDeviceItemTamper)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhNativeDeviceItemTamper() = default;
};

// Deleting a number renumbers the device's other numbers 1, 2, 3, ...
class TIvhNativeDevicePhoneNumber : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhNativeDevicePhoneNumber)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhNativeDevicePhoneNumber() = default;

  std::string Number;
};

// ---------------------------------------------------------------- visualizers

// 0 is "?"; otherwise major "." minor.
class TIvhVisualizerDeviceFirmwareVersion : public TIvcMetadataAttributeVisualizer {
  IVRA_CLASS(TIvhVisualizerDeviceFirmwareVersion)
  void ToText(TIvcDataContainer& value) override;
};

// The type's model caption; a caption typed in gives its type (0 for none).
class TIvhVisualizerDeviceTypeId : public TIvcMetadataAttributeVisualizer {
  IVRA_CLASS(TIvhVisualizerDeviceTypeId)
  void ToText(TIvcDataContainer& value) override;
  void SetText(TObject* container, TObject* instance, TIvcEditor* editor, const TIvcDataContainer& value) override;
};

// A positive voltage with six decimals and " V" ("12.500000 V"); "?" otherwise.
class TIvhVisualizerDeviceItemBatteryVoltage : public TIvcMetadataAttributeVisualizer {
  IVRA_CLASS(TIvhVisualizerDeviceItemBatteryVoltage)
  void ToText(TIvcDataContainer& value) override;
};

// A level in dBm that is non-zero and at least Floor, with " dBm"; "?" otherwise.
class TIvhVisualizerCommunicatorGsmSignal : public TIvcMetadataAttributeVisualizer {
  IVRA_CLASS(TIvhVisualizerCommunicatorGsmSignal)
  void ToText(TIvcDataContainer& value) override;
};
class TIvhVisualizerCommunicatorSrdSignal : public TIvcMetadataAttributeVisualizer {
  IVRA_CLASS(TIvhVisualizerCommunicatorSrdSignal)
  void ToText(TIvcDataContainer& value) override;
};

// Describes the device classes, after the event classes.
void RegisterNativeDeviceMetadata(TIvcMetadataCatalogue& catalogue);
// The event and state classes and the device classes, in order.
void registerHardwareMetadata(TIvcMetadataCatalogue& catalogue);

} // namespace Ivra
