// The decimal text routines: the unsigned parser the version and duration
// texts share, the version parser, the writers of signed and unsigned
// numbers, and the integer text of the data layer, each against a plain
// reference written from what its header promises.
//
// Input: a number for the writers (4 bytes), then the text.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Durations.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

// Splits each input into a number for checkWriters and a text that checkParsers and checkDataText
// both read. referenceUnsigned is compared with ParseUnsignedDecimal directly, and
// referenceVersion builds on it for each part of a version. The writers and the data layer are
// held against std::to_chars and std::from_chars instead. No state passes from one input to the
// next.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading digits and their value; no value when there is no digit or the
// value does not fit 32 bits.
std::optional<std::uint32_t> referenceUnsigned(std::string_view text, std::size_t& digits) {
  digits = 0;
  std::uint64_t value = 0;
  bool fits = true;
  while (digits < text.size() && isDigit(text[digits])) {
    // Once the value is too large it stops growing, so a long run of digits cannot wrap the 64
    // bits and seem to fit again. "4294967296" passes the maximum at its tenth digit.
    if (fits) value = value * 10 + static_cast<unsigned>(text[digits] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) fits = false;
    ++digits;
  }
  if (digits == 0 || !fits) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<TIvcVersion> referenceVersion(std::string_view text) {
  std::uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // The text may end after any whole part; the parts not reached keep their 0.
      if (text.empty()) break;
      if (text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    const auto part = referenceUnsigned(text, digits);
    if (!part) return std::nullopt;
    parts[i] = *part;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return TIvcVersion{parts[0], parts[1], parts[2]};
}

void checkParsers(std::string_view text) {
  // A copy for the parser to move, so that its progress can be measured against text. For "12ab"
  // it must have 2 characters left, 4 less the 2 digits.
  std::string_view cursor = text;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  const auto expected = referenceUnsigned(text, digits);
  const bool parsed = ParseUnsignedDecimal(cursor, value);
  Check(parsed == expected.has_value(), "the unsigned parser disagrees on whether the text starts with a number");
  if (parsed) {
    Check(value == *expected, "the unsigned parser read another value");
    Check(cursor.size() == text.size() - digits, "the unsigned parser left the cursor elsewhere");
  } else {
    Check(cursor.size() == text.size(), "a failed parse moved the cursor");
  }

  // A recognisable start value: if the parser fails, it must still be there.
  TIvcVersion version{7, 7, 7};
  const auto expectedVersion = referenceVersion(text);
  const bool versionParsed = TryStrToVersion(text, version);
  Check(versionParsed == expectedVersion.has_value(), "the version parser disagrees on whether the text is a version");
  Check(versionParsed ? version == *expectedVersion : version == TIvcVersion{7, 7, 7},
        "the version parser read another version, or wrote one on failure");
}

void checkWriters(std::uint32_t number) {
  // The longest text is "-2147483648" with 11 characters, so 16 are enough. No terminator is
  // expected; the returned end marks the length.
  char buffer[16];
  char expected[16];
  const auto reference = std::to_chars(expected, expected + sizeof expected, number);
  char* end = WriteUnsignedDecimal(number, buffer);
  Check(end - buffer == UnsignedDecimalLength(number), "the unsigned writer's length is not the one it announced");
  Check(std::string_view(buffer, end) == std::string_view(expected, reference.ptr), "the unsigned writer wrote another text");
  // The parser must read the writer's own output back to the same number and use up all of it.
  std::string_view back(buffer, end);
  std::uint32_t read = 0;
  Check(ParseUnsignedDecimal(back, read) && read == number && back.empty(), "a written number does not read back");

  // The same 32 bits taken as signed, so the upper half of the range tests negative numbers:
  // 4294967295 becomes -1.
  const auto signedNumber = static_cast<std::int32_t>(number);
  const auto signedReference = std::to_chars(expected, expected + sizeof expected, signedNumber);
  end = WriteSignedDecimal(signedNumber, buffer);
  Check(end - buffer == SignedDecimalLength(signedNumber), "the signed writer's length is not the one it announced");
  Check(std::string_view(buffer, end) == std::string_view(expected, signedReference.ptr), "the signed writer wrote another text");
}

// Integer text as the data layer reads it: an optional '+', then a whole
// signed 64-bit decimal number.
void checkDataText(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars does not accept a leading '+', so it is removed first. A minus sign may still
  // follow: "+-5" reads as -5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t expected = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  // The whole text must be used, so "12x" is invalid, and so is a lone "+". A number beyond 64
  // bits comes back as an error.
  const bool valid = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  const TIvcDataContainer container = TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(text));
  try {
    // Only EIvcConvertError counts as a refusal; another exception type would leave the harness
    // uncaught.
    const std::int64_t value = container.AsInteger();
    Check(valid && value == expected, "the data layer read an integer the reference does not");
  } catch (const EIvcConvertError&) {
    Check(!valid, "the data layer refused an integer the reference reads");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  // The number has to be taken first, because Rest() then supplies the text.
  checkWriters(in.Le32());
  const std::string_view text = FuzzInput::Text(in.Rest());
  checkParsers(text);
  checkDataText(text);
  return 0;
}
