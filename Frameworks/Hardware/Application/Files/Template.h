// Settings template files (".vrx"): one device's settings as a sequence of
// typed blocks, independent of any memory layout, so a program reads the
// files that older or newer block versions wrote. Blocks are registered per
// device type at start-up.
//
// File (numbers little-endian):
//   offset size  field
//   0      4     format version: 1 written, 0 and 1 read
//   4      2     device type id
//   6      50    random bytes, each 0..254
//   56     4     CRC-32 of the plain body (bytes 64 to the end)
//   60     4     CRC-32 of the plain bytes 0..59
//   64     rest  the body: blocks, enciphered (GOST, 64-bit CFB)
// On disk every header byte is XORed with kHeaderMask. The body's IV is the
// stored (masked) bytes 56..63. The key is the key file's `files` key, which
// every installation sharing that key file holds: the files are obfuscated
// against casual reading and checked against damage, not protected.
//
// Block:
//   0   4   kind (low byte used);  4  4  version (signed);
//   8   4   body length, this header not counted;  12  4  zero
// A body is attribute values in the block's fixed order: a text is a 32-bit
// count of UTF-16 code units and the units; a duration an 8-byte double of
// days; any other value its raw bytes (1, 2, 4 or 8 by kind).
//
// A file is read whole or not at all: the reader checks the file, walks every
// block header inside the data, reads each chosen block inside one change
// block of the client, and a damaged file (a value that runs past its block,
// a Boolean byte above 1, a duration that is not a finite number or cannot
// be held, a value its attribute cannot hold, a block that does not consume
// exactly its body, a header past the data) cancels the change block and
// raises EIvhCaFileUnknownType. Settings outside what their editors offer
// are read as they are, as from a device: validation shows them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Keys.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvcScriptPredicate;
class TIvhNativeDevice;

inline constexpr const char* kIvhUnknownFileType = "Unknown file type";

// A file that is not one of ours or is damaged: the message is "Unknown file
// type"; Reason says which.
class EIvhCaFileUnknownType : public Exception {
public:
  explicit EIvhCaFileUnknownType(std::string reason) : Exception(kIvhUnknownFileType), Reason(std::move(reason)) {}
  std::string Reason;
};

namespace TemplateFile {
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kDeviceTypeId = 4;
inline constexpr std::size_t kRandom = 6;
inline constexpr std::size_t kRandomSize = 50;
inline constexpr std::size_t kBodyCrc = 56;
inline constexpr std::size_t kHeaderCrc = 60;
inline constexpr std::uint32_t kWrittenVersion = 1;
inline constexpr std::uint32_t kVersionLimit = 2;  // versions below it are read
inline constexpr std::uint8_t kHeaderMask = 0xA7;
inline constexpr std::size_t kInitialLength = 2048;

inline constexpr std::size_t kBlockHeaderSize = 16;
inline constexpr std::size_t kBlockKind = 0;
inline constexpr std::size_t kBlockVersion = 4;
inline constexpr std::size_t kBlockLength = 8;

inline constexpr int kKinds = 62;
} // namespace TemplateFile

class TIvhCaFileBlock;
using TIvhCaFileBlockFactory = std::unique_ptr<TIvhCaFileBlock> (*)(TIvcStorageAbstractClient& client,
                                                                    TObject& object);

// The block registry and the kind order; process-wide.
class TIvhCaFile {
public:
  struct TBlockDescriptor {
    TClass BlockClass = nullptr;
    TIvhCaFileBlockFactory Factory = nullptr;
    std::uint8_t Kind = 0;
    std::int32_t Version = 0;
    std::uint16_t DeviceTypeId = 0;
  };

  // Asserts "<class>[<version>] is already registered" for a second
  // descriptor of the same device type, kind and version.
  static void RegisterBlock(TClass blockClass, TIvhCaFileBlockFactory factory, std::uint8_t kind,
                            std::int32_t version, std::uint16_t deviceTypeId);
  template <class T>
  static void RegisterBlock(std::uint8_t kind, std::int32_t version, std::uint16_t deviceTypeId) {
    RegisterBlock(&T::classRecord, &makeBlock<T>, kind, version, deviceTypeId);
  }

  // The first descriptor of the class for the device type; asserts when none is.
  static void FindBlock(TClass blockClass, std::uint16_t deviceTypeId, std::uint8_t& kind, std::int32_t& version);
  // Every descriptor of the device type, in registration order.
  [[nodiscard]] static std::vector<TBlockDescriptor> BlocksOfDevice(std::uint16_t deviceTypeId);
  // The kinds whose blocks are written before a block of `kind`, as bits.
  [[nodiscard]] static std::uint64_t KindDependencies(std::uint8_t kind) noexcept;

private:
  template <class T>
  static std::unique_ptr<TIvhCaFileBlock> makeBlock(TIvcStorageAbstractClient& client, TObject& object) {
    return std::make_unique<T>(client, object);
  }
};

// One block over an object (the device) of a client.
class TIvhCaFileBlock : public TObject {
  IVRA_CLASS(TIvhCaFileBlock)

  TIvhCaFileBlock(TIvcStorageAbstractClient& client, TObject& object) : Client(&client), Object(&object) {}

  virtual void WriteBody(std::vector<std::uint8_t>& buffer, std::size_t& position) = 0;
  // The header (kind and version looked up for the class and the device's
  // type), the body, then the body's length into the header.
  virtual void Write(std::vector<std::uint8_t>& buffer, std::size_t& position);
  // Reads the body of `length` bytes from `position`; `bytes` ends with the body.
  virtual void Read(std::span<const std::uint8_t> bytes, std::size_t& position, std::size_t length) = 0;

  // Decodes one value of the attribute's kind and sets it through the
  // attribute, so its setter and its side effects apply. A value that does
  // not fit in `bytes`, that its kind cannot hold, or that the attribute's
  // restrictions refuse raises EIvhCaFileUnknownType; its editor is not
  // asked.
  void ReadAttribute(TObject& object, std::string_view attributeName, std::span<const std::uint8_t> bytes,
                     std::size_t& position);
  void WriteAttribute(TObject& object, std::string_view attributeName, std::size_t& position,
                      std::vector<std::uint8_t>& buffer);
  [[nodiscard]] static std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::size_t& position);
  static void WriteInt32(std::int32_t value, std::vector<std::uint8_t>& buffer, std::size_t& position);
  // Doubles the buffer's length until `count` more bytes fit at `position`.
  static void EnsureRoom(std::vector<std::uint8_t>& buffer, std::size_t position, std::size_t count);

  TIvcStorageAbstractClient* Client;
  TObject* Object;
  std::int64_t HeaderPosition = -1;  // while the block is written

protected:
  // The device the block's object is, or belongs to; its type id picks the registration.
  [[nodiscard]] virtual std::uint16_t DeviceTypeId() const;
};

// A list block: the children the query finds, one record each.
class TIvhCaFileBlockCycle : public TIvhCaFileBlock {
  IVRA_CLASS(TIvhCaFileBlockCycle)
  using TIvhCaFileBlock::TIvhCaFileBlock;

  void WriteBody(std::vector<std::uint8_t>& buffer, std::size_t& position) override;
  // ReadChild while the position is inside the body.
  void Read(std::span<const std::uint8_t> bytes, std::size_t& position, std::size_t length) override;

  // The class of the children, the predicate that keeps the block's own, and
  // the attribute they are ordered by (empty for none).
  virtual void ChildQuery(TClass& cls, IntrusivePtr<TIvcScriptPredicate>& filter, std::string& orderAttributeName) = 0;
  virtual void ReadChild(std::span<const std::uint8_t> bytes, std::size_t& position) = 0;
  virtual void WriteChild(TObject& child, std::vector<std::uint8_t>& buffer, std::size_t& position) = 0;

protected:
  [[nodiscard]] std::vector<TObject*> Children();
};

// A list read from a file replaces the list in the store.
class TIvhCaFileBlockCycleWithReplace : public TIvhCaFileBlockCycle {
  IVRA_CLASS(TIvhCaFileBlockCycleWithReplace)
  using TIvhCaFileBlockCycle::TIvhCaFileBlockCycle;

  void Read(std::span<const std::uint8_t> bytes, std::size_t& position, std::size_t length) override;
};

class TIvhCaFileReader : public TIvhCaFile {
public:
  // Whether the bytes are a sound template file under the key (the key
  // file's `files` key when none is given); the bytes are not changed.
  [[nodiscard]] static bool IsTemplateFile(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static bool IsTemplateFile(std::span<const std::uint8_t> bytes, const TIvcCipherKey& key);
  // Whether the bytes begin as a template file under the key (its header
  // checks out) but the rest does not match: a file damaged or cut short.
  [[nodiscard]] static bool IsDamagedTemplateFile(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static bool IsDamagedTemplateFile(std::span<const std::uint8_t> bytes, const TIvcCipherKey& key);

  // Copies, deciphers and checks the file; raises EIvhCaFileUnknownType.
  explicit TIvhCaFileReader(std::span<const std::uint8_t> bytes);
  TIvhCaFileReader(std::span<const std::uint8_t> bytes, const TIvcCipherKey& key);

  [[nodiscard]] std::uint16_t DeviceTypeId() const noexcept;

  // Inside one change block of the client: for each kind the file holds,
  // the block of the highest version that is also registered for the
  // device's type is read, every other block skipped; then the device's
  // Default flag is cleared. On any failure the change block is cancelled
  // and the error raised again.
  void Read(TIvcStorageAbstractClient& client, TIvhNativeDevice& device);

private:
  std::size_t Position = TemplateFile::kHeaderSize;
  std::array<std::uint8_t, TemplateFile::kHeaderSize> Header{};
  std::vector<std::uint8_t> Bytes;  // deciphered, header unmasked
};

class TIvhCaFileWriter : public TIvhCaFile {
public:
  // The device's blocks, in the registry's order and dependencies, as a
  // file enciphered under the key (the key file's `files` key when none is
  // given). Asserts that a device is given.
  static void WriteToBytes(TIvcStorageAbstractClient& client, TIvhNativeDevice* device,
                           std::vector<std::uint8_t>& bytes);
  static void WriteToBytes(TIvcStorageAbstractClient& client, TIvhNativeDevice* device,
                           std::vector<std::uint8_t>& bytes, const TIvcCipherKey& key);
  // Builds the whole file first, then replaces the one at `path` so that a
  // failed or interrupted save leaves the old file whole. Raises
  // Ivra::Exception naming the path and the error.
  static void WriteToFile(const std::string& path, TIvcStorageAbstractClient& client, TIvhNativeDevice& device);
};

// Writes the bytes to `path` atomically (temporary file beside it, flushed,
// renamed over it); raises Ivra::Exception naming the path and the error.
void SaveSettingsFile(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace Ivra
