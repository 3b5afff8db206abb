/*
 * Drives the plugins manager with a real shared library and a private cache folder, playing the
 * server's side by hand. A test adds a plugin object with a name and an MD5 digest; the manager
 * answers with stage objects and, for calls, result objects, which arrived() collects in order.
 * Because checks and callbacks finish on other threads, tests wait by running the event loop until
 * the collected lists show what they need. The usual path is ContentNeeded, delivery of the bytes,
 * Ready, then calls, and readyPlugin runs it up to the calls.
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Presentation/Classes/Plugins.h"
#include "Frameworks/PresentationRendering/Renderers/Plugins.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "PresentationRendering/Support/HostFixture.h"
#include "PresentationRendering/Support/LogCapture.h"

namespace Ivra::Testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Stage = TIvpPluginInitializationStage;

// A file that can't be opened gives an empty result and no error, so a comparison with the
// expected bytes fails instead.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Takes the characters without a terminating zero, so "abc" is three bytes.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Sets up a fresh cache folder, the manager and the recording of its answers for each test. The
// environment must be redirected before the manager exists, and subscriptions must be in place
// before the first plugin is added, or early stages would be missed.
class PluginsHost : public HostFixture {
protected:
  PluginsHost() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/ivra-plugins-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // The value is copied because the setenv that follows may invalidate the pointer getenv
    // returned.
    if (const char* saved = std::getenv("XDG_CACHE_HOME")) savedCache_ = saved;
    ::setenv("XDG_CACHE_HOME", root_.c_str(), 1);
    // Built after the redirection so that its cache falls under root_.
    manager = std::make_unique<TIvrPluginsManager>(*host);
    library = readFile(IVRA_TEST_PLUGIN);
    // Recorded as they arrive: the store does not keep the order of insertion.
    for (TClass cls : {&TIvpPluginInitialization::classRecord, &TIvpPluginCallResult::classRecord}) {
      subscriptions_.emplace_back();
      TIvcSubscriptionBuilder::ForClass(cls)
          .On(&server)
          .When(TIvcInstanceState::ivcInstanceCreated)
          .Sources(ivcSourceOtherClients)
          .Subscribe(TIvcNotificationHandler::bind<&PluginsHost::arrived>(this), subscriptions_.back());
    }
  }
  ~PluginsHost() override {
    // The handlers point to this object, so they go first; then the manager goes while its folder
    // and the redirected variable still exist.
    for (TIvcSubscriptionId& id : subscriptions_) TIvcSubscriptionId::Unsubscribe(id, &server);
    manager.reset();
    // An unset and an empty variable are both saved as an empty string, and both end as unset.
    if (savedCache_.empty())
      ::unsetenv("XDG_CACHE_HOME");
    else
      ::setenv("XDG_CACHE_HOME", savedCache_.c_str(), 1);
    fs::remove_all(root_);
  }

  // Runs the main thread's work until `done` holds.
  template <class F>
  bool waitFor(F done) {
    QElapsedTimer timer;
    timer.start();
    // Gives up after ten seconds and returns false, so a missing answer fails the test instead of
    // hanging it. Every round handles Qt events, then pumps, then asks, so the condition is first
    // tested after one round of work.
    while (timer.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      pump();
      if (done()) return true;
    }
    return false;
  }

  TIvpPlugin* addPlugin(const std::string& name, const Bytes& content, const Bytes& data = {}) {
    TIvpPlugin* plugin = nullptr;
    serverChange([&] { plugin = addInBlock(name, content, data); });
    return plugin;
  }
  // For use inside a change block that is already open, so that several objects can share one
  // commit; addPlugin opens a block of its own.
  TIvpPlugin* addInBlock(const std::string& name, const Bytes& content, const Bytes& data = {}) {
    auto plugin = std::make_unique<TIvpPlugin>();
    plugin->Name = name;
    plugin->Data = data;
    // The digest comes from content, while Data may be empty or hold other bytes. That is how a
    // test announces a plugin whose content is still to be delivered, or is wrong.
    plugin->SetHash(Md5OfBuffer(content.data(), content.size()).bytes);
    return insert(std::move(plugin));
  }
  void setData(TIvpPlugin* plugin, const Bytes& data) {
    serverChange([&] {
      // The digest stays as it was, so bytes delivered here are measured against the content named
      // when the plugin was added.
      plugin->Data = data;
      server.Update(plugin);
    });
  }

  struct Result {
    bool success;
    std::string message;
    Bytes data;
  };
  void arrived(TObject*, const TIvcNotification& notification) {
    // One handler serves both subscriptions and tells the classes apart by cast. The fields are
    // copied, so later checks don't depend on the notified object.
    if (auto* stage = dynamic_cast<TIvpPluginInitialization*>(notification.Instance))
      stages_.push_back({stage->Sender, stage->Stage});
    else if (auto* r = dynamic_cast<TIvpPluginCallResult*>(notification.Instance))
      results_.push_back({r->Sender, {r->Success, r->Message, r->Data}});
  }

  std::vector<Stage> stages(const TIvpPlugin* plugin) {
    std::vector<Stage> found;
    for (const auto& [sender, stage] : stages_)
      if (sender == plugin) found.push_back(stage);
    return found;
  }
  bool reached(const TIvpPlugin* plugin, Stage stage) {
    return waitFor([&] {
      auto s = stages(plugin);
      // Looks at the latest stage, not at the history: if ContentNeeded has already been followed
      // by Ready, waiting for ContentNeeded runs into the time limit.
      return !s.empty() && s.back() == stage;
    });
  }

  std::vector<Result> results(const TIvpPluginCall* call) {
    std::vector<Result> found;
    for (const auto& [sender, result] : results_)
      if (sender == call) found.push_back(result);
    return found;
  }
  // Returns as soon as the call object exists in the store; the outcome is found later through
  // results().
  TIvpPluginCall* call(TIvpPlugin* plugin, const std::string& name, const Bytes& data = {},
                       TIvpPluginCallPrototype prototype = TIvpPluginCallPrototype::Synchronous) {
    TIvpPluginCall* made = nullptr;
    serverChange([&] {
      auto c = std::make_unique<TIvpPluginCall>();
      c->Plugin = plugin;
      c->Name = name;
      c->Data = data;
      c->Prototype = prototype;
      made = insert(std::move(c));
    });
    return made;
  }
  // The one result of a synchronous call.
  Result callOnce(TIvpPlugin* plugin, const std::string& name, const Bytes& data = {}) {
    TIvpPluginCall* c = call(plugin, name, data);
    EXPECT_TRUE(waitFor([&] { return !results(c).empty(); }));
    auto r = results(c);
    EXPECT_EQ(r.size(), 1u);
    // Without an answer this gives a failed, empty result, so the caller's checks fail without
    // reading an empty vector.
    return r.empty() ? Result{} : r.front();
  }

  // The folder is named by the digest and the file by the plugin, so equal bytes under two names
  // share one folder.
  std::string cachedPath(const Bytes& content, const std::string& name) const {
    return root_.string() + "/Quorvane/Ivra/Plugins/" + Md5ToHex(Md5OfBuffer(content.data(), content.size())) + "/" +
           name;
  }
  void cache(const Bytes& content, const std::string& name, const Bytes& bytes) {
    const std::string path = cachedPath(content, name);
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a plugin that refers to it is added.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  // Whether the process has the library at `path` loaded.
  static bool loaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only for a library that is already loaded and adds a reference to
    // it. Closing the handle returns that reference, so asking does not keep the library in
    // memory.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  }

  // A plugin whose content the server delivered when asked: ready to call.
  TIvpPlugin* readyPlugin(const std::string& name, const Bytes& content) {
    // The plugin is added without its bytes, so the manager has to ask; answering before
    // ContentNeeded would skip the step the tests rely on.
    TIvpPlugin* plugin = addPlugin(name, content);
    EXPECT_TRUE(reached(plugin, Stage::ContentNeeded));
    setData(plugin, content);
    EXPECT_TRUE(reached(plugin, Stage::Ready));
    return plugin;
  }

  LogCapture log;
  // Library callbacks and the file check come back through the main-thread queue.
  MainThreadOnQt mainThread_;
  fs::path root_;
  std::string savedCache_;
  std::vector<TIvcSubscriptionId> subscriptions_;
  std::vector<std::pair<const TObject*, Stage>> stages_;
  std::vector<std::pair<const TObject*, Result>> results_;
  // A pointer, so that the destructor can end the manager before the folder is removed.
  std::unique_ptr<TIvrPluginsManager> manager;
  Bytes library;
};

TEST_F(PluginsHost, ContentAskedForIsCachedPrivatelyThenLoadedAndCalled) {
  TIvpPlugin* plugin = addPlugin("libtest.so", library);
  ASSERT_TRUE(reached(plugin, Stage::ContentNeeded));
  setData(plugin, library);
  ASSERT_TRUE(reached(plugin, Stage::Ready));
  // The whole history is compared, so a repeated request or a passing failure would show as well.
  EXPECT_EQ(stages(plugin), (std::vector<Stage>{Stage::ContentNeeded, Stage::Ready}));

  const std::string path = cachedPath(library, "libtest.so");
  EXPECT_EQ(readFile(path), library);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. 0600 leaves reading and writing to the owner, and the
  // folders' 0700 keeps other users from listing or entering them.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(manager->CacheFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  struct Case {
    const char* entry;
    Bytes argument;
    bool success;
    std::string message;
    Bytes data;
  };
  // Fail sets kind 3 and code 7, which the library's own export turns into text. FailSystem sets
  // kind 1 with ENOENT, whose text comes from the system instead. Nothing leaves its outputs
  // untouched, which counts as success with no data, and Missing is not exported at all.
  const std::vector<Case> cases = {
      {"Reverse", text("abc"), true, "", text("cba")},
      {"Nothing", text("abc"), true, "", {}},
      {"Fail", {}, false, "Seven went wrong", {}},
      {"FailSystem", {}, false, std::system_category().message(ENOENT), {}},
      {"Missing", {}, false, "Unable to get call entry point", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const Result r = callOnce(plugin, c.entry, c.argument);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.data, c.data);
  }
  EXPECT_TRUE(loaded(path));
}

TEST_F(PluginsHost, CachedFilesThatMatchAreReadyWithoutAskingOneAfterTheOther) {
  cache(library, "liba.so", library);
  cache(library, "libb.so", library);
  TIvpPlugin* a = nullptr;
  TIvpPlugin* b = nullptr;
  // Both plugins arrive in one commit, so the second is waiting while the first is being checked.
  serverChange([&] {
    a = addInBlock("liba.so", library);
    b = addInBlock("libb.so", library);
  });
  ASSERT_TRUE(reached(a, Stage::Ready));
  ASSERT_TRUE(reached(b, Stage::Ready));
  // Ready is the single stage: a matching cached file makes the request for content unnecessary.
  EXPECT_EQ(stages(a), std::vector<Stage>{Stage::Ready});
  EXPECT_EQ(stages(b), std::vector<Stage>{Stage::Ready});
  // The check's worker goes once nothing is left to check.
  EXPECT_TRUE(waitFor([&] { return !manager->Hashing(); }));
  EXPECT_EQ(callOnce(a, "Reverse", text("xy")).data, text("yx"));
}

// Native code from elsewhere is never written outside the cache nor loaded
// unless its bytes are the ones the digest names.
TEST_F(PluginsHost, RefusesNamesWithAFolderPartAndBytesThatDifferFromTheDigest) {
  for (const char* name : {"../escape.so", "sub/lib.so", "/tmp/abs.so", ".hidden.so", "a..b.so", "", "back\\slash.so"}) {
    SCOPED_TRACE(name);
    // The right bytes are supplied at once with the right digest, so the name is the one thing
    // left to refuse.
    TIvpPlugin* plugin = addPlugin(name, library, library);
    ASSERT_TRUE(reached(plugin, Stage::Failed));
    EXPECT_EQ(callOnce(plugin, "Reverse").message, "Plugin is not ready");
  }
  EXPECT_FALSE(fs::exists(root_ / "Quorvane/Ivra/escape.so"));
  const auto records = log.Take();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const LogCapture::Record& r) {
    return r.message == "Plugin file name refused: ../escape.so" && r.severity == 2;
  }));

  // Delivered bytes that are not the digest's: never cached.
  Bytes tampered = library;
  // Flipping one byte in the middle keeps the length, so a comparison of sizes would not notice
  // the difference.
  tampered[tampered.size() / 2] ^= 0xFF;
  TIvpPlugin* plugin = addPlugin("libtampered.so", library);
  ASSERT_TRUE(reached(plugin, Stage::ContentNeeded));
  setData(plugin, tampered);
  ASSERT_TRUE(reached(plugin, Stage::Failed));
  EXPECT_FALSE(fs::exists(cachedPath(library, "libtampered.so")));
  const std::string folder = fs::path(cachedPath(library, "libtampered.so")).parent_path();
  // is_empty throws if the folder does not exist, so this also relies on the folder having been
  // created before the bytes were turned down.
  EXPECT_TRUE(fs::is_empty(folder));  // no temporary left behind

  // A cached file that differs asks for the content again.
  cache(library, "libstale.so", tampered);
  TIvpPlugin* stale = addPlugin("libstale.so", library);
  // A stale file is not a failure: the manager asks for fresh content, just as if nothing had been
  // cached.
  ASSERT_TRUE(reached(stale, Stage::ContentNeeded));
  EXPECT_EQ(stages(stale), std::vector<Stage>{Stage::ContentNeeded});
}

TEST_F(PluginsHost, FileChangedAfterItsCheckIsNeverLoaded) {
  TIvpPlugin* plugin = readyPlugin("libchanged.so", library);
  const std::string path = cachedPath(library, "libchanged.so");
  // Changed in place, as another program of the same user could.
  {
    // Opening for both reading and writing keeps the existing content, so one byte changes and the
    // size stays the same. The block closes the stream, so the change is on disk before the call.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(library.size() / 2));
    file.put(static_cast<char>(library[library.size() / 2] ^ 0xFF));
  }
  // The plugin was Ready with good bytes, so this message shows that the digest is checked again
  // when a call is about to load the file.
  EXPECT_EQ(callOnce(plugin, "Reverse").message, "Plugin file does not match its digest");
  EXPECT_FALSE(loaded(path));
}

TEST_F(PluginsHost, AsynchronousCallDeliversPiecesThenItsEndAndIsClosedWhenDeleted) {
  TIvpPlugin* plugin = readyPlugin("libstream.so", library);
  TIvpPluginCall* stream = call(plugin, "Stream", {}, TIvpPluginCallPrototype::Asynchronous);
  // Three results are two pieces and the end. They come from the library's own thread, yet must
  // arrive in the order it sent them.
  ASSERT_TRUE(waitFor([&] { return results(stream).size() == 3; }));
  const auto r = results(stream);
  EXPECT_TRUE(r[0].success && r[1].success);
  EXPECT_EQ(r[0].data, text("one"));
  EXPECT_EQ(r[1].data, text("two"));
  // The end is marked by success being false with an empty message; a real failure carries a text.
  EXPECT_FALSE(r[2].success);
  EXPECT_EQ(r[2].message, "");

  // A refused start answers at once and leaves nothing to close.
  TIvpPluginCall* refused = call(plugin, "Refuse", {}, TIvpPluginCallPrototype::Asynchronous);
  ASSERT_TRUE(waitFor([&] { return !results(refused).empty(); }));
  // Refuse sets code 8, and the library has a text of its own for code 7 alone, so its general
  // message is expected.
  EXPECT_EQ(results(refused).front().message, "Plugin failure");

  serverChange([&] { server.Delete(stream); });
  serverChange([&] { server.Delete(refused); });
  // Finds the copy the manager has loaded, so the function looked up below reads the same list of
  // closed calls that the manager's calls filled.
  void* handle = ::dlopen(cachedPath(library, "libstream.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto closedCalls = reinterpret_cast<std::uint32_t (*)(std::uint64_t*, std::uint32_t)>(
      ::dlsym(handle, "TestPluginClosedCalls"));
  ASSERT_NE(closedCalls, nullptr);
  std::uint64_t ids[4] = {};
  // Both call objects were deleted, but just the started one is closed: the refused call had
  // nothing running.
  EXPECT_EQ(closedCalls(ids, 4), 1u);
  EXPECT_EQ(ids[0], 1u);  // the first asynchronous call's id
  ::dlclose(handle);
}

TEST_F(PluginsHost, LibraryWithoutErrorMessagesFailsItsFirstCallAndStaysLoaded) {
  const Bytes bare = readFile(IVRA_TEST_PLUGIN_BARE);
  TIvpPlugin* plugin = readyPlugin("libbare.so", bare);
  EXPECT_EQ(callOnce(plugin, "Reverse", text("ab")).message, "Unable to get \"GetErrorMessage\" entry point");
  // The missing export fails one call and is not held against the library afterwards, so the same
  // request now gets its answer.
  const Result second = callOnce(plugin, "Reverse", text("ab"));
  EXPECT_TRUE(second.success);
  EXPECT_EQ(second.data, text("ba"));
  // Its own errors have no text.
  EXPECT_EQ(callOnce(plugin, "Fail").message, "Unknown error");
}

TEST_F(PluginsHost, RemovingAPluginUnloadsItsLibraryAndASecondHostIsRefused) {
  TIvpPlugin* plugin = readyPlugin("libgone.so", library);
  // A call is needed first because the library is loaded for calls, and without it there would be
  // nothing to unload.
  ASSERT_TRUE(callOnce(plugin, "Nothing").success);
  const std::string path = cachedPath(library, "libgone.so");
  ASSERT_TRUE(loaded(path));
  serverChange([&] { server.Delete(plugin); });
  EXPECT_TRUE(manager->Plugins().empty());
  EXPECT_FALSE(loaded(path));

  // The first manager still exists for this host, which is what makes the second constructor
  // throw.
  EXPECT_THROW(TIvrPluginsManager second(*host), EAssertionFailed);
}

// The server may change its mind before the host has worked on a commit.
TEST_F(PluginsHost, PluginGoneBeforeTheHostSawItAndCallInItsPluginsCommit) {
  // Static because the error box callback captures nothing. It is cleared as it would otherwise
  // keep its content if the test ran again in the same process.
  static std::vector<std::string> shown;
  shown.clear();
  TIvrApplication::SetErrorBox([](QWidget*, const QString& message) { shown.push_back(message.toStdString()); });
  TIvpPlugin* gone = nullptr;
  // Two bare change blocks with no pump between them, so the plugin is created and deleted before
  // the host has handled either commit.
  IvsChangeBlock(server, [&] { gone = addInBlock("libgone.so", library); });
  IvsChangeBlock(server, [&] { server.Delete(gone); });
  pump();
  EXPECT_TRUE(manager->Plugins().empty());

  TIvpPluginCall* early = nullptr;
  TIvpPlugin* plugin = nullptr;
  serverChange([&] {
    plugin = addInBlock("libearly.so", library);
    auto c = std::make_unique<TIvpPluginCall>();
    c->Plugin = plugin;
    c->Name = "Nothing";
    early = insert(std::move(c));
  });
  ASSERT_TRUE(waitFor([&] { return !results(early).empty(); }));
  // The call is answered with a failure straight away and is not held until the plugin becomes
  // ready. The plugin itself carries on and asks for its content.
  EXPECT_EQ(results(early).front().message, "Plugin is not ready");
  EXPECT_TRUE(reached(plugin, Stage::ContentNeeded));
  EXPECT_TRUE(shown.empty());
}

} // namespace
} // namespace Ivra::Testing
