// Plugin libraries shipped to the renderer and called there. The server
// inserts a TIvpPlugin; the plugin host caches the library, checks it by its
// digest and answers with TIvpPluginInitialization (stage 1 asks for the
// content). Calls are TIvpPluginCall objects, answered by
// TIvpPluginCallResult events: one for a synchronous call, any number, each
// with its own data, for an asynchronous one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpPlugin : public TIvpObject {
  IVRA_CLASS(TIvpPlugin)

  using THash = std::array<std::uint8_t, 16>;

  // The 16 bytes of the MD5 digest of Data: HashLo holds the first eight,
  // HashHi the last eight, each read little-endian.
  [[nodiscard]] THash Hash() const noexcept;
  void SetHash(const THash& hash) noexcept;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;  // the library file
  std::int64_t HashLo = 0;
  std::int64_t HashHi = 0;
  std::string Name;  // the file name
};

enum class TIvpPluginCallPrototype : std::uint8_t {
  Synchronous = 0,
  Asynchronous = 1,  // results arrive as several result events
};

class TIvpPluginCall : public TIvpObject {
  IVRA_CLASS(TIvpPluginCall)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;  // the argument bytes
  std::string Name;       // the export to call
  TIvpPlugin* Plugin = nullptr;
  TIvpPluginCallPrototype Prototype = TIvpPluginCallPrototype::Synchronous;
};

// An answer to the call that is the Sender.
class TIvpPluginCallResult : public TIvpEvent {
  IVRA_CLASS(TIvpPluginCallResult)

  TIvpPluginCallResult() = default;
  TIvpPluginCallResult(TIvpObject* sender, bool success, std::string message)
      : TIvpEvent(sender), Message(std::move(message)), Success(success) {}
  [[nodiscard]] static std::unique_ptr<TIvpPluginCallResult> CreateWithData(TIvpObject* sender, bool success,
                                                                           std::string message,
                                                                           std::span<const std::uint8_t> data);

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
  std::string Message;
  bool Success = false;
};

enum class TIvpPluginInitializationStage : std::uint8_t { Ready = 0, ContentNeeded = 1, Failed = 2 };

// The plugin host's report on the plugin that is the Sender.
class TIvpPluginInitialization : public TIvpEvent {
  IVRA_CLASS(TIvpPluginInitialization)

  TIvpPluginInitialization() = default;
  TIvpPluginInitialization(TIvpObject* sender, TIvpPluginInitializationStage stage)
      : TIvpEvent(sender), Stage(stage) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpPluginInitializationStage Stage = TIvpPluginInitializationStage::Ready;
};

} // namespace Ivra
