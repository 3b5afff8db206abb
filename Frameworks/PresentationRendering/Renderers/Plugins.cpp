/*
 * Runs plugins inside this process: it keeps their library files in a cache, checks them against
 * the MD5 digest held by the model, loads a library at its first call and posts results back as
 * events. A record starts as New, is Hashing while its file is checked, and becomes Ready, Waiting
 * or Failed; a waiting one becomes Ready once its content is written. Calls are taken for Ready
 * plugins alone. Libraries may deliver on any thread, so their callbacks copy what they get, name
 * the call by number and queue the rest to the main thread.
 */
#include "Frameworks/PresentationRendering/Renderers/Plugins.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <QString>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/FailureReports.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/MainThread.h"
#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Plugins.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Plugins";

constexpr const char* kGetErrorMessageExport = "IvraPluginGetErrorMessage";
constexpr const char* kCloseCallExport = "IvraPluginCloseCall";
constexpr const char* kNotReadyMessage = "Plugin is not ready";
constexpr const char* kUnknownErrorMessage = "Unknown error";
constexpr std::size_t kHashPageCount = 32;

// The host's own kinds of status. For a kind beyond these three, ErrorText asks the library for
// the message.
constexpr std::uint8_t kStatusSuccess = 0;
constexpr std::uint8_t kStatusSystem = 1;
constexpr std::uint8_t kStatusHost = 2;

// Set at the end of the constructor and cleared in the destructor; queued callbacks test it before
// they touch the manager.
TIvrPluginsManager* instance = nullptr;
// Read by library threads when they queue their callbacks.
std::atomic<std::uint64_t> lastGeneration{0};

TIvcStatus hostError(TIvrPluginHostError code) { return {kStatusHost, static_cast<std::int32_t>(code)}; }

TIvcMd5Digest expectedDigest(const TIvpPlugin& plugin) {
  TIvcMd5Digest digest;
  digest.bytes = plugin.Hash();
  return digest;
}

// The MD5 of everything the descriptor reads from its start.
bool digestOfDescriptor(int fd, TIvcMd5Digest& digest) {
  TIvcMd5State state;
  Md5Init(state);
  std::vector<std::byte> buffer(64 * 1024);
  std::int64_t total = 0;
  off_t offset = 0;
  for (;;) {
    // Reading at an explicit offset starts from the beginning wherever the descriptor stands:
    // writeContent has just written to the end, and load may digest the same descriptor that was
    // opened long before.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const std::byte* p = buffer.data();
    std::size_t count = static_cast<std::size_t>(n);
    // A read that does not fill the buffer is taken as the end of the file. A file of exactly
    // 65536 bytes fills it once, then reads 0 bytes, and the digest is finished with an empty tail
    // and a total of 65536.
    if (count < buffer.size()) {
      digest = Md5Final(state, p, count, total + n);
      return true;
    }
    Md5Update(state, p, count);
    total += n;
    offset += n;
  }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t length) {
  // One write may take fewer bytes than offered, so the rest is offered again; an interrupted
  // write is repeated.
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Expects a path with a slash, as PluginAdded builds it; without one the whole text comes back.
std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

} // namespace

bool IsPlainPluginFileName(std::string_view name) noexcept {
  // Refusing a leading dot also keeps plugin names apart from the .incoming files that
  // writeContent makes in the same folder.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  // The length of 3 is given because the set contains a null character, at which a plain literal
  // would end.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // Two dots are refused anywhere in the name, so "a..so" is refused as well.
  return name.find("..") == std::string_view::npos;
}

IVRA_DEFINE_CLASS(TIvrPluginsManager, TObject, "Ivra.PresentationRendering.Renderers.Plugins");

TIvrPluginsManager::TIvrPluginsManager(TIvrApplication& application)
    : application_(application),
      callIds_(std::make_unique<TIvrInstanceIdentifierMap>()),
      cacheFolder_(programFolder(UserFolder::Cache, "Ivra/Plugins")),
      generation_(++lastGeneration) {
  // The library callbacks are static and find their manager through the one instance pointer, so a
  // second manager would take over the first one's results.
  IVC_ASSERT_MSG(!instance, "There is one plugins host per process");
  plugins_.reserve(16);
  using H = TIvcNotificationHandler;
  subscribe(&TIvpPlugin::classRecord, TIvcInstanceState::ivcInstanceCreated,
            H::bind<&TIvrPluginsManager::pluginCreated>(this));
  // A plugin's content arrives as a change of the plugin; PluginContent takes it up when the
  // record is waiting for it.
  subscribe(&TIvpPlugin::classRecord, TIvcInstanceState::ivcInstanceChanged,
            H::bind<&TIvrPluginsManager::pluginChanged>(this));
  subscribe(&TIvpPlugin::classRecord, TIvcInstanceState::ivcInstanceDestroyed,
            H::bind<&TIvrPluginsManager::pluginDestroyed>(this));
  subscribe(&TIvpPluginCall::classRecord, TIvcInstanceState::ivcInstanceCreated,
            H::bind<&TIvrPluginsManager::callCreated>(this));
  subscribe(&TIvpPluginCall::classRecord, TIvcInstanceState::ivcInstanceDestroyed,
            H::bind<&TIvrPluginsManager::callDestroyed>(this));
  instance = this;
}

TIvrPluginsManager::~TIvrPluginsManager() {
  for (TIvcSubscriptionId& id : subscriptions_) TIvcSubscriptionId::Unsubscribe(id, &application_.Client());
  // A check still running ends here: its completion never reaches us.
  hasher_.reset();
  for (TPlugin& record : plugins_) release(record);
  plugins_.clear();
  callIds_.reset();
  // Callbacks still in the main thread's queue find no instance from here on and do nothing.
  instance = nullptr;
}

TIvrPluginsManager* TIvrPluginsManager::Instance() noexcept { return instance; }

void TIvrPluginsManager::subscribe(TClass cls, TIvcInstanceState state, TIvcNotificationHandler handler) {
  TIvcSubscriptionId id;
  TIvcSubscriptionBuilder::ForClass(cls)
      .On(&application_.Client())
      .When(state)
      .Sources(ivcSourceOtherClients)
      .Subscribe(handler, id);
  // The ids are kept so that the destructor can end the subscriptions.
  subscriptions_.push_back(id);
}

// --- notifications: creations and changes are worked on after the commit;
// deletions at once, while the object can still be read ---

void TIvrPluginsManager::pluginCreated(TObject*, const TIvcNotification& notification) {
  application_.PostCall(TIvrApplication::TPostponedMethod::bind<&TIvrPluginsManager::PluginAdded>(this),
                        notification.Instance);
}

void TIvrPluginsManager::pluginChanged(TObject*, const TIvcNotification& notification) {
  application_.PostCall(TIvrApplication::TPostponedMethod::bind<&TIvrPluginsManager::PluginContent>(this),
                        notification.Instance);
}

void TIvrPluginsManager::pluginDestroyed(TObject*, const TIvcNotification& notification) {
  PluginRemoved(static_cast<TIvpPlugin*>(notification.Instance));
}

void TIvrPluginsManager::callCreated(TObject*, const TIvcNotification& notification) {
  application_.PostCall(TIvrApplication::TPostponedMethod::bind<&TIvrPluginsManager::CallStarted>(this),
                        notification.Instance);
}

void TIvrPluginsManager::callDestroyed(TObject*, const TIvcNotification& notification) {
  CallDeleted(static_cast<TIvpPluginCall*>(notification.Instance));
}

// --- plugins ---

TIvrPluginsManager::TPlugin* TIvrPluginsManager::find(const TIvpPlugin* plugin) noexcept {
  // The answer points into the vector: adding or erasing a record can make it invalid, so look it
  // up again after either.
  auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const TPlugin& r) { return r.Plugin == plugin; });
  return it == plugins_.end() ? nullptr : &*it;
}

void TIvrPluginsManager::post(TIvpPlugin* plugin, TIvpPluginInitializationStage stage) {
  application_.PostEvent(std::make_unique<TIvpPluginInitialization>(plugin, stage));
}

void TIvrPluginsManager::postResult(TIvpPluginCall* call, bool success, std::string message) {
  application_.PostEvent(std::make_unique<TIvpPluginCallResult>(call, success, std::move(message)));
}

void TIvrPluginsManager::PluginAdded(TObject* argument) {
  auto* plugin = static_cast<TIvpPlugin*>(argument);
  // A plugin known already keeps its record and state, and its file is not checked again.
  if (find(plugin)) return;
  TIvcMd5Digest digest = expectedDigest(*plugin);
  const std::string hex = Md5ToHex(digest);
  IVC_ASSERT(!hex.empty());
  if (!IsPlainPluginFileName(plugin->Name)) {
    // A folder part would let the server write or load a file anywhere.
    WriteRenderingLog("Plugin file name refused: " + plugin->Name, {}, 2);
    // The record stays, with an empty path, so that calls to this plugin are answered as not ready
    // and later content is ignored.
    plugins_.push_back({plugin, nullptr, nullptr, -1, {}, TState::Failed});
    post(plugin, TIvpPluginInitializationStage::Failed);
    return;
  }
  // The digest names the folder, so plugins with the same file name but different content do not
  // overwrite each other.
  plugins_.push_back({plugin, nullptr, nullptr, -1, cacheFolder_ + "/" + hex + "/" + plugin->Name, TState::New});
  CheckNext();
}

void TIvrPluginsManager::CheckNext() {
  // Goes on until a check has been started or no New record is left. With A missing in the cache,
  // B present and C new, A asks for its content, B is hashed, and C has its turn when HashDone
  // comes back here.
  for (;;) {
    // One file at a time: the check running goes on with the next when done.
    for (const TPlugin& record : plugins_)
      if (record.State == TState::Hashing) return;
    auto next = std::find_if(plugins_.begin(), plugins_.end(), [](const TPlugin& r) { return r.State == TState::New; });
    if (next == plugins_.end()) {
      // Not freed here: this may run inside the worker's own completion.
      if (hasher_)
        application_.PostCall(TIvrApplication::TPostponedMethod::bind<&TIvrPluginsManager::freeHasherWhenIdle>(this),
                              nullptr);
      return;
    }
    TPlugin& record = *next;
    struct stat st;
    if (::stat(record.Path.c_str(), &st) == 0) {
      // A symbolic link in the file's place is refused. The descriptor stays open, so that load
      // can digest this very file again and compare it with what the path names by then.
      record.FileHandle = ::open(record.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (record.FileHandle >= 0) {
        if (!hasher_) {
          hasher_ = TIvcFileHashMd5::Make(kHashPageCount);
          hasher_->SetOnDone(TIvcFileHashMd5::TOnDone::bind<&TIvrPluginsManager::HashDone>(this));
        }
        record.State = TState::Hashing;
        hasher_->Start(record.Path);
        return;
      }
      logOsErrorCode(errno, "CreateFile");
      record.State = TState::Failed;
      post(record.Plugin, TIvpPluginInitializationStage::Failed);
    } else {
      record.State = TState::Waiting;
      post(record.Plugin, TIvpPluginInitializationStage::ContentNeeded);
    }
  }
}

void TIvrPluginsManager::freeHasherWhenIdle(TObject*) {
  // Tested again because a plugin added since this call was posted may have started a new check
  // with the same worker.
  if (std::none_of(plugins_.begin(), plugins_.end(), [](const TPlugin& r) { return r.State == TState::Hashing; }))
    hasher_.reset();
}

void TIvrPluginsManager::HashDone() {
  auto it = std::find_if(plugins_.begin(), plugins_.end(), [](const TPlugin& r) { return r.State == TState::Hashing; });
  // The plugin may have gone while its file was hashed: then only go on.
  if (it != plugins_.end()) {
    TPlugin& record = *it;
    if (hasher_->ErrorCode() != 0) {
      logOsErrorCode(hasher_->ErrorCode(), "Plugin check");
      record.State = TState::Failed;
      post(record.Plugin, TIvpPluginInitializationStage::Failed);
    } else if (Md5Equal(hasher_->Digest(), expectedDigest(*record.Plugin))) {
      record.State = TState::Ready;
      post(record.Plugin, TIvpPluginInitializationStage::Ready);
    } else {
      // A wrong digest is no failure: the cached file is merely not the expected one, so its
      // content is asked for and writeContent replaces it.
      record.State = TState::Waiting;
      post(record.Plugin, TIvpPluginInitializationStage::ContentNeeded);
    }
  }
  // Runs whatever the outcome, also when the plugin has gone; otherwise the records still New
  // would wait with no check to follow.
  CheckNext();
}

void TIvrPluginsManager::PluginContent(TObject* argument) {
  TPlugin* record = find(static_cast<TIvpPlugin*>(argument));
  // Changes of a plugin that did not ask for content are passed over. A Failed record stays
  // failed, as neither this test nor CheckNext picks it up.
  if (!record || record->State != TState::Waiting) return;
  if (writeContent(*record)) {
    record->State = TState::Ready;
    post(record->Plugin, TIvpPluginInitializationStage::Ready);
  } else {
    record->State = TState::Failed;
    post(record->Plugin, TIvpPluginInitializationStage::Failed);
  }
}

bool TIvrPluginsManager::writeContent(TPlugin& record) {
  if (record.Module) ::dlclose(record.Module);
  record.Module = nullptr;
  record.GetErrorMessage = nullptr;
  // This descriptor belongs to the file about to be deleted and would go on reading the old
  // content.
  if (record.FileHandle >= 0) closeDescriptor(record.FileHandle);
  // A file that does not exist is fine here: it is the usual case for a plugin's first download.
  if (::unlink(record.Path.c_str()) != 0 && errno != ENOENT) {
    logOsErrorCode(errno, "DeleteFile");
    return false;
  }
  const std::string folder = folderOf(record.Path);
  if (!makeFolders(folder)) {
    logOsErrorCode(errno, "ForceDirectories");
    return false;
  }
  // Only this user may put code where we load it from.
  ::chmod(cacheFolder_.c_str(), 0700);
  ::chmod(folder.c_str(), 0700);
  // Written beside its place and renamed there once checked, so that the
  // cache never holds a file that was not checked.
  std::string temporary = folder + "/.incoming.XXXXXX";
  // The call replaces the X's in the string itself, so temporary names the real file from here on.
  // Lying in the target's folder, it can be renamed there in one step.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    logOsErrorCode(errno, "CreateFile");
    return false;
  }
  const auto& data = record.Plugin->Data;
  TIvcMd5Digest written;
  // The digest is read back from the file after flushing, not taken from the data in memory, so it
  // covers what was really stored. The chain stops at the first step that fails.
  bool ok = writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0 && digestOfDescriptor(fd, written);
  if (!ok) logOsErrorCode(errno, "WriteFile");
  if (ok && !Md5Equal(written, expectedDigest(*record.Plugin))) {
    WriteRenderingLog("Plugin content does not match its digest: " + record.Plugin->Name, {}, 2);
    ok = false;
  }
  closeDescriptor(fd);
  if (ok && ::rename(temporary.c_str(), record.Path.c_str()) != 0) {
    logOsErrorCode(errno, "MoveFile");
    ok = false;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Opened again by its final name and for reading alone; load compares this descriptor with the
  // path before loading.
  record.FileHandle = ::open(record.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (record.FileHandle < 0) {
    logOsErrorCode(errno, "CreateFile");
    return false;
  }
  return true;
}

void TIvrPluginsManager::PluginRemoved(TIvpPlugin* plugin) {
  TPlugin* record = find(plugin);
  // Deleted before its postponed addition ran: nothing was made for it (and
  // raising here would detach the host's client).
  if (!record) return;
  // Calls still running are closed first; a library never loaded has none.
  for (auto it = asyncCalls_.begin(); it != asyncCalls_.end();) {
    if (it->Plugin != plugin) {
      ++it;
      continue;
    }
    if (record->State == TState::Ready && record->Module) closeCall(*record, it->Id);
    // Once the number is gone, data or an end still queued for this call is dropped in dataArrived
    // and finished.
    callIds_->Remove(it->Call);
    it = asyncCalls_.erase(it);
  }
  release(*record);
  // The distance from the vector's start gives the index. The record pointer must not be used
  // after this.
  plugins_.erase(plugins_.begin() + (record - plugins_.data()));
}

// Clears what it closes, so a second release of the same record would close nothing twice. Both
// callers drop the record right after it.
void TIvrPluginsManager::release(TPlugin& record) noexcept {
  if (record.Module) ::dlclose(record.Module);
  record.Module = nullptr;
  record.GetErrorMessage = nullptr;
  if (record.FileHandle >= 0) closeDescriptor(record.FileHandle);
  record.Path.clear();
  record.State = TState::New;
}

TIvcStatus TIvrPluginsManager::load(TPlugin& record) {
  // A library that is loaded stays loaded and is not checked again for later calls.
  if (record.Module) return {};
  // Checked again right before loading: the file may have changed since it
  // was hashed, and a file that is not the expected one is never loaded.
  TIvcMd5Digest digest;
  struct stat opened, named;
  // The digest is taken through the open descriptor, but dlopen takes a path. Comparing inode and
  // device shows whether the path still names the file that was digested.
  if (record.FileHandle < 0 || !digestOfDescriptor(record.FileHandle, digest) ||
      !Md5Equal(digest, expectedDigest(*record.Plugin)) || ::fstat(record.FileHandle, &opened) != 0 ||
      ::stat(record.Path.c_str(), &named) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
    WriteRenderingLog("Plugin file does not match its digest: " + record.Path, {}, 2);
    return hostError(TIvrPluginHostError::DigestMismatch);
  }
  // RTLD_NOW resolves the library's functions here, so a missing one fails the load and not a
  // later call. RTLD_LOCAL keeps its symbols from being used to resolve those of other libraries.
  record.Module = ::dlopen(record.Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!record.Module) {
    const char* reason = ::dlerror();
    WriteRenderingLog(std::string("Plugin library not loaded: ") + (reason ? reason : record.Path), {}, 2);
    return hostError(TIvrPluginHostError::LoadFailed);
  }
  record.GetErrorMessage =
      reinterpret_cast<TIvrPluginGetErrorMessage>(::dlsym(record.Module, kGetErrorMessageExport));
  if (!record.GetErrorMessage) return hostError(TIvrPluginHostError::NoErrorMessageEntry);
  return {};
}

std::string TIvrPluginsManager::ErrorText(const TPlugin* plugin, const TIvcStatus& status) const {
  switch (status.Kind) {
  // Success gives an empty text, which finished relies on to report a call that went well.
  case kStatusSuccess: return {};
  case kStatusSystem: return std::system_category().message(status.Code);
  case kStatusHost:
    switch (static_cast<TIvrPluginHostError>(status.Code)) {
    case TIvrPluginHostError::NoErrorMessageEntry: return "Unable to get \"GetErrorMessage\" entry point";
    case TIvrPluginHostError::NoCallEntry: return "Unable to get call entry point";
    case TIvrPluginHostError::DigestMismatch: return "Plugin file does not match its digest";
    case TIvrPluginHostError::LoadFailed: return "Unable to load plugin library";
    }
    return kUnknownErrorMessage;
  default:
    // The text comes from the library in UTF-16. Without a record, an entry point or a text, the
    // general message is used; plugin may therefore be null.
    if (plugin && plugin->GetErrorMessage)
      if (const char16_t* text = plugin->GetErrorMessage(&status))
        return QString::fromUtf16(text).toStdString();
    return kUnknownErrorMessage;
  }
}

// --- calls ---

void TIvrPluginsManager::CallStarted(TObject* argument) {
  auto* call = static_cast<TIvpPluginCall*>(argument);
  TPlugin* record = find(call->Plugin);
  // A call made in the plugin's own commit may come first: its plugin is not ready yet.
  if (!record || record->State != TState::Ready) return postResult(call, false, kNotReadyMessage);
  TIvcStatus status = load(*record);
  if (!IsStatusOk(status)) return postResult(call, false, ErrorText(record, status));
  // An empty name is answered like an entry point that does not exist.
  void* entry = call->Name.empty() ? nullptr : ::dlsym(record->Module, call->Name.c_str());
  if (!entry) return postResult(call, false, ErrorText(record, hostError(TIvrPluginHostError::NoCallEntry)));
  // The entry points take a 32-bit length, so a larger size is capped at 4294967295.
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(call->Data.size(), UINT32_MAX));
  switch (call->Prototype) {
  case TIvpPluginCallPrototype::Synchronous: {
    void* output = nullptr;
    std::uint32_t outputLength = 0;
    status = {};
    // The call's Prototype alone decides which signature the entry is cast to; it has to match
    // what the library exports under that name.
    reinterpret_cast<TIvrPluginSyncCall>(entry)(&status, call->Data.data(), length, &output, &outputLength);
    if (status.Kind != kStatusSuccess) return postResult(call, false, ErrorText(record, status));
    if (output && outputLength > 0) {
      // The buffer stays the library's: the result takes a copy.
      application_.PostEvent(TIvpPluginCallResult::CreateWithData(
          call, true, {}, {static_cast<const std::uint8_t*>(output), outputLength}));
    } else {
      postResult(call, true, {});
    }
    return;
  }
  case TIvpPluginCallPrototype::Asynchronous: {
    // Counting up gives each call a fresh number, so a late delivery for an ended call cannot hit
    // a newer one.
    const std::uint64_t id = ++lastCallId_;
    // Known before the call: a library may deliver from inside it.
    callIds_->Add(call, id);
    asyncCalls_.push_back({id, call, call->Plugin});
    status = {};
    reinterpret_cast<TIvrPluginAsyncCall>(entry)(&status, call->Data.data(), length, id, &onData, &onFinish);
    // A call the library refused is taken out again before it is answered: a later callback with
    // its number finds nothing, and deleting the call closes nothing.
    if (status.Kind != kStatusSuccess) {
      callIds_->Remove(call);
      std::erase_if(asyncCalls_, [id](const TAsyncCall& c) { return c.Id == id; });
      postResult(call, false, ErrorText(find(call->Plugin), status));
    }
    return;
  }
  }
}

void TIvrPluginsManager::CallDeleted(TIvpPluginCall* call) {
  auto it = std::find_if(asyncCalls_.begin(), asyncCalls_.end(), [call](const TAsyncCall& c) { return c.Call == call; });
  // Synchronous and refused calls have no entry here, so there is nothing to close for them.
  if (it == asyncCalls_.end()) return;
  // Copied because erasing the entry ends the iterator, while the number and the plugin are still
  // needed for closing.
  const TAsyncCall running = *it;
  asyncCalls_.erase(it);
  callIds_->Remove(call);
  TPlugin* record = find(running.Plugin);
  if (record && record->State == TState::Ready && record->Module) closeCall(*record, running.Id);
}

void TIvrPluginsManager::closeCall(TPlugin& record, std::uint64_t id) {
  auto close = reinterpret_cast<TIvrPluginCloseCall>(::dlsym(record.Module, kCloseCallExport));
  // A library without this entry point is logged and left alone; the host has dropped the call on
  // its own side all the same.
  if (!close) {
    WriteRenderingLog("Plugin has no close entry point: " + record.Path, {}, 2);
    return;
  }
  TIvcStatus status{};
  close(&status, id);  // its status is not used
}

// Called by libraries, on any thread: the work is queued to the main thread.
void TIvrPluginsManager::onData(std::uint64_t callId, const void* data, std::uint32_t length) {
  std::vector<std::uint8_t> bytes;
  // Copied before returning, since the library's buffer need not last until the main thread gets
  // to it.
  if (data && length > 0) bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
  // Taken when the callback comes in, not when it runs. Data queued under manager 1 and run under
  // manager 2 finds a different number and is dropped.
  const std::uint64_t generation = lastGeneration.load();
  TIvcMainThread::Instance().Queue(makeQueuedCall([callId, generation, bytes = std::move(bytes)]() mutable {
    if (instance && instance->generation_ == generation) instance->dataArrived(callId, std::move(bytes));
  }));
}

void TIvrPluginsManager::onFinish(std::uint64_t callId, const TIvcStatus* status) {
  // The library's status is copied for the same reason; a null pointer counts as success.
  const TIvcStatus copy = status ? *status : TIvcStatus{};
  const std::uint64_t generation = lastGeneration.load();
  TIvcMainThread::Instance().Queue(makeQueuedCall([callId, generation, copy] {
    if (instance && instance->generation_ == generation) instance->finished(callId, copy);
  }));
}

void TIvrPluginsManager::dataArrived(std::uint64_t callId, std::vector<std::uint8_t> data) {
  TIvpObject* call = nullptr;
  // The call may have been deleted while its data was queued; the data is then dropped.
  if (!callIds_->TryGetInstance(callId, call)) return;
  // One call can deliver any number of pieces, each posted as its own successful result; finished
  // marks the end.
  application_.PostEvent(TIvpPluginCallResult::CreateWithData(call, true, {}, data));
}

void TIvrPluginsManager::finished(std::uint64_t callId, TIvcStatus status) {
  TIvpObject* call = nullptr;
  if (!callIds_->TryGetInstance(callId, call)) return;
  // The record may be missing, and ErrorText accepts null. The call keeps its number after its
  // end: CallDeleted removes it and closes the call in the library.
  TPlugin* record = find(static_cast<TIvpPluginCall*>(call)->Plugin);
  // The end of the call's results: Success false, the message empty when it went well.
  postResult(static_cast<TIvpPluginCall*>(call), false, ErrorText(record, status));
}

} // namespace Ivra
