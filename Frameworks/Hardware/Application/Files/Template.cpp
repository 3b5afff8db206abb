/*
 * Stores a device's settings as a template, a masked header followed by enciphered blocks that
 * each carry a kind and a version, and loads them back. Block classes are registered per device
 * type in one locked list. The writer orders them so that a block follows the kinds it depends on;
 * the reader takes the blocks in file order and builds a block object for those it selects. Blocks
 * move attribute values between buffer and store, each advancing a shared position. Checks, mask
 * and cipher are applied in one order and undone in the reverse, since the cipher's starting value
 * comes from the masked header.
 */
#include "Frameworks/Hardware/Application/Files/Template.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/CodePages.h"
#include "Frameworks/Core/Rtl/Durations.h"
#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Application.Files.Template";

namespace F = TemplateFile;
using ByteSpan = std::span<const std::uint8_t>;

// ---------------------------------------------------------------- registry

struct Registry {
  // Guards Descriptors; the functions that touch the list hold it for their whole run.
  std::mutex Lock;
  std::vector<TIvhCaFile::TBlockDescriptor> Descriptors;
  Registry() { Descriptors.reserve(400); }
};

Registry& registry() {
  // Built on the first call, so a registration made while other static objects are still being
  // initialized finds a working list, whatever the order of the source files.
  static Registry instance;
  return instance;
}

constexpr std::uint64_t bits(std::initializer_list<int> kinds) {
  // Bit k stands for kind k, so a kind must lie in 0 to 63. bits({11, 13}) gives 0x800 | 0x2000 =
  // 0x2800.
  std::uint64_t mask = 0;
  for (int kind : kinds) mask |= std::uint64_t{1} << kind;
  return mask;
}

// The kinds whose blocks a block of each kind needs in the store before it
// is read; the kinds this program registers (43, 44) need none.
constexpr std::array<std::uint64_t, F::kKinds> kDependencies = [] {
  // Starts as all zeros, which means no dependencies, so only kinds that need others are set
  // below. The entries must not form a cycle: the writer follows them recursively and asserts on
  // its depth.
  std::array<std::uint64_t, F::kKinds> d{};
  d[4] = bits({11});
  d[12] = bits({11});
  d[13] = bits({7, 10, 49, 50});
  d[14] = bits({13});
  d[15] = bits({13});
  d[16] = bits({11, 13});
  d[17] = bits({13, 24});
  d[18] = bits({11, 13, 19});
  d[20] = bits({24});
  d[22] = bits({13, 21});
  d[23] = bits({11, 21});
  d[24] = bits({6, 8, 11});
  d[25] = bits({24});
  d[26] = bits({24});
  d[48] = bits({11, 13});
  d[49] = bits({24});
  d[50] = bits({24});
  d[53] = bits({11, 13});
  d[54] = bits({11, 13});
  d[55] = bits({20, 24});
  d[56] = bits({13, 20});
  d[57] = bits({11, 46, 52});
  return d;
}();

// ---------------------------------------------------------------- texts

// UTF-8, the system's text, to the UTF-16 code units the file holds; a
// malformed sequence becomes U+FFFD.
std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // The lead byte's high bits give the sequence length. A length of 0 marks a byte that cannot
    // start a sequence, such as a stray continuation byte 0x80.
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    char32_t cp = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    bool ok = n != 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<std::uint8_t>(text[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Only one byte is skipped, so decoding resumes at the very next byte and a valid character
      // after a broken one survives. A text ending in the cut sequence E2 82 gives two U+FFFD, one
      // per byte.
      out += u'\uFFFD';
      i += 1;
      continue;
    }
    if (cp >= 0x10000) {
      // A code point above U+FFFF takes two units. U+1F600 leaves 0xF600, whose upper part 0x3D
      // gives 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// `units` UTF-16 code units from p; a lone surrogate becomes U+FFFD.
std::string fromUtf16(const std::uint8_t* p, std::size_t units) {
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = loadLe16(p + 2 * i);
    // A high surrogate counts only together with the low one right after it: D83D DE00 becomes
    // U+1F600 and uses up both units. A high surrogate at the end of the text, or before another
    // kind of unit, falls through to the replacement below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = loadLe16(p + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

// ---------------------------------------------------------------- values

[[noreturn]] void refuse(std::string reason) { throw EIvhCaFileUnknownType(std::move(reason)); }

// The bytes of a value of a fixed-size kind; 0 for the kinds that are not.
std::size_t fixedSize(TIvcDataKind kind) noexcept {
  switch (kind) {
    case TIvcDataKind::Ordinal8U:
    case TIvcDataKind::Ordinal8S:
    case TIvcDataKind::Boolean: return 1;
    case TIvcDataKind::Ordinal16U:
    case TIvcDataKind::Ordinal16S: return 2;
    case TIvcDataKind::Ordinal32U:
    case TIvcDataKind::Ordinal32S: return 4;
    case TIvcDataKind::Ordinal64U:
    case TIvcDataKind::Ordinal64S:
    case TIvcDataKind::DateTime:
    case TIvcDataKind::Double:
    case TIvcDataKind::Duration: return 8;
    default: return 0;
  }
}

void need(ByteSpan bytes, std::size_t position, std::size_t count, std::string_view what) {
  // Position is tested first so that the subtraction cannot wrap below zero. With 10 bytes, 4
  // bytes at position 8 are refused, because only 2 remain.
  if (position > bytes.size() || count > bytes.size() - position)
    refuse(fmt::format("{} needs {} bytes at {}, the block ends at {}", what, count, position, bytes.size()));
}

// Reads one value at `position` and moves past it. Bad data from the file is refused with an
// exception the caller can report; a kind without a file form fails an assertion instead, since
// the attribute's declaration, not the file, is at fault.
TIvcDataContainer decodeValue(TIvcDataKind kind, ByteSpan bytes, std::size_t& position, std::string_view name) {
  if (kind == TIvcDataKind::String) {
    need(bytes, position, 4, name);
    // The count is in UTF-16 units, not bytes or characters: a count of 3 takes 4 + 6 = 10 bytes
    // in all.
    const std::uint32_t units = loadLe32(bytes.data() + position);
    position += 4;
    // The count is bounded by what remains of the block before anything is allocated.
    need(bytes, position, std::size_t{units} * 2, name);
    std::string text = fromUtf16(bytes.data() + position, units);
    position += std::size_t{units} * 2;
    return TIvcDataContainer::Make<TIvcDataAccessorString>(text);
  }
  const std::size_t size = fixedSize(kind);
  // Byte arrays, container arrays, instances and classes have no file form:
  // an object's address means nothing in another process.
  IVC_ASSERT_MSG(size != 0, fmt::format("{}: a value of kind {} cannot be read from a file", name, int(kind)));
  need(bytes, position, size, name);
  const std::uint8_t* p = bytes.data() + position;
  position += size;
  switch (kind) {
    case TIvcDataKind::Ordinal8U: return TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{p[0]});
    case TIvcDataKind::Ordinal8S:
      return TIvcDataContainer::Make<TIvcDataAccessorOrdinal8S>(static_cast<std::int8_t>(p[0]));
    case TIvcDataKind::Boolean:
      // Only 0 and 1 are accepted, so a damaged byte is not quietly taken for true.
      if (p[0] > 1) refuse(fmt::format("{}: {} is no Boolean", name, p[0]));
      return TIvcDataContainer::Make<TIvcDataAccessorBoolean>(p[0] != 0);
    case TIvcDataKind::Ordinal16U: return TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(loadLe16(p));
    case TIvcDataKind::Ordinal16S:
      return TIvcDataContainer::Make<TIvcDataAccessorOrdinal16S>(static_cast<std::int16_t>(loadLe16(p)));
    case TIvcDataKind::Ordinal32U: return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(loadLe32(p));
    case TIvcDataKind::Ordinal32S:
      return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(static_cast<std::int32_t>(loadLe32(p)));
    case TIvcDataKind::Ordinal64U: return TIvcDataContainer::Make<TIvcDataAccessorOrdinal64U>(loadLe64(p));
    case TIvcDataKind::Ordinal64S:
      return TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(static_cast<std::int64_t>(loadLe64(p)));
    default: break;
  }
  // Only DateTime, Double and Duration get here. All three are stored as the bits of a 64-bit
  // floating-point number, and infinities and NaN are refused before any of them is built.
  double value;
  const std::uint64_t raw = loadLe64(p);
  std::memcpy(&value, &raw, sizeof value);
  if (!std::isfinite(value)) refuse(fmt::format("{}: not a finite number", name));
  if (kind == TIvcDataKind::DateTime) return TIvcDataContainer::Make<TIvcDataAccessorDateTime>(value);
  if (kind == TIvcDataKind::Double) return TIvcDataContainer::Make<TIvcDataAccessorDouble>(value);
  // A duration is at most 65,535 days; a negative one is none.
  if (value < 0 || value > 65535.0) refuse(fmt::format("{}: {} days is no duration", name, value));
  return TIvcDataContainer::Make<TIvcDataAccessorDuration>(TIvcDuration::FromDateTime(true, value));
}

void encodeValue(const TIvcDataContainer& value, TIvcDataKind kind, std::vector<std::uint8_t>& buffer,
                 std::size_t& position, std::string_view name) {
  if (kind == TIvcDataKind::String) {
    // An empty container is written as a text of zero units. The text "Aé" is three bytes in UTF-8
    // but two units here, so it takes 4 + 4 = 8 bytes.
    const std::u16string units = toUtf16(value.IsEmpty() ? std::string() : TIvcDataAccessorString::Text(value));
    TIvhCaFileBlock::EnsureRoom(buffer, position, 4 + 2 * units.size());
    storeLe32(buffer.data() + position, static_cast<std::uint32_t>(units.size()));
    position += 4;
    for (char16_t u : units) {
      storeLe16(buffer.data() + position, static_cast<std::uint16_t>(u));
      position += 2;
    }
    return;
  }
  const std::size_t size = fixedSize(kind);
  IVC_ASSERT_MSG(size != 0, fmt::format("{}: a value of kind {} cannot be written to a file", name, int(kind)));
  TIvhCaFileBlock::EnsureRoom(buffer, position, size);
  std::uint8_t* p = buffer.data() + position;
  position += size;
  // A duration is kept as an object behind the container, so it is converted to a number of days,
  // the form decodeValue turns back; an empty one is written as 0 days.
  if (kind == TIvcDataKind::Duration) {
    const double days = value.IsEmpty() ? 0.0 : static_cast<const TIvcDuration*>(value.Raw())->ToDateTime();
    std::uint64_t raw;
    std::memcpy(&raw, &days, sizeof raw);
    storeLe64(p, raw);
    return;
  }
  // Every other kind's native value is the first `size` bytes of the
  // container's value, as the accessor keeps it.
  std::uint64_t raw = 0;
  std::memcpy(&raw, value.Value, size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

// ---------------------------------------------------------------- file

std::uint64_t ivOf(const std::uint8_t* storedHeader) {
  // Takes the two checks as they stand in the file, still masked: the body's in the low half, the
  // header's in the high half. Stored checks 0x11223344 and 0xAABBCCDD give 0xAABBCCDD11223344.
  // Both sides must call this on the masked header, or the body deciphers to noise.
  return std::uint64_t{loadLe32(storedHeader + F::kBodyCrc)} |
         (std::uint64_t{loadLe32(storedHeader + F::kHeaderCrc)} << 32);
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
  return TIvcHashCrc32::Default().Compute(data, length);
}

// The plain file, or the reason it is not one.
// How a file's bytes came out of deciphering: sound; not a template (no
// header of ours); or a template whose body does not match its header's
// check (damaged, or cut short).
enum class Deciphered { Sound, Foreign, Damaged };

Deciphered decipher(std::vector<std::uint8_t>& bytes, const TIvcCipherKey& key, std::string& reason) {
  if (bytes.size() < F::kHeaderSize) {
    reason = fmt::format("{} bytes, shorter than the header", bytes.size());
    return Deciphered::Foreign;
  }
  // The starting value has to be taken before the next line removes the mask. From here on `bytes`
  // is changed in place, even when the answer is not Sound, so a caller that still needs the
  // original passes a copy.
  const std::uint64_t iv = ivOf(bytes.data());
  for (std::size_t i = 0; i < F::kHeaderSize; ++i) bytes[i] ^= F::kHeaderMask;
  TIvcGost(key, kIvcGostDesSubstitutionBox)
      .DecryptCfb(bytes.data() + F::kHeaderSize, bytes.size() - F::kHeaderSize, iv);
  // The header's check covers the start of the file up to and including the body's check. Once it
  // holds, the stored body check can be relied on to tell damage from a foreign file.
  if (crc32(bytes.data(), F::kBodyCrc + 4) != loadLe32(bytes.data() + F::kHeaderCrc)) {
    reason = "the header's check fails (damage, another key or another format)";
    return Deciphered::Foreign;
  }
  if (const std::uint32_t version = loadLe32(bytes.data() + F::kVersion); version >= F::kVersionLimit) {
    reason = fmt::format("format version {}", version);
    return Deciphered::Foreign;
  }
  // A file cut short after an intact header ends here: its header check holds, but the shorter
  // body gives another sum.
  if (crc32(bytes.data() + F::kHeaderSize, bytes.size() - F::kHeaderSize) != loadLe32(bytes.data() + F::kBodyCrc)) {
    reason = "the body's check fails";
    return Deciphered::Damaged;
  }
  return Deciphered::Sound;
}

// Offsets count from the start of the file, not from the block.
struct BlockHeader {
  std::uint8_t Kind;
  std::int32_t Version;
  std::size_t Body;    // offset of the body
  std::size_t Length;  // of the body
};

// Every block header, each inside the data with its whole body.
std::vector<BlockHeader> walkBlocks(const std::vector<std::uint8_t>& bytes) {
  std::vector<BlockHeader> blocks;
  for (std::size_t position = F::kHeaderSize; position < bytes.size();) {
    if (bytes.size() - position < F::kBlockHeaderSize)
      refuse(fmt::format("a block header at {} runs past the end ({})", position, bytes.size()));
    const std::uint8_t* h = bytes.data() + position;
    BlockHeader block{h[F::kBlockKind], static_cast<std::int32_t>(loadLe32(h + F::kBlockVersion)),
                      position + F::kBlockHeaderSize, loadLe32(h + F::kBlockLength)};
    // Compared with what remains instead of adding offset and length, so a huge length cannot wrap
    // around and pass. The header test above has already made sure that Body is not beyond the
    // end.
    if (block.Length > bytes.size() - block.Body)
      refuse(fmt::format("the block at {} claims {} bytes, {} remain", position, block.Length,
                         bytes.size() - block.Body));
    blocks.push_back(block);
    // Moves on by at least a block header, even for an empty body, so the walk ends.
    position = block.Body + block.Length;
  }
  return blocks;
}

std::uint16_t typeIdOf(TObject& object) {
  // Without this check the cast below would be undefined for an object of another class.
  IVC_ASSERT(object.inheritsFrom(&TIvhNativeDevice::classRecord));
  return static_cast<TIvhNativeDevice&>(object).TypeId;
}

} // namespace

IVRA_DEFINE_CLASS(TIvhCaFileBlock, TObject, "Ivra.Hardware.Application.Files.Template");
IVRA_DEFINE_CLASS(TIvhCaFileBlockCycle, TIvhCaFileBlock, "Ivra.Hardware.Application.Files.Template");
IVRA_DEFINE_CLASS(TIvhCaFileBlockCycleWithReplace, TIvhCaFileBlockCycle, "Ivra.Hardware.Application.Files.Template");

// ---------------------------------------------------------------- TIvhCaFile

void TIvhCaFile::RegisterBlock(TClass blockClass, TIvhCaFileBlockFactory factory, std::uint8_t kind,
                               std::int32_t version, std::uint16_t deviceTypeId) {
  // A kind is both an index into kDependencies and a bit in its masks. The same kind may be
  // registered with several versions, and for several device types; only the full combination must
  // be unique.
  IVC_ASSERT(kind < F::kKinds);
  Registry& r = registry();
  std::lock_guard lock(r.Lock);
  for (const TBlockDescriptor& d : r.Descriptors)
    IVC_ASSERT_MSG(!(d.DeviceTypeId == deviceTypeId && d.Kind == kind && d.Version == version),
                   fmt::format("{}[{}] is already registered", blockClass->name, static_cast<std::uint32_t>(version)));
  r.Descriptors.push_back({blockClass, factory, kind, version, deviceTypeId});
}

void TIvhCaFile::FindBlock(TClass blockClass, std::uint16_t deviceTypeId, std::uint8_t& kind, std::int32_t& version) {
  Registry& r = registry();
  std::lock_guard lock(r.Lock);
  // The first match in order of registration wins when a class is registered more than once for a
  // device type.
  const auto found = std::find_if(r.Descriptors.begin(), r.Descriptors.end(), [&](const TBlockDescriptor& d) {
    return d.BlockClass == blockClass && d.DeviceTypeId == deviceTypeId;
  });
  IVC_ASSERT_MSG(found != r.Descriptors.end(),
                 fmt::format("{} is not registered for device type {}", blockClass->name, deviceTypeId));
  kind = found->Kind;
  version = found->Version;
}

std::vector<TIvhCaFile::TBlockDescriptor> TIvhCaFile::BlocksOfDevice(std::uint16_t deviceTypeId) {
  Registry& r = registry();
  std::lock_guard lock(r.Lock);
  // Copies are handed out, so the caller can sort and keep them without holding the lock.
  std::vector<TBlockDescriptor> found;
  for (const TBlockDescriptor& d : r.Descriptors)
    if (d.DeviceTypeId == deviceTypeId) found.push_back(d);
  return found;
}

std::uint64_t TIvhCaFile::KindDependencies(std::uint8_t kind) noexcept {
  return kind < F::kKinds ? kDependencies[kind] : 0;
}

// ---------------------------------------------------------------- blocks

std::uint16_t TIvhCaFileBlock::DeviceTypeId() const { return typeIdOf(*Object); }

void TIvhCaFileBlock::EnsureRoom(std::vector<std::uint8_t>& buffer, std::size_t position, std::size_t count) {
  // Doubles the length until `count` bytes fit after `position`. With 16 bytes, position 12 and
  // count 10, only 4 are free, so the buffer grows to 32. The start value of at least 1 matters,
  // as doubling 0 would never end. Growing may move the storage, so pointers into the buffer must
  // be fetched again after a call.
  std::size_t length = std::max<std::size_t>(buffer.size(), 1);
  while (length - std::min(length, position) < count) length *= 2;
  if (length != buffer.size()) buffer.resize(length);
}

void TIvhCaFileBlock::Write(std::vector<std::uint8_t>& buffer, std::size_t& position) {
  // Kept for the length, which is known only once the body is written; -1 afterwards means that no
  // header is open.
  HeaderPosition = static_cast<std::int64_t>(position);
  std::uint8_t kind = 0;
  std::int32_t version = 0;
  TIvhCaFile::FindBlock(classType(), DeviceTypeId(), kind, version);
  EnsureRoom(buffer, position, F::kBlockHeaderSize);
  std::uint8_t* h = buffer.data() + position;
  std::fill(h, h + F::kBlockHeaderSize, std::uint8_t{0});
  storeLe32(h + F::kBlockKind, kind);
  storeLe32(h + F::kBlockVersion, static_cast<std::uint32_t>(version));
  position += F::kBlockHeaderSize;
  WriteBody(buffer, position);
  const auto header = static_cast<std::size_t>(HeaderPosition);
  // Addressed through buffer.data() again, because WriteBody may have moved the storage and left
  // `h` dangling. The length counts the body alone, without the block header, as walkBlocks
  // expects.
  storeLe32(buffer.data() + header + F::kBlockLength,
            static_cast<std::uint32_t>(position - header - F::kBlockHeaderSize));
  HeaderPosition = -1;
}

// The value is not held to its editor: a setting outside what the editor
// offers is loaded, and the store's validation shows it until it is changed,
// as it does for the same setting read from a device. Only a value that the
// attribute itself cannot hold (an enumeration's value beyond its names)
// refuses the file, as a damaged one.
void TIvhCaFileBlock::ReadAttribute(TObject& object, std::string_view attributeName, ByteSpan bytes,
                                    std::size_t& position) {
  const TIvcMetadataClass& cls = Client->Catalogue().GetMetadataByInstanceClass(object.classType());
  const TIvcMetadataAttribute& attribute = cls.GetAttributeByName(attributeName);
  // The attribute's declared kind decides how many bytes are taken, and WriteAttribute goes by the
  // same kind. Changing the kind of a stored attribute therefore changes the layout of the blocks
  // that hold it, and files written before no longer line up.
  const TIvcDataContainer value = decodeValue(attribute.DataKind(), bytes, position, attribute.Name());
  try {
    attribute.SetValue(Client, &object, value);
  } catch (const EAssertionFailed&) {
    // Passed on unchanged, so that a mistake in the program is not reported as a damaged file.
    throw;
  } catch (const Exception& e) {
    refuse(fmt::format("{}: {}", attribute.Name(), e.what()));
  }
}

void TIvhCaFileBlock::WriteAttribute(TObject& object, std::string_view attributeName, std::size_t& position,
                                     std::vector<std::uint8_t>& buffer) {
  const TIvcMetadataClass& cls = Client->Catalogue().GetMetadataByInstanceClass(object.classType());
  const TIvcMetadataAttribute& attribute = cls.GetAttributeByName(attributeName);
  TIvcDataContainer value;
  // Read from the object itself, while the metadata comes from the client's catalogue by the
  // object's actual class.
  attribute.GetValue(&object, value);
  encodeValue(value, attribute.DataKind(), buffer, position, attribute.Name());
}

std::int32_t TIvhCaFileBlock::ReadInt32(ByteSpan bytes, std::size_t& position) {
  need(bytes, position, 4, "a 32-bit value");
  const auto value = static_cast<std::int32_t>(loadLe32(bytes.data() + position));
  position += 4;
  return value;
}

void TIvhCaFileBlock::WriteInt32(std::int32_t value, std::vector<std::uint8_t>& buffer, std::size_t& position) {
  EnsureRoom(buffer, position, 4);
  // Negative values keep their bit pattern: -1 is stored as four bytes FF, and ReadInt32 casts it
  // back.
  storeLe32(buffer.data() + position, static_cast<std::uint32_t>(value));
  position += 4;
}

std::vector<TObject*> TIvhCaFileBlockCycle::Children() {
  TClass cls = nullptr;
  IntrusivePtr<TIvcScriptPredicate> filter;
  std::string order;
  // The derived class names the children: their class, a filter and an order. An empty order
  // leaves the sequence to the query; where the sequence matters in the file, ChildQuery has to
  // give one.
  ChildQuery(cls, filter, order);
  const TIvcQueryFiltered query = TIvcQueryBuilder::Select(cls).From(Client).Where(filter);
  const TIvcInstanceDynArray found = order.empty() ? query.ToArray() : query.OrderBy(order).ToArray();
  return std::vector<TObject*>(found.begin(), found.end());
}

void TIvhCaFileBlockCycle::WriteBody(std::vector<std::uint8_t>& buffer, std::size_t& position) {
  // No count is written; the block's length tells the reader where the children end.
  for (TObject* child : Children()) WriteChild(*child, buffer, position);
}

void TIvhCaFileBlockCycle::Read(ByteSpan bytes, std::size_t& position, std::size_t length) {
  // The block's end is the only limit, so ReadChild must advance `position` each time or the loop
  // never ends. Children get a span that stops at that end, which keeps a damaged child from
  // reading into the next block.
  const std::size_t end = std::min(bytes.size(), position + length);
  while (position < end) ReadChild(bytes.first(end), position);
}

void TIvhCaFileBlockCycleWithReplace::Read(ByteSpan bytes, std::size_t& position, std::size_t length) {
  // The present children are collected and deleted before any is read, so the new ones are not
  // caught by the same query. A block with an empty body therefore leaves the device without such
  // children.
  const std::vector<TObject*> old = Children();
  if (!old.empty()) {
    TIvcInstanceDynArray deleted;
    Client->DeleteInstances(old, deleted);
  }
  TIvhCaFileBlockCycle::Read(bytes, position, length);
}

// ---------------------------------------------------------------- reader

bool TIvhCaFileReader::IsTemplateFile(ByteSpan bytes) { return IsTemplateFile(bytes, CipherKey(TIvcCipherKeyName::files)); }

bool TIvhCaFileReader::IsTemplateFile(ByteSpan bytes, const TIvcCipherKey& key) {
  // Deciphering changes its input, so it works on a copy. A damaged template answers false here
  // and true from IsDamagedTemplateFile; a foreign file answers false from both.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  std::string reason;
  return decipher(copy, key, reason) == Deciphered::Sound;
}

bool TIvhCaFileReader::IsDamagedTemplateFile(ByteSpan bytes) {
  return IsDamagedTemplateFile(bytes, CipherKey(TIvcCipherKeyName::files));
}

bool TIvhCaFileReader::IsDamagedTemplateFile(ByteSpan bytes, const TIvcCipherKey& key) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  std::string reason;
  return decipher(copy, key, reason) == Deciphered::Damaged;
}

TIvhCaFileReader::TIvhCaFileReader(ByteSpan bytes) : TIvhCaFileReader(bytes, CipherKey(TIvcCipherKeyName::files)) {}

TIvhCaFileReader::TIvhCaFileReader(ByteSpan bytes, const TIvcCipherKey& key) : Bytes(bytes.begin(), bytes.end()) {
  // The reader deciphers its own copy and leaves the caller's bytes alone. Anything but a sound
  // file throws, so a constructed reader holds plain bytes and a plain header.
  if (std::string reason; decipher(Bytes, key, reason) != Deciphered::Sound) refuse(std::move(reason));
  std::copy_n(Bytes.begin(), F::kHeaderSize, Header.begin());
}

std::uint16_t TIvhCaFileReader::DeviceTypeId() const noexcept { return loadLe16(Header.data() + F::kDeviceTypeId); }

void TIvhCaFileReader::Read(TIvcStorageAbstractClient& client, TIvhNativeDevice& device) {
  // The walk is checked before the change block opens: a file whose blocks
  // run past its end changes nothing.
  const std::vector<BlockHeader> blocks = walkBlocks(Bytes);
  // `chosen` keeps pointers into this list, so it must not change until the blocks are read.
  const std::vector<TBlockDescriptor> registered = BlocksOfDevice(device.TypeId);

  // For each kind: the highest version the file holds that is registered.
  std::map<std::uint8_t, const TBlockDescriptor*> chosen;
  for (const BlockHeader& block : blocks)
    for (const TBlockDescriptor& d : registered)
      if (d.Kind == block.Kind && d.Version == block.Version) {
        // If the file holds versions 1, 2 and 3 of a kind and only 1 and 2 are registered, version
        // 2 is chosen and the others are skipped. Kinds without a registered version are passed
        // over without an error.
        const TBlockDescriptor*& best = chosen[block.Kind];
        if (!best || best->Version < d.Version) best = &d;
      }

  // Pairs with exactly one CancelUpdate or EndUpdate. EndUpdate stands outside the try, so a
  // failure in it is not followed by a cancel.
  client.BeginUpdate();
  try {
    // Blocks are read in file order and KindDependencies is not consulted, so the reader relies on
    // the writer having put each block after those it needs.
    for (const BlockHeader& block : blocks) {
      const auto found = chosen.find(block.Kind);
      if (found == chosen.end() || found->second->Version != block.Version) continue;
      const std::size_t end = block.Body + block.Length;
      Position = block.Body;
      std::unique_ptr<TIvhCaFileBlock> reader = found->second->Factory(client, device);
      // The span starts at the beginning of the file, so Position stays an absolute offset, and it
      // ends with this block.
      reader->Read(ByteSpan(Bytes).first(end), Position, block.Length);
      // A reader that takes fewer or more bytes than the body holds does not agree with the file's
      // layout; refusing here cancels the whole update.
      if (Position != end)
        refuse(fmt::format("the block of kind {} version {} at {} holds {} bytes, its reader took {}", block.Kind,
                           block.Version, block.Body - F::kBlockHeaderSize, block.Length, Position - block.Body));
    }
    Position = Bytes.size();
    // Reached only after all chosen blocks were read, so a refused block leaves the flag as it
    // was.
    device.Default = false;
    client.Post(&device);
  } catch (...) {
    client.CancelUpdate();
    throw;
  }
  client.EndUpdate();
}

// ---------------------------------------------------------------- writer

void TIvhCaFileWriter::WriteToBytes(TIvcStorageAbstractClient& client, TIvhNativeDevice* device,
                                    std::vector<std::uint8_t>& bytes) {
  IVC_ASSERT(device);
  WriteToBytes(client, device, bytes, CipherKey(TIvcCipherKeyName::files));
}

void TIvhCaFileWriter::WriteToBytes(TIvcStorageAbstractClient& client, TIvhNativeDevice* device,
                                    std::vector<std::uint8_t>& bytes, const TIvcCipherKey& key) {
  IVC_ASSERT(device);
  std::vector<std::uint8_t> buffer(F::kInitialLength, 0);
  std::size_t position = F::kHeaderSize;

  // The plan: by version, each descriptor after every descriptor of the
  // kinds it depends on.
  std::vector<TBlockDescriptor> registered = BlocksOfDevice(device->TypeId);
  // Lower versions come first, and the stable sort keeps the order of registration among equal
  // ones, which makes the order of blocks repeatable.
  std::stable_sort(registered.begin(), registered.end(),
                   [](const TBlockDescriptor& a, const TBlockDescriptor& b) { return a.Version < b.Version; });
  std::vector<TBlockDescriptor> plan;
  // Adds a descriptor after the registered ones it depends on, depth first, and skips what is
  // already planned. With one version of each kind registered and 14 added first, the plan becomes
  // 7, 10, 6, 8, 11, 24, 49, 50, 13, 14. Dependencies that are not registered for the device are
  // left out.
  auto add = [&](auto& self, const TBlockDescriptor& d, int depth) -> void {
    // A dependency cycle in the kind table would recurse without end.
    IVC_ASSERT(depth < F::kKinds);
    for (const TBlockDescriptor& p : plan)
      if (p.Kind == d.Kind && p.Version == d.Version) return;
    for (int kind = 0; kind < F::kKinds; ++kind)
      if ((KindDependencies(d.Kind) >> kind) & 1)
        for (const TBlockDescriptor& dependency : registered)
          if (dependency.Kind == kind) self(self, dependency, depth + 1);
    plan.push_back(d);
  };
  for (const TBlockDescriptor& d : registered) add(add, d, 0);

  // All registered versions of a kind are written, so a program that knows only an older one still
  // finds a block it can read.
  for (const TBlockDescriptor& d : plan) d.Factory(client, *device)->Write(buffer, position);
  // Cuts off the spare room left by doubling, which would otherwise be summed, enciphered and
  // later walked as blocks.
  buffer.resize(position);

  std::random_device seed;
  std::mt19937 random(seed());
  // Drawn as int because the standard distribution is not defined for 8-bit types. Both bounds are
  // inclusive, so 255 never occurs.
  std::uniform_int_distribution<int> byte(0, 254);
  for (std::size_t i = 0; i < F::kRandomSize; ++i) buffer[F::kRandom + i] = static_cast<std::uint8_t>(byte(random));
  storeLe32(buffer.data() + F::kVersion, F::kWrittenVersion);
  storeLe16(buffer.data() + F::kDeviceTypeId, device->TypeId);
  // The body's check goes first because the header's check covers it. Both are taken over plain
  // bytes, and the header fields above must be final by then.
  storeLe32(buffer.data() + F::kBodyCrc, crc32(buffer.data() + F::kHeaderSize, buffer.size() - F::kHeaderSize));
  storeLe32(buffer.data() + F::kHeaderCrc, crc32(buffer.data(), F::kBodyCrc + 4));

  for (std::size_t i = 0; i < F::kHeaderSize; ++i) buffer[i] ^= F::kHeaderMask;
  // Runs after masking, since ivOf needs the header exactly as it will stand in the file. The
  // cipher mode keeps the length, so no padding is added.
  TIvcGost(key, kIvcGostDesSubstitutionBox)
      .EncryptCfb(buffer.data() + F::kHeaderSize, buffer.size() - F::kHeaderSize, ivOf(buffer.data()));
  // Assigned last, so the caller's vector is untouched if a block fails to write.
  bytes = std::move(buffer);
}

void TIvhCaFileWriter::WriteToFile(const std::string& path, TIvcStorageAbstractClient& client,
                                   TIvhNativeDevice& device) {
  std::vector<std::uint8_t> bytes;
  // The file is built completely in memory first; a failure here leaves the file at `path` alone.
  WriteToBytes(client, &device, bytes);
  SaveSettingsFile(path, bytes);
}

void SaveSettingsFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (!writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    // Saved at once, before formatting the message can change errno.
    const int error = errno;
    throw Exception(fmt::format("Cannot save \"{}\": {}", path, std::system_category().message(error)));
  }
}

} // namespace Ivra
