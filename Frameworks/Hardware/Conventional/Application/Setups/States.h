// The setup item that fills a pane's domain store with the catalogue of
// device states: every state an event source can show comes from here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Frameworks/Application/Setups/Setups.h"
#include "Frameworks/Hardware/Conventional/Application/Events.h"

namespace Ivra {

// One row of the catalogue. Colours hold red in the low byte, green in the
// next and blue in the third; kIvaDefaultColor stands for the control's own.
struct TIvhStateCatalogueRow {
  std::string_view Caption;
  TIvhStateCode StateCode;
  std::int32_t Priority;
  std::uint32_t BackgroundColor;
  std::uint32_t TextColor;
  std::string_view Icon;  // the embedded icon resource
};

inline constexpr std::uint32_t kIvaDefaultColor = 0x20000000;

// In the order the states are posted. Ether discovery (21) has no row: no
// source ever shows it.
inline constexpr std::array<TIvhStateCatalogueRow, 22> kIvhStateCatalogue{{
    {"Test mode", TIvhStateCode::TestMode, 50, 0xFFFFE0, 0, "Ivra.Hardware.Application.State.Supervision"},
    {"Disabled", TIvhStateCode::Disabled, 100, 0xFFF8F8, 0xA9A9A9, "Ivra.Hardware.Application.State.Disabled"},
    {"Unknown", TIvhStateCode::Unknown, 200, 0xFFFFFF, 0, "Ivra.Hardware.Application.State.Unknown"},
    {"Enabled", TIvhStateCode::Enabled, 300, 0xFFFFFF, 0, "Ivra.Hardware.Application.State.Normal"},
    {"Battery high", TIvhStateCode::BatteryHigh, 350, 0xFFFFFF, 0, "Ivra.Hardware.Application.State.BatteryHigh"},
    {"Battery low", TIvhStateCode::BatteryLow, 800, kIvaDefaultColor, 0, "Ivra.Hardware.Application.State.BatteryLow"},
    {"Password required", TIvhStateCode::PasswordRequired, 850, 0x00FFFF, 0,
     "Ivra.Hardware.Application.State.PasswordRequired"},
    {"Communicator media trouble", TIvhStateCode::CommunicatorMediaTrouble, 900, 0x00FFFF, 0,
     "Ivra.Hardware.Application.State.CommunicationTrouble"},
    {"Triggered", TIvhStateCode::Triggered, 920, 0x5959FF, 0, "Ivra.Hardware.Application.State.ButtonPressed"},
    {"Loop short", TIvhStateCode::LoopShort, 940, 0x5959FF, 0, "Ivra.Hardware.Application.State.InputShort"},
    {"Loop break", TIvhStateCode::LoopBreak, 950, 0x5959FF, 0, "Ivra.Hardware.Application.State.InputBreak"},
    {"Double resistance", TIvhStateCode::DoubleResistance, 960, 0x5959FF, 0,
     "Ivra.Hardware.Application.State.InputDoubleResistance"},
    {"Trouble", TIvhStateCode::Trouble, 1000, 0x00FFFF, 0, "Ivra.Hardware.Application.State.Trouble"},
    {"Critical trouble", TIvhStateCode::CriticalTrouble, 1100, 0x00FFFF, 0,
     "Ivra.Hardware.Application.State.CriticalTrouble"},
    {"Tamper violation", TIvhStateCode::TamperViolation, 1200, 0x6694FF, 0,
     "Ivra.Hardware.Application.State.TamperViolated"},
    {"Zone violation", TIvhStateCode::ZoneViolation, 1300, 0x5959FF, 0, "Ivra.Hardware.Application.State.ZoneViolated"},
    {"Turned off", TIvhStateCode::TurnedOff, 1400, 0xB8B8D9, 0, "Ivra.Hardware.Application.State.TurnedOff"},
    {"Battery critical low", TIvhStateCode::BatteryCriticalLow, 900, 0x00FFFF, 0,
     "Ivra.Hardware.Application.State.BatteryCritical"},
    {"Critical", TIvhStateCode::Critical, 900, 0xFFFFFF, 0, "Ivra.Hardware.Application.SignalLevel.Critical"},
    {"Low", TIvhStateCode::Low, 800, 0xFFFFFF, 0, "Ivra.Hardware.Application.SignalLevel.Low"},
    {"Good", TIvhStateCode::Good, 350, 0xFFFFFF, 0, "Ivra.Hardware.Application.SignalLevel.Good"},
    {"Top", TIvhStateCode::Top, 300, 0xFFFFFF, 0, "Ivra.Hardware.Application.SignalLevel.Top"},
}};

class TIvhSetupStates : public TIvaSetupItem {
  IVRA_CLASS(TIvhSetupStates)

  // Posts one state per catalogue row, each with its icon, to Container (a
  // store client); the caller holds the change block. A missing icon
  // resource raises, leaving the rows posted so far to the caller's block.
  void Execute() override;
};

} // namespace Ivra
