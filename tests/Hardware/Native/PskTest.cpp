/*
 * Derives Wi-Fi keys from text through KeyFor and compares them as hex, then checks which texts
 * are accepted. A text of 8 to 63 printable ASCII characters is a passphrase hashed with the
 * network name, while 64 hexadecimal digits are taken as the finished key. CheckKeyText and KeyFor
 * must agree on every sample text.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Psk.h"

namespace Ivra {
namespace {

using Psk = TIvhHalvaneMdPsk;

std::string keyHex(std::string_view passphrase, std::string_view ssid) {
  Psk::TKey key{};
  Psk::KeyFor(passphrase, ssid, key);
  return BytesToHex(key);
}

// The passphrase-to-key test vectors published with IEEE 802.11i.
TEST(WifiKey, ThePublishedPassphraseVectors) {
  const struct {
    std::string passphrase, ssid, key;
  } vectors[] = {
      {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
      {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
      {std::string(32, 'a'), std::string(32, 'Z'), "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.passphrase);
    // Hex is compared without regard to case, so the letter case BytesToHex picks does not matter.
    EXPECT_THAT(keyHex(v.passphrase, v.ssid), testing::StrCaseEq(v.key));
  }
}

TEST(WifiKey, SixtyFourHexDigitsAreTheKeyItself) {
  // Mixed-case digits show that both cases are read. The network name plays no part here, as the
  // digits must come back unchanged.
  const std::string digits = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  EXPECT_THAT(keyHex(digits, "any network"), testing::StrCaseEq(digits));
}

TEST(WifiKey, TextsThatAreNeitherAPassphraseNorAKeyAreRefused) {
  // Lengths 7, 8, 63, 64 and 65 sit on both sides of each limit. The non-ASCII and tab samples are
  // 9 bytes long, so their content and not their length gets them refused.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"1234567", false},                // too short
      {"12345678", true},
      {std::string(63, '~'), true},
      {std::string(64, 'g'), false},     // 64 characters that are not all hexadecimal
      {std::string(65, 'a'), false},     // too long
      {"passw\xC3\xB6rd", false},        // outside ASCII
      {"pass\tword", false},             // a control character
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.text.size());
    // An empty result means the text is acceptable; otherwise it holds a complaint.
    EXPECT_EQ(Psk::CheckKeyText(c.text).empty(), c.accepted);
    Psk::TKey key{};
    if (c.accepted)
      EXPECT_NO_THROW(Psk::KeyFor(c.text, "net", key));
    else
      EXPECT_THROW(Psk::KeyFor(c.text, "net", key), Exception);
  }
}

} // namespace
} // namespace Ivra
