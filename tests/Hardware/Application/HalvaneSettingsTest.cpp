// The Halvane settings objects and their image: the defaults and rules of the
// objects, the image's layout field by field, the generator and the parser
// as inverses, and the images the parser refuses.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Hardware/CaHalvane/MemoryMap.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Psk.h"
#include "Hardware/Application/HalvaneSettings.h"

namespace Ivra {
namespace {

namespace Map = HalvaneMap;
using testing::ElementsAre;
using testing::HasSubstr;

class HalvaneSettings : public testing::Test {
protected:
  TIvhHalvaneMemoryImage generate(TIvhHalvane* d) {
    TIvhHalvaneMemoryImage image{};
    TIvhCaHalvaneIOMemorymapGenerator::Generate(store.client, *d, image);
    return image;
  }
  void set(TObject* instance, std::string_view name, const TIvcDataContainer& value) {
    store.change([&] { store.attribute(instance->classType(), name).SetValue(&store.client, instance, value); });
  }
  std::string lookupCaptions(TObject* instance, std::string_view attribute) {
    const TIvcMetadataClass& cls = store.metadata(instance->classType());
    auto editor = cls.CreateAttributeEditor(cls.GetAttributeByName(attribute), &store.client, instance);
    auto* lookup = dynamic_cast<TIvcEditorLookup*>(editor.get());
    return lookup ? lookup->JoinedCaptions() : "(no lookup)";
  }
  static std::vector<std::uint8_t> bytes(const TIvhHalvaneMemoryImage& image, std::size_t offset, std::size_t n) {
    return {image.begin() + offset, image.begin() + offset + n};
  }

  testing_support::HalvaneStore store;
  TIvhHalvane* device = store.addDevice();
};

// ---------------------------------------------------------------- objects

TEST_F(HalvaneSettings, ANewDeviceHasItsDefaultsOneEthernetObjectAndTwoProfiles) {
  EXPECT_EQ(device->HeartBeat, TIvcDuration::Create(10, TIvcDurationUnit::s));
  EXPECT_EQ(device->Port, 28001);
  EXPECT_EQ(device->ServerPort1, 28002);
  EXPECT_EQ(device->ServerPort2, 28002);
  EXPECT_EQ(device->RS485BusId, 0);
  EXPECT_EQ(device->SelectedChannel, 0);
  ASSERT_NE(device->Ethernet, nullptr);
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvhHalvaneEthernet::classRecord).From(&store.client).Where(nullptr).ToArray().size(), 1u);
  ASSERT_NE(store.wifi(device, 1), nullptr);
  ASSERT_NE(store.wifi(device, 2), nullptr);
  EXPECT_EQ(store.wifi(device, 1)->Caption, "Wifi settings 1");
  // Initialised again (as a device read from a file is), it gets no second set.
  store.change([&] { device->CreateItems(&store.client); });
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord).From(&store.client).Where(nullptr).ToArray().size(), 2u);
}

TEST_F(HalvaneSettings, TheChannelFollowsTheMask) {
  const struct {
    std::uint8_t mask;
    std::uint8_t selected;
    std::string offered;
  } cases[] = {{7, 0, "Ethernet, WiFi, RS485"}, {6, 1, "WiFi, RS485"}, {4, 2, "RS485"}, {0, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << int(c.mask));
    TIvhHalvane* d = store.addDevice(582, c.mask);
    EXPECT_EQ(d->SelectedChannel, c.selected);
    EXPECT_EQ(lookupCaptions(d, "SelectedChannel"), c.offered);
  }
  EXPECT_EQ(store.attribute(&TIvhHalvane::classRecord, "SelectedChannel").Caption, "Communication \xD1\x81hannel");
}

TEST_F(HalvaneSettings, ANetworkTypeResetsTheModeAndAModeClearsTheKey) {
  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  EXPECT_EQ(lookupCaptions(wifi, "SecurityMode"), "No encription, WPA, WPA2");
  set(wifi, "SecurityMode", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{2}));
  store.change([&] { wifi->SecurityKey = "a passphrase"; });

  set(wifi, "NetworkType", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{1}));
  EXPECT_EQ(wifi->NetworkType, 1);
  EXPECT_EQ(wifi->SecurityMode, 0);
  EXPECT_EQ(wifi->SecurityKey, "");
  EXPECT_EQ(lookupCaptions(wifi, "SecurityMode"), "No encription, WEP");

  store.change([&] { wifi->SecurityKey = "kept"; });
  set(wifi, "NetworkType", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{1}));  // unchanged
  EXPECT_EQ(wifi->SecurityKey, "kept");
}

TEST_F(HalvaneSettings, TheSecurityKeyIsCheckedForItsMode) {
  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  const TIvcMetadataAttribute& key = store.attribute(&TIvhHalvaneWifi::classRecord, "SecurityKey");
  const struct {
    std::uint8_t mode;
    std::string key;
    bool valid;
  } cases[] = {
      {3, "12345", true},           {3, "0123456789", true},  {3, "012345678g", false},
      {3, "any 13 chars!", true},   {3, std::string(26, 'f'), true}, {3, std::string(26, 'x'), false},
      {3, "123456", false},         {1, "12345678", true},    {2, "short", false},
      {2, std::string(64, 'A'), true}, {2, std::string(64, 'Z'), false}, {0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " key " << c.key);
    store.change([&] {
      wifi->SecurityMode = c.mode;
      wifi->SecurityKey = c.key;
      store.client.Post(wifi);
    });
    TIvcMetadataValidationTree tree(&store.client, {});
    store.metadata(&TIvhHalvaneWifi::classRecord).ValidateInstance(&store.client, wifi, tree);
    const TIvcMetadataValidationMessage* message = tree.FindMessage(wifi, &key);
    EXPECT_EQ(message == nullptr, c.valid) << (message ? message->Text : "");
    if (message && c.mode == 3) {
      EXPECT_EQ(message->Text, "Wrong security key");
    }
  }
}

TEST_F(HalvaneSettings, EditorsHoldTheTabledLimits) {
  const struct {
    TClass cls;
    std::string attribute;
    TIvcDataContainer value;
    bool valid;
  } cases[] = {
      {&TIvhHalvane::classRecord, "HeartBeat", TIvcDataContainer::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(255, TIvcDurationUnit::s)), true},
      {&TIvhHalvane::classRecord, "HeartBeat", TIvcDataContainer::Make<TIvcDataAccessorDuration>(TIvcDuration::Create(256, TIvcDurationUnit::s)), false},
      {&TIvhHalvane::classRecord, "Port", TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(std::uint16_t{1025}), true},
      {&TIvhHalvane::classRecord, "Port", TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(std::uint16_t{1024}), false},
      {&TIvhHalvane::classRecord, "ServerPort2", TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(std::uint16_t{80}), false},
      {&TIvhHalvane::classRecord, "RS485BusId", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{31}), true},
      {&TIvhHalvane::classRecord, "RS485BusId", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{32}), false},
      {&TIvhHalvaneWifi::classRecord, "SsId", TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(33, 's')), false},
      {&TIvhHalvaneWifi::classRecord, "Id", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    TObject* instance = c.cls == &TIvhHalvane::classRecord ? static_cast<TObject*>(device) : store.wifi(device, 1);
    const TIvcMetadataClass& cls = store.metadata(c.cls);
    auto editor = cls.CreateAttributeEditor(cls.GetAttributeByName(c.attribute), &store.client, instance);
    ASSERT_TRUE(editor);
    std::string message;
    editor->Validate(c.value, message);
    EXPECT_EQ(message.empty(), c.valid) << message;
  }
}

// ---------------------------------------------------------------- the image

TEST_F(HalvaneSettings, TheTemplateIsAsTabled) {
  const auto data = LoadResourceData(TIvcResourceModule::Program(), Map::kTemplateResource);
  ASSERT_EQ(data.size(), Map::kSize);
  std::vector<std::uint8_t> expected(Map::kSize, 0);
  expected[1] = 10;
  for (std::size_t i : {74, 75, 76, 77}) expected[i] = std::array<std::uint8_t, 4>{0x61, 0x6D, 0x62, 0x6D}[i - 74];
  expected[82] = expected[83] = expected[84] = 0xFF;
  expected[231] = expected[232] = expected[362] = expected[363] = 1;
  expected[498] = 1;
  EXPECT_TRUE(std::equal(data.begin(), data.end(), expected.begin()));
}

TEST_F(HalvaneSettings, ANewDeviceGeneratesTheDefaultImage) {
  const TIvhHalvaneMemoryImage image = generate(device);
  EXPECT_EQ(image[1], 10);
  for (std::size_t port : {Map::kPort, Map::kPortCopy}) EXPECT_EQ(loadLe16(&image[port]), 28001) << port;
  for (std::size_t port : {Map::kServer1Port, Map::kServer2Port}) EXPECT_EQ(loadLe16(&image[port]), 28002) << port;
  EXPECT_EQ(loadLe32(&image[Map::kSubnetMask]), 0u);
  EXPECT_THAT(bytes(image, 230, 3), ElementsAre(0, 1, 1));
  EXPECT_THAT(bytes(image, 361, 3), ElementsAre(0, 1, 1));
  EXPECT_EQ(image[498], 0);
}

// Each field set to a value of its own lands at its offset, least significant byte first.
TEST_F(HalvaneSettings, EveryFieldLandsAtItsOffset) {
  TIvhHalvaneWifi* second = store.wifi(device, 2);
  store.change([&] {
    device->SelectedChannel = 2;
    device->HeartBeat = TIvcDuration::Create(300, TIvcDurationUnit::s);  // its low byte: 44
    device->ServerAddress1 = 0x04030201;
    device->ServerName1 = "one.example";
    device->ServerAddress2 = 0x08070605;
    device->ServerName2 = "two.example";
    device->Port = 0x1234;
    device->ServerPort1 = 0x2345;
    device->ServerPort2 = 0x3456;
    device->RS485BusId = 17;
    device->Ethernet->IpAddress = 0x0A0B0C0D;
    device->Ethernet->SubnetMask = 0x00FFFFFF;
    device->Ethernet->Gateway1 = 0x11;
    device->Ethernet->Gateway2 = 0x22;
    device->Ethernet->DNServer1 = 0x33;
    device->Ethernet->DNServer2 = 0x44;
    second->SsId = "net";
    second->SecurityKey = "k";
    second->SecurityMode = 3;
    second->NetworkType = 1;
    second->ScanType = 1;
  });
  const TIvhHalvaneMemoryImage image = generate(device);
  const std::size_t p2 = Map::ProfileOffset(2);
  const struct {
    std::size_t offset;
    std::vector<std::uint8_t> expected;
  } fields[] = {
      {0, {2}},
      {1, {44}},
      {2, {1, 2, 3, 4}},
      {6, {'o', 'n', 'e', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}},
      {38, {5, 6, 7, 8}},
      {42, {'t', 'w', 'o', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}},
      {74, {0x34, 0x12}},
      {76, {0x45, 0x23}},
      {78, {0x0D, 0x0C, 0x0B, 0x0A, 0xFF, 0xFF, 0xFF, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0}},
      {p2, {'n', 'e', 't', 0}},
      {p2 + 32, {'k', 0}},
      {p2 + 128, {2, 2, 2}},  // WEP, ad-hoc, passive
      {400, {5, 6, 7, 8, 't', 'w', 'o'}},
      {436, {0x34, 0x12, 0x56, 0x34}},
      {498, {17}},
  };
  for (const auto& f : fields) EXPECT_EQ(bytes(image, f.offset, f.expected.size()), f.expected) << "offset " << f.offset;
  // The bytes no field covers stay the template's.
  const auto templ = LoadResourceData(TIvcResourceModule::Program(), Map::kTemplateResource);
  EXPECT_TRUE(std::equal(image.begin() + 364, image.begin() + 400, templ.begin() + 364));
  EXPECT_TRUE(std::equal(image.begin() + 440, image.begin() + 498, templ.begin() + 440));
}

TEST_F(HalvaneSettings, ATextAsLongAsItsFieldFillsItAndReadsBackCut) {
  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  const std::string ssid = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 characters
  store.change([&] { wifi->SsId = ssid; });
  const TIvhHalvaneMemoryImage image = generate(device);
  EXPECT_EQ(std::string(image.begin() + Map::kProfiles, image.begin() + Map::kProfiles + 32), ssid.substr(0, 32));
  EXPECT_EQ(image[Map::kProfiles + 32], 0);  // the key field that follows, empty

  TIvhHalvane* other = store.addDevice();
  store.change([&] { TIvhCaHalvaneIOMemorymapParser::Parse(store.client, *other, image); });
  EXPECT_EQ(store.wifi(other, 1)->SsId, ssid.substr(0, 32));
}

TEST_F(HalvaneSettings, AWpaProfileCarriesItsPreSharedKey) {
  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  const struct {
    std::uint8_t mode;
    std::string key;
    std::uint8_t securityByte;
  } cases[] = {{2, "secret passphrase", 7}, {1, std::string(64, 'c'), 3}};
  for (const auto& c : cases) {
    store.change([&] {
      wifi->SsId = "abc";
      wifi->SecurityMode = c.mode;
      wifi->SecurityKey = c.key;
    });
    const TIvhHalvaneMemoryImage image = generate(device);
    TIvhHalvaneMdPsk::TKey key{};
    TIvhHalvaneMdPsk::KeyFor(c.key, "abc", key);
    EXPECT_EQ(bytes(image, Map::kProfiles + Map::kPsk, 32), std::vector<std::uint8_t>(key.begin(), key.end()));
    EXPECT_EQ(image[Map::kProfiles + Map::kSecurity], c.securityByte);
  }
  // Without an SSID the key field stays as the template has it.
  store.change([&] { wifi->SsId.clear(); });
  EXPECT_EQ(bytes(generate(device), Map::kProfiles + Map::kPsk, 32), std::vector<std::uint8_t>(32, 0));
}

TEST_F(HalvaneSettings, AKeyThatWouldMakeAWrongPreSharedKeyIsRefusedWithoutShowingIt) {
  TIvhHalvaneWifi* wifi = store.wifi(device, 2);
  store.change([&] {
    wifi->SsId = "abc";
    wifi->SecurityMode = 2;
    wifi->SecurityKey = "sh0rt";
  });
  try {
    (void)generate(device);
    FAIL() << "generated";
  } catch (const Exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("profile 2"));
    EXPECT_THAT(e.what(), testing::Not(HasSubstr("sh0rt")));
  }
}

TEST_F(HalvaneSettings, ParsingAppliesTheSettersBeforeTheKey) {
  TIvhHalvaneMemoryImage image = generate(device);
  const std::size_t p1 = Map::ProfileOffset(1);
  const std::string key = "from the map";
  std::copy(key.begin(), key.end(), image.begin() + p1 + Map::kKey);
  image[p1 + Map::kSecurity] = 5;  // no mode the device knows
  image[p1 + Map::kNetwork] = 9;   // reads as ad-hoc
  image[p1 + Map::kScan] = 1;
  image[Map::kChannel] = 7;        // reads as Ethernet

  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  store.change([&] {
    device->SelectedChannel = 1;
    wifi->SecurityMode = 2;
    wifi->SecurityKey = "old key";
    wifi->ScanType = 1;
  });
  store.change([&] { TIvhCaHalvaneIOMemorymapParser::Parse(store.client, *device, image); });
  EXPECT_EQ(wifi->SecurityMode, 0);
  EXPECT_EQ(wifi->NetworkType, 1);
  EXPECT_EQ(wifi->ScanType, 0);
  EXPECT_EQ(wifi->SecurityKey, key);
  EXPECT_EQ(device->SelectedChannel, 0);
}

// Random settings, generated, parsed into another device and generated again,
// give the same image; and the parsed objects hold what was set.
TEST_F(HalvaneSettings, GeneratorAndParserAreInverse) {
  std::mt19937 random(20240);
  auto text = [&](std::size_t max, bool wide) {
    std::string s(random() % (max + 1), 'x');
    for (char& c : s) c = static_cast<char>(wide ? 0x20 + random() % 95 : 'a' + random() % 26);
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TIvhHalvane* source = store.addDevice();
    store.change([&] {
      source->SelectedChannel = static_cast<std::uint8_t>(random() % 3);
      source->HeartBeat = TIvcDuration::Create(static_cast<std::uint16_t>(random() % 256), TIvcDurationUnit::s);
      source->ServerAddress1 = static_cast<std::int32_t>(random());
      source->ServerAddress2 = static_cast<std::int32_t>(random());
      source->ServerName1 = text(32, false);
      source->ServerName2 = text(32, false);
      source->Port = static_cast<std::uint16_t>(1025 + random() % 64511);
      source->ServerPort1 = static_cast<std::uint16_t>(1025 + random() % 64511);
      source->ServerPort2 = static_cast<std::uint16_t>(1025 + random() % 64511);
      source->RS485BusId = static_cast<std::uint8_t>(random() % 32);
      source->Ethernet->IpAddress = static_cast<std::int32_t>(random());
      source->Ethernet->DNServer2 = static_cast<std::int32_t>(random());
      for (std::int32_t id : {1, 2}) {
        TIvhHalvaneWifi* w = store.wifi(source, id);
        w->NetworkType = static_cast<std::uint8_t>(random() % 2);
        w->ScanType = static_cast<std::uint8_t>(random() % 2);
        w->SecurityMode = static_cast<std::uint8_t>(w->NetworkType == 0 ? random() % 3 : 3 * (random() % 2));
        w->SsId = text(32, true);
        w->SecurityKey = w->SecurityMode == 1 || w->SecurityMode == 2 ? std::string(8 + random() % 56, 'p')
                         : w->SecurityMode == 3                      ? text(13, true)
                                                                     : std::string();
      }
    });
    const TIvhHalvaneMemoryImage first = generate(source);
    TIvhHalvane* copy = store.addDevice();
    store.change([&] { TIvhCaHalvaneIOMemorymapParser::Parse(store.client, *copy, first); });
    EXPECT_EQ(generate(copy), first);
    EXPECT_EQ(copy->ServerName1, source->ServerName1);
    EXPECT_EQ(copy->Port, source->Port);
    EXPECT_EQ(copy->Ethernet->DNServer2, source->Ethernet->DNServer2);
    for (std::int32_t id : {1, 2}) {
      EXPECT_EQ(store.wifi(copy, id)->SsId, store.wifi(source, id)->SsId);
      EXPECT_EQ(store.wifi(copy, id)->SecurityKey, store.wifi(source, id)->SecurityKey);
      EXPECT_EQ(store.wifi(copy, id)->SecurityMode, store.wifi(source, id)->SecurityMode);
    }
  }
}

TEST_F(HalvaneSettings, AnImageThatDoesNotParseIsRefusedWholeAndChangesNothing) {
  TIvhHalvane* source = store.addDevice();
  store.change([&] {
    source->ServerName1 = "changed.example";
    store.wifi(source, 1)->SsId = "changed";
  });
  const TIvhHalvaneMemoryImage valid = generate(source);
  const struct {
    std::string name;
    std::size_t length;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    std::string field;
  } cases[] = {
      {"short read", 312, 0, {}, "312 bytes"},
      {"one byte over", 500, 0, {}, "500 bytes"},
      {"device port", 499, Map::kPort, {80, 0}, "Port (offset 74)"},
      {"server 1 port", 499, Map::kServer1Port, {0, 0}, "ServerPort1 (offset 76)"},
      {"server 2 port", 499, Map::kServer2Port, {0xFF, 0x03}, "ServerPort2 (offset 438)"},
      {"bus id", 499, Map::kBusId, {0xFF}, "RS485BusId (offset 498)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> image(valid.begin(), valid.end());
    image.resize(c.length, 0);
    std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + c.offset);
    EXPECT_THAT([&] { TIvhCaHalvaneIOMemorymapParser::Load(store.client, *device, image); },
                testing::ThrowsMessage<EIvhHalvaneMemorymapInvalid>(HasSubstr(c.field)));
    EXPECT_TRUE(device->Default);
    EXPECT_EQ(device->ServerName1, "");
    EXPECT_EQ(store.wifi(device, 1)->SsId, "");
    EXPECT_EQ(store.client.State(), TIvcStorageClientState::Unchanged);
  }
  TIvhCaHalvaneIOMemorymapParser::Load(store.client, *device, valid);
  EXPECT_FALSE(device->Default);
  EXPECT_EQ(device->ServerName1, "changed.example");
  EXPECT_EQ(store.wifi(device, 1)->SsId, "changed");
}

} // namespace
} // namespace Ivra
