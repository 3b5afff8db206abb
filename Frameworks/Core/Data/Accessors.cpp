/*
 * Implements a value container that can hold different kinds of data, and the stateless accessors
 * that give each kind its behaviour. A container has a fixed buffer, a Kind and a pointer to a
 * shared accessor instance, and forwards its work there; no accessor means the empty value.
 * Strings, byte arrays and container arrays sit in reference-counted blocks, so copying goes
 * through AddRef and releasing through Finalize. Loaders obtain the new value before they reset
 * the container, so a failed conversion leaves the old content in place. OfKind's table ties each
 * kind to its accessor by position.
 */
#include "Frameworks/Core/Data/Accessors.h"

#include <array>
#include <atomic>
#include <charconv>
#include <compare>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/DateTimes.h"
#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Data.Accessors";

// ---------------------------------------------------------------------------
// Shared payloads of strings, byte arrays and container arrays. The container
// holds a pointer to the block; nullptr is the empty payload. Counts are atomic
// because copies of one value may be used by different threads.

template <class T>
struct Shared {
  explicit Shared(T&& v) : value(std::move(v)) {}
  // Starts at one for the container that creates the block, so storeShared needs no separate
  // AddRef.
  std::atomic<std::int32_t> refs{1};
  T value;
};

template <class T>
Shared<T>* block(const TIvcDataContainer& container) {
  return container.Get<Shared<T>*>();
}

template <class T>
const T& payload(const TIvcDataContainer& container) {
  // Gives the null pointer a real object to refer to, so readers need no special case for empty
  // values. Otherwise the reference points into the block and lasts only while some container
  // holds it.
  static const T empty{};
  const Shared<T>* shared = block<T>(container);
  return shared ? shared->value : empty;
}

template <class T>
void addRefShared(const TIvcDataContainer& container) {
  // Relaxed order is enough: the copied container already holds a reference, so the count cannot
  // reach zero during the increment.
  if (Shared<T>* shared = block<T>(container)) shared->refs.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
void releaseShared(TIvcDataContainer& container) {
  Shared<T>* shared = block<T>(container);
  // The pointer is cleared before the count drops, so a second Finalize on the same container
  // finds nothing to release.
  container.Set<Shared<T>*>(nullptr);
  // fetch_sub answers the count before the decrement, so 1 means this was the last holder. The
  // acquire-release order makes everything other threads did with the value happen before the
  // delete.
  if (shared && shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
}

// Takes the value over without copying it again: text made for a container
// (every visualizer's output) passes through here once per value.
template <class T>
void storeShared(TIvcDataContainer& container, T&& value) {
  // Overwrites the pointer without releasing an earlier block, so the container must have been
  // reset first. An empty value never gets a block; null stands for it.
  container.Set<Shared<T>*>(value.empty() ? nullptr : new Shared<T>(std::move(value)));
}

// ---------------------------------------------------------------------------
// Numbers of different kinds compare by value, exactly.

bool isNumber(TIvcDataKind kind) {
  // Relies on the kinds from Ordinal8U to DateTime being adjacent, Boolean among them. Double has
  // its place after the string and array kinds and is therefore tested apart.
  return (kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::DateTime) || kind == TIvcDataKind::Double;
}

// Where values of different kinds sort: the empty value, then every number
// (compared by value among themselves, so they must rank as one), then the
// other kinds in kind order.
int kindRank(TIvcDataKind kind) {
  // Without the common rank the order would contain a cycle: by kind number Ordinal32S 2 sorts
  // before a string and the string before Double 1.5, yet by value 1.5 sorts before 2.
  return isNumber(kind) ? 1 : static_cast<int>(kind);
}

// `type` tells which of i, u and d counts; the other two stay zero, and the Boolean loader depends
// on that.
struct Number {
  enum Type { Signed, Unsigned, Real } type;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

Number numberOf(const TIvcDataContainer& c) {
  switch (c.Kind) {
    case TIvcDataKind::Ordinal8S: return {Number::Signed, c.Get<std::int8_t>()};
    case TIvcDataKind::Ordinal16S: return {Number::Signed, c.Get<std::int16_t>()};
    case TIvcDataKind::Ordinal32S: return {Number::Signed, c.Get<std::int32_t>()};
    case TIvcDataKind::Ordinal64S: return {Number::Signed, c.Get<std::int64_t>()};
    case TIvcDataKind::Ordinal8U:
    // A Boolean is stored as one byte, 0 or 1, and so compares as that number.
    case TIvcDataKind::Boolean: return {Number::Unsigned, 0, c.Get<std::uint8_t>()};
    case TIvcDataKind::Ordinal16U: return {Number::Unsigned, 0, c.Get<std::uint16_t>()};
    case TIvcDataKind::Ordinal32U: return {Number::Unsigned, 0, c.Get<std::uint32_t>()};
    case TIvcDataKind::Ordinal64U: return {Number::Unsigned, 0, c.Get<std::uint64_t>()};
    // DateTime and Double both end up here. Callers must have checked isNumber, because any other
    // kind would have its bytes read as a double.
    default: return {Number::Real, 0, 0, c.Get<double>()};
  }
}

template <class A, class B>
int threeWay(const A& a, const B& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int orderingSign(std::strong_ordering ordering) {
  return ordering < 0 ? -1 : (ordering > 0 ? 1 : 0);
}

// NaN sorts first and equals itself, so that sorting stays a total order.
int compareReal(double a, double b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  // The built-in comparison answers false for everything involving NaN, which threeWay would
  // report as equal to any number.
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? -1 : 1);
  return threeWay(a, b);
}

// An integer against a double without rounding either.
int compareSignedReal(std::int64_t i, double d) {
  // NaN sorts before every number, so the integer is the greater one.
  if (std::isnan(d)) return 1;
  // 2^63 is the first double above the signed range, and -2^63 is itself still in range, hence >=
  // here and < in the next test. Together they keep the cast below defined.
  if (d >= 0x1p63) return -1;
  if (d < -0x1p63) return 1;
  const double whole = std::trunc(d);
  const auto t = static_cast<std::int64_t>(whole);
  // Whole parts are compared as integers, because turning i into a double would round it beyond
  // 2^53.
  if (i != t) return i < t ? -1 : 1;
  // With equal whole parts the fraction decides. 3 against 3.5 truncates to 3 and answers -1; -3
  // against -3.5 truncates to -3 and answers 1.
  return d > whole ? -1 : (d < whole ? 1 : 0);
}

int compareUnsignedReal(std::uint64_t u, double d) {
  if (std::isnan(d) || d < 0) return 1;
  if (d >= 0x1p64) return -1;
  const double whole = std::trunc(d);
  const auto t = static_cast<std::uint64_t>(whole);
  if (u != t) return u < t ? -1 : 1;
  // Negative doubles were answered at the top, so truncation can only have lowered d and there is
  // no third case as in the signed version.
  return d > whole ? -1 : 0;
}

int compareNumbers(const Number& a, const Number& b) {
  switch (a.type) {
    case Number::Signed:
      if (b.type == Number::Signed) return threeWay(a.i, b.i);
      // The sign has to be tested first: cast to unsigned, -1 would become 2^64 - 1 and beat
      // nearly every value.
      if (b.type == Number::Unsigned) return a.i < 0 ? -1 : threeWay(static_cast<std::uint64_t>(a.i), b.u);
      return compareSignedReal(a.i, b.d);
    case Number::Unsigned:
      if (b.type == Number::Unsigned) return threeWay(a.u, b.u);
      // The mirrored pair is computed with the operands swapped and the sign flipped. The swapped
      // call lands in a branch that answers directly, so the recursion is one level deep.
      if (b.type == Number::Signed) return -compareNumbers(b, a);
      return compareUnsignedReal(a.u, b.d);
    case Number::Real:
      if (b.type == Number::Real) return compareReal(a.d, b.d);
      return -compareNumbers(b, a);
  }
  return 0;
}

// Whether `op` holds for a comparison that answered `c`: bit (0 equal, 1 less,
// 2 greater) of each operator's mask.
bool opHolds(TIvcCompareOp op, int c) {
  // The position of a mask must match the operator's number. For index 2, mask 0b011 accepts equal
  // and less: c = -1 selects bit 1, which is set, while c = 1 selects bit 2, which is not.
  static constexpr std::uint8_t masks[] = {0b001, 0b010, 0b011, 0b100, 0b101, 0b110};
  const auto index = static_cast<std::uint8_t>(op);
  IVC_ASSERT(index < 6);
  return (masks[index] >> (c == 0 ? 0 : (c < 0 ? 1 : 2))) & 1;
}

int compareTextIgnoringCase(std::string_view a, std::string_view b) {
  // Folds only the ASCII letters. Other bytes compare as they are, so accented letters that differ
  // in case stay different.
  const auto fold = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch; };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < common; ++k) {
    // The cast to unsigned char makes bytes from 0x80 up sort after ASCII even where plain char is
    // signed.
    const int x = fold(static_cast<unsigned char>(a[k])), y = fold(static_cast<unsigned char>(b[k]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When the common part is equal the shorter text comes first: "Ab" against "abc" matches on two
  // characters, then 2 < 3 gives -1.
  return threeWay(a.size(), b.size());
}

[[noreturn]] void invalidVariantType() {
  assertionFailed(ivraModule, __LINE__, "Invalid variant type");
}

[[noreturn]] void cannotConvertVariant() {
  throw EIvcConvertError("Could not convert variant");
}

std::int64_t parseInteger(const std::string& text) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus sign, so one leading plus is taken off here.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end test makes the whole text count: "12 " and "12x" stop early and are refused. A number
  // too large for 64 bits is reported through `error`.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    throw EIvcConvertError(fmt::format("'{}' is not a valid integer value", text));
  return value;
}

// A double's integer part; a value no 64-bit integer holds is an error.
std::int64_t truncated(double value) {
  // The condition is written as a negated range, so NaN, for which every comparison is false, is
  // refused too.
  if (!(value > -0x1p63 - 1 && value < 0x1p63)) throw EIvcConvertError(fmt::format("{} is not in the integer range", value));
  return static_cast<std::int64_t>(value);
}

std::string formatReal(double value) {
  return fmt::format("{}", value);
}

// Plain and display text "yyyy-mm-dd", with " hh:nn:ss" when there is a time
// of day; the literal form always has the time to the millisecond. Values
// outside the years 1 to 9999 have no date and are written as numbers.
std::string formatDateTime(TDateTime value, bool literal) {
  // Here too the negated form catches NaN, which is then written by formatReal and never reaches
  // the decoder.
  if (!(value >= -693593.0 && value < 2958466.0)) return formatReal(value);
  const TCivilDateTime c = DecodeDateTime(value);
  if (literal)
    return fmt::format("'{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}'", c.year, c.month, c.day, c.hour, c.minute,
                       c.second, c.millisecond);
  if (c.hour == 0 && c.minute == 0 && c.second == 0 && c.millisecond == 0)
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
  // Milliseconds take part in the test above but are not printed, so a time half a second past
  // midnight ends in " 00:00:00" and is not shortened to the date.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string addressText(std::uintptr_t address) {
  // Two hex digits per byte, padded with zeros, so every address has the same width: 16 digits
  // where pointers have 8 bytes.
  return fmt::format("{:0{}X}", address, sizeof(std::uintptr_t) * 2);
}

// A variant's number, for the loaders of numeric kinds.
Number variantNumber(const TIvcVariant& variant) {
  // Text is parsed as an integer here, so "1.5" is refused; variantReal therefore handles text
  // before it calls this. The empty variant, byte arrays and variant arrays have no number and
  // raise the conversion error.
  return std::visit(
      [](const auto& v) -> Number {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) return {Number::Unsigned, 0, v ? 1u : 0u};
        else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) return {Number::Signed, v};
        else if constexpr (std::is_integral_v<V>) return {Number::Unsigned, 0, v};
        else if constexpr (std::is_same_v<V, double>) return {Number::Real, 0, 0, v};
        else if constexpr (std::is_same_v<V, TIvcVariantDate>) return {Number::Real, 0, 0, v.Value};
        else if constexpr (std::is_same_v<V, std::string>) return {Number::Signed, parseInteger(v)};
        else cannotConvertVariant();
      },
      variant.Data);
}

// The variant as an integer of type T: reals are rounded to the nearest
// (halves to even), and a value outside T's range is an error.
template <class T>
T variantInteger(const TIvcVariant& variant) {
  Number n = variantNumber(variant);
  if (n.type == Number::Real) {
    // Uses the current rounding mode, by default to nearest. For std::uint8_t, 255.4 becomes 255
    // and fits, while 255.5 becomes 256 and is refused below.
    const double rounded = std::nearbyint(n.d);
    if (std::isnan(rounded)) cannotConvertVariant();
    // Non-negative values go through the unsigned type, because a result between 2^63 and 2^64
    // would not fit a signed one. The limit test comes first since casting a larger double is
    // undefined.
    if (rounded >= 0) {
      if (rounded >= 0x1p64) cannotConvertVariant();
      n = {Number::Unsigned, 0, static_cast<std::uint64_t>(rounded)};
    } else {
      n = {Number::Signed, truncated(rounded)};
    }
  }
  // std::in_range compares by value, so -1 is refused for an unsigned T where a plain cast would
  // turn it into a large number.
  const bool fits = n.type == Number::Signed ? std::in_range<T>(n.i) : std::in_range<T>(n.u);
  if (!fits) throw EIvcConvertError("Variant value out of range");
  return n.type == Number::Signed ? static_cast<T>(n.i) : static_cast<T>(n.u);
}

double variantReal(const TIvcVariant& variant) {
  // Text is parsed as a floating point number straight away, and all of it must be used. A leading
  // plus sign is refused here, unlike in parseInteger.
  if (variant.Is<std::string>()) {
    const std::string& text = variant.As<std::string>();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
      throw EIvcConvertError(fmt::format("'{}' is not a valid floating point value", text));
    return value;
  }
  const Number n = variantNumber(variant);
  // Integers beyond 2^53 may be rounded to the nearest double.
  return n.type == Number::Real ? n.d : (n.type == Number::Signed ? static_cast<double>(n.i) : static_cast<double>(n.u));
}

std::string variantText(const TIvcVariant& variant) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The order of the tests matters: bool is an integral type too and would print as 1 or 0
        // if the integral branch came first. An empty variant becomes empty text.
        if constexpr (std::is_same_v<V, std::monostate>) return {};
        else if constexpr (std::is_same_v<V, bool>) return v ? "True" : "False";
        else if constexpr (std::is_integral_v<V>) return fmt::format("{}", static_cast<std::conditional_t<std::is_signed_v<V>, std::int64_t, std::uint64_t>>(v));
        else if constexpr (std::is_same_v<V, double>) return formatReal(v);
        else if constexpr (std::is_same_v<V, TIvcVariantDate>) return formatDateTime(v.Value, false);
        else if constexpr (std::is_same_v<V, std::string>) return v;
        else cannotConvertVariant();
      },
      variant.Data);
}

template <class T>
T readRaw(const void* raw) {
  T value;
  // Copying the bytes works for any alignment of raw and whatever type the memory was declared
  // with. T must be trivially copyable.
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

} // namespace

// ---------------------------------------------------------------------------
// The container

TIvcDataContainer::TIvcDataContainer(const TIvcDataContainer& other) noexcept
    : Accessor(other.Accessor), Kind(other.Kind) {
  std::memcpy(Value, other.Value, sizeof(Value));
  // Comes after the members and bytes are in place: AddRef checks the accessor and reads the block
  // pointer from this container's own buffer. Without it two containers would release one
  // reference.
  if (Accessor) Accessor->AddRef(*this);
}

TIvcDataContainer::TIvcDataContainer(TIvcDataContainer&& other) noexcept : Accessor(other.Accessor), Kind(other.Kind) {
  std::memcpy(Value, other.Value, sizeof(Value));
  // Takes the block pointer from the source, so the reference is released only once. The source
  // keeps its accessor and kind and so becomes the zero or empty value of that kind, not the Empty
  // kind.
  std::memset(other.Value, 0, sizeof(other.Value));
}

TIvcDataContainer& TIvcDataContainer::operator=(const TIvcDataContainer& other) noexcept {
  // The temporary takes its reference before the old content is released. That matters when
  // `other` is an element of the array this container holds, which may be freed by the assignment.
  if (this != &other) *this = TIvcDataContainer(other);
  return *this;
}

TIvcDataContainer& TIvcDataContainer::operator=(TIvcDataContainer&& other) noexcept {
  if (this == &other) return *this;
  // Has to run while Accessor and the buffer still describe the old value, or its block would
  // never be released.
  Finalize();
  std::memcpy(Value, other.Value, sizeof(Value));
  std::memset(other.Value, 0, sizeof(other.Value));
  Accessor = other.Accessor;
  Kind = other.Kind;
  return *this;
}

void TIvcDataContainer::Init() noexcept {
  // The outgoing accessor releases its value first; clearing the buffer or the accessor before
  // that would lose the block. The container must already be constructed, since its present
  // accessor is called.
  Finalize();
  std::memset(Value, 0, sizeof(Value));
  Accessor = nullptr;
  Kind = TIvcDataKind::Empty;
}

void TIvcDataContainer::Finalize() noexcept {
  // Gives up the value but leaves Accessor and Kind set; Init is what makes the container empty.
  if (Accessor) Accessor->Finalize(*this);
}

std::int64_t TIvcDataContainer::AsInteger() const {
  return Accessor ? Accessor->AsInteger(*this) : 0;
}

std::string TIvcDataContainer::ToText(TIvcTextMode mode) const {
  return Accessor ? Accessor->ToText(*this, mode) : std::string();
}

TIvcVariant TIvcDataContainer::ToVariant() const {
  return Accessor ? Accessor->ToVariant(*this) : TIvcVariant();
}

const void* TIvcDataContainer::Raw() const noexcept {
  // Answers the address in the form the accessors' Compare expects. For the shared kinds that is
  // the string or array itself, not the pointer kept in the buffer. It stays valid only while the
  // container keeps its value.
  switch (Kind) {
    case TIvcDataKind::Empty: return nullptr;
    case TIvcDataKind::String: return &payload<std::string>(*this);
    case TIvcDataKind::ByteDynArray: return &payload<TIvcByteDynArray>(*this);
    case TIvcDataKind::ContainerDynArray: return &payload<TIvcDataContainerDynArray>(*this);
    default: return Value;
  }
}

int TIvcDataContainer::Compare(const TIvcDataContainer& other) const {
  if (Kind == other.Kind) {
    // The Empty kind has no accessor, so two empty containers compare as equal here without a
    // call.
    if (!Accessor || !other.Accessor) return threeWay(Accessor != nullptr, other.Accessor != nullptr);
    return Accessor->Compare(*this, other.Raw());
  }
  // Numbers of different kinds are ordered by value: Ordinal8U 3 sorts before Double 3.5.
  // Everything else of unequal kind is ordered by rank alone, whatever its content.
  if (isNumber(Kind) && isNumber(other.Kind)) return compareNumbers(numberOf(*this), numberOf(other));
  return threeWay(kindRank(Kind), kindRank(other.Kind));
}

bool TIvcDataContainer::Equals(const TIvcDataContainer& other) const {
  // Stricter than Compare answering 0: Ordinal32S 1 and Double 1.0 compare as equal but are not
  // Equals, because their kinds differ.
  return Kind == other.Kind && Compare(other) == 0;
}

bool TIvcDataContainer::CompareOp(const TIvcDataContainer& other, TIvcCompareOp op) const {
  // An empty value satisfies an operator only against another empty value, and only one that
  // accepts equality. Empty against 5 answers false for every operator, "not equal" included,
  // although Compare sorts empty first.
  if (!Accessor || !other.Accessor) return Accessor == other.Accessor && opHolds(op, 0);
  if (Kind == other.Kind) return Accessor->CompareOp(*this, other.Raw(), op);
  if (isNumber(Kind) && isNumber(other.Kind)) return opHolds(op, compareNumbers(numberOf(*this), numberOf(other)));

  // ConvertTo works in place, so a copy is converted. Only the left operand is converted, to the
  // kind of the right one: the number 10 against the string "9" compares as text, and "10" is
  // less.
  TIvcDataContainer converted = *this;
  switch (converted.ConvertTo(other.Kind)) {
    case TIvcConvertResult::Done: return converted.Accessor->CompareOp(converted, other.Raw(), op);
    case TIvcConvertResult::BelowRange: return opHolds(op, -1);
    // A value outside the target's range still has a definite order. An Instance whose address
    // needs more than 32 bits is greater than any Ordinal32U.
    case TIvcConvertResult::AboveRange: return opHolds(op, 1);
    case TIvcConvertResult::NotConvertible: break;
  }
  opHolds(op, 0);  // an operator outside the six still fails its assertion
  return false;
}

TIvcConvertResult TIvcDataContainer::ConvertTo(TIvcDataKind kind) {
  if (Accessor) return Accessor->ConvertTo(*this, kind);
  // The empty value turns into any kind by becoming that kind's zero, null or empty value.
  if (kind != TIvcDataKind::Empty) TIvcDataAccessor::OfKind(kind)->InitContainer(*this);
  return TIvcConvertResult::Done;
}

// ---------------------------------------------------------------------------
// The base accessor

void TIvcDataAccessor::check(const TIvcDataContainer& container) const {
  // An accessor reads the buffer as its own type, so it must only be given containers that carry
  // it; anything else would be read as the wrong type.
  IVC_ASSERT(container.Accessor == this);
}

void TIvcDataAccessor::reset(TIvcDataContainer& container) const {
  InitContainer(container);
}

// Values that live entirely in the buffer have nothing to count. The accessors with shared blocks
// override this and Finalize as a pair.
void TIvcDataAccessor::AddRef(TIvcDataContainer& container) const { check(container); }

std::int64_t TIvcDataAccessor::AsInteger(const TIvcDataContainer& container) const {
  check(container);
  return 0;
}

std::string TIvcDataAccessor::ToText(const TIvcDataContainer& container, TIvcTextMode) const {
  check(container);
  return {};
}

TIvcVariant TIvcDataAccessor::ToVariant(const TIvcDataContainer& container) const {
  check(container);
  return {};
}

bool TIvcDataAccessor::CompareOp(const TIvcDataContainer& container, const void* raw, TIvcCompareOp op) const {
  IVC_ASSERT(static_cast<std::uint8_t>(op) < 6);
  return opHolds(op, Compare(container, raw));
}

// By default a kind converts only to itself; accessors with more conversions override this.
TIvcConvertResult TIvcDataAccessor::ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const {
  check(container);
  return kind == Kind() ? TIvcConvertResult::Done : TIvcConvertResult::NotConvertible;
}

void TIvcDataAccessor::MoveFromRaw(void* raw, TIvcDataContainer& container) const { FromRaw(raw, container); }

void TIvcDataAccessor::FromVariant(const TIvcVariant&, TIvcDataContainer&) const { invalidVariantType(); }

void TIvcDataAccessor::InitContainer(TIvcDataContainer& container) const {
  // Releases the old value through the old accessor, so it must come before Accessor is replaced.
  // It also zeroes the buffer, which the new kind then reads as its zero, null or empty value.
  container.Init();
  container.Accessor = this;
  container.Kind = Kind();
}

void TIvcDataAccessor::Finalize(TIvcDataContainer& container) const { check(container); }

TIvcDataAccessorClass TIvcDataAccessor::OrdinalAccessor(unsigned size, bool isSigned) {
  // Each test looks at one bit, so the sizes 1, 2, 4 and 8 each reach their own pair, and 0 or 16
  // gets null. The cast gives both arms of the conditional a common pointer type.
  if (size & 1) return isSigned ? static_cast<TIvcDataAccessorClass>(&TIvcDataAccessorOrdinal8S::Instance) : &TIvcDataAccessorOrdinal8U::Instance;
  if (size & 2) return isSigned ? static_cast<TIvcDataAccessorClass>(&TIvcDataAccessorOrdinal16S::Instance) : &TIvcDataAccessorOrdinal16U::Instance;
  if (size & 4) return isSigned ? static_cast<TIvcDataAccessorClass>(&TIvcDataAccessorOrdinal32S::Instance) : &TIvcDataAccessorOrdinal32U::Instance;
  if (size & 8) return isSigned ? static_cast<TIvcDataAccessorClass>(&TIvcDataAccessorOrdinal64S::Instance) : &TIvcDataAccessorOrdinal64U::Instance;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Ordinals and Boolean

namespace {

// Stores `value` as kind `kind` (an ordinal or Boolean) when it is in range.
template <class V>
TIvcConvertResult narrowInto(TIvcDataContainer& container, V value, TIvcDataKind kind) {
  // The pointer argument only carries the type U and is never dereferenced. The container is
  // written after both range tests pass, so on BelowRange or AboveRange it keeps its old value and
  // kind.
  const auto store = [&]<class U>(U*) {
    // std::cmp_less and std::cmp_greater compare by value across signedness. For Ordinal8U, 300
    // answers AboveRange and -1 answers BelowRange.
    if (std::cmp_less(value, std::numeric_limits<U>::min())) return TIvcConvertResult::BelowRange;
    if (std::cmp_greater(value, std::numeric_limits<U>::max())) return TIvcConvertResult::AboveRange;
    // Writes straight over the buffer without releasing anything, so the source must be a plain
    // value such as a number or an address, never a shared block. Value, Accessor and Kind have to
    // change together.
    container.Set<U>(static_cast<U>(value));
    container.Accessor = TIvcDataAccessor::OfKind(kind);
    container.Kind = kind;
    return TIvcConvertResult::Done;
  };
  switch (kind) {
    case TIvcDataKind::Ordinal8U: return store(static_cast<std::uint8_t*>(nullptr));
    case TIvcDataKind::Ordinal8S: return store(static_cast<std::int8_t*>(nullptr));
    case TIvcDataKind::Ordinal16U: return store(static_cast<std::uint16_t*>(nullptr));
    case TIvcDataKind::Ordinal16S: return store(static_cast<std::int16_t*>(nullptr));
    case TIvcDataKind::Ordinal32U: return store(static_cast<std::uint32_t*>(nullptr));
    case TIvcDataKind::Ordinal32S: return store(static_cast<std::int32_t*>(nullptr));
    case TIvcDataKind::Ordinal64U: return store(static_cast<std::uint64_t*>(nullptr));
    case TIvcDataKind::Ordinal64S: return store(static_cast<std::int64_t*>(nullptr));
    case TIvcDataKind::Boolean:
      // Boolean has its own limits, narrower than those of its storage byte: 2 is AboveRange, not
      // true.
      if (std::cmp_less(value, 0)) return TIvcConvertResult::BelowRange;
      if (std::cmp_greater(value, 1)) return TIvcConvertResult::AboveRange;
      container.Set<std::uint8_t>(static_cast<std::uint8_t>(value));
      container.Accessor = &TIvcDataAccessorBoolean::Instance;
      container.Kind = kind;
      return TIvcConvertResult::Done;
    default: return TIvcConvertResult::NotConvertible;
  }
}

} // namespace

template <class T, TIvcDataKind K>
std::int64_t TIvcDataAccessorOrdinalOf<T, K>::AsInteger(const TIvcDataContainer& container) const {
  check(container);
  // An unsigned 64-bit value of 2^63 or more comes out negative: 2^64 - 1 gives -1.
  return static_cast<std::int64_t>(container.Get<T>());
}

template <class T, TIvcDataKind K>
std::string TIvcDataAccessorOrdinalOf<T, K>::ToText(const TIvcDataContainer& container, TIvcTextMode) const {
  check(container);
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  return fmt::format("{}", static_cast<Wide>(container.Get<T>()));
}

template <class T, TIvcDataKind K>
TIvcVariant TIvcDataAccessorOrdinalOf<T, K>::ToVariant(const TIvcDataContainer& container) const {
  check(container);
  return TIvcVariant(container.Get<T>());
}

template <class T, TIvcDataKind K>
int TIvcDataAccessorOrdinalOf<T, K>::Compare(const TIvcDataContainer& container, const void* raw) const {
  check(container);
  return threeWay(container.Get<T>(), readRaw<T>(raw));
}

template <class T, TIvcDataKind K>
TIvcConvertResult TIvcDataAccessorOrdinalOf<T, K>::ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const {
  check(container);
  if (kind == Kind()) return TIvcConvertResult::Done;
  // Read before the switch, because InitContainer in the branches below zeroes the buffer.
  const T value = container.Get<T>();
  switch (kind) {
    case TIvcDataKind::DateTime:
      TIvcDataAccessorDateTime::Instance.InitContainer(container);
      container.Set<double>(static_cast<double>(value));
      return TIvcConvertResult::Done;
    case TIvcDataKind::String: {
      using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
      std::string text = fmt::format("{}", static_cast<Wide>(value));
      // MoveFromRaw resets the container and takes the text over, so no further copy of it is
      // made.
      TIvcDataAccessorString::Instance.MoveFromRaw(&text, container);
      return TIvcConvertResult::Done;
    }
    case TIvcDataKind::Duration:
      // A bare number has no unit, so only zero converts. The zeroed buffer left by InitContainer
      // already is that value.
      if (value != 0) return TIvcConvertResult::NotConvertible;
      TIvcDataAccessorDuration::Instance.InitContainer(container);
      return TIvcConvertResult::Done;
    // The remaining ordinals and Boolean are range-checked there; the kinds it does not list
    // answer NotConvertible.
    default: return narrowInto(container, value, kind);
  }
}

template <class T, TIvcDataKind K>
void TIvcDataAccessorOrdinalOf<T, K>::ToRaw(const TIvcDataContainer& container, void* raw) const {
  check(container);
  const T value = container.Get<T>();
  std::memcpy(raw, &value, sizeof(T));
}

template <class T, TIvcDataKind K>
void TIvcDataAccessorOrdinalOf<T, K>::FromRaw(const void* raw, TIvcDataContainer& container) const {
  // raw may be this container's own buffer, as Raw() hands it out, and reset zeroes that buffer.
  // The value therefore has to be read first.
  const T value = readRaw<T>(raw);
  reset(container);
  container.Set<T>(value);
}

template <class T, TIvcDataKind K>
void TIvcDataAccessorOrdinalOf<T, K>::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  // This may throw, so it runs before reset and a refused variant leaves the container unchanged.
  const T value = variantInteger<T>(variant);
  reset(container);
  container.Set<T>(value);
}

// The member bodies are templates defined in this source file, so each kind needs its explicit
// instantiation here for other sources to link against it.
template class TIvcDataAccessorOrdinalOf<std::uint8_t, TIvcDataKind::Ordinal8U>;
template class TIvcDataAccessorOrdinalOf<std::int8_t, TIvcDataKind::Ordinal8S>;
template class TIvcDataAccessorOrdinalOf<std::uint16_t, TIvcDataKind::Ordinal16U>;
template class TIvcDataAccessorOrdinalOf<std::int16_t, TIvcDataKind::Ordinal16S>;
template class TIvcDataAccessorOrdinalOf<std::uint32_t, TIvcDataKind::Ordinal32U>;
template class TIvcDataAccessorOrdinalOf<std::int32_t, TIvcDataKind::Ordinal32S>;
template class TIvcDataAccessorOrdinalOf<std::uint64_t, TIvcDataKind::Ordinal64U>;
template class TIvcDataAccessorOrdinalOf<std::int64_t, TIvcDataKind::Ordinal64S>;

TIvcVariant TIvcDataAccessorBoolean::ToVariant(const TIvcDataContainer& container) const {
  check(container);
  return TIvcVariant(container.Get<std::uint8_t>() != 0);
}

void TIvcDataAccessorBoolean::ToRaw(const TIvcDataContainer& container, void* raw) const {
  check(container);
  // Raw memory holds a C++ bool while the container holds a byte, so the value is converted and
  // not copied byte by byte. FromRaw does the reverse and stores exactly 0 or 1.
  const bool value = container.Get<std::uint8_t>() != 0;
  std::memcpy(raw, &value, sizeof(bool));
}

void TIvcDataAccessorBoolean::FromRaw(const void* raw, TIvcDataContainer& container) const {
  const bool value = readRaw<bool>(raw);
  reset(container);
  container.Set<std::uint8_t>(value ? 1 : 0);
}

void TIvcDataAccessorBoolean::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  bool value;
  if (variant.Is<bool>()) {
    value = variant.As<bool>();
  } else if (variant.Is<std::string>()) {
    const std::string& text = variant.As<std::string>();
    // Text may be "true" or "false" in any case, or else an integer: "TRUE" and "2" give true, "0"
    // gives false, and "yes" throws from parseInteger.
    if (compareTextIgnoringCase(text, "true") == 0)
      value = true;
    else if (compareTextIgnoringCase(text, "false") == 0)
      value = false;
    else
      value = parseInteger(text) != 0;
  } else {
    const Number n = variantNumber(variant);
    // Testing both i and u is enough without looking at the sign type, because the unused member
    // is zero. A real NaN differs from zero and so counts as true.
    value = n.type == Number::Real ? n.d != 0 : (n.i != 0 || n.u != 0);
  }
  reset(container);
  container.Set<std::uint8_t>(value ? 1 : 0);
}

// ---------------------------------------------------------------------------
// DateTime and Double

template <TIvcDataKind K>
std::int64_t TIvcDataAccessorRealOf<K>::AsInteger(const TIvcDataContainer& container) const {
  check(container);
  // Cuts the fraction off towards zero, so -1.7 gives -1. NaN and values too large for 64 bits
  // throw.
  return truncated(container.Get<double>());
}

template <TIvcDataKind K>
int TIvcDataAccessorRealOf<K>::Compare(const TIvcDataContainer& container, const void* raw) const {
  check(container);
  return compareReal(container.Get<double>(), readRaw<double>(raw));
}

template <TIvcDataKind K>
void TIvcDataAccessorRealOf<K>::ToRaw(const TIvcDataContainer& container, void* raw) const {
  check(container);
  const double value = container.Get<double>();
  std::memcpy(raw, &value, sizeof(double));
}

template <TIvcDataKind K>
void TIvcDataAccessorRealOf<K>::FromRaw(const void* raw, TIvcDataContainer& container) const {
  const double value = readRaw<double>(raw);
  reset(container);
  container.Set<double>(value);
}

template class TIvcDataAccessorRealOf<TIvcDataKind::DateTime>;
template class TIvcDataAccessorRealOf<TIvcDataKind::Double>;

std::string TIvcDataAccessorDateTime::ToText(const TIvcDataContainer& container, TIvcTextMode mode) const {
  check(container);
  return formatDateTime(container.Get<double>(), mode == TIvcTextMode::Literal);
}

TIvcVariant TIvcDataAccessorDateTime::ToVariant(const TIvcDataContainer& container) const {
  check(container);
  return TIvcVariant(TIvcVariantDate{container.Get<double>()});
}

void TIvcDataAccessorDateTime::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  // Text must be refused explicitly, since variantReal would accept "1.5" and store it as a date
  // number.
  if (variant.Is<std::string>()) cannotConvertVariant();
  const double value = variantReal(variant);
  reset(container);
  container.Set<double>(value);
}

std::string TIvcDataAccessorDouble::ToText(const TIvcDataContainer& container, TIvcTextMode) const {
  check(container);
  return formatReal(container.Get<double>());
}

TIvcVariant TIvcDataAccessorDouble::ToVariant(const TIvcDataContainer& container) const {
  check(container);
  return TIvcVariant(container.Get<double>());
}

void TIvcDataAccessorDouble::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  const double value = variantReal(variant);
  reset(container);
  container.Set<double>(value);
}

// ---------------------------------------------------------------------------
// Shared values

template <class T, TIvcDataKind K>
const T& TIvcDataAccessorSharedOf<T, K>::value(const TIvcDataContainer& container) const {
  check(container);
  return payload<T>(container);
}

template <class T, TIvcDataKind K>
void TIvcDataAccessorSharedOf<T, K>::AddRef(TIvcDataContainer& container) const {
  check(container);
  addRefShared<T>(container);
}

// raw must point to a constructed T, because its old content is replaced by assignment. The
// receiver gets its own copy and holds no reference to the block.
template <class T, TIvcDataKind K>
void TIvcDataAccessorSharedOf<T, K>::ToRaw(const TIvcDataContainer& container, void* raw) const {
  *static_cast<T*>(raw) = value(container);
}

template <class T, TIvcDataKind K>
void TIvcDataAccessorSharedOf<T, K>::FromRaw(const void* raw, TIvcDataContainer& container) const {
  // The copy leaves the caller's value untouched and also allows raw to be this container's own
  // payload, which the reset inside MoveFromRaw may free.
  T copy = *static_cast<const T*>(raw);
  MoveFromRaw(&copy, container);
}

template <class T, TIvcDataKind K>
void TIvcDataAccessorSharedOf<T, K>::MoveFromRaw(void* raw, TIvcDataContainer& container) const {
  T taken = std::move(*static_cast<T*>(raw));
  // A moved-from object has an unspecified value, so it is cleared explicitly and the caller gets
  // back an empty one.
  static_cast<T*>(raw)->clear();
  // Releases the earlier block. storeShared only overwrites the pointer, so without this step the
  // old block would leak.
  reset(container);
  storeShared(container, std::move(taken));
}

// The last reference frees the value; a container array's elements are then
// released through their own accessors.
template <class T, TIvcDataKind K>
void TIvcDataAccessorSharedOf<T, K>::Finalize(TIvcDataContainer& container) const {
  check(container);
  releaseShared<T>(container);
}

template class TIvcDataAccessorSharedOf<std::string, TIvcDataKind::String>;
template class TIvcDataAccessorSharedOf<TIvcByteDynArray, TIvcDataKind::ByteDynArray>;
template class TIvcDataAccessorSharedOf<TIvcDataContainerDynArray, TIvcDataKind::ContainerDynArray>;

// ---------------------------------------------------------------------------
// String

std::int64_t TIvcDataAccessorString::AsInteger(const TIvcDataContainer& container) const {
  // Text that is not entirely an integer throws, and so does the empty string.
  return parseInteger(Text(container));
}

std::string TIvcDataAccessorString::ToText(const TIvcDataContainer& container, TIvcTextMode mode) const {
  const std::string& text = Text(container);
  if (mode != TIvcTextMode::Literal) return text;
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += '\'';
  for (char ch : text) {
    // A quote inside the text is doubled: O'Neil becomes 'O''Neil'. The reserved size covers the
    // two outer quotes, and each inner quote adds one more character.
    if (ch == '\'') literal += '\'';
    literal += ch;
  }
  literal += '\'';
  return literal;
}

TIvcVariant TIvcDataAccessorString::ToVariant(const TIvcDataContainer& container) const {
  return TIvcVariant(Text(container));
}

int TIvcDataAccessorString::Compare(const TIvcDataContainer& container, const void* raw) const {
  // Case is ignored for equality as well, so "abc" and "ABC" count as the same value in Compare
  // and Equals.
  return compareTextIgnoringCase(Text(container), *static_cast<const std::string*>(raw));
}

void TIvcDataAccessorString::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  std::string text = variantText(variant);
  MoveFromRaw(&text, container);
}

// ---------------------------------------------------------------------------
// Byte arrays

std::string TIvcDataAccessorByteDynArray::ToText(const TIvcDataContainer& container, TIvcTextMode mode) const {
  std::string hex = BytesToHex(Bytes(container));
  return mode == TIvcTextMode::Literal ? "0x" + hex : hex;
}

TIvcVariant TIvcDataAccessorByteDynArray::ToVariant(const TIvcDataContainer& container) const {
  return TIvcVariant(Bytes(container));
}

int TIvcDataAccessorByteDynArray::Compare(const TIvcDataContainer& container, const void* raw) const {
  const TIvcByteDynArray& a = Bytes(container);
  const auto& b = *static_cast<const TIvcByteDynArray*>(raw);
  // The first differing byte decides, and a prefix sorts before the longer array: {1, 2} comes
  // before {1, 2, 0}, which comes before {1, 3}.
  return orderingSign(std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end()));
}

void TIvcDataAccessorByteDynArray::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  TIvcByteDynArray bytes;
  if (variant.Is<TIvcVariantBytes>()) {
    bytes = variant.As<TIvcVariantBytes>();
  } else if (variant.Is<TIvcVariantArray>()) {
    // Each element is rounded and range-checked as a byte, so 256 or -1 throws. The bytes are
    // collected in a local array, which leaves the container unchanged in that case.
    for (const TIvcVariant& element : variant.As<TIvcVariantArray>()) bytes.push_back(variantInteger<std::uint8_t>(element));
  } else if (!variant.IsNull()) {
    cannotConvertVariant();
  }
  MoveFromRaw(&bytes, container);
}

// ---------------------------------------------------------------------------
// Instances and classes: addresses are pointer-sized throughout.

namespace {

// An address converted to an unsigned ordinal kind (32 bits only when it fits).
TIvcConvertResult addressInto(TIvcDataContainer& container, std::uintptr_t address, TIvcDataKind kind) {
  // Signed and narrower ordinals are ruled out altogether. For Ordinal32U an address that is too
  // large answers AboveRange, which lets TIvcDataContainer::CompareOp still order the two values.
  if (kind != TIvcDataKind::Ordinal32U && kind != TIvcDataKind::Ordinal64U) return TIvcConvertResult::NotConvertible;
  return narrowInto(container, std::uint64_t{address}, kind);
}

} // namespace

template <class P, TIvcDataKind K>
std::int64_t TIvcDataAccessorPointerOf<P, K>::AsInteger(const TIvcDataContainer& container) const {
  check(container);
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(container.Get<P>()));
}

template <class P, TIvcDataKind K>
TIvcVariant TIvcDataAccessorPointerOf<P, K>::ToVariant(const TIvcDataContainer& container) const {
  check(container);
  return TIvcVariant(std::uint64_t{reinterpret_cast<std::uintptr_t>(container.Get<P>())});
}

template <class P, TIvcDataKind K>
int TIvcDataAccessorPointerOf<P, K>::Compare(const TIvcDataContainer& container, const void* raw) const {
  check(container);
  // Objects are ordered by identity, not by content. The addresses are compared as integers
  // because < on pointers to unrelated objects has no specified result.
  return threeWay(reinterpret_cast<std::uintptr_t>(container.Get<P>()), reinterpret_cast<std::uintptr_t>(readRaw<P>(raw)));
}

template <class P, TIvcDataKind K>
void TIvcDataAccessorPointerOf<P, K>::ToRaw(const TIvcDataContainer& container, void* raw) const {
  check(container);
  const P pointer = container.Get<P>();
  std::memcpy(raw, &pointer, sizeof(pointer));
}

template <class P, TIvcDataKind K>
void TIvcDataAccessorPointerOf<P, K>::FromRaw(const void* raw, TIvcDataContainer& container) const {
  const P pointer = readRaw<P>(raw);
  reset(container);
  container.Set<P>(pointer);
}

template class TIvcDataAccessorPointerOf<TObject*, TIvcDataKind::Instance>;
template class TIvcDataAccessorPointerOf<TClass, TIvcDataKind::InstanceClass>;

std::string TIvcDataAccessorInstance::ToText(const TIvcDataContainer& container, TIvcTextMode mode) const {
  check(container);
  const TObject* object = container.Get<TObject*>();
  // Plain names the class and address, or "nil"; Display asks the object for its own text and is
  // empty for null. Both call into the object, so a stored non-null pointer must refer to a living
  // one. Literal has no form and gives empty text.
  switch (mode) {
    case TIvcTextMode::Plain:
      if (!object) return "nil";
      return fmt::format("{}[${}]", object->className(), addressText(reinterpret_cast<std::uintptr_t>(object)));
    case TIvcTextMode::Display: return object ? object->ToString() : std::string();
    case TIvcTextMode::Literal: break;
  }
  return {};
}

TIvcConvertResult TIvcDataAccessorInstance::ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const {
  check(container);
  TObject* object = container.Get<TObject*>();
  if (kind == Kind()) return TIvcConvertResult::Done;
  if (kind == TIvcDataKind::InstanceClass) {
    TIvcDataAccessorInstanceClass::Instance.InitContainer(container);
    // `object` was read before InitContainer zeroed the buffer. A null instance becomes a null
    // class.
    container.Set<TClass>(object ? object->classType() : nullptr);
    return TIvcConvertResult::Done;
  }
  return addressInto(container, reinterpret_cast<std::uintptr_t>(object), kind);
}

std::string TIvcDataAccessorInstanceClass::ToText(const TIvcDataContainer& container, TIvcTextMode mode) const {
  check(container);
  const TClass cls = container.Get<TClass>();
  switch (mode) {
    case TIvcTextMode::Plain: return cls ? std::string(cls->name) : "nil";
    case TIvcTextMode::Display: return cls ? std::string(cls->name) : std::string();
    case TIvcTextMode::Literal: break;
  }
  return {};
}

TIvcConvertResult TIvcDataAccessorInstanceClass::ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const {
  check(container);
  const TClass cls = container.Get<TClass>();
  if (kind == Kind()) return TIvcConvertResult::Done;
  if (kind == TIvcDataKind::Instance) {
    // A class does not identify an object, so only the null class converts, and it becomes the
    // null instance that InitContainer leaves behind.
    if (cls) return TIvcConvertResult::NotConvertible;
    TIvcDataAccessorInstance::Instance.InitContainer(container);
    return TIvcConvertResult::Done;
  }
  return addressInto(container, reinterpret_cast<std::uintptr_t>(cls), kind);
}

// ---------------------------------------------------------------------------
// Container arrays

TIvcVariant TIvcDataAccessorContainerDynArray::ToVariant(const TIvcDataContainer& container) const {
  TIvcVariantArray array;
  // Each element is converted by its own accessor, so nested container arrays become nested
  // variant arrays.
  for (const TIvcDataContainer& element : Elements(container)) array.push_back(element.ToVariant());
  return TIvcVariant(std::move(array));
}

int TIvcDataAccessorContainerDynArray::Compare(const TIvcDataContainer& container, const void* raw) const {
  const TIvcDataContainerDynArray& a = Elements(container);
  const auto& b = *static_cast<const TIvcDataContainerDynArray*>(raw);
  // Copies of one value share a block, and empty arrays share the static one in payload, so these
  // cases are settled without walking the elements.
  if (&a == &b) return 0;
  return orderingSign(std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](const TIvcDataContainer& x, const TIvcDataContainer& y) {
        // Elements may differ in kind and then follow the container's mixed-kind order. Comparing
        // the int with 0 turns it into the ordering type the algorithm expects.
        return x.Compare(y) <=> 0;
      }));
}

void TIvcDataAccessorContainerDynArray::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  TIvcDataContainerDynArray elements;
  if (variant.Is<TIvcVariantArray>()) {
    const auto& array = variant.As<TIvcVariantArray>();
    elements.resize(array.size());
    // The varying-kind accessor lets each element take its kind from its own variant, so one array
    // can mix kinds. If an element throws, only the local array is lost.
    for (std::size_t k = 0; k < array.size(); ++k) TIvcDataAccessorContainer::Instance.FromVariant(array[k], elements[k]);
  } else if (!variant.IsNull()) {
    cannotConvertVariant();
  }
  MoveFromRaw(&elements, container);
}

// ---------------------------------------------------------------------------
// Duration

std::int32_t TIvcDataAccessorDuration::Packed(const TIvcDuration& duration) noexcept {
  // Count takes bits 0 to 15, Unit bits 16 to 23 and Compound bit 24. Count 3 with unit number 2,
  // not compound, packs to 0x00020003, which is 131075.
  const std::uint32_t bits = std::uint32_t{duration.Count} | std::uint32_t{static_cast<std::uint8_t>(duration.Unit)} << 16 |
                             std::uint32_t{duration.Compound ? 1u : 0u} << 24;
  return static_cast<std::int32_t>(bits);
}

TIvcDuration TIvcDataAccessorDuration::Unpacked(std::int32_t packed) noexcept {
  const auto bits = static_cast<std::uint32_t>(packed);
  TIvcDuration duration;
  duration.Count = static_cast<std::uint16_t>(bits & 0xFFFF);
  // The unit byte is taken as it stands, so a caller with numbers from outside has to check it, as
  // FromVariant does.
  duration.Unit = static_cast<TIvcDurationUnit>((bits >> 16) & 0xFF);
  // Any nonzero top byte counts as compound, so packing again may give another number: 0x02000003
  // comes back as 0x01000003.
  duration.Compound = ((bits >> 24) & 0xFF) != 0;
  return duration;
}

std::int64_t TIvcDataAccessorDuration::AsInteger(const TIvcDataContainer& container) const {
  check(container);
  // This is the packed layout and not a length, so these integers do not sort the way durations
  // do; Compare works on the durations themselves.
  return Packed(container.Get<TIvcDuration>());
}

std::string TIvcDataAccessorDuration::ToText(const TIvcDataContainer& container, TIvcTextMode mode) const {
  check(container);
  const TIvcDuration duration = container.Get<TIvcDuration>();
  // The literal form is the packed number, the same one that ToVariant gives and FromVariant reads
  // back.
  if (mode == TIvcTextMode::Literal) return fmt::format("{}", Packed(duration));
  return duration.ToString();
}

TIvcVariant TIvcDataAccessorDuration::ToVariant(const TIvcDataContainer& container) const {
  check(container);
  return TIvcVariant(Packed(container.Get<TIvcDuration>()));
}

int TIvcDataAccessorDuration::Compare(const TIvcDataContainer& container, const void* raw) const {
  check(container);
  return TIvcDuration::Compare(container.Get<TIvcDuration>(), readRaw<TIvcDuration>(raw));
}

TIvcConvertResult TIvcDataAccessorDuration::ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const {
  check(container);
  // Taken out first, because the conversions below reset the buffer it lives in.
  const TIvcDuration duration = container.Get<TIvcDuration>();
  switch (kind) {
    case TIvcDataKind::Duration: return TIvcConvertResult::Done;
    case TIvcDataKind::DateTime:
      TIvcDataAccessorDateTime::Instance.InitContainer(container);
      container.Set<double>(duration.ToDateTime());
      return TIvcConvertResult::Done;
    case TIvcDataKind::String: {
      std::string text = duration.ToString();
      TIvcDataAccessorString::Instance.MoveFromRaw(&text, container);
      return TIvcConvertResult::Done;
    }
    default: return TIvcConvertResult::NotConvertible;
  }
}

void TIvcDataAccessorDuration::ToRaw(const TIvcDataContainer& container, void* raw) const {
  check(container);
  const TIvcDuration duration = container.Get<TIvcDuration>();
  // Raw memory holds the TIvcDuration structure itself, not the packed integer used for variants
  // and literals.
  std::memcpy(raw, &duration, sizeof(duration));
}

void TIvcDataAccessorDuration::FromRaw(const void* raw, TIvcDataContainer& container) const {
  const auto duration = readRaw<TIvcDuration>(raw);
  reset(container);
  container.Set<TIvcDuration>(duration);
}

// Null is the zero duration; any other variant is taken as the four bytes. A
// unit byte beyond days is refused: no operation could handle it.
void TIvcDataAccessorDuration::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  TIvcDuration duration;
  if (!variant.IsNull()) {
    const Number n = variantNumber(variant);
    // Only the low 32 bits are kept. 131075 unpacks to Count 3 and unit number 2. A real is cut to
    // an integer first, and one outside the 64-bit range throws there.
    const auto low = n.type == Number::Signed ? static_cast<std::uint32_t>(n.i)
                     : n.type == Number::Unsigned ? static_cast<std::uint32_t>(n.u)
                                                  : static_cast<std::uint32_t>(truncated(n.d));
    duration = Unpacked(static_cast<std::int32_t>(low));
    if (static_cast<std::uint8_t>(duration.Unit) > static_cast<std::uint8_t>(TIvcDurationUnit::d))
      throw EIvcConvertError("Invalid duration value");
  }
  reset(container);
  container.Set<TIvcDuration>(duration);
}

// ---------------------------------------------------------------------------
// Values whose kind varies

namespace {

const TIvcDataAccessor& inner(const TIvcDataContainer& container) {
  // If a container carried the varying-kind accessor itself, every forwarded call would come
  // straight back here without end. Callers test for a null accessor first, since the result is
  // dereferenced.
  IVC_ASSERT_MSG(container.Accessor != &TIvcDataAccessorContainer::Instance, "Nested varying-kind accessor");
  return *container.Accessor;
}

} // namespace

void TIvcDataAccessorContainer::AddRef(TIvcDataContainer& container) const {
  // check() is not used in this accessor: the container carries the accessor of its present value,
  // never this one.
  if (container.Accessor) inner(container).AddRef(container);
}

std::int64_t TIvcDataAccessorContainer::AsInteger(const TIvcDataContainer& container) const {
  return container.Accessor ? inner(container).AsInteger(container) : 0;
}

std::string TIvcDataAccessorContainer::ToText(const TIvcDataContainer& container, TIvcTextMode mode) const {
  return container.Accessor ? inner(container).ToText(container, mode) : std::string();
}

TIvcVariant TIvcDataAccessorContainer::ToVariant(const TIvcDataContainer& container) const {
  return container.Accessor ? inner(container).ToVariant(container) : TIvcVariant();
}

int TIvcDataAccessorContainer::Compare(const TIvcDataContainer& container, const void* raw) const {
  // raw is a whole TIvcDataContainer here, not a bare value as for the fixed kinds, so both sides
  // bring their own kind.
  return container.Compare(*static_cast<const TIvcDataContainer*>(raw));
}

bool TIvcDataAccessorContainer::CompareOp(const TIvcDataContainer& container, const void* raw, TIvcCompareOp op) const {
  return container.CompareOp(*static_cast<const TIvcDataContainer*>(raw), op);
}

TIvcConvertResult TIvcDataAccessorContainer::ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const {
  if (container.Accessor) return inner(container).ConvertTo(container, kind);
  // Reached only for the empty value, which the container itself turns into the requested kind.
  return container.ConvertTo(kind);
}

// raw must be a constructed container, because the assignment releases what it held before.
void TIvcDataAccessorContainer::ToRaw(const TIvcDataContainer& container, void* raw) const {
  *static_cast<TIvcDataContainer*>(raw) = container;
}

void TIvcDataAccessorContainer::FromRaw(const void* raw, TIvcDataContainer& container) const {
  container = *static_cast<const TIvcDataContainer*>(raw);
}

void TIvcDataAccessorContainer::MoveFromRaw(void* raw, TIvcDataContainer& container) const {
  container = std::move(*static_cast<TIvcDataContainer*>(raw));
  // The move leaves the source with its old kind and a zeroed buffer; Init makes it truly empty.
  static_cast<TIvcDataContainer*>(raw)->Init();
}

void TIvcDataAccessorContainer::FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The variant's own type picks the kind, with no widening: a 16-bit integer becomes
        // Ordinal16S, not a larger ordinal. The empty variant empties the container.
        if constexpr (std::is_same_v<V, std::monostate>) container.Init();
        else if constexpr (std::is_same_v<V, std::int16_t>) container = TIvcDataContainer::Make<TIvcDataAccessorOrdinal16S>(v);
        else if constexpr (std::is_same_v<V, std::int32_t>) container = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(v);
        else if constexpr (std::is_same_v<V, TIvcVariantDate>) container = TIvcDataContainer::Make<TIvcDataAccessorDateTime>(v.Value);
        else if constexpr (std::is_same_v<V, bool>) container = TIvcDataContainer::Make<TIvcDataAccessorBoolean>(v);
        else if constexpr (std::is_same_v<V, std::int8_t>) container = TIvcDataContainer::Make<TIvcDataAccessorOrdinal8S>(v);
        else if constexpr (std::is_same_v<V, std::uint8_t>) container = TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(v);
        else if constexpr (std::is_same_v<V, std::uint16_t>) container = TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(v);
        else if constexpr (std::is_same_v<V, std::uint32_t>) container = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(v);
        else if constexpr (std::is_same_v<V, std::int64_t>) container = TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(v);
        else if constexpr (std::is_same_v<V, std::string>) container = TIvcDataContainer::Make<TIvcDataAccessorString>(v);
        else invalidVariantType();
      },
      variant.Data);
}

// Unlike the base version this does not install itself as the accessor, which keeps the rule that
// inner() asserts. A container of varying kind starts out empty.
void TIvcDataAccessorContainer::InitContainer(TIvcDataContainer& container) const { container.Init(); }

void TIvcDataAccessorContainer::Finalize(TIvcDataContainer& container) const {
  if (container.Accessor) inner(container).Finalize(container);
}

// ---------------------------------------------------------------------------
// The accessor instances and the kind-to-accessor table

constinit const TIvcDataAccessorOrdinal8U TIvcDataAccessorOrdinal8U::Instance;
// Accessors hold no changing state, so one constant instance per class serves all containers, and
// the address can stand for the class. constinit guarantees that they exist before any dynamic
// initialization, so static objects elsewhere can already use them.
constinit const TIvcDataAccessorOrdinal8S TIvcDataAccessorOrdinal8S::Instance;
constinit const TIvcDataAccessorOrdinal16U TIvcDataAccessorOrdinal16U::Instance;
constinit const TIvcDataAccessorOrdinal16S TIvcDataAccessorOrdinal16S::Instance;
constinit const TIvcDataAccessorOrdinal32U TIvcDataAccessorOrdinal32U::Instance;
constinit const TIvcDataAccessorOrdinal32S TIvcDataAccessorOrdinal32S::Instance;
constinit const TIvcDataAccessorOrdinal64U TIvcDataAccessorOrdinal64U::Instance;
constinit const TIvcDataAccessorOrdinal64S TIvcDataAccessorOrdinal64S::Instance;
constinit const TIvcDataAccessorBoolean TIvcDataAccessorBoolean::Instance;
constinit const TIvcDataAccessorDateTime TIvcDataAccessorDateTime::Instance;
constinit const TIvcDataAccessorString TIvcDataAccessorString::Instance;
constinit const TIvcDataAccessorByteDynArray TIvcDataAccessorByteDynArray::Instance;
constinit const TIvcDataAccessorInstance TIvcDataAccessorInstance::Instance;
constinit const TIvcDataAccessorInstanceClass TIvcDataAccessorInstanceClass::Instance;
constinit const TIvcDataAccessorContainerDynArray TIvcDataAccessorContainerDynArray::Instance;
constinit const TIvcDataAccessorDouble TIvcDataAccessorDouble::Instance;
constinit const TIvcDataAccessorDuration TIvcDataAccessorDuration::Instance;
constinit const TIvcDataAccessorContainer TIvcDataAccessorContainer::Instance;

TIvcDataAccessorClass TIvcDataAccessor::OfKind(TIvcDataKind kind) {
  // The position in the table is the kind's number, so a new kind needs its entry at the matching
  // place. The first entry is null because the Empty kind has no accessor.
  // TIvcDataAccessorContainer is absent, as it stands for no fixed kind.
  static constexpr std::array<TIvcDataAccessorClass, kDataKindCount> table = {
      nullptr,
      &TIvcDataAccessorOrdinal8U::Instance,
      &TIvcDataAccessorOrdinal8S::Instance,
      &TIvcDataAccessorOrdinal16U::Instance,
      &TIvcDataAccessorOrdinal16S::Instance,
      &TIvcDataAccessorOrdinal32U::Instance,
      &TIvcDataAccessorOrdinal32S::Instance,
      &TIvcDataAccessorOrdinal64U::Instance,
      &TIvcDataAccessorOrdinal64S::Instance,
      &TIvcDataAccessorBoolean::Instance,
      &TIvcDataAccessorDateTime::Instance,
      &TIvcDataAccessorString::Instance,
      &TIvcDataAccessorByteDynArray::Instance,
      &TIvcDataAccessorInstance::Instance,
      &TIvcDataAccessorInstanceClass::Instance,
      &TIvcDataAccessorContainerDynArray::Instance,
      &TIvcDataAccessorDouble::Instance,
      &TIvcDataAccessorDuration::Instance,
  };
  const auto index = static_cast<std::size_t>(kind);
  // Stops numbers beyond the known kinds, for example from a damaged Kind field, before they index
  // past the table.
  IVC_ASSERT(index < table.size());
  return table[index];
}

} // namespace Ivra
