// The native device model's state and event vocabulary. A state is a stored
// object with a caption, colours, an icon, a priority and a state code 0 to
// 22; an event source (a device or one of its items) keeps a 23-bit mask,
// one bit per state code, and shows the highest-priority state whose bit is
// set. Device reports set the mask from the device's 40-bit state set. An
// event is one entry of a device's log, made from a log record through the
// event-descriptor table.
//
// Everything here runs on the domain store's thread, inside change blocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaIcon;
class TIvcStorageAbstractClient;
class TIvhState;
class TIvhEvent;
struct TIvhNativeMcLogRecord;

// State codes: the bit of each in a state mask.
enum class TIvhStateCode : std::uint8_t {
  Unknown = 0,
  Disabled = 1,
  Enabled = 2,
  BatteryLow = 3,
  CommunicatorMediaTrouble = 4,
  Trouble = 5,
  CriticalTrouble = 6,
  TamperViolation = 7,
  ZoneViolation = 8,
  LoopBreak = 9,
  LoopShort = 10,
  DoubleResistance = 11,
  TestMode = 12,
  TurnedOff = 13,
  BatteryHigh = 14,
  Triggered = 15,
  BatteryCriticalLow = 16,
  Critical = 17,
  Low = 18,
  Good = 19,
  Top = 20,
  EtherDiscovery = 21,
  PasswordRequired = 22,
};
inline constexpr int kIvhStateCodeCount = 23;
inline constexpr std::int32_t kIvhStateMaskBits = 0x7FFFFF;

[[nodiscard]] constexpr std::int32_t StateBit(TIvhStateCode code) noexcept {
  return std::int32_t{1} << static_cast<int>(code);
}
// The names of the codes 0 to 22, as users read them.
[[nodiscard]] std::string_view StateCodeName(int code) noexcept;
// Disabled stands alone; otherwise Unknown and Enabled go, and nothing left
// means Enabled.
[[nodiscard]] std::int32_t NormalizeStateMask(std::int32_t mask) noexcept;

// A device's 40-bit state set, element n in bit n % 8 of byte n / 8.
using TIvhStateSet = std::array<std::uint8_t, 5>;
[[nodiscard]] bool StateSetHas(const TIvhStateSet& set, int element) noexcept;
[[nodiscard]] bool StateSetEmpty(const TIvhStateSet& set) noexcept;

class TIvhStateDescriptor : public TIvaDomainObject {
  IVRA_CLASS(TIvhStateDescriptor)

  TIvhStateDescriptor() = default;
  TIvhStateDescriptor(std::string caption, std::int32_t priority, std::uint32_t backgroundColor, TIvaIcon* icon,
                      std::uint32_t textColor)
      : TIvaDomainObject(std::move(caption)), BackgroundColor(backgroundColor), Icon(icon), Priority(priority),
        TextColor(textColor) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint32_t BackgroundColor = 0;
  TIvaIcon* Icon = nullptr;  // an owned part: the store deletes it with the state
  std::int32_t Priority = 0;
  std::uint32_t TextColor = 0;
};

class TIvhState : public TIvhStateDescriptor {
  IVRA_CLASS(TIvhState)

  TIvhState() = default;
  TIvhState(std::string caption, TIvhStateCode code, std::int32_t priority, std::uint32_t backgroundColor,
            TIvaIcon* icon, std::uint32_t textColor)
      : TIvhStateDescriptor(std::move(caption), priority, backgroundColor, icon, textColor),
        StateCode(static_cast<std::uint8_t>(code)) {}

  // "State".
  void DefaultCaption(std::string& caption) const override;
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t StateCode = 0;
};

class TIvhEventSource : public TIvaDomainObject {
  IVRA_CLASS(TIvhEventSource)

  // Takes the initial state's bit and that state from the container (a store
  // client, or null for none).
  explicit TIvhEventSource(TIvcStorageAbstractClient* container = nullptr, std::string caption = {});

  // The code the source shows after a reset.
  [[nodiscard]] virtual TIvhStateCode InitialStateCode() const { return TIvhStateCode::Unknown; }
  // The current state's colours; `flag` is false.
  virtual void GetStateColors(std::uint32_t& color, std::uint32_t& fontColor, bool& flag) const;
  // Called after the mask changed.
  virtual void StateChanged(TIvcStorageAbstractClient& client);
  // Adds to the mask what the device's state set reports.
  virtual void StateBitsFromDevice(const TIvhStateSet& stateSet, std::int32_t& mask) const;
  // Makes the event the record describes and stores it through the client;
  // answers it. Raises what the selection of its row raises.
  virtual TIvhEvent* CreateEvent(TIvcStorageAbstractClient& client, const TIvhNativeMcLogRecord& record);
  // Back to the initial state, posted.
  virtual void ResetState(TIvcStorageAbstractClient& client);

  void ResetStateFields(TIvcStorageAbstractClient* container);
  // A reported state set replaces the mask wholesale (mode bits included).
  void ApplyStateSet(TIvcStorageAbstractClient& client, const TIvhStateSet& stateSet);
  // Keeps the bits it is not told to clear.
  void ChangeStateMask(TIvcStorageAbstractClient& client, std::int32_t clearBits, std::int32_t setBits);
  // Nothing when unchanged; otherwise stores the mask, picks the state of the
  // highest priority among the set bits (none when no state has one), posts
  // the source and calls StateChanged.
  void SetStateMask(TIvcStorageAbstractClient& client, std::int32_t mask);

  // 1 Disabled, 12 Test mode, or 2 Enabled.
  [[nodiscard]] std::uint8_t Mode() const noexcept;
  void SetMode(TIvcStorageAbstractClient& client, std::uint8_t mode);
  // The names of the set bits in code order, joined by ", ".
  [[nodiscard]] std::string StateMaskText() const;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvhState* State = nullptr;
  std::int32_t StateMask = 0;
};

class TIvhEvent : public TIvaObject {
  IVRA_CLASS(TIvhEvent)

  TIvhEvent() = default;
  TIvhEvent(std::uint16_t code, double issued, std::uint32_t color, std::string text, std::string source,
            std::uint8_t channelKind, std::uint8_t channelNumber)
      : ChannelKind(channelKind), ChannelNumber(channelNumber), Code(code), Color(color), Issued(issued),
        Source(std::move(source)), Text(std::move(text)) {}

  // "GSM" or "GPRS" by kind, then " №" and the number unless it is 0 or 255.
  [[nodiscard]] std::string ChannelText() const;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint16_t Account = 0;
  std::string Aux;
  std::uint8_t ChannelKind = 0;
  std::uint8_t ChannelNumber = 0;
  std::uint16_t Code = 0;
  std::uint32_t Color = 0;
  double Issued = 0;  // days since 1899-12-30, local time
  std::uint32_t Id = 0;
  std::string Serial;
  std::string Source;
  std::string Text;
};

} // namespace Ivra
