// The plugins host: keeps the libraries the server ships in a per-user cache,
// checks each cached file against its digest, loads a library on its first
// call and answers every call and every plugin with events.
//
// Plugins are native code run in this process, so the cache is the user's own
// (mode 0700, files 0600), a plugin's file name must be a plain name, the bytes
// are checked before they are renamed into place, and the cached file is
// checked again right before it is loaded: a file whose digest differs is
// never loaded.
//
// Library interface (C calling convention; the status record is TIvcStatus):
//
// | export or callback          | parameters                                                          |
// |-----------------------------|---------------------------------------------------------------------|
// | IvraPluginGetErrorMessage   | status* -> zero-terminated UTF-16 message                           |
// | IvraPluginCloseCall         | status* (out), call id                                              |
// | synchronous call (any name) | status* (out), data, length, data** (out), length* (out)            |
// | asynchronous call           | status* (out), data, length, call id, OnData, OnFinish              |
// | OnData (host)               | call id, data, length                                               |
// | OnFinish (host)             | call id, status*                                                    |
//
// A library may call OnData and OnFinish from any thread, during the call or
// later; what they deliver reaches the store on the main thread.
//
// Main thread only. At most one manager per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Files.h"
#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {

class TIvpPlugin;
class TIvpPluginCall;
class TIvrApplication;
class TIvrInstanceIdentifierMap;
enum class TIvpPluginInitializationStage : std::uint8_t;

extern "C" {
using TIvrPluginGetErrorMessage = const char16_t* (*)(const TIvcStatus* status);
using TIvrPluginCloseCall = void (*)(TIvcStatus* status, std::uint64_t callId);
using TIvrPluginSyncCall = void (*)(TIvcStatus* status, const void* data, std::uint32_t length, void** output,
                                    std::uint32_t* outputLength);
using TIvrPluginOnData = void (*)(std::uint64_t callId, const void* data, std::uint32_t length);
using TIvrPluginOnFinish = void (*)(std::uint64_t callId, const TIvcStatus* status);
using TIvrPluginAsyncCall = void (*)(TIvcStatus* status, const void* data, std::uint32_t length,
                                     std::uint64_t callId, TIvrPluginOnData onData, TIvrPluginOnFinish onFinish);
}

// Errors of the host (status kind 2).
enum class TIvrPluginHostError : std::int32_t {
  NoErrorMessageEntry = 1,
  NoCallEntry = 2,
  DigestMismatch = 3,
  LoadFailed = 4,
};

// A plain file name: not empty, no folder part, no "..", no leading dot.
[[nodiscard]] bool IsPlainPluginFileName(std::string_view name) noexcept;

class TIvrPluginsManager : public TObject {
  IVRA_CLASS(TIvrPluginsManager)

  enum class TState : std::uint8_t { New = 0, Hashing = 1, Waiting = 2, Failed = 3, Ready = 4 };

  struct TPlugin {
    TIvpPlugin* Plugin = nullptr;
    TIvrPluginGetErrorMessage GetErrorMessage = nullptr;
    void* Module = nullptr;
    int FileHandle = -1;  // open while the plugin is known
    std::string Path;     // cache folder / digest in hex / name
    TState State = TState::New;
  };

  // The cache folder is <$XDG_CACHE_HOME>/Quorvane/Ivra/Plugins. A second
  // live manager is an assertion failure.
  explicit TIvrPluginsManager(TIvrApplication& application);
  ~TIvrPluginsManager() override;
  TIvrPluginsManager(const TIvrPluginsManager&) = delete;
  TIvrPluginsManager& operator=(const TIvrPluginsManager&) = delete;

  [[nodiscard]] static TIvrPluginsManager* Instance() noexcept;

  // Empty for success; the system's text for kind 1, the host's for kind 2,
  // the library's own for the rest, else "Unknown error".
  [[nodiscard]] std::string ErrorText(const TPlugin* plugin, const TIvcStatus& status) const;

  [[nodiscard]] const std::string& CacheFolder() const noexcept { return cacheFolder_; }
  [[nodiscard]] const std::vector<TPlugin>& Plugins() const noexcept { return plugins_; }
  [[nodiscard]] bool Hashing() const noexcept { return hasher_ != nullptr; }

private:
  struct TAsyncCall {
    std::uint64_t Id;
    TIvpPluginCall* Call;
    TIvpPlugin* Plugin;
  };

  void subscribe(TClass cls, TIvcInstanceState state, TIvcNotificationHandler handler);
  void pluginCreated(TObject* sender, const TIvcNotification& notification);
  void pluginChanged(TObject* sender, const TIvcNotification& notification);
  void pluginDestroyed(TObject* sender, const TIvcNotification& notification);
  void callCreated(TObject* sender, const TIvcNotification& notification);
  void callDestroyed(TObject* sender, const TIvcNotification& notification);

  void PluginAdded(TObject* argument);
  void PluginContent(TObject* argument);
  void PluginRemoved(TIvpPlugin* plugin);
  void CallStarted(TObject* argument);
  void CallDeleted(TIvpPluginCall* call);
  void CheckNext();
  void HashDone();
  void freeHasherWhenIdle(TObject*);

  [[nodiscard]] TPlugin* find(const TIvpPlugin* plugin) noexcept;
  void post(TIvpPlugin* plugin, TIvpPluginInitializationStage stage);
  void postResult(TIvpPluginCall* call, bool success, std::string message);
  bool writeContent(TPlugin& record);
  TIvcStatus load(TPlugin& record);
  void release(TPlugin& record) noexcept;
  void closeCall(TPlugin& record, std::uint64_t id);

  static void onData(std::uint64_t callId, const void* data, std::uint32_t length);
  static void onFinish(std::uint64_t callId, const TIvcStatus* status);
  void dataArrived(std::uint64_t callId, std::vector<std::uint8_t> data);
  void finished(std::uint64_t callId, TIvcStatus status);

  TIvrApplication& application_;
  std::unique_ptr<TIvrInstanceIdentifierMap> callIds_;
  std::vector<TAsyncCall> asyncCalls_;
  TIvcFileHashMd5::TPtr hasher_;
  std::uint64_t lastCallId_ = 0;
  std::vector<TPlugin> plugins_;
  std::string cacheFolder_;
  std::vector<TIvcSubscriptionId> subscriptions_;
  // Tells callbacks queued for an earlier manager from ours.
  std::uint64_t generation_;
};

} // namespace Ivra
