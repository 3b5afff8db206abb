// The typed value: one small record through which attributes, editors, grid
// cells, expressions and renderers pass values of any kind, and the accessor
// classes that copy, release, compare, convert, format and load each kind.
// Accessors hold no state: one constant instance of each stands for its class.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Frameworks/Core/Data/Variants.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Durations.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

enum class TIvcDataKind : std::uint8_t {
  Empty = 0,  // also the kind of the varying-kind accessor
  Ordinal8U = 1,
  Ordinal8S = 2,
  Ordinal16U = 3,
  Ordinal16S = 4,
  Ordinal32U = 5,
  Ordinal32S = 6,
  Ordinal64U = 7,
  Ordinal64S = 8,
  Boolean = 9,
  DateTime = 10,
  String = 11,
  ByteDynArray = 12,
  Instance = 13,
  InstanceClass = 14,
  ContainerDynArray = 15,
  Double = 16,
  Duration = 17,
};
inline constexpr int kDataKindCount = 18;

enum class TIvcTextMode : std::uint8_t { Plain = 0, Display = 1, Literal = 2 };

enum class TIvcCompareOp : std::uint8_t {
  Equal = 0,
  Less = 1,
  LessOrEqual = 2,
  Greater = 3,
  GreaterOrEqual = 4,
  NotEqual = 5,
};

enum class TIvcConvertResult : std::uint8_t { Done = 0, NotConvertible = 1, BelowRange = 2, AboveRange = 3 };

// Raised for text that is no number and for numbers no integer can hold.
class EIvcConvertError : public Exception {
public:
  using Exception::Exception;
};

class TIvcDataAccessor;
using TIvcDataAccessorClass = const TIvcDataAccessor*;

struct TIvcDataContainer;
using TIvcDataContainerDynArray = std::vector<TIvcDataContainer>;
using TIvcByteDynArray = std::vector<std::uint8_t>;

// Eight bytes of value, the accessor that handles them (nullptr: empty) and
// the kind. Strings, byte arrays and container arrays are shared, reference
// counted, between copies; copying and destroying keep the counts.
struct TIvcDataContainer {
  alignas(8) unsigned char Value[8] = {};
  TIvcDataAccessorClass Accessor = nullptr;
  TIvcDataKind Kind = TIvcDataKind::Empty;

  TIvcDataContainer() noexcept = default;
  TIvcDataContainer(const TIvcDataContainer& other) noexcept;
  TIvcDataContainer(TIvcDataContainer&& other) noexcept;
  TIvcDataContainer& operator=(const TIvcDataContainer& other) noexcept;
  TIvcDataContainer& operator=(TIvcDataContainer&& other) noexcept;
  ~TIvcDataContainer() { Finalize(); }

  // A container of `Accessor`'s kind holding a copy of `raw` (the value in
  // its native form: an integer, bool, double, TIvcDuration, TObject*, TClass,
  // std::string, TIvcByteDynArray or TIvcDataContainerDynArray).
  template <class AccessorClass, class Native>
  [[nodiscard]] static TIvcDataContainer Make(const Native& raw);

  // Releases the value and empties the container.
  void Init() noexcept;
  // Releases the value; Accessor and Kind stay (the value is then the kind's empty one).
  void Finalize() noexcept;
  [[nodiscard]] bool IsEmpty() const noexcept { return Accessor == nullptr; }

  // 0 when empty.
  [[nodiscard]] std::int64_t AsInteger() const;
  // Empty text when empty.
  [[nodiscard]] std::string ToText(TIvcTextMode mode) const;
  // Null when empty.
  [[nodiscard]] TIvcVariant ToVariant() const;

  // -1, 0 or +1. Values of one kind compare by their accessor; numbers
  // (ordinals, Boolean, DateTime, Double) compare by value across kinds; any
  // other pair is ordered by kind: the empty value first, then the numbers,
  // then the other kinds in kind order.
  [[nodiscard]] int Compare(const TIvcDataContainer& other) const;
  // Same kind, and both empty or Compare = 0.
  [[nodiscard]] bool Equals(const TIvcDataContainer& other) const;
  // Values of one kind compare by their accessor; numbers compare by value.
  // Otherwise a copy of this value is converted to the other's kind: a value
  // below that kind's range is less (and unequal), one above it greater, and
  // one that does not convert answers false to every operator. Two empty
  // values are equal; an empty and a non-empty one answer false.
  [[nodiscard]] bool CompareOp(const TIvcDataContainer& other, TIvcCompareOp op) const;
  // Converts in place. An empty container becomes the target kind's empty value.
  TIvcConvertResult ConvertTo(TIvcDataKind kind);

  // The value in its native form (see Make); nullptr when empty.
  [[nodiscard]] const void* Raw() const noexcept;

  // The eight value bytes read or written as T (the value's native type for
  // plain kinds).
  template <class T>
  [[nodiscard]] T Get() const noexcept {
    static_assert(sizeof(T) <= sizeof(Value) && std::is_trivially_copyable_v<T>);
    T result;
    std::memcpy(&result, Value, sizeof(T));
    return result;
  }
  template <class T>
  void Set(T value) noexcept {
    static_assert(sizeof(T) <= sizeof(Value) && std::is_trivially_copyable_v<T>);
    std::memset(Value, 0, sizeof(Value));
    std::memcpy(Value, &value, sizeof(T));
  }
};

// The accessor protocol. Every operation but those of the varying-kind
// accessor asserts that the container is its own. "Raw" is a value in its
// native form at an address.
class TIvcDataAccessor {
public:
  virtual void AddRef(TIvcDataContainer& container) const;
  [[nodiscard]] virtual std::int64_t AsInteger(const TIvcDataContainer& container) const;
  [[nodiscard]] virtual std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const;
  [[nodiscard]] virtual TIvcVariant ToVariant(const TIvcDataContainer& container) const;
  [[nodiscard]] virtual int Compare(const TIvcDataContainer& container, const void* raw) const = 0;
  [[nodiscard]] virtual bool CompareOp(const TIvcDataContainer& container, const void* raw, TIvcCompareOp op) const;
  virtual TIvcConvertResult ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const;
  virtual void ToRaw(const TIvcDataContainer& container, void* raw) const = 0;
  virtual void FromRaw(const void* raw, TIvcDataContainer& container) const = 0;
  // Loads and takes the value over from `raw`, which is left empty.
  virtual void MoveFromRaw(void* raw, TIvcDataContainer& container) const;
  virtual void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const;
  [[nodiscard]] virtual TIvcDataKind Kind() const { return TIvcDataKind::Empty; }
  // The kind's empty value: the whole record zero with this accessor and kind.
  virtual void InitContainer(TIvcDataContainer& container) const;
  virtual void Finalize(TIvcDataContainer& container) const;

  // The accessor of a 1-, 2-, 4- or 8-byte integer: the lowest of bits 0..3
  // set in `size` chooses; nullptr when none is.
  [[nodiscard]] static TIvcDataAccessorClass OrdinalAccessor(unsigned size, bool isSigned);
  // The accessor of each kind; nullptr for Empty.
  [[nodiscard]] static TIvcDataAccessorClass OfKind(TIvcDataKind kind);

protected:
  constexpr TIvcDataAccessor() = default;
  ~TIvcDataAccessor() = default;
  void check(const TIvcDataContainer& container) const;
  // The container cleared to this accessor's empty value, ready to be loaded.
  void reset(TIvcDataContainer& container) const;
};

// Integers: 1-8, widened or narrowed with range checks.
template <class T, TIvcDataKind K>
class TIvcDataAccessorOrdinalOf : public TIvcDataAccessor {
public:
  using RawType = T;
  [[nodiscard]] std::int64_t AsInteger(const TIvcDataContainer& container) const override;
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  [[nodiscard]] int Compare(const TIvcDataContainer& container, const void* raw) const override;
  TIvcConvertResult ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const override;
  void ToRaw(const TIvcDataContainer& container, void* raw) const override;
  void FromRaw(const void* raw, TIvcDataContainer& container) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
  [[nodiscard]] TIvcDataKind Kind() const override { return K; }

protected:
  constexpr TIvcDataAccessorOrdinalOf() = default;
};

#define IVC_DATA_ACCESSOR_INSTANCE(Name) \
public:                                  \
  static const Name Instance;            \
  constexpr Name() = default

class TIvcDataAccessorOrdinal8U : public TIvcDataAccessorOrdinalOf<std::uint8_t, TIvcDataKind::Ordinal8U> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorOrdinal8U);
};
class TIvcDataAccessorOrdinal8S final : public TIvcDataAccessorOrdinalOf<std::int8_t, TIvcDataKind::Ordinal8S> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorOrdinal8S);
};
class TIvcDataAccessorOrdinal16U final : public TIvcDataAccessorOrdinalOf<std::uint16_t, TIvcDataKind::Ordinal16U> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorOrdinal16U);
};
class TIvcDataAccessorOrdinal16S final : public TIvcDataAccessorOrdinalOf<std::int16_t, TIvcDataKind::Ordinal16S> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorOrdinal16S);
};
class TIvcDataAccessorOrdinal32U final : public TIvcDataAccessorOrdinalOf<std::uint32_t, TIvcDataKind::Ordinal32U> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorOrdinal32U);
};
class TIvcDataAccessorOrdinal32S final : public TIvcDataAccessorOrdinalOf<std::int32_t, TIvcDataKind::Ordinal32S> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorOrdinal32S);
};
class TIvcDataAccessorOrdinal64U final : public TIvcDataAccessorOrdinalOf<std::uint64_t, TIvcDataKind::Ordinal64U> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorOrdinal64U);
};
class TIvcDataAccessorOrdinal64S final : public TIvcDataAccessorOrdinalOf<std::int64_t, TIvcDataKind::Ordinal64S> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorOrdinal64S);
};

// A Boolean byte (0 or 1), handled as an unsigned byte.
class TIvcDataAccessorBoolean final : public TIvcDataAccessorOrdinal8U {
public:
  using RawType = bool;
  static const TIvcDataAccessorBoolean Instance;
  constexpr TIvcDataAccessorBoolean() = default;

  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  void ToRaw(const TIvcDataContainer& container, void* raw) const override;
  void FromRaw(const void* raw, TIvcDataContainer& container) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
  [[nodiscard]] TIvcDataKind Kind() const override { return TIvcDataKind::Boolean; }
};

// Reals: a date-time (days since 1899-12-30, the fraction the time of day) or
// a plain Double.
template <TIvcDataKind K>
class TIvcDataAccessorRealOf : public TIvcDataAccessor {
public:
  using RawType = double;
  [[nodiscard]] std::int64_t AsInteger(const TIvcDataContainer& container) const override;
  [[nodiscard]] int Compare(const TIvcDataContainer& container, const void* raw) const override;
  void ToRaw(const TIvcDataContainer& container, void* raw) const override;
  void FromRaw(const void* raw, TIvcDataContainer& container) const override;
  [[nodiscard]] TIvcDataKind Kind() const override { return K; }

protected:
  constexpr TIvcDataAccessorRealOf() = default;
};

class TIvcDataAccessorDateTime final : public TIvcDataAccessorRealOf<TIvcDataKind::DateTime> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorDateTime);
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
};

class TIvcDataAccessorDouble final : public TIvcDataAccessorRealOf<TIvcDataKind::Double> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorDouble);
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
};

// Values shared between copies of a container, freed with the last of them:
// text, byte arrays and container arrays.
template <class T, TIvcDataKind K>
class TIvcDataAccessorSharedOf : public TIvcDataAccessor {
public:
  using RawType = T;
  void AddRef(TIvcDataContainer& container) const override;
  void ToRaw(const TIvcDataContainer& container, void* raw) const override;
  void FromRaw(const void* raw, TIvcDataContainer& container) const override;
  void MoveFromRaw(void* raw, TIvcDataContainer& container) const override;
  [[nodiscard]] TIvcDataKind Kind() const override { return K; }
  void Finalize(TIvcDataContainer& container) const override;

protected:
  constexpr TIvcDataAccessorSharedOf() = default;
  // The container's value; an empty T when it holds none.
  [[nodiscard]] const T& value(const TIvcDataContainer& container) const;
};

// UTF-8 text; compared ignoring ASCII case.
class TIvcDataAccessorString final : public TIvcDataAccessorSharedOf<std::string, TIvcDataKind::String> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorString);
  [[nodiscard]] std::int64_t AsInteger(const TIvcDataContainer& container) const override;
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  [[nodiscard]] int Compare(const TIvcDataContainer& container, const void* raw) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
  [[nodiscard]] static const std::string& Text(const TIvcDataContainer& container) { return Instance.value(container); }
};

class TIvcDataAccessorByteDynArray final : public TIvcDataAccessorSharedOf<TIvcByteDynArray, TIvcDataKind::ByteDynArray> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorByteDynArray);
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  [[nodiscard]] int Compare(const TIvcDataContainer& container, const void* raw) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
  [[nodiscard]] static const TIvcByteDynArray& Bytes(const TIvcDataContainer& container) {
    return Instance.value(container);
  }
};

class TIvcDataAccessorContainerDynArray final
    : public TIvcDataAccessorSharedOf<TIvcDataContainerDynArray, TIvcDataKind::ContainerDynArray> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorContainerDynArray);
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  [[nodiscard]] int Compare(const TIvcDataContainer& container, const void* raw) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
  [[nodiscard]] static const TIvcDataContainerDynArray& Elements(const TIvcDataContainer& container) {
    return Instance.value(container);
  }
};


// Object and class references: pointer-sized, compared by their whole address.
template <class P, TIvcDataKind K>
class TIvcDataAccessorPointerOf : public TIvcDataAccessor {
public:
  using RawType = P;
  [[nodiscard]] std::int64_t AsInteger(const TIvcDataContainer& container) const override;
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  [[nodiscard]] int Compare(const TIvcDataContainer& container, const void* raw) const override;
  void ToRaw(const TIvcDataContainer& container, void* raw) const override;
  void FromRaw(const void* raw, TIvcDataContainer& container) const override;
  [[nodiscard]] TIvcDataKind Kind() const override { return K; }

protected:
  constexpr TIvcDataAccessorPointerOf() = default;
};

// An object reference, not owned.
class TIvcDataAccessorInstance final : public TIvcDataAccessorPointerOf<TObject*, TIvcDataKind::Instance> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorInstance);
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  TIvcConvertResult ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const override;
};

class TIvcDataAccessorInstanceClass final : public TIvcDataAccessorPointerOf<TClass, TIvcDataKind::InstanceClass> {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorInstanceClass);
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  TIvcConvertResult ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const override;
};

class TIvcDataAccessorDuration final : public TIvcDataAccessor {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorDuration);
  using RawType = TIvcDuration;
  [[nodiscard]] std::int64_t AsInteger(const TIvcDataContainer& container) const override;
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  [[nodiscard]] int Compare(const TIvcDataContainer& container, const void* raw) const override;
  TIvcConvertResult ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const override;
  void ToRaw(const TIvcDataContainer& container, void* raw) const override;
  void FromRaw(const void* raw, TIvcDataContainer& container) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
  [[nodiscard]] TIvcDataKind Kind() const override { return TIvcDataKind::Duration; }
  // The four bytes (Count little-endian, Unit, Compound) as a signed 32-bit number.
  [[nodiscard]] static std::int32_t Packed(const TIvcDuration& duration) noexcept;
  [[nodiscard]] static TIvcDuration Unpacked(std::int32_t packed) noexcept;
};

// For a value whose kind varies: its raw form is itself a TIvcDataContainer,
// and every operation works on whatever that container holds. Its kind is 0.
class TIvcDataAccessorContainer final : public TIvcDataAccessor {
  IVC_DATA_ACCESSOR_INSTANCE(TIvcDataAccessorContainer);
  using RawType = TIvcDataContainer;
  void AddRef(TIvcDataContainer& container) const override;
  [[nodiscard]] std::int64_t AsInteger(const TIvcDataContainer& container) const override;
  [[nodiscard]] std::string ToText(const TIvcDataContainer& container, TIvcTextMode mode) const override;
  [[nodiscard]] TIvcVariant ToVariant(const TIvcDataContainer& container) const override;
  [[nodiscard]] int Compare(const TIvcDataContainer& container, const void* raw) const override;
  [[nodiscard]] bool CompareOp(const TIvcDataContainer& container, const void* raw, TIvcCompareOp op) const override;
  TIvcConvertResult ConvertTo(TIvcDataContainer& container, TIvcDataKind kind) const override;
  void ToRaw(const TIvcDataContainer& container, void* raw) const override;
  void FromRaw(const void* raw, TIvcDataContainer& container) const override;
  void MoveFromRaw(void* raw, TIvcDataContainer& container) const override;
  void FromVariant(const TIvcVariant& variant, TIvcDataContainer& container) const override;
  void InitContainer(TIvcDataContainer& container) const override;
  void Finalize(TIvcDataContainer& container) const override;
};

#undef IVC_DATA_ACCESSOR_INSTANCE

template <class AccessorClass, class Native>
TIvcDataContainer TIvcDataContainer::Make(const Native& raw) {
  const typename AccessorClass::RawType value = raw;
  TIvcDataContainer result;
  AccessorClass::Instance.FromRaw(&value, result);
  return result;
}

} // namespace Ivra
