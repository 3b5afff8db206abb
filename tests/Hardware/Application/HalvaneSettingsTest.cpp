// The Halvane settings objects and their image: the defaults and rules of the
// objects, the image's layout field by field, the generator and the parser
// as inverses down to every byte of the texts, the images the parser loads
// whatever they hold (and what validation then says of them), and what the
// generator refuses to write rather than cut or change.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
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
using Bytes = std::vector<std::uint8_t>;

std::string repeated(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own store holding
// one default device. Tests that need a device with no earlier changes add another to the same
// store.
class HalvaneSettings : public testing::Test {
protected:
  // The image starts zeroed and the generator fills it in place. A refusal by the generator passes
  // through as its exception, so tests can catch it around this call.
  TIvhHalvaneMemoryImage generate(TIvhHalvane* d) {
    TIvhHalvaneMemoryImage image{};
    TIvhCaHalvaneIOMemorymapGenerator::Generate(store.client, *d, image);
    return image;
  }
  // Sets a value through the attribute's metadata, which is the path that resets dependent
  // settings. Assigning a field directly, as many tests do, has no such effect, so the two are not
  // interchangeable when preparing a case.
  void set(TObject* instance, std::string_view name, const TIvcDataContainer& value) {
    store.change([&] { store.attribute(instance->classType(), name).SetValue(&store.client, instance, value); });
  }
  // Returns the choices a lookup editor offers for this instance at this moment. The "(no lookup)"
  // marker keeps an attribute without a lookup apart from a lookup with nothing to offer, which
  // gives an empty string.
  std::string lookupCaptions(TObject* instance, std::string_view attribute) {
    const TIvcMetadataClass& cls = store.metadata(instance->classType());
    auto editor = cls.CreateAttributeEditor(cls.GetAttributeByName(attribute), &store.client, instance);
    auto* lookup = dynamic_cast<TIvcEditorLookup*>(editor.get());
    return lookup ? lookup->JoinedCaptions() : "(no lookup)";
  }
  // Copies the half-open range from offset to offset + n. There is no bounds check, so the caller
  // has to keep the range within the image.
  static std::vector<std::uint8_t> bytes(const TIvhHalvaneMemoryImage& image, std::size_t offset, std::size_t n) {
    return {image.begin() + offset, image.begin() + offset + n};
  }

  // The store has to be declared before the device: members are initialised in the order of
  // declaration, and the device's initialiser already calls the store.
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
  // The query runs over the whole store and is not limited to this device. The count is right
  // because the fixture's device is the only one at this point.
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvhHalvaneEthernet::classRecord).From(&store.client).Where(nullptr).ToArray().size(), 1u);
  ASSERT_NE(store.wifi(device, 1), nullptr);
  ASSERT_NE(store.wifi(device, 2), nullptr);
  EXPECT_EQ(store.wifi(device, 1)->Caption, "Wifi settings 1");
  // Initialised again (as a device read from a file is), it gets no second set.
  store.change([&] { device->CreateItems(&store.client); });
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord).From(&store.client).Where(nullptr).ToArray().size(), 2u);
}

// Each bit of the mask offers one channel, and a new device starts on the lowest one offered. Mask
// 6 is binary 110: channel 0 is missing, so the list is "WiFi, RS485" and the selection is 1. With
// mask 0 the list is empty and the selection stays 0.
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
  // The bytes D1 81 are the UTF-8 form of the Cyrillic letter that looks like a Latin "c", so a
  // caption retyped with a Latin letter would not match. The hex escape ends at "h" because that
  // is not a hex digit.
  EXPECT_EQ(store.attribute(&TIvhHalvane::classRecord, "SelectedChannel").Caption, "Communication \xD1\x81hannel");
}

TEST_F(HalvaneSettings, ANetworkTypeResetsTheModeAndAModeClearsTheKey) {
  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  // The choices depend on the network type. A new profile has type 0, which offers the WPA modes,
  // while type 1, set below, offers WEP instead.
  EXPECT_EQ(lookupCaptions(wifi, "SecurityMode"), "No encription, WPA, WPA2");
  set(wifi, "SecurityMode", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{2}));
  // Assigned after the mode so that a key is certainly present when the network type changes;
  // otherwise the check for an empty key would prove nothing.
  store.change([&] { wifi->SecurityKey = "a passphrase"; });

  set(wifi, "NetworkType", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{1}));
  EXPECT_EQ(wifi->NetworkType, 1);
  // Mode 2 is not among the choices for network type 1, so the change of type takes the mode back
  // to 0, and the key that belonged to the old mode goes with it.
  EXPECT_EQ(wifi->SecurityMode, 0);
  EXPECT_EQ(wifi->SecurityKey, "");
  EXPECT_EQ(lookupCaptions(wifi, "SecurityMode"), "No encription, WEP");

  // Setting the type to the value it already has must not start the reset again, or writing back
  // an unchanged setting would lose the user's key.
  store.change([&] { wifi->SecurityKey = "kept"; });
  set(wifi, "NetworkType", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{1}));  // unchanged
  EXPECT_EQ(wifi->SecurityKey, "kept");
}

// Mode 3 takes 5 or 13 characters of any kind, or 10 or 26 hex digits: "012345678g" has ten
// characters but fails on the "g". In modes 1 and 2 "short" is refused, and a key of 64 characters
// has to be all hex digits, so 64 times "A" passes and 64 times "Z" does not.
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
      // WEP lengths are the device's bytes: 13 e-acutes are 13, six and an
      // "a" are 13 bytes of UTF-8 but 7 in the device.
      {3, repeated("\u00E9", 13), true}, {3, repeated("\u00E9", 6) + "a", false}, {3, repeated("\u65E5", 5), false},
      // Without security the key has no editor; it must still fit its field.
      {0, repeated("\u00FF", 64), true}, {0, repeated("\u00FF", 65), false}, {0, "\u65E5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " key " << c.key);
    store.change([&] {
      wifi->SecurityMode = c.mode;
      wifi->SecurityKey = c.key;
      store.client.Post(wifi);
    });
    // A new tree for each case keeps the messages of one key from being found again when the next
    // is checked.
    TIvcMetadataValidationTree tree(&store.client, {});
    store.metadata(&TIvhHalvaneWifi::classRecord).ValidateInstance(&store.client, wifi, tree);
    // The lookup is for this profile and this attribute only, so a message about another setting
    // does not make a key count as invalid. A null result means the key was accepted.
    const TIvcMetadataValidationMessage* message = tree.FindMessage(wifi, &key);
    EXPECT_EQ(message == nullptr, c.valid) << (message ? message->Text : "");
    // The wording is fixed for WEP only. In the other modes any message on the key counts as a
    // refusal.
    if (message && c.mode == 3) {
      EXPECT_THAT(message->Text, HasSubstr("Wrong security key"));
    }
  }
}

// Most rows sit on either side of a limit: heartbeat 255 and 256 seconds, port 1025 and 1024, bus
// id 31 and 32, SSID 32 and 33 characters. The euro sign is accepted although its code point is
// above 0xFF, so a text is judged by whether the code page has its characters and not by their
// code points.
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
      // The device keeps texts one byte a character in its code page.
      {&TIvhHalvaneWifi::classRecord, "SsId", TIvcDataContainer::Make<TIvcDataAccessorString>(repeated("\u00E9", 32)), true},
      {&TIvhHalvaneWifi::classRecord, "SsId", TIvcDataContainer::Make<TIvcDataAccessorString>(repeated("\u00E9", 33)), false},
      {&TIvhHalvaneWifi::classRecord, "SsId", TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("Caf\u00E9 \u20AC")), true},
      {&TIvhHalvaneWifi::classRecord, "SsId", TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("\u65E5")), false},
      {&TIvhHalvane::classRecord, "ServerName1", TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("\u65E5.example")), false},
      {&TIvhHalvaneWifi::classRecord, "Id", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    // The editor needs an instance of the class the row names. The cast gives both branches of the
    // conditional a common pointer type.
    TObject* instance = c.cls == &TIvhHalvane::classRecord ? static_cast<TObject*>(device) : store.wifi(device, 1);
    const TIvcMetadataClass& cls = store.metadata(c.cls);
    auto editor = cls.CreateAttributeEditor(cls.GetAttributeByName(c.attribute), &store.client, instance);
    // Fatal, because the editor is dereferenced next.
    ASSERT_TRUE(editor);
    std::string message;
    // The value goes to the editor only and the test does not store it, so all rows can share the
    // same device and profile.
    editor->Validate(c.value, message);
    EXPECT_EQ(message.empty(), c.valid) << message;
  }
}

// ---------------------------------------------------------------- the image

TEST_F(HalvaneSettings, TheTemplateIsAsTabled) {
  const auto data = LoadResourceData(TIvcResourceModule::Program(), Map::kTemplateResource);
  // Has to be fatal and come before the comparison: std::equal is given no end for the expected
  // bytes, so a longer resource would make it read past the vector.
  ASSERT_EQ(data.size(), Map::kSize);
  // Starting from zeros means that every byte not listed below is also checked to be zero.
  std::vector<std::uint8_t> expected(Map::kSize, 0);
  expected[1] = 10;
  // Subtracting 74 turns the image offset into an index of the small array. The bytes are two
  // little-endian ports: 0x6D61 is 28001 and 0x6D62 is 28002, the defaults of Port and
  // ServerPort1.
  for (std::size_t i : {74, 75, 76, 77}) expected[i] = std::array<std::uint8_t, 4>{0x61, 0x6D, 0x62, 0x6D}[i - 74];
  expected[82] = expected[83] = expected[84] = 0xFF;
  // These are the last two bytes of each profile. Profile 1 starts at 102 and profile 2 at 233,
  // and the three mode bytes are 128 into each, at 230 to 232 and 361 to 363.
  expected[231] = expected[232] = expected[362] = expected[363] = 1;
  expected[498] = 1;
  EXPECT_TRUE(std::equal(data.begin(), data.end(), expected.begin()));
}

TEST_F(HalvaneSettings, ANewDeviceGeneratesTheDefaultImage) {
  const TIvhHalvaneMemoryImage image = generate(device);
  EXPECT_EQ(image[1], 10);
  // The device's own port is stored twice, and both places have to agree.
  for (std::size_t port : {Map::kPort, Map::kPortCopy}) EXPECT_EQ(loadLe16(&image[port]), 28001) << port;
  for (std::size_t port : {Map::kServer1Port, Map::kServer2Port}) EXPECT_EQ(loadLe16(&image[port]), 28002) << port;
  // The template has FF FF FF 00 here, but a new object's mask is 0 and the generator writes the
  // object's value over the template's.
  EXPECT_EQ(loadLe32(&image[Map::kSubnetMask]), 0u);
  // Security, network and scan of profile 1. Network and scan are stored one higher than the
  // object's value, so the defaults of 0 appear as 1.
  EXPECT_THAT(bytes(image, 230, 3), ElementsAre(0, 1, 1));
  EXPECT_THAT(bytes(image, 361, 3), ElementsAre(0, 1, 1));
  // The template's 1 is replaced by the default bus id of 0.
  EXPECT_EQ(image[498], 0);
}

// Each field set to a value of its own lands at its offset, least significant byte first.
TEST_F(HalvaneSettings, EveryFieldLandsAtItsOffset) {
  // Only the second profile is changed, so a mistake in the distance between the profiles shows as
  // bytes at the wrong offset.
  TIvhHalvaneWifi* second = store.wifi(device, 2);
  store.change([&] {
    device->SelectedChannel = 2;
    device->HeartBeat = TIvcDuration::Create(300, TIvcDurationUnit::s);  // its low byte: 44
    // Four different bytes show the byte order: 0x04030201 has to appear as 1, 2, 3, 4. With equal
    // bytes a reversed order would go unnoticed.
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
    // Direct assignment, so neither the mode nor the network type written after the key clears it.
    // Through set() the key would be gone before the image is made.
    second->SecurityMode = 3;
    second->NetworkType = 1;
    second->ScanType = 1;
  });
  const TIvhHalvaneMemoryImage image = generate(device);
  const std::size_t p2 = Map::ProfileOffset(2);
  // The row at 78 covers all six Ethernet fields, four bytes each, up to the first profile at 102.
  // The second server is stored twice: its address and name at 38 and 42 and again from 400. At
  // 436 the copy of the device port comes first, then ServerPort2. The zeros after the texts check
  // that the rest of a field is cleared.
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
  // The length to compare comes from the expected bytes, so a row can check just the start of a
  // longer field.
  for (const auto& f : fields) EXPECT_EQ(bytes(image, f.offset, f.expected.size()), f.expected) << "offset " << f.offset;
  // The bytes no field covers stay the template's.
  const auto templ = LoadResourceData(TIvcResourceModule::Program(), Map::kTemplateResource);
  // The first gap runs from the end of profile 2, 233 + 131 = 364, to the second copy of the
  // server at 400. The other lies between the ports, which end at 440, and the bus id at 498.
  EXPECT_TRUE(std::equal(image.begin() + 364, image.begin() + 400, templ.begin() + 364));
  EXPECT_TRUE(std::equal(image.begin() + 440, image.begin() + 498, templ.begin() + 440));
}

TEST_F(HalvaneSettings, ATextAsLongAsItsFieldFillsItAndReadsBackWhole) {
  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  const std::string ssid = "0123456789abcdefghijklmnopqrstu\u00E9";  // 32 characters, 33 bytes of UTF-8
  store.change([&] { wifi->SsId = ssid; });
  const TIvhHalvaneMemoryImage image = generate(device);
  // The first 31 characters are ASCII and go over byte for byte. The last takes two bytes in UTF-8
  // but one, 0xE9, in the device, so the field is exactly full and has no zero to end it.
  Bytes expected(ssid.begin(), ssid.begin() + 31);
  expected.push_back(0xE9);
  EXPECT_EQ(bytes(image, Map::kProfiles, 32), expected);
  EXPECT_EQ(image[Map::kProfiles + 32], 0);  // the key field that follows, empty

  // Parsed into another device, so the SSID found there can only have come from the image.
  TIvhHalvane* other = store.addDevice();
  store.change([&] { TIvhCaHalvaneIOMemorymapParser::Parse(store.client, *other, image); });
  EXPECT_EQ(store.wifi(other, 1)->SsId, ssid);
}

// What the device cannot keep as it stands is refused, naming the field and
// leaving the image as it was; a key is never shown.
TEST_F(HalvaneSettings, TheGeneratorNeverCutsOrChangesAText) {
  // Each row breaks one setting of an otherwise default device and names the start of the message
  // it must cause, including the profile for Wi-Fi settings. The string with a zero is built with
  // its length, since a plain literal would end at the zero.
  const struct {
    const char* name;
    std::function<void(TIvhHalvane&, TIvhHalvaneWifi&)> set;
    const char* field;
  } cases[] = {
      {"an SSID of 33 bytes", [](TIvhHalvane&, TIvhHalvaneWifi& w) { w.SsId = std::string(33, 's'); },
       "Wi-Fi profile 2: SsId takes 33 bytes"},
      {"a key of 65", [](TIvhHalvane&, TIvhHalvaneWifi& w) { w.SecurityKey = std::string(65, 'k'); },
       "Wi-Fi profile 2: SecurityKey takes 65 bytes"},
      {"a character the code page lacks", [](TIvhHalvane&, TIvhHalvaneWifi& w) { w.SecurityKey = "key \u65E5"; },
       "Wi-Fi profile 2: SecurityKey holds a character"},
      {"a zero inside", [](TIvhHalvane&, TIvhHalvaneWifi& w) { w.SsId = std::string("a\0b", 3); },
       "Wi-Fi profile 2: SsId holds a zero"},
      {"a server name", [](TIvhHalvane& d, TIvhHalvaneWifi&) { d.ServerName2 = "\U0001F511.example"; },
       "ServerName2 holds a character"},
  };
  TIvhHalvaneWifi* wifi = store.wifi(device, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each row, so that a bad value from an earlier row cannot be what the
    // generator refuses.
    TIvhHalvane* d = store.addDevice();
    TIvhHalvaneWifi* w = store.wifi(d, 2);
    store.change([&] { c.set(*d, *w); });
    TIvhHalvaneMemoryImage image{};
    // A pattern the generator would not leave by itself: if it wrote part of the image before
    // refusing, the comparison after the catch would show it.
    image.fill(0x5A);
    try {
      TIvhCaHalvaneIOMemorymapGenerator::Generate(store.client, *d, image);
      ADD_FAILURE() << "generated";
    } catch (const EAssertionFailed& e) {
      // An assertion counts as a failure here. Bad settings can come from a user or a file, so
      // they have to be reported by an ordinary exception.
      ADD_FAILURE() << e.what();
    } catch (const Exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.field));
      // This can only fail in the row that uses this very key; in the other rows it holds
      // trivially.
      EXPECT_THAT(e.what(), testing::Not(HasSubstr("key \u65E5")));
    }
    EXPECT_EQ(image, [] { TIvhHalvaneMemoryImage i; i.fill(0x5A); return i; }());
  }
  // A profile numbered outside the device's two, as a file may carry.
  store.change([&] { wifi->Id = 3; });
  // The two profiles are 131 bytes apart, so a third would start at 364 and run over the second
  // copy of the server's data. The generator has to refuse the number before it computes a place
  // for it.
  try {
    (void)generate(device);
    ADD_FAILURE() << "generated";
  } catch (const EAssertionFailed& e) {
    ADD_FAILURE() << e.what();
  } catch (const Exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Wi-Fi profile 3"));
  }
}

// Modes 1 and 2 are written as 3 and 7 in the security byte. The second key is 64 hex digits
// rather than a passphrase, so both forms of a WPA key go through the generator.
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
    // The expected key is made by the same function for the same key and SSID. The test therefore
    // covers where the result goes and which inputs are used, not the derivation itself.
    TIvhHalvaneMdPsk::KeyFor(c.key, "abc", key);
    EXPECT_EQ(bytes(image, Map::kProfiles + Map::kPsk, 32), std::vector<std::uint8_t>(key.begin(), key.end()));
    EXPECT_EQ(image[Map::kProfiles + Map::kSecurity], c.securityByte);
  }
  // Without an SSID the key field stays as the template has it.
  store.change([&] { wifi->SsId.clear(); });
  // The last case left the profile in mode 1 with its key still set, so only the missing SSID
  // stops the derivation.
  EXPECT_EQ(bytes(generate(device), Map::kProfiles + Map::kPsk, 32), std::vector<std::uint8_t>(32, 0));
}

// The key has five characters, too few for WPA. Its spelling with a digit matters: a message that
// says the key is "short" would otherwise look like one that gives the key away.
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
  // The key field of a default image is all zeros, so the bytes after the copied text end it.
  std::copy(key.begin(), key.end(), image.begin() + p1 + Map::kKey);
  image[p1 + Map::kSecurity] = 5;  // no mode the device knows
  image[p1 + Map::kNetwork] = 9;   // reads as ad-hoc
  image[p1 + Map::kScan] = 1;
  image[Map::kChannel] = 7;        // reads as Ethernet

  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  // Each of these values differs from the one the image should give, so the checks below can only
  // pass if the parser really wrote the field. The scan byte 1, for example, has to take ScanType
  // from 1 back to 0.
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
  // The image changes the network type from 0 to 1, and that setter clears the key. A parser that
  // stored the key first would end with an empty one.
  EXPECT_EQ(wifi->SecurityKey, key);
  EXPECT_EQ(device->SelectedChannel, 0);
}

// Random settings, generated, parsed into another device and generated again,
// give the same image; and the parsed objects hold what was set.
TEST_F(HalvaneSettings, GeneratorAndParserAreInverse) {
  // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 random(20240);
  // Gives 0 to max characters. The wide form uses the printable ASCII range, 0x20 to 0x20 + 94 =
  // 0x7E; the other keeps to small letters, which a server name may contain.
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
      // Kept to 0 to 255 because the image has one byte for it; a larger value could not come back
      // the same.
      source->HeartBeat = TIvcDuration::Create(static_cast<std::uint16_t>(random() % 256), TIvcDurationUnit::s);
      source->ServerAddress1 = static_cast<std::int32_t>(random());
      source->ServerAddress2 = static_cast<std::int32_t>(random());
      source->ServerName1 = text(32, false);
      source->ServerName2 = text(32, false);
      // The remainder is at most 64510, so the ports run from 1025 to 65535, the range the editors
      // accept.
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
        // Has to follow the network type, which decides the modes to choose from: 0 to 2 for type
        // 0, and 0 or 3 for type 1.
        w->SecurityMode = static_cast<std::uint8_t>(w->NetworkType == 0 ? random() % 3 : 3 * (random() % 2));
        w->SsId = text(32, true);
        // A passphrase has 8 to 63 characters. With 64 it would have to be hex digits, which "p"
        // is not, and the generator would refuse it. WEP keys get any length up to 13 here.
        w->SecurityKey = w->SecurityMode == 1 || w->SecurityMode == 2 ? std::string(8 + random() % 56, 'p')
                         : w->SecurityMode == 3                      ? text(13, true)
                                                                     : std::string();
      }
    });
    const TIvhHalvaneMemoryImage first = generate(source);
    TIvhHalvane* copy = store.addDevice();
    store.change([&] { TIvhCaHalvaneIOMemorymapParser::Parse(store.client, *copy, first); });
    // The whole image is compared, so the pre-shared key and the duplicated fields have to be
    // rebuilt as well.
    EXPECT_EQ(generate(copy), first);
    // Equal images do not prove enough: a setting that both the generator and the parser ignored
    // would pass. These checks compare the objects themselves.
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

// Every byte 0x01..0xFF in an SSID and a key: parsed and generated again,
// the image is the same to the byte, with the pre-shared key derived from
// the bytes as the device keeps them.
TEST_F(HalvaneSettings, TextsRoundTripToTheByte) {
  const TIvhHalvaneMemoryImage base = generate(device);
  // Builds a profile's image by hand from raw bytes, without the generator, so the expected bytes
  // do not depend on the code being tested.
  auto profileImage = [&](std::int32_t id, const Bytes& ssid, const Bytes& key, std::uint8_t security) {
    TIvhHalvaneMemoryImage image = base;
    const std::size_t p = Map::ProfileOffset(id);
    // Clears the SSID, key and pre-shared key, 128 bytes in all, so that shorter texts are
    // followed by zeros. The three mode bytes after them keep their defaults.
    std::fill(image.begin() + p, image.begin() + p + Map::kPsk + Map::kPskSize, 0);
    std::copy(ssid.begin(), ssid.end(), image.begin() + p + Map::kSsid);
    std::copy(key.begin(), key.end(), image.begin() + p + Map::kKey);
    // Filled in even for an image with no security: the generator is expected to write the derived
    // key there too, and without it the images would differ.
    TIvhHalvaneMdPsk::Derive(std::string(key.begin(), key.end()), std::string(ssid.begin(), ssid.end()),
                             std::span(image).subspan(p + Map::kPsk, Map::kPskSize));
    image[p + Map::kSecurity] = security;
    return image;
  };
  std::vector<TIvhHalvaneMemoryImage> images;
  // 32 bytes of an SSID at a time, from 0x01 to 0xFF; the keys wrap round.
  for (int first = 1; first <= 0xFF; first += 32) {
    Bytes ssid, key;
    // The second condition matters in the last round only: it starts at 225 and gives 31 bytes
    // instead of 32.
    for (int b = first; b < first + 32 && b <= 0xFF; ++b) ssid.push_back(static_cast<std::uint8_t>(b));
    // The 1 added after the remainder keeps the values in 1 to 255, because a zero would end the
    // text. With first = 225, i = 15 gives 255 and i = 16 wraps round to 2.
    for (int i = 0; i < 64; ++i) key.push_back(static_cast<std::uint8_t>(1 + (first - 1 + 2 * i) % 0xFF));
    // The profile number alternates, 1 for first = 1, 2 for 33, 1 again for 65, so both profiles
    // get part of the byte range.
    images.push_back(profileImage(1 + first / 32 % 2, ssid, key, Map::kSecurityNone));
  }
  // A WPA2 passphrase: its key is derived over the SSID's one byte for the e-acute.
  images.push_back(profileImage(2, {'C', 'a', 'f', 0xE9}, Bytes{'a', ' ', 'p', 'a', 's', 's', 'p', 'h', 'r', 'a', 's', 'e'},
                                Map::kSecurityWpa2));
  for (const TIvhHalvaneMemoryImage& image : images) {
    SCOPED_TRACE(testing::Message() << "image " << (&image - images.data()));
    TIvhHalvane* copy = store.addDevice();
    TIvhCaHalvaneIOMemorymapParser::Load(store.client, *copy, image);
    EXPECT_EQ(generate(copy), image);
  }
  // An equal image would also result if the text were kept as raw bytes. This checks that the
  // object holds it in UTF-8 and that the security byte became mode 2.
  TIvhHalvane* cafe = store.addDevice();
  TIvhCaHalvaneIOMemorymapParser::Load(store.client, *cafe, images.back());
  EXPECT_EQ(store.wifi(cafe, 2)->SsId, "Caf\u00E9");
  EXPECT_EQ(store.wifi(cafe, 2)->SecurityMode, 2);
}

TEST_F(HalvaneSettings, OnlyAnImageOfAnotherSizeIsRefusedAndItChangesNothing) {
  TIvhHalvane* source = store.addDevice();
  store.change([&] {
    source->ServerName1 = "changed.example";
    store.wifi(source, 1)->SsId = "changed";
  });
  const TIvhHalvaneMemoryImage valid = generate(source);
  // 312 bytes still hold the whole first server name and the whole first profile, so a parser that
  // applied fields before checking the size would be caught. 498 bytes end just before the bus id.
  for (std::size_t length : {0, 312, 498, 500}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> image(valid.begin(), valid.end());
    image.resize(length, 0);
    EXPECT_THAT([&] { TIvhCaHalvaneIOMemorymapParser::Load(store.client, *device, image); },
                testing::ThrowsMessage<EIvhHalvaneMemorymapInvalid>(HasSubstr(fmt::format("{} bytes", length))));
    EXPECT_TRUE(device->Default);
    EXPECT_EQ(device->ServerName1, "");
    EXPECT_EQ(store.wifi(device, 1)->SsId, "");
    // A refused load must not leave the client with changes waiting either.
    EXPECT_EQ(store.client.State(), TIvcStorageClientState::Unchanged);
  }
  // The same device takes the right image afterwards, so the refusals left nothing behind that
  // blocks a later load. A successful load also marks the device as no longer default.
  TIvhCaHalvaneIOMemorymapParser::Load(store.client, *device, valid);
  EXPECT_FALSE(device->Default);
  EXPECT_EQ(device->ServerName1, "changed.example");
  EXPECT_EQ(store.wifi(device, 1)->SsId, "changed");
}

// A device's memory loads whatever it holds, a blank or zeroed one included;
// validation then names each setting the editors do not take.
TEST_F(HalvaneSettings, AnyImageLoadsAndValidationNamesWhatIsOutOfRange) {
  // Mask 1 offers Ethernet only, which is what makes the channel byte 1 an invalid choice in one
  // of the cases below.
  TIvhHalvane* source = store.addDevice(601, 1);
  store.change([&] {
    TIvhHalvaneWifi* w = store.wifi(source, 1);
    w->SsId = "net";
    w->SecurityMode = 2;
    w->SecurityKey = "passphrase";
  });
  const TIvhHalvaneMemoryImage valid = generate(source);
  const std::size_t p1 = Map::ProfileOffset(1);
  // Lays a few bytes over a copy of the valid image, so each such case differs from it in one
  // field and any message has to come from that field.
  auto with = [&](std::size_t offset, Bytes bytes) {
    TIvhHalvaneMemoryImage image = valid;
    std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
    return image;
  };
  TIvhHalvaneMemoryImage blank, zeroed;
  blank.fill(0xFF);
  zeroed.fill(0);
  const std::string serverName = "A domain name has at most 32 Latin letters, digits, \"_\", \".\" and \"-\"";
  // The messages are compared as a complete list, in order. Blank memory gives no message for the
  // ports, since 0xFFFF is 65535 and within range, while zeroed memory fails on the ports but not
  // on bus id 0 or the empty names. The bytes FF 03 are 0x03FF, or 1023.
  const struct {
    const char* name;
    TIvhHalvaneMemoryImage image;
    std::vector<std::string> messages;
  } cases[] = {
      {"as generated", valid, {}},
      {"a blank memory", blank,
       {"device.RS485BusId: Value is out of bounds", "device.ServerName1: " + serverName,
        "device.ServerName2: " + serverName}},
      {"a zeroed memory", zeroed,
       {"device.Port: Value is out of bounds", "device.ServerPort1: Value is out of bounds",
        "device.ServerPort2: Value is out of bounds"}},
      {"device port 80", with(Map::kPort, {80, 0}), {"device.Port: Value is out of bounds"}},
      {"server 1 port 0", with(Map::kServer1Port, {0, 0}), {"device.ServerPort1: Value is out of bounds"}},
      {"server 2 port 1023", with(Map::kServer2Port, {0xFF, 0x03}), {"device.ServerPort2: Value is out of bounds"}},
      {"bus id 32", with(Map::kBusId, {32}), {"device.RS485BusId: Value is out of bounds"}},
      {"Wi-Fi on a device without it", with(Map::kChannel, {1}),
       {"device.SelectedChannel: Value must be choosen from the list: Ethernet"}},
      {"a server name with a space", with(Map::kServer1Name, {'a', ' ', 'b', 0}), {"device.ServerName1: " + serverName}},
      {"an ad-hoc network with WPA2", with(p1 + Map::kNetwork, {Map::kNetworkAdHoc}),
       {"wifi1.SecurityMode: Value must be choosen from the list: No encription, WEP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Same type and mask as the source, so the choices the editors offer are the same for every
    // case.
    TIvhHalvane* d = store.addDevice(601, 1);
    TIvhCaHalvaneIOMemorymapParser::Load(store.client, *d, c.image);
    EXPECT_EQ(store.validationMessages(d), c.messages);
  }
  // Loaded as the device holds them.
  TIvhHalvane* d = store.addDevice(601, 1);
  TIvhCaHalvaneIOMemorymapParser::Load(store.client, *d, blank);
  EXPECT_EQ(d->Port, 65535);
  EXPECT_EQ(d->RS485BusId, 255);
  EXPECT_EQ(d->SelectedChannel, 0);  // a channel byte above 2 reads as Ethernet
  EXPECT_EQ(d->HeartBeat, TIvcDuration::Create(255, TIvcDurationUnit::s));
  EXPECT_EQ(d->ServerName1, repeated("\u00FF", 32));
  EXPECT_EQ(store.wifi(d, 2)->SecurityKey, repeated("\u00FF", 64));
  // The field is a signed 32-bit number, so four bytes of 0xFF read as -1.
  EXPECT_EQ(d->Ethernet->SubnetMask, -1);
  // What validation lets through, the generator writes: nothing in a blank
  // memory is beyond the device's fields.
  EXPECT_NO_THROW((void)generate(d));
}

} // namespace
} // namespace Ivra
