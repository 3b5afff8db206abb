// The device pane: the editor of one device type, with its settings, its
// connection and its operations. Family panes derive from it and register
// with the device pane factory, which makes them through their virtual
// constructor.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/PresentationServer/Classes/Splitters.h"

namespace Ivra {

class TIvhSoCaDevicePane;

// A pane class's virtual constructor. connectChannel: 1 when the pane is
// opened for a serial port that the scanner found, 2 for the network, 0
// when it is opened without a connection.
using TIvhSoCaDevicePaneCreate = std::unique_ptr<TIvhSoCaDevicePane> (*)(TIvsApplication& application,
                                                                       std::uint8_t connectChannel);

// A class reference to a pane class: its record and its virtual constructor.
struct TIvhSoCaDevicePaneClass {
  TClass Class = nullptr;
  TIvhSoCaDevicePaneCreate Create = nullptr;
};

class TIvhSoCaDevicePane : public TIvsSplitterCustom {
  IVRA_CLASS(TIvhSoCaDevicePane)

  [[nodiscard]] std::uint8_t ConnectChannel() const noexcept { return connectChannel_; }

  // The class reference of a pane class T, made through T(application, connectChannel).
  template <class T>
  [[nodiscard]] static constexpr TIvhSoCaDevicePaneClass ClassOf() {
    return {&T::classRecord, [](TIvsApplication& application, std::uint8_t connectChannel) {
              auto pane = std::make_unique<T>(application, connectChannel);
              pane->AfterConstruction();
              return std::unique_ptr<TIvhSoCaDevicePane>(std::move(pane));
            }};
  }

protected:
  // Inside a presentation change block.
  TIvhSoCaDevicePane(TIvsApplication& application, std::uint8_t connectChannel);

private:
  std::uint8_t connectChannel_;
};

} // namespace Ivra
