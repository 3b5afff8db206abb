/*
 * Ties each plugin definition in the presentation store to a server-side wrapper. AddPlugin hashes
 * the bytes, inserts a definition and wraps it. The wrapper's destructor deletes that definition
 * through the manager's client, so the client must outlive the manager.
 */
#include "Frameworks/PresentationServer/Classes/Plugins.h"

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Plugins.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvsPlugin, TObject, "Ivra.PresentationServer.Plugins");
IVRA_DEFINE_CLASS(TIvsPluginManager, TObject, "Ivra.PresentationServer.Plugins");

TIvsPlugin::~TIvsPlugin() { manager_->PresentationClient().Delete(plugin_); }

TIvsPluginManager::TIvsPluginManager(TIvcStorageAbstractClient& presentationClient)
    : presentationClient_(&presentationClient) {
  plugins_.reserve(16);
}

TIvsPluginManager::~TIvsPluginManager() {
  destroying_ = true;
  // Reset one by one, because the vector's own destruction promises no order.
  for (auto& plugin : plugins_) plugin.reset();
}

TIvsPlugin& TIvsPluginManager::AddPlugin(std::string_view name, std::span<const std::uint8_t> data,
                                         const TIvcMd5Digest& expected) {
  const TIvcMd5Digest actual = Md5OfBuffer(data.data(), data.size());
  // Checked before anything is made or inserted, so a mismatch leaves both store and list
  // untouched.
  if (!Md5Equal(actual, expected)) throw Exception(kIvsPluginNotVerifiedMessage);
  auto plugin = std::make_unique<TIvpPlugin>();
  plugin->Name = std::string(name);
  plugin->Data.assign(data.begin(), data.end());
  plugin->SetHash(actual.bytes);
  TIvpPlugin* stored = plugin.get();
  presentationClient_->Insert(plugin.release());
  plugins_.push_back(std::make_unique<TIvsPlugin>(*this, stored));
  return *plugins_.back();
}

} // namespace Ivra
