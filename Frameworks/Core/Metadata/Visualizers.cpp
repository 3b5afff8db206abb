/*
 * Converts attribute values to the text a user sees and typed text back to values. ToText replaces
 * the container's content in place and leaves kinds it does not handle unchanged. The derived
 * SetText methods parse the text, build a typed value and pass it to the base SetText, which
 * writes it through the attribute. Text that cannot be accepted raises
 * EIvcMetadataAttributeValidationError before that write, while a wrong argument kind or editor is
 * an assertion. Integers go through shared helpers that work on a kind's width and signedness.
 */
#include "Frameworks/Core/Metadata/Visualizers.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Text.h"
#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Metadata.Visualizers";
constexpr std::string_view kUnit = "Ivra.Core.Metadata.Visualizers";

void setText(TIvcDataContainer& value, std::string text) {
  TIvcDataAccessorString::Instance.MoveFromRaw(&text, value);
}

void requireText(const TIvcDataContainer& value) {
  IVC_ASSERT_MSG(value.Kind == TIvcDataKind::String, fmt::format("{}", static_cast<int>(value.Kind)));
}

// Relies on the ordinal kinds being contiguous in the enumeration, from Ordinal8U to Ordinal64S.
// Boolean is not included, though shapeOf accepts it.
bool isOrdinal(TIvcDataKind kind) { return kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::Ordinal64S; }

// Width in bits and signedness of an ordinal kind; Boolean as one unsigned bit.
struct IntegerShape {
  int bits;
  bool isSigned;
};

bool shapeOf(TIvcDataKind kind, IntegerShape& shape) {
  switch (kind) {
    case TIvcDataKind::Ordinal8U: shape = {8, false}; return true;
    case TIvcDataKind::Ordinal8S: shape = {8, true}; return true;
    case TIvcDataKind::Ordinal16U: shape = {16, false}; return true;
    case TIvcDataKind::Ordinal16S: shape = {16, true}; return true;
    case TIvcDataKind::Ordinal32U: shape = {32, false}; return true;
    case TIvcDataKind::Ordinal32S: shape = {32, true}; return true;
    case TIvcDataKind::Ordinal64U: shape = {64, false}; return true;
    case TIvcDataKind::Ordinal64S: shape = {64, true}; return true;
    // The width of one bit limits hexadecimal input for a Boolean to 0 and 1.
    case TIvcDataKind::Boolean: shape = {1, false}; return true;
    default: return false;
  }
}

// The value's bits at its own width (two's complement for signed kinds).
std::uint64_t bitsOf(const TIvcDataContainer& value, const IntegerShape& shape) {
  // Reads through unsigned types so that no sign bits spread upwards: a signed 8-bit -1 gives
  // 0xFF. Boolean has no case here, and formatOrdinal excludes it before calling.
  switch (shape.bits) {
    case 8: return value.Get<std::uint8_t>();
    case 16: return value.Get<std::uint16_t>();
    case 32: return value.Get<std::uint32_t>();
    default: return value.Get<std::uint64_t>();
  }
}

// Digits of an unsigned number without sign: decimal or hexadecimal. False
// for text that is no such number; `overflow` when it is one beyond 64 bits.
bool parseMagnitude(std::string_view digits, bool hexadecimal, std::uint64_t& magnitude, bool& overflow) {
  magnitude = 0;
  overflow = false;
  if (digits.empty()) return false;
  const unsigned base = hexadecimal ? 16 : 10;
  for (const char ch : digits) {
    std::uint8_t digit;
    if (hexadecimal) {
      if (!HexDigitValue(ch, digit)) return false;
    } else {
      if (ch < '0' || ch > '9') return false;
      digit = static_cast<std::uint8_t>(ch - '0');
    }
    // Tests before multiplying, since the product would wrap. In decimal, 1844674407370955161
    // followed by 5 still fits 64 bits, while a following 6 sets the flag. The scan goes on after
    // an overflow so that a later bad character still makes the text "not a number"; the magnitude
    // is then meaningless.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) overflow = true;
    magnitude = magnitude * base + digit;
  }
  return true;
}

[[noreturn]] void outOfBounds() {
  throw EIvcMetadataAttributeValidationError("Value is out of bounds");
}

[[noreturn]] void notAnInteger(std::string_view text) {
  throw EIvcMetadataAttributeValidationError(fmt::format("'{}' is not a valid integer value", text));
}

} // namespace

IVRA_DEFINE_CLASS(TIvcMetadataAttributeVisualizer, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeVisualizerEnumeration, TIvcMetadataAttributeVisualizer, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeVisualizerInteger, TIvcMetadataAttributeVisualizer, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeVisualizerPointer, TIvcMetadataAttributeVisualizer, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeVisualizerInstance, TIvcMetadataAttributeVisualizerPointer, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeVisualizerInstanceClass, TIvcMetadataAttributeVisualizerPointer, kUnit);

// ---------------------------------------------------------------------------
// Base

void TIvcMetadataAttributeVisualizer::SetText(TObject* container, TObject* instance, TIvcEditor*,
                                              const TIvcDataContainer& value) {
  // The derived SetText methods end here, after their own checks have passed.
  Attribute->SetValue(container, instance, value);
}

void TIvcMetadataAttributeVisualizer::ToText(TIvcDataContainer&) {}

// ---------------------------------------------------------------------------
// Enumeration

TIvcMetadataAttributeVisualizerEnumeration::TIvcMetadataAttributeVisualizerEnumeration(
    std::int32_t min, std::int32_t max, std::span<const std::string_view> names)
    : Min(min), Count(static_cast<std::int32_t>(std::int64_t{max} - min + 1)) {
  // Count is computed in 64 bits and then narrowed, so a range too large for it turns zero or
  // negative and fails here. Names beyond the range are dropped: Min 2 and max 4 keep the first
  // three.
  IVC_ASSERT(Count > 0 && static_cast<std::size_t>(Count) <= names.size());
  Names.assign(names.begin(), names.begin() + Count);
}

void TIvcMetadataAttributeVisualizerEnumeration::ToText(TIvcDataContainer& value) {
  // An empty value goes on and is shown as 0 would be.
  if (!value.IsEmpty() && !isOrdinal(value.Kind) && value.Kind != TIvcDataKind::Boolean) return;
  const std::int64_t v = value.AsInteger();
  // With Min 1 and three names, 2 shows Names[1], while 7 has no name and shows as "7".
  if (v >= Min && v - Min < Count)
    setText(value, Names[static_cast<std::size_t>(v - Min)]);
  else
    setText(value, fmt::format("{}", v));
}

void TIvcMetadataAttributeVisualizerEnumeration::SetText(TObject* container, TObject* instance, TIvcEditor* editor,
                                                         const TIvcDataContainer& value) {
  requireText(value);
  const std::string& text = TIvcDataAccessorString::Text(value);
  // The first match wins, so of two names differing only in letter case the later cannot be
  // chosen. Unnamed values are skipped, which means empty text never matches, and a number shown
  // for a value without a name is not read back as that number.
  for (std::int32_t i = 0; i < Count; ++i) {
    const std::string& name = Names[static_cast<std::size_t>(i)];
    if (name.empty() || !SameTextIgnoringCase(name, text)) continue;
    // The sum is made in 64 bits, and the value is passed on as a signed 64-bit ordinal whatever
    // the attribute's own kind.
    TIvcMetadataAttributeVisualizer::SetText(
        container, instance, editor, TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(std::int64_t{Min} + i));
    return;
  }
  throw EIvcMetadataAttributeValidationError(ValueNotInListMessage(JoinNonEmpty(Names, ", ")));
}

// ---------------------------------------------------------------------------
// Integer

namespace {

// Writes the shown text of an ordinal value into `buffer` (room for 20
// characters) and answers its length; 0 for a value of another kind. Text is
// built here once and copied once into the string that leaves: the shown
// form of many values is made at a time, for grids and messages.
std::size_t formatOrdinal(const TIvcDataContainer& value, bool hexadecimal, bool compact, char* buffer) {
  IntegerShape shape;
  if (!isOrdinal(value.Kind) || !shapeOf(value.Kind, shape)) return 0;
  const std::uint64_t bits = bitsOf(value, shape);
  if (!hexadecimal) {
    // For a signed 8-bit 0xFF, unused is 56: the shift left puts the value's sign bit on top, and
    // the arithmetic shift right brings back -1.
    const int unused = 64 - shape.bits;  // sign-extends the value's own bits
    const fmt::format_int digits = shape.isSigned ? fmt::format_int(static_cast<std::int64_t>(bits << unused) >> unused)
                                                  : fmt::format_int(bits);
    std::memcpy(buffer, digits.data(), digits.size());
    return digits.size();
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const int count = shape.bits / 4;
  // Fills from the right, one digit per four bits, so the text has the kind's full width: a 16-bit
  // 42 gives "002A", and a negative value shows its two's complement bits.
  for (int i = count - 1, shift = 0; i >= 0; --i, shift += 4) buffer[i] = kDigits[(bits >> shift) & 0xF];
  int first = 0;
  // Compact form drops leading zeros but stops at the last digit, so 002A becomes 2A and zero
  // stays "0".
  if (compact)
    while (first < count - 1 && buffer[first] == '0') ++first;
  // The source and target overlap, which memmove allows and memcpy does not.
  if (first > 0) std::memmove(buffer, buffer + first, static_cast<std::size_t>(count - first));
  return static_cast<std::size_t>(count - first);
}

} // namespace

bool TIvcMetadataAttributeVisualizerInteger::FormatOrdinal(const TIvcDataContainer& value, std::string& text) const {
  char buffer[24];
  const std::size_t length = formatOrdinal(value, Hexadecimal, Compact, buffer);
  // Zero is free to mean "not an ordinal" because an ordinal gives at least one character. `text`
  // is then left as it was.
  if (length == 0) return false;
  text.assign(buffer, length);
  return true;
}

void TIvcMetadataAttributeVisualizerInteger::ToText(TIvcDataContainer& value) {
  char buffer[24];
  const std::size_t length = formatOrdinal(value, Hexadecimal, Compact, buffer);
  // Other kinds, Boolean among them, keep their value and kind.
  if (length != 0) setText(value, std::string(buffer, length));
}

// Decimal text is a signed number; hexadecimal text is the value's bits at
// the attribute's width, so a signed value shown as FF reads back as -1. A
// number the attribute's kind cannot hold is out of bounds.
void TIvcMetadataAttributeVisualizerInteger::SetText(TObject* container, TObject* instance, TIvcEditor* editor,
                                                     const TIvcDataContainer& value) {
  requireText(value);
  const std::string& text = TIvcDataAccessorString::Text(value);
  IntegerShape shape;
  const bool integerKind = shapeOf(Attribute->DataKind(), shape);
  // For an attribute of another kind the text is read as a signed 64-bit number, and the
  // conversion at the end is skipped.
  if (!integerKind) shape = {64, true};

  std::string_view digits = text;
  bool negative = false;
  // A sign is taken only in decimal. In hexadecimal it stays in the digits and is refused there,
  // and a lone sign leaves no digits, which is refused too.
  if (!Hexadecimal && !digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude;
  bool overflow;
  if (!parseMagnitude(digits, Hexadecimal, magnitude, overflow)) notAnInteger(text);
  if (overflow) outOfBounds();

  // Shifting a 64-bit number by 64 is undefined, so the full width has its own case.
  const std::uint64_t widthMask = shape.bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << shape.bits) - 1;
  TIvcDataContainer number;
  if (Hexadecimal) {
    if (magnitude > widthMask) outOfBounds();
    // Extends the sign from the attribute's width to 64 bits: for a signed 8-bit attribute, FF has
    // its top bit set, and filling the bits above gives -1. 7F stays 127.
    if (shape.isSigned && shape.bits < 64 && (magnitude >> (shape.bits - 1)) != 0) magnitude |= ~widthMask;
    number = shape.isSigned ? TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(static_cast<std::int64_t>(magnitude))
                            : TIvcDataContainer::Make<TIvcDataAccessorOrdinal64U>(magnitude);
  } else if (negative) {
    // A magnitude of exactly 2^63 is allowed, being the lowest signed 64-bit value. Subtracting
    // from zero is done unsigned, where wrapping is defined; negating that value as signed would
    // overflow.
    if (magnitude > std::uint64_t{1} << 63) outOfBounds();
    number = TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(static_cast<std::int64_t>(0 - magnitude));
  } else {
    // Stays unsigned so that the upper half of the unsigned 64-bit range can be entered.
    number = TIvcDataContainer::Make<TIvcDataAccessorOrdinal64U>(magnitude);
  }
  // The narrowing to the attribute's kind is the range check for decimal text: 300 for an unsigned
  // 8-bit attribute is refused here.
  if (integerKind && number.ConvertTo(Attribute->DataKind()) != TIvcConvertResult::Done) outOfBounds();
  TIvcMetadataAttributeVisualizer::SetText(container, instance, editor, number);
}

// ---------------------------------------------------------------------------
// References

void TIvcMetadataAttributeVisualizerPointer::ToText(TIvcDataContainer& value) {
  const bool reference = value.Kind == TIvcDataKind::Instance || value.Kind == TIvcDataKind::InstanceClass;
  // Empty values and null references both show NilText; a value that is no reference is left
  // alone.
  if (!value.IsEmpty() && !reference) return;
  std::string text;
  if (!reference || value.Get<const void*>() == nullptr)
    text = NilText;
  else
    ObjectToText(value, text);
  setText(value, std::move(text));
}

void TIvcMetadataAttributeVisualizerPointer::SetText(TObject* container, TObject* instance, TIvcEditor* editor,
                                                     const TIvcDataContainer& value) {
  requireText(value);
  // Text alone cannot identify an object, so the lookup editor must be present to map the caption
  // to a key.
  IVC_ASSERT(editor != nullptr);
  IVC_ASSERT_MSG(editor->inheritsFrom(&TIvcEditorLookup::classRecord), editor->className());
  auto* lookup = static_cast<TIvcEditorLookup*>(editor);
  const TIvcEditorLookupItem* item = lookup->FindItemByCaption(TIvcDataAccessorString::Text(value));
  TIvcDataContainer reference;
  // An unknown caption and a key that gives no value of ValueType raise the same message, listing
  // the editor's captions. NilText gets no special treatment, so it is accepted only if the editor
  // has an item with that caption.
  if (!item || !lookup->KeyToValue(item->Key, ValueType, reference))
    throw EIvcMetadataAttributeValidationError(ValueNotInListMessage(lookup->JoinedCaptions()));
  TIvcMetadataAttributeVisualizer::SetText(container, instance, editor, reference);
}

void TIvcMetadataAttributeVisualizerInstance::ObjectToText(const TIvcDataContainer& reference, std::string& text) {
  text = reference.ToText(TIvcTextMode::Display);
}

void TIvcMetadataAttributeVisualizerInstanceClass::ObjectToText(const TIvcDataContainer& reference,
                                                                std::string& text) {
  // ToText calls this only for a non-null reference, so there is a class to look up in the
  // catalogue of the attribute's owner.
  text = Attribute->Owner().Catalogue().GetMetadataByInstanceClass(reference.Get<TClass>()).Caption;
}

} // namespace Ivra
