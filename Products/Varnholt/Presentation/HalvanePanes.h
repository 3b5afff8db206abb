// The device panes of the Halvane family: every pane this program opens.
//
// TIvhSoCaHalvanePane fills in the device pane with the family's settings
// objects, its 499-byte settings image and its jobs, and a mode controller
// whose tree has the one node "Communication". The models below differ only
// in device type, the channels their device offers and a default or two.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Products/Varnholt/Presentation/CaDevicePanes.h"

namespace Ivra {

class TIvhHalvane;

class TIvhSoCaHalvanePane : public TIvhSoCaDevicePane {
  IVRA_CLASS(TIvhSoCaHalvanePane)

  static constexpr std::uint16_t kType = 577;
  // Channel masks: bit 0 Ethernet, bit 1 Wi-Fi.
  static constexpr std::uint8_t kChannelsEthernet = 1;
  static constexpr std::uint8_t kChannelsWifi = 2;
  // A network connection's local port: the first one, and how many follow.
  static constexpr std::uint16_t kLocalPortFirst = 2000;
  static constexpr std::uint16_t kLocalPortCount = 60000;

  TIvhSoCaHalvanePane(TIvsApplication& application, std::uint8_t connectChannel)
      : TIvhSoCaDevicePane(application, connectChannel) {}

  [[nodiscard]] TIvhHalvane& Halvane() const;

protected:
  // The page's layout in the pane's store (inside its change block).
  virtual void CreateUiConfiguration();
  // The command protocol of the connection.
  [[nodiscard]] virtual TClass ProtocolClass() const;
  // The device of the model: its type and channels.
  [[nodiscard]] TIvhHalvane* CreateHalvane(std::uint16_t typeId, std::uint8_t channelMask);

  std::unique_ptr<TIvsSoModeController> CreateModeController() override;
  // Reads the raw settings into the file; refused, saying why, while the
  // device is not connected or busy.
  void SaveDeviceMap(const std::string& filterCaption, const std::string& fileName) override;
  void GetConfiguratorMap(std::vector<std::uint8_t>& bytes) override;
  TIvhCaDeviceIOControllerJob* CreateGetSettingsJob() override;
  // Raises, before anything is sent, what the image cannot hold; the pane
  // has refused values with validation messages already.
  TIvhCaDeviceIOControllerJob* CreateSetSettingsJob() override;
  std::unique_ptr<TIvcMetadataCatalogue> BuildCatalogue() override;
  void CreateSetup() override;
  TIvhNativeDevice* CreateDevice() override;
  TIvhCaDeviceIOControllerJobConnection* CreateConnectionJob(TIvhSoActionDeviceConnect& action) override;
  TIvhCaDeviceIOControllerJobGetLog* CreateGetLogJob(std::uint32_t fromIndex) override;
  void BuildMap(std::vector<std::uint8_t>& bytes) override;
  void LoadMap(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] std::uint8_t Features() const override;
  // The device, its Ethernet object and its Wi-Fi profiles.
  [[nodiscard]] bool HoldsSettings(const TObject* instance) const override;
  // Every message is about a setting of the communication page: the page is
  // opened, with the group that holds the value shown.
  void ShowInvalidObject(TObject* instance) override;
  void ValidationMessagesChanged() override;
  // The Wi-Fi key.
  [[nodiscard]] bool IsSecret(const TIvcMetadataAttribute& attribute) const override;

private:
  void tell(const std::string& text);
  // The raw download's image goes to the renderer to be saved.
  void saveDownloaded(const std::string& fileName, std::span<const std::uint8_t> image);
  // A new local port for every network connection, so that a device never
  // takes the new connection's packets for the last one's.
  [[nodiscard]] std::uint16_t newLocalPort();

  std::uint16_t lastLocalPort_ = 0;
};

// The models: the family pane with a device of their own.

class TIvhSoCaMarquellPane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaMarquellPane)

  static constexpr std::uint16_t kType = 581;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
};

class TIvhSoCaElvornPane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaElvornPane)

  static constexpr std::uint16_t kType = 74;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
};

class TIvhSoCaGusmarPane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaGusmarPane)

  static constexpr std::uint16_t kType = 75;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
};

// Its device listens on port 28002.
class TIvhSoCaTrelvinPane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaTrelvinPane)

  static constexpr std::uint16_t kType = 76;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
};

class TIvhSoCaVaskelPane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaVaskelPane)

  static constexpr std::uint16_t kType = 598;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
};

class TIvhSoCaDormikPane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaDormikPane)

  static constexpr std::uint16_t kType = 590;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
};

class TIvhSoCaYostrenPane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaYostrenPane)

  static constexpr std::uint16_t kType = 601;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
};

// Its device tests the link every 30 s.
class TIvhSoCaPratmorPane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaPratmorPane)

  static constexpr std::uint16_t kType = 599;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
};

// Its device has one server and one gateway fewer: its page leaves them out.
class TIvhSoCaCulvanePane : public TIvhSoCaHalvanePane {
  IVRA_CLASS(TIvhSoCaCulvanePane)

  static constexpr std::uint16_t kType = 611;
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;

protected:
  TIvhNativeDevice* CreateDevice() override;
  void CreateUiConfiguration() override;
};

} // namespace Ivra
