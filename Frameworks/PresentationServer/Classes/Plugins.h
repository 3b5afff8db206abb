// The root application's server-side plugins, freed with it. A plugin is a
// library shipped to the renderer as a TIvpPlugin; it is accepted only when
// its bytes match the digest it was published with, so the renderer is never
// asked to load a library that is not the one expected.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Hashes.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvpPlugin;
class TIvsPluginManager;

inline constexpr const char* kIvsPluginNotVerifiedMessage = "Plugin cannot be verified";

class TIvsPlugin : public TObject {
  IVRA_CLASS(TIvsPlugin)

  TIvsPlugin(TIvsPluginManager& manager, TIvpPlugin* plugin) noexcept : manager_(&manager), plugin_(plugin) {}
  // Deletes the TIvpPlugin from the presentation store.
  ~TIvsPlugin() override;

  [[nodiscard]] TIvpPlugin* Definition() const noexcept { return plugin_; }

private:
  TIvsPluginManager* manager_;
  TIvpPlugin* plugin_;
};

class TIvsPluginManager : public TObject {
  IVRA_CLASS(TIvsPluginManager)

  explicit TIvsPluginManager(TIvcStorageAbstractClient& presentationClient);
  // Frees the plugins from the first to the last.
  ~TIvsPluginManager() override;

  // Inside a presentation change block: publishes the library when the
  // digest of its bytes is `expected`; otherwise raises "Plugin cannot be
  // verified" and publishes nothing.
  TIvsPlugin& AddPlugin(std::string_view name, std::span<const std::uint8_t> data, const TIvcMd5Digest& expected);

  [[nodiscard]] bool Destroying() const noexcept { return destroying_; }
  [[nodiscard]] std::size_t Count() const noexcept { return plugins_.size(); }
  [[nodiscard]] TIvcStorageAbstractClient& PresentationClient() const noexcept { return *presentationClient_; }

private:
  bool destroying_ = false;
  std::vector<std::unique_ptr<TIvsPlugin>> plugins_;
  TIvcStorageAbstractClient* presentationClient_;
};

} // namespace Ivra
