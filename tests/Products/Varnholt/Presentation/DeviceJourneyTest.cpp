// The journey a technician makes with a device, through the page's own
// editors: values typed into the communication page reach the device, or the
// strip says why and Write waits; what was read or opened can be saved at
// once, as a template or a container that keeps the device's identity; the
// page follows what a read brings; and the device of a pane cannot be
// deleted. One rule decides what the pane's actions offer.
#include <gmock/gmock.h>

#include <map>
#include <optional>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Application/Files/Template.h"
#include "Frameworks/Hardware/Native/Conventional/Management/RemoteEeprom.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Products/Varnholt/Presentation/HalvanePanesFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Pane = TIvhSoCaDevicePane;
using State = TIvcStorageClientState;

// The bytes of a line of hexadecimal digits.
std::vector<std::uint8_t> bytesOf(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// ---------------------------------------------------------------- the rule

TEST(DevicePaneActions, OneRuleDecidesWhatThePaneOffers) {
  using A = TIvhSoCaDevicePaneActionStates;
  struct Row {
    const char* name;
    TIvhSoCaDevicePaneSituation situation;
    A expected;
  };
  // Connect, Save, Read, Write, Factory, Events, Restart, Time, Firmware, Scan, Device map, Configurator map.
  const auto states = [](bool c, bool s, bool r, bool w, bool f, bool e, bool re, bool t, bool fw, bool sc, bool dm,
                         bool cm) { return A{c, s, r, w, f, e, re, t, fw, sc, dm, cm}; };
  const Row rows[] = {
      {"new pane", {false, false, false, false, State::Unchanged}, states(1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1)},
      {"connected", {true, false, false, false, State::Unchanged}, states(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)},
      {"connected, edited", {true, false, false, false, State::Changed}, states(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)},
      {"connected, a value refused", {true, false, false, false, State::ChangedInvalid},
       states(1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0)},
      {"out of sync", {true, false, false, false, State::OutOfSync}, states(1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0)},
      {"busy", {true, true, false, false, State::Unchanged}, states(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1)},
      {"busy reading events", {true, true, true, false, State::Unchanged}, states(0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1)},
      {"busy scanning", {true, true, false, true, State::Unchanged}, states(0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1)},
      {"a value refused, not connected", {false, false, false, false, State::ChangedInvalid},
       states(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
  };
  for (const Row& row : rows) EXPECT_EQ(Pane::DecideActions(row.situation), row.expected) << row.name;
}

// ---------------------------------------------------------------- the journey

class DeviceJourney : public HalvanePanes {
protected:
  const Model& halvane() const { return kModels[6]; }

  // The image the device was last written, at 512 on, from the requests it took.
  std::optional<std::vector<std::uint8_t>> writtenImage() const {
    std::map<std::uint32_t, std::uint8_t> memory;
    for (const std::string& request : requests()) {
      if (!request.starts_with("2c")) continue;
      const std::vector<std::uint8_t> bytes = bytesOf(request);
      const std::uint32_t address = bytes[1] | (bytes[2] << 8) | (bytes[3] << 16);
      for (std::size_t i = 4; i < bytes.size(); ++i) memory[address + static_cast<std::uint32_t>(i - 4)] = bytes[i];
    }
    if (memory.empty()) return std::nullopt;
    std::vector<std::uint8_t> image(HalvaneMap::kSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
      const auto at = memory.find(HalvaneMap::kAddress + static_cast<std::uint32_t>(i));
      if (at == memory.end()) return std::nullopt;
      image[i] = at->second;
    }
    return image;
  }

  // What the strip shows; empty without one.
  static std::string strip(const Pane& pane) {
    return pane.ValidationStrip() ? pane.ValidationStrip()->StaticText()->Text : std::string();
  }
  static bool enabled(const TIvsAction* action) { return action && action->IsEnabled(); }

  static TIvcDataContainer text(const char* value) {
    return TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(value));
  }
  static TIvcDataContainer number(std::int32_t value) { return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(value); }

  TIvhHalvaneWifi& profile(TIvhSoCaHalvanePane& pane, std::int32_t id) {
    for (TObject* object : TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord)
                               .From(&pane.DomainClient())
                               .Where(nullptr)
                               .ToArray())
      if (static_cast<TIvhHalvaneWifi*>(object)->Id == id) return *static_cast<TIvhHalvaneWifi*>(object);
    throw Exception("no profile");
  }

  TIvhSoCaHalvanePane& connectedPane(const char* link) {
    TIvhSoCaHalvanePane& pane = openType(halvane().Type);
    play(halvane(), link, {"--memory", memoryOf(pane)});
    connectOn(pane, link);
    read(pane);
    return pane;
  }
};

// Each value is typed into its cell as the grid's cell editor writes it. A key
// the profile refuses, typed beside valid edits, holds Write back and says
// why in the strip, without its value; put right, everything typed goes out.
TEST_F(DeviceJourney, TypedValuesReachTheDeviceOrTheStripSaysWhy) {
  TIvhSoCaHalvanePane& pane = connectedPane("ttyTyped");
  ASSERT_TRUE(enabled(pane.WriteAction()));

  const struct Step {
    const char* attribute;
    TIvcDataContainer value;
    const char* strip;  // what the strip shows after it; empty for none
  } steps[] = {
      {"Read Port", number(28555), ""},
      {"ServerName1", text("alarms.example"), ""},
      {"SelectedChannel", number(1), ""},
      {"SsId", text("warehouse"), ""},
      // WPA2 wants a key: until one is typed, the strip says so.
      {"SecurityMode", number(2), ", Security key: "},
      {"SecurityKey", text("short"), ", Security key: "},
      {"ServerAddress1", number(0x0100000A), ", Security key: "},
      {"SecurityKey", text("correct horse battery"), ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.attribute) + " " + step.value.ToText(TIvcTextMode::Plain));
    type(cell(step.attribute), step.value);
    EXPECT_EQ(step.strip[0] == 0, strip(pane).empty()) << strip(pane);
    if (step.strip[0] != 0) {
      EXPECT_THAT(strip(pane), HasSubstr(step.strip));
      EXPECT_THAT(strip(pane), testing::Not(HasSubstr("short")));
    }
    EXPECT_EQ(enabled(pane.WriteAction()), step.strip[0] == 0);
    EXPECT_EQ(enabled(pane.SaveTemplateAction()), step.strip[0] == 0);
  }
  EXPECT_TRUE(pane.Modified());
  EXPECT_EQ(pane.Halvane().Port, 28555);

  press(*pane.WriteAction());
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & (Pane::kFlagConnected | Pane::kFlagBusy)); }, 30'000))
      << testing::PrintToString(takeErrors());
  EXPECT_THAT(takeErrors(), IsEmpty());
  const std::optional<std::vector<std::uint8_t>> written = writtenImage();
  ASSERT_TRUE(written);
  const std::vector<std::uint8_t>& image = *written;
  EXPECT_EQ(image[HalvaneMap::kChannel], 1);
  EXPECT_EQ(image[HalvaneMap::kPort] | image[HalvaneMap::kPort + 1] << 8, 28555);
  EXPECT_EQ(image[HalvaneMap::kServer1Address], 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[HalvaneMap::kServer1Name])), "alarms.example");
  const std::size_t first = HalvaneMap::ProfileOffset(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[first + HalvaneMap::kSsid])), "warehouse");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[first + HalvaneMap::kKey])), "correct horse battery");
  EXPECT_EQ(image[first + HalvaneMap::kSecurity], HalvaneMap::kSecurityWpa2);
  // What was written is what the page shows: the pane generates the same image.
  EXPECT_EQ(image, imageOf(pane));
}

// Settings read from a device, or opened from a file, are saved at once, as
// a template or as a container; a container needs the device's account,
// which the user gives on the page, and keeps it when it is opened and saved.
TEST_F(DeviceJourney, WhatWasReadOrOpenedIsSavedAtOnceAndAContainerKeepsItsAccount) {
  TIvhSoCaHalvanePane& pane = connectedPane("ttySaved");
  EXPECT_FALSE(pane.Modified());
  ASSERT_TRUE(enabled(pane.SaveTemplateAction()));

  // As the user saves: "Save template", then the dialog's file and line.
  const auto saved = [&](Pane& from, const std::string& filter, const std::string& name) {
    const std::string path = (folder_ / name).string();
    press(*from.SaveTemplateAction());
    auto* dialog = static_cast<TIvpDialogFileSave*>(const_cast<TObject*>(dialogsShown.back()));
    TIvpDialogFileFilter* line = nullptr;
    for (TIvpDialogFileFilter* f : liveOf<TIvpDialogFileFilter>())
      if (f->DialogFile == dialog && f->Caption == filter) line = f;
    EXPECT_NE(line, nullptr) << filter << " is not offered";
    writeBack(dialog, [&](TIvpDialogFileSave& d) { d.Filename = path; });
    post<TIvpDialogResultEvent>(dialog, TIvpDialogResult::Ok, line);
    EXPECT_THAT(takeErrors(), IsEmpty()) << name;
    return readFile(path);
  };
  const std::vector<std::uint8_t> backup = saved(pane, Pane::kTemplateFilter, "backup.vrx");
  ASSERT_FALSE(backup.empty());

  // Without an account the dialog offers the template only, and the press says why.
  EXPECT_THAT(pane.SaveTemplateAction()->GetFilters(), ElementsAre(Pane::kTemplateFilter));
  press(*pane.SaveTemplateAction());
  EXPECT_THAT(pane.StatusText(), HasSubstr("account"));
  post<TIvpDialogResultEvent>(static_cast<TIvpObject*>(const_cast<TObject*>(dialogsShown.back())),
                              TIvpDialogResult::Cancel, nullptr);
  type(cell("Account"), number(0x1A));
  EXPECT_EQ(pane.Halvane().Account, 0x1A);
  EXPECT_THAT(pane.SaveTemplateAction()->GetFilters(), ElementsAre(Pane::kTemplateFilter, Pane::kContainerFilter));
  const std::vector<std::uint8_t> container = saved(pane, Pane::kContainerFilter, "device.eeprom");
  ASSERT_FALSE(container.empty());

  // Opened, each saves again at once; the container again with its account and serial.
  for (const auto& file : {std::pair{backup, "backup.vrx"}, std::pair{container, "device.eeprom"}}) {
    const std::vector<std::uint8_t>& bytes = file.first;
    const std::string name = file.second;
    SCOPED_TRACE(name);
    std::unique_ptr<Pane> opened;
    serverChange([&] { opened = Pane::CreateFromFile(app(), bytes, (folder_ / name).string()); });
    follow(*opened);
    EXPECT_FALSE(opened->Modified());
    EXPECT_TRUE(enabled(opened->SaveTemplateAction()));
    const bool isContainer = opened->Eeprom() != nullptr;
    EXPECT_EQ(opened->Device()->Account, isContainer ? 0x1A : 0);
    const std::string filter = isContainer ? Pane::kContainerFilter : Pane::kTemplateFilter;
    const std::vector<std::uint8_t> again = saved(*opened, filter, std::string("again-") + name);
    if (isContainer) {
      const auto reread = TIvhNativeMdRemoteEeprom::CreateFromBytes(again);
      EXPECT_EQ(reread->Account, 0x1A);
      EXPECT_EQ(MacAddressToText(reread->Serial), serialOf(halvane()));
      EXPECT_EQ(reread->Image, imageOf(pane));
    } else {
      EXPECT_FALSE(again.empty());
    }
    serverChange([&] { opened.reset(); });
  }
}

// A read is no conflicting edit: the page shows what the device holds, and
// goes on being edited, before and after a write drops the link.
TEST_F(DeviceJourney, ThePageFollowsWhatAReadBrings) {
  TIvhSoCaHalvanePane& pane = connectedPane("ttyFollow");
  type(cell("Read Port"), number(28555));
  read(pane);
  EXPECT_EQ(cell("Read Port")->Value.AsInteger(), 28001);
  EXPECT_TRUE(liveOf<TIvpStaticText>().empty() || strip(pane).empty());
  for (TIvpStaticText* message : liveOf<TIvpStaticText>())
    EXPECT_NE(message->Text, kIvsFormChangedRemotelyMessage);

  type(cell("Read Port"), number(28556));
  press(*pane.WriteAction());
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & (Pane::kFlagConnected | Pane::kFlagBusy)); }, 30'000));
  type(cell("Read Port"), number(28557));
  EXPECT_EQ(pane.Halvane().Port, 28557);
  for (TIvpStaticText* message : liveOf<TIvpStaticText>())
    EXPECT_NE(message->Text, kIvsFormChangedRemotelyMessage);
  EXPECT_THAT(takeErrors(), IsEmpty());
}

// A value the device holds out of its range, in a group the channel hides,
// shows that group and its message; a click on the message opens the page,
// and the value put right there lets Write go again.
TEST_F(DeviceJourney, ARefusedValueInAHiddenGroupIsShownToBePutRight) {
  TIvhSoCaHalvanePane& pane = openType(halvane().Type);
  const std::string memory = memoryOf(pane, [](std::vector<std::uint8_t>& image) { image[HalvaneMap::kBusId] = 40; });
  play(halvane(), "ttyHidden", {"--memory", memory});
  connectOn(pane, "ttyHidden");
  read(pane);
  ASSERT_NE(pane.ValidationStrip(), nullptr);
  EXPECT_THAT(strip(pane), HasSubstr("RS485 bus id[40]: Value is out of bounds"));
  EXPECT_THAT(visibleGroups(), ElementsAre("Ethernet settings", "Generic", "RS485 settings"));
  EXPECT_FALSE(enabled(pane.WriteAction()));

  // Closed, the page comes back with the click.
  for (TIvsForm* form : pane.ModeController()->DetailPane().FormManager().Forms()) serverChange([&] { form->Close(); });
  EXPECT_EQ(cell("RS485BusId"), nullptr);
  post<TIvpStaticTextClickEvent>(pane.ValidationStrip()->StaticText(), 0);
  ASSERT_NE(cell("RS485BusId"), nullptr);
  EXPECT_THAT(visibleGroups(), ElementsAre("Ethernet settings", "Generic", "RS485 settings"));

  type(cell("RS485BusId"), number(3));
  EXPECT_EQ(pane.ValidationStrip(), nullptr);
  EXPECT_THAT(visibleGroups(), ElementsAre("Ethernet settings", "Generic"));
  EXPECT_TRUE(enabled(pane.WriteAction()));
}

// A template whose values the model's page does not offer (a Wi-Fi channel
// on an Ethernet-only model) opens, its value shown in the strip, and the
// page puts it right.
TEST_F(DeviceJourney, ATemplateWithAValueThePageDoesNotOfferOpensWithItsMessage) {
  const Model& yostren = kModels[7];
  TIvhSoCaHalvanePane& source = openType(yostren.Type);
  editDevice(source, [](TIvhHalvane& device, TIvcStorageClient& client) {
    device.ChannelMask = 3;  // as a file made elsewhere holds it
    device.SelectedChannel = 1;
    client.Post(&device);
  });
  ASSERT_EQ(source.ValidationStrip(), nullptr);
  std::vector<std::uint8_t> file;
  TIvhCaFileWriter::WriteToBytes(source.DomainClient(), source.Device(), file);
  close(source);

  std::unique_ptr<Pane> opened;
  serverChange([&] { opened = Pane::CreateFromFile(app(), file, (folder_ / "elsewhere.vrx").string()); });
  ASSERT_NE(opened, nullptr);
  follow(*opened);
  EXPECT_EQ(static_cast<TIvhHalvane*>(opened->Device())->SelectedChannel, 1);
  EXPECT_THAT(strip(*opened), HasSubstr("[WiFi]: "));
  EXPECT_FALSE(enabled(opened->SaveTemplateAction()));
  type(cell("SelectedChannel"), number(0));
  EXPECT_EQ(strip(*opened), "");
  EXPECT_TRUE(enabled(opened->SaveTemplateAction()));
  serverChange([&] { opened.reset(); });
}

// Each profile has its number once: typed onto its sibling's, the number is
// refused by the cell's editor (the image would hold one profile twice and
// the other not at all), and both profiles keep theirs.
TEST_F(DeviceJourney, AProfileNumberIsHeldOnce) {
  TIvhSoCaHalvanePane& pane = openType(halvane().Type);
  type(cell("SelectedChannel"), number(1));
  ASSERT_NE(cell("Id"), nullptr);
  EXPECT_EQ(cell("Id")->Value.AsInteger(), 1);
  try {
    type(cell("Id"), number(2));
    ADD_FAILURE() << "a number taken twice was taken";
  } catch (const Exception& refused) {
    EXPECT_STREQ(refused.what(), "Value is out of bounds");
  }
  EXPECT_EQ(profile(pane, 1).Id, 1);
  EXPECT_EQ(profile(pane, 2).Id, 2);
  EXPECT_EQ(strip(pane), "");
}

// The page offers no Delete of the device, and the pane's application refuses
// to delete it before anything goes; the page opens again afterwards.
TEST_F(DeviceJourney, TheDeviceOfAPaneCannotBeDeleted) {
  TIvhSoCaHalvanePane& pane = openType(halvane().Type);
  TIvsForm* page = nullptr;
  for (TIvsForm* form : pane.ModeController()->DetailPane().FormManager().Forms())
    if (dynamic_cast<TIvhHalvaneSoFormCommunication*>(form)) page = form;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->DeleteButton(), nullptr);

  TObject* const device[] = {pane.Device()};
  serverChange([&] { EXPECT_THROW(pane.PaneApplication().DeleteInstances(device), Exception); });
  EXPECT_TRUE(pane.DomainClient().Contains(pane.Device()));
  serverChange([&] { page->Close(); });
  serverChange([&] {
    EXPECT_NE(pane.ModeController()->DetailPane().FormManager().ShowFormById(kIvhNativeTreeCommunication), nullptr);
  });
  EXPECT_NE(cell("Read Port"), nullptr);
}

} // namespace
} // namespace Ivra::Testing
