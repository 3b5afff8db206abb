/*
 * Puts the plugin classes into the metadata catalogue, converts a plugin's digest between its 16
 * bytes and the two integers that are stored, and builds call results that carry data. The digest
 * is registered as HashLo and HashHi, so Hash and SetHash must stay exact inverses of each other.
 */
#include "Frameworks/Presentation/Classes/Plugins.h"

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Plugins";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void pluginAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpPlugin::Data);
  Field(cls, "HashLo", &TIvpPlugin::HashLo);
  Field(cls, "HashHi", &TIvpPlugin::HashHi);
  Field(cls, "Name", &TIvpPlugin::Name);
}

void callAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpPluginCall::Data);
  Field(cls, "Name", &TIvpPluginCall::Name);
  // A call cannot do without its plugin: the reference is Required, while the member starts as
  // null and has to be set after construction.
  Reference(cls, "Plugin", &TIvpPluginCall::Plugin, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "Prototype", &TIvpPluginCall::Prototype);
}

void resultAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpPluginCallResult::Data);
  Field(cls, "Message", &TIvpPluginCallResult::Message);
  Field(cls, "Success", &TIvpPluginCallResult::Success);
}

void initializationAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Stage", &TIvpPluginInitialization::Stage);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpPlugin, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpPluginCall, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpPluginCallResult, TIvpEvent, kUnit);
IVRA_DEFINE_CLASS(TIvpPluginInitialization, TIvpEvent, kUnit);

// Rebuilds the digest bytes from the two halves, lowest byte first. With HashLo = 0x0102 the array
// begins 02 01 and six zero bytes follow; HashHi fills bytes 8 to 15 in the same way. The casts
// keep the bit pattern, so a negative half is fine: -1 gives eight bytes of FF.
TIvpPlugin::THash TIvpPlugin::Hash() const noexcept {
  THash hash;
  storeLe64(hash.data(), static_cast<std::uint64_t>(HashLo));
  storeLe64(hash.data() + 8, static_cast<std::uint64_t>(HashHi));
  return hash;
}

// Only stores the digest it is given; nothing is computed from Data, so whoever changes Data must
// also set the matching hash.
void TIvpPlugin::SetHash(const THash& hash) noexcept {
  HashLo = static_cast<std::int64_t>(loadLe64(hash.data()));
  HashHi = static_cast<std::int64_t>(loadLe64(hash.data() + 8));
}

// The constructor takes no data, so the bytes are copied in afterwards, and the caller's buffer
// need not outlive the call. An empty span leaves Data empty. The caller owns the returned event.
std::unique_ptr<TIvpPluginCallResult> TIvpPluginCallResult::CreateWithData(TIvpObject* sender, bool success,
                                                                           std::string message,
                                                                           std::span<const std::uint8_t> data) {
  auto result = std::make_unique<TIvpPluginCallResult>(sender, success, std::move(message));
  result->Data.assign(data.begin(), data.end());
  return result;
}

void TIvpPlugin::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpPlugin>(catalogue, TRegister::bind<&pluginAttributes>());
}

void TIvpPluginCall::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpPluginCall>(catalogue, TRegister::bind<&callAttributes>());
}

void TIvpPluginCallResult::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpPluginCallResult>(catalogue, TRegister::bind<&resultAttributes>());
}

void TIvpPluginInitialization::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpPluginInitialization>(catalogue, TRegister::bind<&initializationAttributes>());
}

} // namespace Ivra
