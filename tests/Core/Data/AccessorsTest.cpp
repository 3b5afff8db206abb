/*
 * Tests a container that holds a value of one of 18 kinds together with the accessor for that
 * kind. The helpers build containers, and opsThatHold condenses the six comparison operators into
 * one string, so a table row can state a whole outcome. Conversion works in place and leaves the
 * container as it was when it fails. Comparison comes in three forms, Compare as a total order,
 * CompareOp with conversion and Equals within one kind, and the later tests cover text, integers,
 * variants, raw storage and shared values.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/DateTimes.h"

namespace Ivra {
namespace {

using Kind = TIvcDataKind;
using Op = TIvcCompareOp;
using Result = TIvcConvertResult;
using C = TIvcDataContainer;

// The accessor type decides the kind, whatever type is passed: an int given with the 8-bit signed
// accessor makes an 8-bit value.
template <class A, class V>
C make(const V& value) {
  return C::Make<A>(value);
}

C text(const std::string& value) { return make<TIvcDataAccessorString>(value); }
C bytes(TIvcByteDynArray value) { return make<TIvcDataAccessorByteDynArray>(value); }
C array(TIvcDataContainerDynArray value) { return make<TIvcDataAccessorContainerDynArray>(value); }
C duration(std::uint16_t count, TIvcDurationUnit unit, bool compound = false) {
  return make<TIvcDataAccessorDuration>(TIvcDuration::Create(count, unit, compound));
}

// The constants below are read by position, so a change of this order would change their meaning.
constexpr Op kOps[] = {Op::Equal, Op::Less, Op::LessOrEqual, Op::Greater, Op::GreaterOrEqual, Op::NotEqual};

// Which of the six operators hold, in the order = < <= > >= <>.
std::string opsThatHold(const C& a, const C& b) {
  std::string result;
  for (Op op : kOps) result += a.CompareOp(b, op) ? '1' : '0';
  return result;
}
// Less makes "<", "<=" and "<>" true, which are positions 2, 3 and 6.
constexpr const char* kLess = "011001";
constexpr const char* kEqual = "101010";
constexpr const char* kGreater = "000111";
// The values cannot be compared at all, so even "<>" is false.
constexpr const char* kNone = "000000";

// ---------------------------------------------------------------------------
// Conversions

template <class F>
void forOrdinalKind(Kind kind, F&& f) {
  // Calls f with a zero of the C++ type that belongs to the kind, so a generic lambda can recover
  // the type with decltype.
  switch (kind) {
    case Kind::Ordinal8U: return f(std::uint8_t{});
    case Kind::Ordinal8S: return f(std::int8_t{});
    case Kind::Ordinal16U: return f(std::uint16_t{});
    case Kind::Ordinal16S: return f(std::int16_t{});
    case Kind::Ordinal32U: return f(std::uint32_t{});
    case Kind::Ordinal32S: return f(std::int32_t{});
    case Kind::Ordinal64U: return f(std::uint64_t{});
    case Kind::Ordinal64S: return f(std::int64_t{});
    default: FAIL();
  }
}

// Relies on the eight ordinal kinds standing together in the enumeration.
bool isOrdinal(Kind kind) { return kind >= Kind::Ordinal8U && kind <= Kind::Ordinal64S; }

// Every value near a boundary of some ordinal kind, held in every ordinal kind
// that can hold it, converted to each of the 18 kinds; checked against std::in_range.
TEST(DataConvert, OrdinalsToEveryKind) {
  // The LL suffix widens the sum or difference to 64 bits first; in 32 bits it would overflow.
  const std::int64_t signedSamples[] = {INT64_MIN, INT64_MIN + 1, INT32_MIN - 1LL, INT32_MIN, -32769, -32768,
                                        -129, -128, -2, -1, 0, 1, 2, 127, 128, 255, 256, 32767, 32768, 65535,
                                        65536, INT32_MAX, INT32_MAX + 1LL, UINT32_MAX, UINT32_MAX + 1LL, INT64_MAX};
  // These exceed INT64_MAX, so they cannot stand in the signed list.
  const std::uint64_t unsignedSamples[] = {std::uint64_t{INT64_MAX} + 1, UINT64_MAX - 1, UINT64_MAX};

  // Takes value as a generic parameter, so both sample types go through the same checks. The
  // std::in_range and std::cmp functions compare by mathematical value even across signedness.
  const auto check = [](Kind sourceKind, auto value) {
    forOrdinalKind(sourceKind, [&](auto sourceZero) {
      using S = decltype(sourceZero);
      // A sample that the source kind cannot hold is skipped: 256 is not tried as an 8-bit value.
      if (!std::in_range<S>(value)) return;
      const S raw = static_cast<S>(value);
      for (int t = 0; t < kDataKindCount; ++t) {
        const auto target = static_cast<Kind>(t);
        // Built anew for each target, because ConvertTo changes the container in place.
        C c;
        TIvcDataAccessor::OfKind(sourceKind)->FromRaw(&raw, c);
        const Result result = c.ConvertTo(target);
        const std::string where = fmt::format("{} of kind {} to kind {}", value, int(sourceKind), t);

        // Stands for the targets without a branch below, such as bytes, instances and arrays.
        Result expected = Result::NotConvertible;
        if (target == sourceKind) {
          expected = Result::Done;
        } else if (isOrdinal(target)) {
          forOrdinalKind(target, [&](auto targetZero) {
            using T = decltype(targetZero);
            // For an unsigned byte as target, 255 is Done, 256 is AboveRange and -1 is BelowRange.
            expected = std::in_range<T>(value)                                   ? Result::Done
                       : std::cmp_less(value, std::numeric_limits<T>::min()) ? Result::BelowRange
                                                                             : Result::AboveRange;
            if (result == Result::Done) { EXPECT_EQ(c.Get<T>(), static_cast<T>(value)) << where; }
          });
        } else if (target == Kind::Boolean) {
          // A Boolean takes just 0 and 1, so 2 is above its range and -1 below.
          expected = std::cmp_less(value, 0)      ? Result::BelowRange
                     : std::cmp_greater(value, 1) ? Result::AboveRange
                                                  : Result::Done;
          if (result == Result::Done) { EXPECT_TRUE(std::cmp_equal(c.Get<std::uint8_t>(), value)) << where; }
        } else if (target == Kind::DateTime) {
          expected = Result::Done;
          // Large integers are rounded by the conversion to double, so the expected value goes
          // through the same cast.
          EXPECT_EQ(c.Get<double>(), static_cast<double>(value)) << where;
        } else if (target == Kind::String) {
          expected = Result::Done;
          EXPECT_EQ(c.ToText(TIvcTextMode::Plain), fmt::format("{}", value)) << where;
        } else if (target == Kind::Duration) {
          // Zero is the one number with a meaning as a duration, because other numbers would need
          // a unit.
          expected = value == 0 ? Result::Done : Result::NotConvertible;
          if (value == 0) { EXPECT_EQ(c.Get<TIvcDuration>().Count, 0) << where; }
        }
        ASSERT_EQ(result, expected) << where;
        if (result == Result::Done) {
          EXPECT_EQ(c.Kind, target) << where;
          EXPECT_EQ(c.Accessor, TIvcDataAccessor::OfKind(target)) << where;
        } else {
          // After a failure both the kind and the value must be the old ones.
          EXPECT_EQ(c.Kind, sourceKind) << where;
          EXPECT_EQ(c.Get<S>(), raw) << where;
        }
      }
    });
  };
  // Kinds 1 to 8 are the ordinal kinds.
  for (int k = 1; k <= 8; ++k) {
    for (std::int64_t v : signedSamples) check(static_cast<Kind>(k), v);
    for (std::uint64_t v : unsignedSamples) check(static_cast<Kind>(k), v);
  }
}

TEST(DataConvert, BooleanConvertsAsAnUnsignedByte) {
  for (bool value : {false, true}) {
    for (int t = 0; t < kDataKindCount; ++t) {
      C c = make<TIvcDataAccessorBoolean>(value);
      const auto target = static_cast<Kind>(t);
      // Duration follows the rule for numbers: false counts as 0 and converts, true does not.
      const bool convertible = isOrdinal(target) || target == Kind::Boolean || target == Kind::DateTime ||
                               target == Kind::String || (target == Kind::Duration && !value);
      ASSERT_EQ(c.ConvertTo(target), convertible ? Result::Done : Result::NotConvertible) << value << " to " << t;
      // Duration is left out because its integer form packs the unit along with the count.
      if (convertible && target != Kind::Duration) { EXPECT_EQ(c.AsInteger(), value ? 1 : 0) << t; }
    }
  }
}

TEST(DataConvert, OtherKindsToEveryKind) {
  TObject object;
  struct Row {
    std::string name;
    C value;
    std::vector<std::pair<Kind, Result>> convertible;  // every other target: NotConvertible
  };
  const auto address = reinterpret_cast<std::uintptr_t>(&object);
  // Whether an address fits in 32 bits depends on where this run placed the object, so the
  // expected result is worked out here.
  const Result objectTo32 = address > UINT32_MAX ? Result::AboveRange : Result::Done;
  const Result classTo32 =
      reinterpret_cast<std::uintptr_t>(&TObject::classRecord) > UINT32_MAX ? Result::AboveRange : Result::Done;
  // Text does not turn into a number even when it reads "12". An object converts to its class, but
  // a class converts to an instance only when it is nil.
  const std::vector<Row> rows = {
      {"date-time", make<TIvcDataAccessorDateTime>(45000.5), {{Kind::DateTime, Result::Done}}},
      {"string", text("12"), {{Kind::String, Result::Done}}},
      {"bytes", bytes({1, 2}), {{Kind::ByteDynArray, Result::Done}}},
      {"array", array({text("x")}), {{Kind::ContainerDynArray, Result::Done}}},
      {"double", make<TIvcDataAccessorDouble>(1.0), {{Kind::Double, Result::Done}}},
      {"duration",
       duration(2, TIvcDurationUnit::d),
       {{Kind::Duration, Result::Done}, {Kind::DateTime, Result::Done}, {Kind::String, Result::Done}}},
      {"object",
       make<TIvcDataAccessorInstance>(&object),
       {{Kind::Instance, Result::Done},
        {Kind::InstanceClass, Result::Done},
        {Kind::Ordinal32U, objectTo32},
        {Kind::Ordinal64U, Result::Done}}},
      {"nil object",
       make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr)),
       {{Kind::Instance, Result::Done},
        {Kind::InstanceClass, Result::Done},
        {Kind::Ordinal32U, Result::Done},
        {Kind::Ordinal64U, Result::Done}}},
      {"class",
       make<TIvcDataAccessorInstanceClass>(&TObject::classRecord),
       {{Kind::InstanceClass, Result::Done}, {Kind::Ordinal32U, classTo32}, {Kind::Ordinal64U, Result::Done}}},
      {"nil class",
       make<TIvcDataAccessorInstanceClass>(TClass{}),
       {{Kind::InstanceClass, Result::Done},
        {Kind::Instance, Result::Done},
        {Kind::Ordinal32U, Result::Done},
        {Kind::Ordinal64U, Result::Done}}},
  };
  for (const Row& row : rows) {
    for (int t = 0; t < kDataKindCount; ++t) {
      const auto target = static_cast<Kind>(t);
      Result expected = Result::NotConvertible;
      for (auto [kind, result] : row.convertible)
        if (kind == target) expected = result;
      // Converts a copy, so the row keeps its value for the next target.
      C c = row.value;
      ASSERT_EQ(c.ConvertTo(target), expected) << row.name << " to " << t;
      EXPECT_EQ(c.Kind, expected == Result::Done ? target : row.value.Kind) << row.name << " to " << t;
    }
  }

  // What the conversions produce.
  C c = make<TIvcDataAccessorInstance>(&object);
  c.ConvertTo(Kind::InstanceClass);
  // The result is the class of the object itself.
  EXPECT_EQ(c.Get<TClass>(), &TObject::classRecord);
  c = make<TIvcDataAccessorInstance>(&object);
  c.ConvertTo(Kind::Ordinal64U);
  EXPECT_EQ(c.Get<std::uint64_t>(), address);
  c = duration(1, TIvcDurationUnit::d);
  c.ConvertTo(Kind::DateTime);
  // Date-times count in days, so one day becomes 1.0.
  EXPECT_EQ(c.Get<double>(), 1.0);
  // The compound flag makes the text split 90 seconds into minutes and seconds.
  c = duration(90, TIvcDurationUnit::s, true);
  c.ConvertTo(Kind::String);
  EXPECT_EQ(c.ToText(TIvcTextMode::Plain), "1 min 30 s");
}

TEST(DataConvert, EmptyContainerTakesTheTargetKind) {
  C c;
  EXPECT_EQ(c.ConvertTo(Kind::Empty), Result::Done);
  EXPECT_TRUE(c.IsEmpty());
  // The result is a real empty string, whose literal is a pair of quotes, whereas an empty
  // container has no literal text at all.
  EXPECT_EQ(c.ConvertTo(Kind::String), Result::Done);
  EXPECT_EQ(c.Kind, Kind::String);
  EXPECT_EQ(c.ToText(TIvcTextMode::Literal), "''");
}

// ---------------------------------------------------------------------------
// Comparison

TEST(DataCompare, NarrowingDecidesAcrossOrdinalKinds) {
  // 200 does not fit in a signed byte. Being above that range settles the comparison, so it is
  // greater than all 256 values of the other side.
  const C big = make<TIvcDataAccessorOrdinal8U>(200);
  for (int x = -128; x <= 127; ++x) ASSERT_EQ(opsThatHold(big, make<TIvcDataAccessorOrdinal8S>(x)), kGreater) << x;

  // -1 lies below the unsigned range, so it is less even than 0, where a plain bit cast would make
  // it 65535.
  const C minusOne = make<TIvcDataAccessorOrdinal16S>(-1);
  for (int x : {0, 1, 255}) ASSERT_EQ(opsThatHold(minusOne, make<TIvcDataAccessorOrdinal8U>(x)), kLess) << x;

  EXPECT_EQ(opsThatHold(make<TIvcDataAccessorOrdinal32S>(7), make<TIvcDataAccessorOrdinal8U>(7)), kEqual);
  EXPECT_EQ(opsThatHold(make<TIvcDataAccessorOrdinal64U>(UINT64_MAX), make<TIvcDataAccessorOrdinal64S>(INT64_MAX)),
            kGreater);
}

TEST(DataCompare, NumbersCompareByValueAcrossKinds) {
  struct Case {
    C a, b;
    int expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The large values test exactness. 2^53 + 1 has no double of its own and would round to 2^53,
  // giving a false 0, and UINT64_MAX would round up to 2^64 in the same way.
  const std::vector<Case> cases = {
      {make<TIvcDataAccessorOrdinal8U>(3), make<TIvcDataAccessorDouble>(3.0), 0},
      {make<TIvcDataAccessorOrdinal32S>(2), make<TIvcDataAccessorDouble>(2.5), -1},
      {make<TIvcDataAccessorOrdinal32S>(-3), make<TIvcDataAccessorDouble>(-2.5), -1},
      {make<TIvcDataAccessorOrdinal64S>((1LL << 53) + 1), make<TIvcDataAccessorDouble>(0x1p53), 1},
      {make<TIvcDataAccessorOrdinal64U>(UINT64_MAX), make<TIvcDataAccessorDouble>(0x1p64), -1},
      {make<TIvcDataAccessorOrdinal64U>(UINT64_MAX), make<TIvcDataAccessorDouble>(-1.0), 1},
      {make<TIvcDataAccessorOrdinal64S>(INT64_MIN), make<TIvcDataAccessorDouble>(-0x1p63), 0},
      {make<TIvcDataAccessorOrdinal64S>(-1), make<TIvcDataAccessorOrdinal64U>(0), -1},
      {make<TIvcDataAccessorBoolean>(true), make<TIvcDataAccessorOrdinal16S>(1), 0},
      {make<TIvcDataAccessorDateTime>(1.5), make<TIvcDataAccessorOrdinal16U>(1), 1},
      {make<TIvcDataAccessorDateTime>(2.0), make<TIvcDataAccessorDouble>(2.0), 0},
      {make<TIvcDataAccessorDouble>(nan), make<TIvcDataAccessorOrdinal8S>(-128), -1},  // NaN sorts first
      {make<TIvcDataAccessorDouble>(nan), make<TIvcDataAccessorDouble>(nan), 0},
  };
  for (const Case& c : cases) {
    const std::string where = c.a.ToText(TIvcTextMode::Plain) + " vs " + c.b.ToText(TIvcTextMode::Plain);
    EXPECT_EQ(c.a.Compare(c.b), c.expected) << where;
    // Swapping the sides must flip the sign, which also tests each pair with the kinds in the
    // other order.
    EXPECT_EQ(c.b.Compare(c.a), -c.expected) << where;
    // The operators must agree with the sign of Compare, including for NaN, which counts as equal
    // to itself here.
    const char* holds = c.expected < 0 ? kLess : (c.expected > 0 ? kGreater : kEqual);
    EXPECT_EQ(opsThatHold(c.a, c.b), holds) << where;
  }
}

TEST(DataCompare, OtherKindsConvertTheLeftValue) {
  TObject object;
  // The left value converts to the right one's kind, then compares.
  EXPECT_EQ(opsThatHold(make<TIvcDataAccessorOrdinal32S>(5), text("5")), kEqual);
  // Works because 0 is the one number that converts to a duration.
  EXPECT_EQ(opsThatHold(make<TIvcDataAccessorOrdinal32S>(0), duration(0, TIvcDurationUnit::s)), kEqual);
  // The object converts to its class, which is then compared with the class on the right.
  EXPECT_EQ(opsThatHold(make<TIvcDataAccessorInstance>(&object),
                        make<TIvcDataAccessorInstanceClass>(&TObject::classRecord)),
            kEqual);
  // One day becomes 1.0, which is more than 0.5.
  EXPECT_EQ(opsThatHold(duration(1, TIvcDurationUnit::d), make<TIvcDataAccessorDateTime>(0.5)), kGreater);
  // Text never turns into a number, so every operator is false, "<>" too.
  EXPECT_EQ(opsThatHold(text("5"), make<TIvcDataAccessorOrdinal32S>(5)), kNone);
  // Bytes do not convert to text, although their plain text would read the same.
  EXPECT_EQ(opsThatHold(bytes({1}), text("01")), kNone);
  // The left operand itself is left as it was.
  const C five = make<TIvcDataAccessorOrdinal8U>(5);
  (void)five.CompareOp(text("5"), Op::Equal);
  EXPECT_EQ(five.Kind, Kind::Ordinal8U);
  // Same kinds compare directly.
  EXPECT_EQ(opsThatHold(text("abc"), text("ABD")), kLess);
  // Durations compare by length, not by count and unit.
  EXPECT_EQ(opsThatHold(duration(1, TIvcDurationUnit::min), duration(60, TIvcDurationUnit::s)), kEqual);
  // Empty values.
  EXPECT_EQ(opsThatHold(C(), C()), kEqual);
  // An empty value meets no operator against a number, while Compare does give the pair an order.
  EXPECT_EQ(opsThatHold(C(), make<TIvcDataAccessorOrdinal8U>(0)), kNone);
  EXPECT_EQ(opsThatHold(make<TIvcDataAccessorOrdinal8U>(0), C()), kNone);

  // 6 is none of the six operators. It must raise both when the kinds are equal and when a
  // conversion would come first.
  EXPECT_THROW((void)text("a").CompareOp(text("a"), static_cast<Op>(6)), EAssertionFailed);
  EXPECT_THROW((void)text("a").CompareOp(make<TIvcDataAccessorOrdinal8U>(1), static_cast<Op>(6)), EAssertionFailed);
}

TEST(DataCompare, SameKindOrders) {
  // Elements of one array have a known address order, which the instance rows depend on.
  TObject objects[2];
  struct Case {
    C a, b;
    int expected;
  };
  // Bytes and arrays are decided by the first difference, so 80 sorts after 7F FF, and by length
  // when one is a prefix of the other. Array elements compare as numbers do, so the ordinal 1
  // equals 1.0. 65535 microseconds is about 0.066 seconds, less than one second.
  const std::vector<Case> cases = {
      {text("apple"), text("APPLE"), 0},
      {text("Zeta"), text("alpha"), 1},  // case folded before comparing
      {text("ab"), text("abc"), -1},
      {text("\xC3\xA9"), text("z"), 1},  // UTF-8 bytes compare unsigned
      {bytes({0x0A, 0xFF}), bytes({0x0A, 0xFF}), 0},
      {bytes({0x80}), bytes({0x7F, 0xFF}), 1},
      {bytes({1, 2}), bytes({1, 2, 0}), -1},
      {make<TIvcDataAccessorInstance>(&objects[0]), make<TIvcDataAccessorInstance>(&objects[1]), -1},
      {make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr)), make<TIvcDataAccessorInstance>(&objects[0]),
       -1},
      {duration(65535, TIvcDurationUnit::us), duration(1, TIvcDurationUnit::s), -1},
      {array({text("a"), make<TIvcDataAccessorOrdinal8U>(1)}), array({text("A"), make<TIvcDataAccessorDouble>(1.0)}),
       0},
      {array({text("a")}), array({text("a"), C()}), -1},
      {array({make<TIvcDataAccessorOrdinal8U>(2)}), array({make<TIvcDataAccessorOrdinal8U>(1), text("z")}), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Compare(c.b), c.expected)
        << c.a.ToText(TIvcTextMode::Plain) << " vs " << c.b.ToText(TIvcTextMode::Plain);
    EXPECT_EQ(c.b.Compare(c.a), -c.expected);
  }
  // Instances compare by their whole address, not its low 32 bits.
  const auto high = reinterpret_cast<TObject*>(std::uintptr_t{1} << 40);
  // These addresses hold no objects and may only be compared. The low 32 bits of 2^40 are 0, so a
  // comparison of those alone would put it before 2.
  const auto low = reinterpret_cast<TObject*>(std::uintptr_t{2});
  EXPECT_EQ(make<TIvcDataAccessorInstance>(high).Compare(make<TIvcDataAccessorInstance>(low)), 1);
}

// Compare must be a total order over values of every kind, for sorting.
TEST(DataCompare, MixedKindsFormATotalOrder) {
  TObject objects[2];
  // Mixes kinds and includes close pairs such as 1 and 1.0, where ordering by kind and ordering by
  // value could clash.
  const std::vector<C> values = {
      C(),
      make<TIvcDataAccessorOrdinal8U>(1),
      make<TIvcDataAccessorOrdinal64S>(-5),
      make<TIvcDataAccessorDouble>(1.0),
      make<TIvcDataAccessorDouble>(0.5),
      make<TIvcDataAccessorBoolean>(false),
      make<TIvcDataAccessorDateTime>(2.0),
      text("b"),
      text("A"),
      bytes({}),
      bytes({9}),
      make<TIvcDataAccessorInstance>(&objects[0]),
      make<TIvcDataAccessorInstance>(&objects[1]),
      make<TIvcDataAccessorInstanceClass>(&TObject::classRecord),
      array({}),
      array({text("x")}),
      duration(5, TIvcDurationUnit::ms),
      duration(0, TIvcDurationUnit::d),
  };
  for (const C& a : values) {
    EXPECT_EQ(a.Compare(a), 0);
    for (const C& b : values) {
      // Swapped arguments must give the opposite sign, or a sort could depend on the initial
      // order.
      ASSERT_EQ(a.Compare(b), -b.Compare(a));
      for (const C& c : values) {
        // Tests transitivity over each triple of the 18 values, 5832 in all.
        if (a.Compare(b) <= 0 && b.Compare(c) <= 0) { ASSERT_LE(a.Compare(c), 0); }
      }
    }
  }
  // Other pairs order by kind: the empty value, all numbers as one, then the rest.
  EXPECT_EQ(C().Compare(make<TIvcDataAccessorOrdinal8U>(0)), -1);
  // A number precedes text whatever its size.
  EXPECT_EQ(make<TIvcDataAccessorDouble>(1e9).Compare(text("")), -1);
  EXPECT_EQ(text("zzz").Compare(make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr))), -1);
  // A negative number still precedes a zero duration, as the kinds decide.
  EXPECT_EQ(make<TIvcDataAccessorDouble>(-1.0).Compare(duration(0, TIvcDurationUnit::s)), -1);
}

// Unlike CompareOp, Equals converts nothing: 5 in 8 bits differs from 5 in 16 bits. Within one
// kind it follows the kind's own comparison, so text ignores case and 1 minute equals 60000 ms.
TEST(DataCompare, Equals) {
  EXPECT_TRUE(C().Equals(C()));
  EXPECT_FALSE(C().Equals(make<TIvcDataAccessorOrdinal8U>(0)));
  EXPECT_FALSE(make<TIvcDataAccessorOrdinal8U>(0).Equals(C()));
  EXPECT_FALSE(make<TIvcDataAccessorOrdinal8U>(5).Equals(make<TIvcDataAccessorOrdinal16U>(5)));
  EXPECT_TRUE(text("Name").Equals(text("NAME")));
  EXPECT_TRUE(duration(1, TIvcDurationUnit::min).Equals(duration(60000, TIvcDurationUnit::ms)));
}

// ---------------------------------------------------------------------------
// Text, integers and variants

TEST(DataText, ThreeModes) {
  TObject object;
  TDateTime when = 0, time = 0;
  // Asserted, since the date-time rows below would mean nothing without these values.
  ASSERT_TRUE(TryEncodeDate(2024, 2, 29, when));
  ASSERT_TRUE(TryEncodeTime(13, 5, 9, 250, time));
  struct Case {
    C value;
    std::string plain, display, literal;
  };
  // The plain text of an instance shows its address as 16 hexadecimal digits padded with zeros.
  const std::string address = fmt::format("{:016X}", reinterpret_cast<std::uintptr_t>(&object));
  // Each row gives the plain, display and literal text. Literals double the quotes inside text,
  // prefix bytes with 0x and write date-times in full with milliseconds, while the other two modes
  // drop milliseconds and a midnight time. Instances, classes and arrays have no literal. The unit
  // d packs as 5, so 65535 days give 5 * 65536 + 65535 = 393215.
  const std::vector<Case> cases = {
      {C(), "", "", ""},
      {make<TIvcDataAccessorOrdinal8S>(-128), "-128", "-128", "-128"},
      {make<TIvcDataAccessorOrdinal8U>(255), "255", "255", "255"},
      {make<TIvcDataAccessorOrdinal64U>(UINT64_MAX), "18446744073709551615", "18446744073709551615",
       "18446744073709551615"},
      {make<TIvcDataAccessorBoolean>(true), "1", "1", "1"},
      {text("O'Brien"), "O'Brien", "O'Brien", "'O''Brien'"},
      {text(""), "", "", "''"},
      {bytes({0x0A, 0xFF}), "0AFF", "0AFF", "0x0AFF"},
      {make<TIvcDataAccessorDouble>(0.5), "0.5", "0.5", "0.5"},
      {make<TIvcDataAccessorDouble>(-1234.0), "-1234", "-1234", "-1234"},
      {make<TIvcDataAccessorDateTime>(when + time), "2024-02-29 13:05:09", "2024-02-29 13:05:09",
       "'2024-02-29T13:05:09.250'"},
      {make<TIvcDataAccessorDateTime>(when), "2024-02-29", "2024-02-29", "'2024-02-29T00:00:00.000'"},
      // 90 | s (2) << 16 | Compound << 24
      {duration(90, TIvcDurationUnit::s, true), "1 min 30 s", "1 min 30 s", "16908378"},
      {duration(65535, TIvcDurationUnit::d), "65535 d", "65535 d", "393215"},
      {make<TIvcDataAccessorInstance>(&object), "TObject[$" + address + "]", "TObject", ""},
      {make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr)), "nil", "", ""},
      {make<TIvcDataAccessorInstanceClass>(&TObject::classRecord), "TObject", "TObject", ""},
      {make<TIvcDataAccessorInstanceClass>(TClass{}), "nil", "", ""},
      {array({text("a")}), "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.ToText(TIvcTextMode::Plain), c.plain);
    EXPECT_EQ(c.value.ToText(TIvcTextMode::Display), c.display);
    EXPECT_EQ(c.value.ToText(TIvcTextMode::Literal), c.literal);
  }
  // A Duration literal is its four bytes read as a signed number.
  EXPECT_EQ(TIvcDataAccessorDuration::Packed(TIvcDuration::Create(0xFFFF, TIvcDurationUnit::h, true)),
            static_cast<std::int32_t>(0x0104FFFF));
}

TEST(DataText, AsInteger) {
  EXPECT_EQ(C().AsInteger(), 0);
  EXPECT_EQ(text("42").AsInteger(), 42);
  // Lies beyond 32 bits, so the text must be read as a 64-bit number.
  EXPECT_EQ(text("-9000000000").AsInteger(), -9000000000);
  // The whole text has to be one integer in range; blanks, trailing letters, fractions and
  // overflow all raise.
  for (const char* bad : {"", "abc", "12a", " 1", "1.5", "99999999999999999999"})
    EXPECT_THROW((void)text(bad).AsInteger(), EIvcConvertError) << bad;
  // The fraction is cut off toward zero, so -2.9 gives -2, not -3.
  EXPECT_EQ(make<TIvcDataAccessorDouble>(-2.9).AsInteger(), -2);
  EXPECT_EQ(make<TIvcDataAccessorDateTime>(45000.99).AsInteger(), 45000);
  // Neither a value beyond the 64-bit range nor NaN has an integer form, so both raise.
  EXPECT_THROW((void)make<TIvcDataAccessorDouble>(1e300).AsInteger(), EIvcConvertError);
  EXPECT_THROW((void)make<TIvcDataAccessorDouble>(std::nan("")).AsInteger(), EIvcConvertError);
  EXPECT_EQ(make<TIvcDataAccessorBoolean>(true).AsInteger(), 1);
  // The same packed number as the duration's literal text.
  EXPECT_EQ(duration(90, TIvcDurationUnit::s, true).AsInteger(), 16908378);
  TObject object;
  EXPECT_EQ(make<TIvcDataAccessorInstance>(&object).AsInteger(),
            static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&object)));
}

TEST(DataVariant, RoundTripsThroughEachAccessor) {
  const std::vector<C> values = {
      make<TIvcDataAccessorOrdinal8U>(200),
      make<TIvcDataAccessorOrdinal8S>(-100),
      make<TIvcDataAccessorOrdinal16U>(60000),
      make<TIvcDataAccessorOrdinal16S>(-30000),
      make<TIvcDataAccessorOrdinal32U>(4'000'000'000u),
      make<TIvcDataAccessorOrdinal32S>(-2'000'000'000),
      make<TIvcDataAccessorOrdinal64U>(UINT64_MAX),
      make<TIvcDataAccessorOrdinal64S>(INT64_MIN),
      make<TIvcDataAccessorBoolean>(true),
      make<TIvcDataAccessorDateTime>(45000.25),
      text("h\xC3\xA9llo"),
      bytes({0, 1, 255}),
      array({text("a"), make<TIvcDataAccessorOrdinal32S>(3)}),
      make<TIvcDataAccessorDouble>(-0.125),
      duration(90, TIvcDurationUnit::s, true),
  };
  for (const C& value : values) {
    C loaded;
    value.Accessor->FromVariant(value.ToVariant(), loaded);
    // Equals also demands the same kind, so a value that came back with another width would fail.
    EXPECT_TRUE(loaded.Equals(value)) << value.ToText(TIvcTextMode::Plain);
  }
  EXPECT_TRUE(C().ToVariant().IsNull());
  // The variant keeps the 16-bit type and does not widen it.
  EXPECT_EQ(make<TIvcDataAccessorOrdinal16S>(-5).ToVariant(), TIvcVariant(std::int16_t{-5}));
  EXPECT_EQ(make<TIvcDataAccessorBoolean>(true).ToVariant(), TIvcVariant(true));
}

TEST(DataVariant, Loading) {
  C c;
  TIvcDataAccessorOrdinal8U::Instance.FromVariant(TIvcVariant(std::string("17")), c);
  EXPECT_EQ(c.AsInteger(), 17);
  TIvcDataAccessorOrdinal8U::Instance.FromVariant(TIvcVariant(2.5), c);  // halves to even
  EXPECT_EQ(c.AsInteger(), 2);
  // 256 is past the end of an unsigned byte, and a null variant gives an ordinal nothing to read;
  // both raise.
  EXPECT_THROW(TIvcDataAccessorOrdinal8U::Instance.FromVariant(TIvcVariant(256), c), EIvcConvertError);
  EXPECT_THROW(TIvcDataAccessorOrdinal8U::Instance.FromVariant(TIvcVariant(), c), EIvcConvertError);
  TIvcDataAccessorDouble::Instance.FromVariant(TIvcVariant(std::string("1.25")), c);
  EXPECT_EQ(c.Get<double>(), 1.25);
  TIvcDataAccessorString::Instance.FromVariant(TIvcVariant(std::int32_t{-4}), c);
  EXPECT_EQ(c.ToText(TIvcTextMode::Plain), "-4");
  // Here a null variant is accepted and gives a zero duration.
  TIvcDataAccessorDuration::Instance.FromVariant(TIvcVariant(), c);
  EXPECT_TRUE(c.Equals(duration(0, TIvcDurationUnit::us)));
  // The low 16 bits hold a count of 1 and the next byte the unit 7, which is not accepted.
  EXPECT_THROW(TIvcDataAccessorDuration::Instance.FromVariant(TIvcVariant(0x00070001), c), EIvcConvertError);
  // An instance cannot be loaded from a variant, so this asserts and does not count as a
  // conversion error.
  EXPECT_THROW(TIvcDataAccessorInstance::Instance.FromVariant(TIvcVariant(1), c), EAssertionFailed);

  // The varying-kind accessor picks the kind from the variant's type.
  struct Case {
    TIvcVariant variant;
    Kind kind;
  };
  const Case cases[] = {
      {TIvcVariant(), Kind::Empty},
      {TIvcVariant(std::int16_t{1}), Kind::Ordinal16S},
      {TIvcVariant(std::int32_t{1}), Kind::Ordinal32S},
      {TIvcVariant(TIvcVariantDate{1}), Kind::DateTime},
      {TIvcVariant(true), Kind::Boolean},
      {TIvcVariant(std::int8_t{1}), Kind::Ordinal8S},
      {TIvcVariant(std::uint8_t{1}), Kind::Ordinal8U},
      {TIvcVariant(std::uint16_t{1}), Kind::Ordinal16U},
      {TIvcVariant(std::uint32_t{1}), Kind::Ordinal32U},
      {TIvcVariant(std::int64_t{1}), Kind::Ordinal64S},
      {TIvcVariant("one"), Kind::String},
  };
  for (const Case& k : cases) {
    // Begins with a string, so each load has to replace an earlier value, down to Empty for the
    // null variant.
    C loaded = text("previous");
    TIvcDataAccessorContainer::Instance.FromVariant(k.variant, loaded);
    EXPECT_EQ(loaded.Kind, k.kind);
    // The container ends up with the accessor of the chosen kind, not with the varying-kind
    // accessor that loaded it.
    EXPECT_EQ(loaded.Accessor, TIvcDataAccessor::OfKind(k.kind));
  }
  // These types are refused here, although the accessors for doubles, unsigned 64-bit numbers and
  // bytes read back their own variants.
  for (const TIvcVariant& invalid : {TIvcVariant(1.5), TIvcVariant(std::uint64_t{1}), TIvcVariant(TIvcVariantBytes{1})}) {
    try {
      TIvcDataAccessorContainer::Instance.FromVariant(invalid, c);
      ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
      EXPECT_THAT(e.what(), testing::StartsWith("Invalid variant type (Ivra.Core.Data.Accessors, line"));
    }
  }
}

// ---------------------------------------------------------------------------
// Accessor protocol and shared values

TEST(DataAccessor, RawForms) {
  std::string name = "shared";
  C c;
  TIvcDataAccessorString::Instance.FromRaw(&name, c);
  // FromRaw copies, so the source keeps its text; MoveFromRaw further down empties it.
  EXPECT_EQ(name, "shared");
  std::string target = "old";
  // ToRaw assigns to a live string, so the old text is replaced.
  c.Accessor->ToRaw(c, &target);
  EXPECT_EQ(target, "shared");
  EXPECT_EQ(c.Accessor->Compare(c, &target), 0);
  TIvcDataAccessorString::Instance.MoveFromRaw(&name, c);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(c.ToText(TIvcTextMode::Plain), "shared");

  std::int16_t number = -7;
  TIvcDataAccessorOrdinal16S::Instance.FromRaw(&number, c);  // replaces the string
  EXPECT_EQ(c.Kind, Kind::Ordinal16S);
  EXPECT_TRUE(c.Accessor->CompareOp(c, &number, Op::Equal));
  // Source and destination are the same storage, so the value must be read before the container is
  // reset.
  TIvcDataAccessorOrdinal16S::Instance.FromRaw(c.Raw(), c);  // from its own value
  EXPECT_EQ(c.AsInteger(), -7);
  // A Boolean's raw form is a bool, which ToRaw sets.
  bool flag = false;
  const C yes = make<TIvcDataAccessorBoolean>(true);
  yes.Accessor->ToRaw(yes, &flag);
  EXPECT_TRUE(flag);

  // The varying-kind accessor's raw form is a container.
  C slot = text("slot");
  C loaded;
  TIvcDataAccessorContainer::Instance.FromRaw(&slot, loaded);
  EXPECT_EQ(loaded.Kind, Kind::String);
  // slot held text until now and takes over both the kind and the value of the number.
  TIvcDataAccessorContainer::Instance.ToRaw(make<TIvcDataAccessorOrdinal8U>(3), &slot);
  EXPECT_EQ(slot.Kind, Kind::Ordinal8U);
  // slot now holds the number 3 and loaded holds text, and numbers sort before text.
  EXPECT_EQ(TIvcDataAccessorContainer::Instance.Compare(slot, &loaded), -1);
  // The move leaves its source as an empty container.
  TIvcDataAccessorContainer::Instance.MoveFromRaw(&loaded, slot);
  EXPECT_TRUE(loaded.IsEmpty());
  EXPECT_EQ(TIvcDataAccessorContainer::Instance.ToText(slot, TIvcTextMode::Literal), "'slot'");
  // It has no fixed kind of its own and answers Empty.
  EXPECT_EQ(TIvcDataAccessorContainer::Instance.Kind(), Kind::Empty);
  TIvcDataAccessorContainer::Instance.InitContainer(slot);
  EXPECT_TRUE(slot.IsEmpty());
  EXPECT_EQ(TIvcDataAccessorContainer::Instance.ConvertTo(slot, Kind::Double), Result::Done);
  EXPECT_EQ(slot.Kind, Kind::Double);
}

// An accessor works only on containers of its own kind. Even the Boolean one refuses an unsigned
// byte, although both are stored in one byte.
TEST(DataAccessor, BrokenCallsAssert) {
  const C number = make<TIvcDataAccessorOrdinal8U>(1);
  EXPECT_THROW((void)TIvcDataAccessorString::Instance.ToText(number, TIvcTextMode::Plain), EAssertionFailed);
  EXPECT_THROW((void)TIvcDataAccessorOrdinal8S::Instance.AsInteger(number), EAssertionFailed);
  EXPECT_THROW((void)TIvcDataAccessorBoolean::Instance.AsInteger(number), EAssertionFailed);

  C nested;
  // The varying-kind accessor passes work on to the container's own accessor. If that is itself,
  // the call would go round without end, so it asserts.
  nested.Accessor = &TIvcDataAccessorContainer::Instance;
  EXPECT_THROW((void)TIvcDataAccessorContainer::Instance.ToText(nested, TIvcTextMode::Plain), EAssertionFailed);
  // Taken out again before nested is destroyed.
  nested.Accessor = nullptr;
}

TEST(DataAccessor, OrdinalAccessorBySize) {
  EXPECT_EQ(TIvcDataAccessor::OrdinalAccessor(1, false), &TIvcDataAccessorOrdinal8U::Instance);
  EXPECT_EQ(TIvcDataAccessor::OrdinalAccessor(2, true), &TIvcDataAccessorOrdinal16S::Instance);
  EXPECT_EQ(TIvcDataAccessor::OrdinalAccessor(4, false), &TIvcDataAccessorOrdinal32U::Instance);
  EXPECT_EQ(TIvcDataAccessor::OrdinalAccessor(8, true), &TIvcDataAccessorOrdinal64S::Instance);
  // 6 is binary 110, whose lowest set bit is 2, so the two-byte accessor is chosen. 0 has no set
  // bit and the bit of 16 matches no ordinal, so both give null.
  EXPECT_EQ(TIvcDataAccessor::OrdinalAccessor(6, false), &TIvcDataAccessorOrdinal16U::Instance);  // lowest bit
  EXPECT_EQ(TIvcDataAccessor::OrdinalAccessor(0, false), nullptr);
  EXPECT_EQ(TIvcDataAccessor::OrdinalAccessor(16, true), nullptr);
  // Starts at 1 to leave out Empty.
  for (int k = 1; k < kDataKindCount; ++k)
    EXPECT_EQ(TIvcDataAccessor::OfKind(static_cast<Kind>(k))->Kind(), static_cast<Kind>(k));
}

TEST(DataAccessor, SharedValuesLiveAsLongAsTheirLastHolder) {
  C outer;
  {
    C name = text(std::string(100, 'n'));  // beyond the short-string buffer
    C inner = array({name, bytes({1, 2, 3}), make<TIvcDataAccessorOrdinal8U>(4)});
    // When the block ends, outer is the last holder of the nested array, its bytes and the long
    // text.
    outer = array({inner, name, C()});
    name = make<TIvcDataAccessorDouble>(1.0);  // drops one holder of the text
  }
  C copy = outer;
  // Resets outer alone; copy still holds the array.
  outer.Init();
  EXPECT_TRUE(outer.IsEmpty());
  const auto& elements = TIvcDataAccessorContainerDynArray::Elements(copy);
  ASSERT_EQ(elements.size(), 3u);
  // Element 0 is the inner array, whose second element is the bytes.
  EXPECT_EQ(TIvcDataAccessorContainerDynArray::Elements(elements[0])[1].ToText(TIvcTextMode::Literal), "0x010203");
  EXPECT_EQ(elements[1].ToText(TIvcTextMode::Plain), std::string(100, 'n'));

  C& alias = copy;
  copy = alias;  // self-assignment keeps the value
  C moved = std::move(copy);
  EXPECT_EQ(TIvcDataAccessorContainerDynArray::Elements(moved).size(), 3u);
  // Finalize lets the value go but keeps the kind, so the container still reads as an array, now
  // without elements.
  moved.Finalize();
  EXPECT_EQ(moved.Kind, Kind::ContainerDynArray);
  EXPECT_TRUE(TIvcDataAccessorContainerDynArray::Elements(moved).empty());

  // Grow arrays of values copy and drop them with their references.
  auto values = TIvcGrowArray<C>::Create(2, 0, 2, 1);
  for (int i = 0; i < 5; ++i) values.Add(text(std::string(40, char('a' + i))));
  // Drops the text made of the letter a, which leaves b to e.
  values.Delete(0);
  // Negating Compare sorts in descending order, so the e text comes first.
  values.Sort([](const C& a, const C& b) { return -a.Compare(b); });
  EXPECT_EQ(values[0].ToText(TIvcTextMode::Plain), std::string(40, 'e'));
  values.Clear();
}

} // namespace
} // namespace Ivra
