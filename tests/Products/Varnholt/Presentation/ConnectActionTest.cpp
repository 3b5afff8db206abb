// The serial-port chooser and the connect action, driven through the
// renderer with ports coming and going in the scanner's link folder: the
// chooser lists ports by name and never switches under the user, Connect is
// offered only with a port or an address, the last UDP address is kept, and
// a failed connection says why.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "Frameworks/Core/Rtl/Registry.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Products/Varnholt/Presentation/ActionsFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

class ConnectAction : public ActionsFixture {};

TEST_F(ConnectAction, ChoosersListPortsAsTheyComeAndGoWithoutSwitchingUnderTheUser) {
  auto& connect = make<TIvhSoActionDeviceConnect>(11, kIvhSoChannelsCom, kIvhSoChannelCom);
  auto& boot = make<TIvhSoActionDeviceBootloaderFirmwareUpdate>(2);
  const TIvpEditorLookup* ports = connect.PortsLookup()->Editor().Lookup();
  const TIvpEditorLookup* bootPorts = boot.PortsLookup().Editor().Lookup();
  const TIvpActionControl* entry = connect.PortsLookup()->Control();
  EXPECT_EQ(entry->Caption, "Serial port");
  EXPECT_EQ(entry->Hint, "Serial port number");
  EXPECT_EQ(entry->Editor, ports);
  EXPECT_EQ(entry->Width, 60);

  // No port: nothing to choose, and nothing to press. A press that comes
  // anyway never asks for port 0.
  EXPECT_THAT(captions(ports), IsEmpty());
  EXPECT_EQ(text(entry), "");
  EXPECT_FALSE(connect.ButtonControl()->Enabled);
  EXPECT_FALSE(boot.ButtonControl()->Enabled);
  press(connect);
  EXPECT_EQ(executions, 0);

  // A port comes: every chooser without a choice takes it, under its name.
  plug("ttyA");
  ASSERT_TRUE(waitFor([&] { return captions(ports).size() == 1 && captions(bootPorts).size() == 1; }));
  const std::uint8_t a = portOf("ttyA");
  ASSERT_NE(a, 0);
  EXPECT_THAT(captions(ports), ElementsAre("ttyA"));
  EXPECT_EQ(connect.GetComPort(), a);
  EXPECT_EQ(text(entry), "ttyA");
  EXPECT_TRUE(connect.ButtonControl()->Enabled);
  EXPECT_TRUE(boot.ButtonControl()->Enabled);
  press(connect);
  EXPECT_EQ(executions, 1);

  // Another port comes: listed, but the choice stands.
  plug("ttyB");
  ASSERT_TRUE(waitFor([&] { return captions(ports).size() == 2 && captions(bootPorts).size() == 2; }));
  const std::uint8_t b = portOf("ttyB");
  EXPECT_THAT(captions(ports), ElementsAre("ttyA", "ttyB"));
  EXPECT_EQ(connect.GetComPort(), a);
  EXPECT_EQ(boot.PortsLookup().GetPort(), a);

  // The user picks B in one chooser; the other keeps A.
  writeBack(const_cast<TIvpEditorLookup*>(ports), [&](TIvpEditorLookup& l) { l.SelectedItem = itemOf(ports, "ttyB"); });
  EXPECT_EQ(connect.GetComPort(), b);
  EXPECT_EQ(text(entry), "ttyB");
  EXPECT_EQ(boot.PortsLookup().GetPort(), a);
  // The program chooses only a listed port.
  serverChange([&] { connect.SelectComPort(a); });
  EXPECT_EQ(connect.GetComPort(), a);
  serverChange([&] { connect.SelectComPort(77); });
  EXPECT_EQ(connect.GetComPort(), a);
  serverChange([&] { connect.SelectComPort(b); });

  // The chosen port goes: the chooser stays on it, as the device may come
  // back there, but it cannot be used meanwhile. A chooser on another port
  // just loses it from its list.
  unplug("ttyB");
  ASSERT_TRUE(waitFor([&] { return captions(bootPorts).size() == 1; }));
  EXPECT_THAT(captions(ports), ElementsAre("ttyA", "ttyB"));
  EXPECT_EQ(connect.GetComPort(), 0);
  EXPECT_EQ(text(entry), "ttyB");
  EXPECT_FALSE(connect.ButtonControl()->Enabled);
  press(connect);
  EXPECT_EQ(executions, 1);
  // It comes back: chosen still, and usable again.
  plug("ttyB");
  ASSERT_TRUE(waitFor([&] { return connect.GetComPort() == b; }));
  EXPECT_EQ(portOf("ttyB"), b);
  EXPECT_THAT(captions(ports), ElementsAre("ttyA", "ttyB"));
  EXPECT_TRUE(connect.ButtonControl()->Enabled);
  // Gone again, and the user picks A meanwhile: B leaves the list.
  unplug("ttyB");
  ASSERT_TRUE(waitFor([&] { return connect.GetComPort() == 0; }));
  writeBack(const_cast<TIvpEditorLookup*>(ports), [&](TIvpEditorLookup& l) { l.SelectedItem = itemOf(ports, "ttyA"); });
  EXPECT_THAT(captions(ports), ElementsAre("ttyA"));
  EXPECT_EQ(connect.GetComPort(), a);
  EXPECT_TRUE(connect.ButtonControl()->Enabled);

  // The last port goes: neither chooser offers anything to press.
  unplug("ttyA");
  ASSERT_TRUE(waitFor([&] { return connect.GetComPort() == 0 && boot.PortsLookup().GetPort() == 0; }));
  EXPECT_EQ(text(entry), "ttyA");
  EXPECT_FALSE(connect.ButtonControl()->Enabled);
  EXPECT_FALSE(boot.ButtonControl()->Enabled);
  press(connect);
  EXPECT_EQ(executions, 1);
  // It comes back: both choosers have it again, ready to use.
  plug("ttyA");
  ASSERT_TRUE(waitFor([&] { return connect.GetComPort() == a && boot.PortsLookup().GetPort() == a; }));
  EXPECT_TRUE(connect.ButtonControl()->Enabled);
  EXPECT_TRUE(boot.ButtonControl()->Enabled);

  // Gone again, and another port comes meanwhile (a device back under
  // another name): it takes the gone one's place.
  unplug("ttyA");
  ASSERT_TRUE(waitFor([&] { return connect.GetComPort() == 0 && boot.PortsLookup().GetPort() == 0; }));
  plug("ttyC");
  ASSERT_TRUE(waitFor([&] { return portOf("ttyC") != 0; }));
  const std::uint8_t c = portOf("ttyC");
  EXPECT_TRUE(waitFor([&] { return connect.GetComPort() == c && boot.PortsLookup().GetPort() == c; }));
  EXPECT_THAT(captions(ports), ElementsAre("ttyC"));
  EXPECT_EQ(text(entry), "ttyC");
}

TEST_F(ConnectAction, OffersTheChannelsOfTheDeviceType) {
  const struct {
    const char* name;
    std::uint8_t channels;
    std::uint8_t initial;
    std::uint8_t chosen;
    std::vector<std::string> items;
  } cases[] = {
      {"both, none asked: the last added", kIvhSoChannelsCom | kIvhSoChannelsUdp, 0, kIvhSoChannelUdp, {"COM", "UDP"}},
      {"both, COM asked", kIvhSoChannelsCom | kIvhSoChannelsUdp, 1, kIvhSoChannelCom, {"COM", "UDP"}},
      {"both, UDP asked", kIvhSoChannelsCom | kIvhSoChannelsUdp, 2, kIvhSoChannelUdp, {"COM", "UDP"}},
      {"UDP only, COM asked", kIvhSoChannelsUdp, 1, kIvhSoChannelNone, {"UDP"}},
      {"COM only", ConnectChannelsOf(kIvhCapabilitySerial | kIvhCapabilitySettings), 0, kIvhSoChannelCom, {"COM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& connect = make<TIvhSoActionDeviceConnect>(11, c.channels, c.initial);
    EXPECT_EQ(connect.Action()->Group, "Connection");
    EXPECT_EQ(connect.Action()->Order, 11);
    EXPECT_EQ(connect.Action()->Category, "");
    EXPECT_EQ(connect.Action()->Menu, "Main");
    const TIvpActionControl* channel = connect.ChannelControl();
    EXPECT_EQ(channel->Caption, "\xD0\xA1hannel");  // a Cyrillic capital Es first
    EXPECT_EQ(channel->Hint, "Connection channel");
    EXPECT_EQ(channel->Width, 50);
    EXPECT_EQ(captions(static_cast<TIvpEditorLookup*>(channel->Editor)), c.items);
    EXPECT_EQ(connect.GetChannel(), c.chosen);

    const bool udp = c.channels & kIvhSoChannelsUdp;
    const bool com = c.channels & kIvhSoChannelsCom;
    EXPECT_EQ(connect.IpControl() != nullptr, udp);
    EXPECT_EQ(connect.PortsLookup() != nullptr, com);
    if (udp) {
      EXPECT_EQ(connect.IpControl()->Visible, c.chosen == kIvhSoChannelUdp);
    }
    if (com) {
      EXPECT_EQ(connect.PortsLookup()->Control()->Visible, c.chosen == kIvhSoChannelCom);
    }
    const TIvpActionControl* button = connect.ButtonControl();
    EXPECT_EQ(button->Caption, "Connect");
    EXPECT_EQ(button->Hint, "Establish device connection");
    EXPECT_EQ(button->Behaviour, 1);
    EXPECT_EQ(button->Order, 4);
    EXPECT_NE(button->Icon, nullptr);
    // No port, no address yet: nothing to connect to on any channel.
    EXPECT_FALSE(button->Enabled);
    serverChange([&] { actions.clear(); });
  }
}

TEST_F(ConnectAction, TheLastUdpAddressIsKeptWhenAConnectionStarts) {
  auto& first = make<TIvhSoActionDeviceConnect>(11, kIvhSoChannelsUdp, 0);
  // Nothing stored yet: address 0 and port 30001, and no address to connect to.
  EXPECT_EQ(first.GetIp(), 0u);
  EXPECT_EQ(first.GetPort(), 30001);
  EXPECT_EQ(first.IpControl()->Caption, "IP address");
  EXPECT_EQ(first.PortControl()->Caption, "IP port");
  EXPECT_FALSE(first.ButtonControl()->Enabled);

  // The user types an address: Connect is offered; a port beyond range is no port.
  writeBack(first.IpControl(), [](TIvpActionControl& c) {
    c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(std::uint32_t{0xC0A80114}));
  });
  EXPECT_TRUE(first.ButtonControl()->Enabled);
  writeBack(first.PortControl(), [](TIvpActionControl& c) {
    c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(std::int32_t{70000}));
  });
  EXPECT_FALSE(first.ButtonControl()->Enabled);
  writeBack(first.PortControl(), [](TIvpActionControl& c) {
    c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(std::int32_t{30123}));
  });
  ASSERT_TRUE(first.ButtonControl()->Enabled);

  press(first);
  EXPECT_EQ(executions, 1);
  serverChange([&] { first.SetConnected(true); });
  const TIvpActionControl& button = *first.ButtonControl();
  EXPECT_EQ(button.Caption, "Disconnect");
  EXPECT_EQ(button.Hint, "Disconnect from device");
  EXPECT_TRUE(button.Enabled);
  EXPECT_EQ(button.Value.AsInteger(), 1);
  EXPECT_FALSE(first.ChannelControl()->Enabled);
  EXPECT_FALSE(first.IpControl()->Enabled);
  EXPECT_FALSE(first.PortControl()->Enabled);

  // A new action, as in the next pane, starts from what was stored.
  auto& next = make<TIvhSoActionDeviceConnect>(11, kIvhSoChannelsUdp, 0);
  EXPECT_EQ(next.GetIp(), 0xC0A80114u);
  EXPECT_EQ(next.GetPort(), 30123);

  serverChange([&] { first.SetConnected(false); });
  EXPECT_EQ(button.Caption, "Connect");
  EXPECT_TRUE(first.ChannelControl()->Enabled);
  EXPECT_TRUE(first.IpControl()->Enabled);
}

TEST_F(ConnectAction, ASettingsFileThatCannotBeWrittenIsLoggedNotRaised) {
  struct Capture {
    static void write(std::string_view message, std::string_view argument, int severity) {
      lines().push_back(std::string(message) + ": " + std::string(argument) + " @" + std::to_string(severity));
    }
    static std::vector<std::string>& lines() {
      static std::vector<std::string> all;
      return all;
    }
  };
  SetEngineLogWriter(&Capture::write);
  // The settings folder is a file: no key can be made under it.
  const auto blocked = folder_ / "blocked";
  std::ofstream(blocked) << "not a folder";
  ::setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);

  auto& connect = make<TIvhSoActionDeviceConnect>(11, kIvhSoChannelsUdp, 0);
  writeBack(connect.IpControl(), [](TIvpActionControl& c) {
    c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(std::uint32_t{0x0100007F}));
  });
  EXPECT_NO_THROW(serverChange([&] { connect.SetConnected(true); }));
  EXPECT_TRUE(connect.Connected());
  EXPECT_EQ(connect.ButtonControl()->Caption, "Disconnect");
  ASSERT_THAT(Capture::lines(), SizeIs(1));
  EXPECT_THAT(Capture::lines()[0], HasSubstr("The last used device address was not stored"));
  EXPECT_THAT(Capture::lines()[0], HasSubstr("@2"));
  SetEngineLogWriter(nullptr);
}

TEST_F(ConnectAction, AConnectionThatFailsSaysWhy) {
  plug("ttyA");
  auto& connect = make<TIvhSoActionDeviceConnect>(11, kIvhSoChannelsCom | kIvhSoChannelsUdp, kIvhSoChannelCom);
  ASSERT_TRUE(waitFor([&] { return connect.GetComPort() != 0; }));

  // The pane starts its connection job on the press and reports its end.
  press(connect);
  ASSERT_EQ(executions, 1);
  serverChange([&] { connect.SetConnected(true); });
  EXPECT_FALSE(connect.PortsLookup()->Control()->Enabled);
  serverChange([&] {
    connect.SetConnected(false);
    connect.ShowConnectionFailure("no answer from the device on ttyA");
  });
  ASSERT_THAT(boxes(), SizeIs(1));
  TIvpDialogConfirmation* box = boxes()[0];
  EXPECT_EQ(box->Message, "Cannot connect to the device: no answer from the device on ttyA");
  EXPECT_EQ(box->MessageType, TIvpDialogMessageType::Error);
  EXPECT_EQ(box->Buttons, TIvpDialogButtons::Ok);
  EXPECT_THAT(dialogsShown, ElementsAre(box));
  EXPECT_EQ(connect.ButtonControl()->Caption, "Connect");
  EXPECT_TRUE(connect.PortsLookup()->Control()->Enabled);
  answer(box);
  EXPECT_THAT(boxes(), IsEmpty());

  // Connected again, the port goes: the disabled chooser stays on it, also
  // when another port comes meanwhile, and a connection that was up is lost,
  // not refused.
  press(connect);
  serverChange([&] { connect.SetConnected(true); });
  unplug("ttyA");
  ASSERT_TRUE(waitFor([&] { return portOf("ttyA") == 0; }));
  plug("ttyB");
  ASSERT_TRUE(waitFor([&] { return portOf("ttyB") != 0; }));
  EXPECT_EQ(text(connect.PortsLookup()->Control()), "ttyA");
  EXPECT_TRUE(connect.ButtonControl()->Enabled) << "Disconnect withdrawn";
  serverChange([&] {
    connect.SetConnected(false);
    connect.ShowConnectionLost("ttyA");
  });
  ASSERT_THAT(boxes(), SizeIs(1));
  EXPECT_EQ(boxes()[0]->Message, "Connection lost: ttyA");
  answer(boxes()[0]);
  EXPECT_EQ(text(connect.PortsLookup()->Control()), "ttyA");
  EXPECT_FALSE(connect.ButtonControl()->Enabled);
  plug("ttyA");
  EXPECT_TRUE(waitFor([&] { return connect.GetComPort() == portOf("ttyA") && connect.ButtonControl()->Enabled; }));
}

TEST(SerialPortAccess, APortTheUserMayNotOpenNamesTheGroupThatMay) {
  const auto root = std::filesystem::temp_directory_path() / ("ivra-port-access-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  const std::string port = (root / "ttyUSB0").string();
  std::ofstream(port) << "";
  struct stat status {};
  ASSERT_EQ(::stat(port.c_str(), &status), 0);
  const std::string ownGroup = [&] {
    std::ifstream groups("/etc/group");
    for (std::string line; std::getline(groups, line);) {
      const auto first = line.find(':'), second = line.find(':', first + 1), third = line.find(':', second + 1);
      if (third != std::string::npos && line.substr(second + 1, third - second - 1) == std::to_string(status.st_gid))
        return line.substr(0, first);
    }
    return std::string("dialout");
  }();

  const struct {
    const char* name;
    std::string path;
    int error;
    std::string expected;
  } cases[] = {
      {"permission, the port's group", port, EACCES,
       "You may not open ttyUSB0: only members of the group \"" + ownGroup + "\" may. Add your user to that group "
       "(sudo adduser $USER " + ownGroup + ") and log in again."},
      {"operation not permitted", port, EPERM, "group \"" + ownGroup + "\""},
      {"no port to look at: the usual group", (root / "gone").string(), EACCES, "group \"dialout\""},
      {"busy", port, EBUSY, "ttyUSB0 cannot be opened: Device or resource busy"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(DescribeSerialPortOpenError("ttyUSB0", c.path, c.error), HasSubstr(c.expected)) << c.name;

  // A port this user may read and write, or one that is gone, is no access problem.
  EXPECT_EQ(SerialPortAccessProblem("ttyUSB0", (root / "gone").string()), std::nullopt);
  if (::geteuid() != 0) {
    ::chmod(port.c_str(), 0);
    EXPECT_THAT(SerialPortAccessProblem("ttyUSB0", port).value_or(""), HasSubstr("may not open ttyUSB0"));
  } else {
    EXPECT_EQ(SerialPortAccessProblem("ttyUSB0", port), std::nullopt);
  }
  std::filesystem::remove_all(root);
}

} // namespace
} // namespace Ivra::Testing
