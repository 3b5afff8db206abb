// The settings template reader, into a Halvane device of a store, and the
// EEPROM container reader. Both files are checked and enciphered, so the
// harness seals an input when asked: it puts correct checks around the
// fuzzer's plain bytes and enciphers them with a key of its own, and the
// fuzzer reaches the block walk, the values and the images.
//
// Input: flags (bit 0 the container, else a template; bit 1 sealed; bit 2
// the container read for a 499-byte image, which is then loaded as Halvane
// settings), then for a sealed template its
// format version byte and the plain body, for a sealed container the plain
// bytes from offset 20, and otherwise the file as it is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Application/Files/Template.h"
#include "Frameworks/Hardware/CaHalvane/MemoryMap.h"
#include "Frameworks/Hardware/Native/Conventional/Management/RemoteEeprom.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Hardware/Registration.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"
#include "fuzz/Support/TestKeys.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

constexpr std::uint16_t kType = 577;
const TIvcCipherKey kKey = kTestKeys[0];

std::uint64_t iv(const std::uint8_t* p) { return loadLe32(p) | std::uint64_t{loadLe32(p + 4)} << 32; }

std::vector<std::uint8_t> sealTemplate(std::uint8_t version, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> file(TemplateFile::kHeaderSize, 0x5A);
  storeLe32(file.data(), version);
  storeLe16(file.data() + TemplateFile::kDeviceTypeId, kType);
  file.insert(file.end(), body.begin(), body.end());
  const auto& crc = TIvcHashCrc32::Default();
  storeLe32(file.data() + TemplateFile::kBodyCrc, crc.Compute(file.data() + 64, body.size()));
  storeLe32(file.data() + TemplateFile::kHeaderCrc, crc.Compute(file.data(), 60));
  for (std::size_t i = 0; i < TemplateFile::kHeaderSize; ++i) file[i] ^= TemplateFile::kHeaderMask;
  TIvcGost(kKey, kIvcGostDesSubstitutionBox).EncryptCfb(file.data() + 64, body.size(), iv(file.data() + 56));
  return file;
}

std::vector<std::uint8_t> sealContainer(std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> file(RemoteEepromFile::kMagic.begin(), RemoteEepromFile::kMagic.end());
  file.resize(RemoteEepromFile::kEnciphered, 0);
  file.insert(file.end(), plain.begin(), plain.end());
  const TIvcMd5Digest digest = Md5OfBuffer(file.data() + 20, file.size() - 20);
  std::copy(digest.bytes.begin(), digest.bytes.end(), file.begin() + RemoteEepromFile::kDigest);
  TIvcGost(kKey, kIvcGostDesSubstitutionBox).EncryptCfb(file.data() + 20, file.size() - 20, iv(file.data() + 4));
  return file;
}

struct Store {
  static std::unique_ptr<TIvcMetadataCatalogue> catalogue() {
    auto c = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
    registerCoreMetadata(*c);
    registerApplicationMetadata(*c);
    registerHardwareMetadata(*c);
    RegisterHalvaneMetadata(*c);
    c->Prepare();
    return c;
  }
  Store() : storage(catalogue()), client(storage, TIvcStorageClientMode::Ordinary, nullptr) {
    client.BeginUpdate();
    device = TIvhHalvane::Create(&client, kType, 7).release();
    client.EndUpdate();
  }
  TIvcStorage storage;
  TIvcStorageClient client;
  TIvhHalvane* device = nullptr;
};

Store* store = nullptr;

// Whether validation has nothing to say of the instance's settings (what
// every native device holds, its account among them, is none of them).
bool validates(TObject* instance) {
  const TIvcMetadataCatalogue& catalogue = store->storage.Catalogue();
  const TIvcMetadataClass& base = catalogue.GetMetadataByInstanceClass(&TIvhNativeDevice::classRecord);
  TIvcMetadataValidationTree tree(&store->client, {});
  catalogue.GetMetadataByInstanceClass(instance->classType()).ValidateInstance(&store->client, instance, tree);
  for (auto walk = tree.GetEnumerator(); walk->MoveNext();)
    if (&static_cast<const TIvcMetadataValidationTreeNode*>(walk->Current())->Message.Attribute->Owner() != &base)
      return false;
  return true;
}

// What a read device must hold: values its attributes can hold, and each
// profile number once. Settings outside their editors are read; validation
// must then name them, for whatever validates the generator writes as it
// stands. (Generating derives the Wi-Fi keys, the dearest step of an input:
// it is left out when validation would keep the settings from the device.)
void checkDevice() {
  TIvhHalvane& d = *store->device;
  Check(d.SelectedChannel < kIvhHalvaneChannelCount, "a channel beyond the three");
  bool valid = validates(&d) && validates(d.Ethernet);
  std::set<std::int32_t> seen;
  for (TObject* object : TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord).From(&store->client).ToArray()) {
    auto* wifi = static_cast<TIvhHalvaneWifi*>(object);
    if (wifi->Device != store->device) continue;
    Check(seen.insert(wifi->Id).second, "two profiles of one number");
    Check(wifi->NetworkType < 2 && wifi->ScanType < 2 && wifi->SecurityMode < 4, "a profile value beyond its names");
    valid = validates(wifi) && valid;
  }
  if (!valid) return;
  TIvhHalvaneMemoryImage image{};
  try {
    TIvhCaHalvaneIOMemorymapGenerator::Generate(store->client, d, image);
  } catch (const Exception& e) {
    Fail(std::string("settings that validate were not written: ") + e.what());
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UsePrivateFolders();
  registerCoreModules();
  registerApplicationModules();
  registerHardwareModules();
  store = new Store();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const bool container = flags & 1, sealed = flags & 2;
  try {
    if (container) {
      const std::size_t memorySize = flags & 4 ? 499 : 0;
      const auto rest = in.Rest();
      const std::vector<std::uint8_t> file =
          sealed ? sealContainer(rest) : std::vector<std::uint8_t>(rest.begin(), rest.end());
      std::uint16_t type = 0;
      const bool probed = TIvhNativeMdRemoteEeprom::Probe(file, type, kKey);
      const auto read = TIvhNativeMdRemoteEeprom::CreateFromBytes(file, memorySize, kKey);
      Check(probed && type == read->DeviceTypeId, "a container read that the probe refused");
      Check(32 + read->Image.size() + read->SecondImage.size() == file.size(), "the images are not the payload");
      Check(read->SecondImage.size() - read->Image.size() <= 1, "the second image is not the first's length");
      Check(memorySize == 0 || read->Image.size() == memorySize, "an image of another size than asked");
      if (memorySize) {
        // The size of a Halvane settings image: it loads whatever it holds.
        TIvhCaHalvaneIOMemorymapParser::Load(store->client, *store->device, read->Image);
        checkDevice();
      }
    } else {
      const std::uint8_t version = sealed ? in.Byte() : 0;
      const auto rest = in.Rest();
      const std::vector<std::uint8_t> file =
          sealed ? sealTemplate(version, rest) : std::vector<std::uint8_t>(rest.begin(), rest.end());
      const bool recognised = TIvhCaFileReader::IsTemplateFile(file, kKey);
      TIvhCaFileReader reader(file, kKey);
      Check(recognised, "a template read that the check refused");
      reader.Read(store->client, *store->device);
      checkDevice();
    }
  } catch (const EAssertionFailed& e) {
    Fail(std::string("assertion while reading a settings file: ") + e.what());
  } catch (const EIvhCaFileUnknownType&) {
    checkDevice();  // refused whole: the store holds what it held
  } catch (const EIvhNativeMdRemoteEepromUnknown&) {
  }
  return 0;
}
