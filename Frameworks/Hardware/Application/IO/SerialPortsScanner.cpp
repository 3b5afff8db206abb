#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Application/IO.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {

// The probe's query: sent once, since a port with nothing on it should cost
// one reply time-out, and it publishes nothing.
class TIvhCaDeviceIOSerialPortsScanDeviceTask : public TIvhSembrikMcTaskTypeGet {
  IVRA_CLASS(TIvhCaDeviceIOSerialPortsScanDeviceTask)

  explicit TIvhCaDeviceIOSerialPortsScanDeviceTask(TIvhSembrikMcProtocol* protocol)
      : TIvhSembrikMcTaskTypeGet(protocol, false) {}

  [[nodiscard]] int RetryCount() const override { return 1; }
};

// Written by the watcher thread, taken by the rescans on the main thread.
struct SerialPortGonePaths {
  void Note(std::string path) {
    std::lock_guard lock(Mutex);
    Paths.push_back(std::move(path));
  }
  // Notifications were lost, or a watched folder moved away with its ports.
  void NoteAll() {
    std::lock_guard lock(Mutex);
    All = true;
  }

  std::mutex Mutex;
  std::vector<std::string> Paths;
  bool All = false;
};

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Application.IO.SerialPortsScanner";

constinit TIvcSingleton<TIvhCaDeviceIOSerialPortsScanner> scannerSingleton;

SerialPortSources& systemSources() {
  static SerialPortSources sources;
  return sources;
}

// The system folders with the link folder of now.
SerialPortSources currentSources() {
  SerialPortSources sources = systemSources();
  const char* folder = std::getenv("IVRA_SERIAL_DIR");
  sources.LinkFolder = folder ? folder : "";
  return sources;
}

bool isCharacterDevice(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// Digits compare as numbers, so that ttyS2 comes before ttyS10.
bool naturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = a[i] >= '0' && a[i] <= '9';
    const bool digitB = b[j] >= '0' && b[j] <= '9';
    if (digitA && digitB) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9') ++endA;
      while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9') ++endB;
      std::string_view numberA = a.substr(i, endA - i), numberB = b.substr(j, endB - j);
      while (numberA.size() > 1 && numberA[0] == '0') numberA.remove_prefix(1);
      while (numberB.size() > 1 && numberB[0] == '0') numberB.remove_prefix(1);
      if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
      if (numberA != numberB) return numberA < numberB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

void sortByName(std::vector<SerialPortEntry>& ports) {
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortEntry& a, const SerialPortEntry& b) { return naturalLess(a.Name, b.Name); });
}

// A serial-core port with no UART behind it reports the type 0.
bool isPlaceholder(const std::filesystem::path& classEntry) {
  std::ifstream type(classEntry / "type");
  int value = -1;
  return type >> value && value == 0;
}

// Calls each handler registered now, skipping one that an earlier call
// unregistered; a handler may subscribe or unsubscribe while this runs.
template <class Handler, class Call>
void callEach(const TIvcGrowArray<Handler>& handlers, Call call) {
  const std::vector<Handler> snapshot(handlers.begin(), handlers.end());
  for (const Handler& handler : snapshot)
    if (std::find(handlers.begin(), handlers.end(), handler) != handlers.end()) call(handler);
}

template <class Handler>
void unsubscribe(TIvcGrowArray<Handler>& handlers, const Handler& handler) {
  for (std::int32_t i = handlers.Count - 1; i >= 0; --i)
    if (handlers[i] == handler) handlers.Delete(i);
}

template <class Handler>
bool contains(const TIvcGrowArray<Handler>& handlers, const Handler& handler) {
  return std::find(handlers.begin(), handlers.end(), handler) != handlers.end();
}

// The change notification of the port list, in the watcher thread's loop:
// ttys that come and go in the device folder, links in the link folder, and
// the terminals the links lead to. A pseudo-terminal goes when its program
// ends, killed or not, and its link is then left leading nowhere: only the
// terminal's own folder tells. A folder that is removed is watched again once
// it is made again (the nearest folder above it tells), and its ports listed.
// Each port seen going is noted for the next rescan: by the time the main
// thread rescans, another device may have taken its name.
class SerialPortsMonitor {
public:
  SerialPortsMonitor(Event& changed, SerialPortGonePaths& gone, const std::string& deviceFolder, const std::string& links)
      : changed_(changed), gone_(gone) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw Exception("Unable to start serial-port monitoring");
    try {
      folders_[0].Path = deviceFolder;
      folders_[1].Path = links;
      for (WatchedFolder& folder : folders_)
        if (!folder.Path.empty()) rewatch(folder);
      dropAncestors();
      watchTerminals();
      token_ = ThreadLoop::current().watch(fd_, EPOLLIN, [this](std::uint32_t) { drain(); });
      watched_ = true;
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  ~SerialPortsMonitor() {
    if (watched_) ThreadLoop::current().unwatch(token_);
    ::close(fd_);
  }
  SerialPortsMonitor(const SerialPortsMonitor&) = delete;
  SerialPortsMonitor& operator=(const SerialPortsMonitor&) = delete;

private:
  static constexpr std::uint32_t kFolderMask =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  // A folder above one that is not there: it is made, or goes itself.
  static constexpr std::uint32_t kAncestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  // A terminal leaves its folder; new ones only count once a link leads there.
  static constexpr std::uint32_t kTerminalMask = IN_DELETE | IN_MOVED_FROM;

  struct WatchedFolder {
    std::string Path;
    int Watch = -1;
  };

  // A folder watched for several reasons is one watch with the masks joined.
  int watch(const std::filesystem::path& folder, std::uint32_t mask, bool logFailure) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), mask | IN_MASK_ADD | IN_ONLYDIR);
    if (wd < 0 && logFailure && errno != ENOENT && errno != ENOTDIR)
      WriteEngineLog("Unable to watch serial-port folder", folder.string() + ": " + std::strerror(errno), 1);
    return wd;
  }

  // Watches the folder; when it is not there, the nearest folder above it
  // that is, so that its making is noticed. Tried again while a deeper folder
  // above it appears meanwhile. A folder that cannot be watched only costs
  // its notifications: the ports in it are still listed at every rescan.
  bool rewatch(WatchedFolder& folder) {
    namespace fs = std::filesystem;
    fs::path nearest;
    for (;;) {
      folder.Watch = watch(folder.Path, kFolderMask, true);
      if (folder.Watch >= 0) return true;
      fs::path above = fs::path(folder.Path).lexically_normal();
      if (!above.has_filename()) above = above.parent_path();
      int wd = -1;
      while (wd < 0 && above.has_relative_path()) {
        above = above.parent_path();
        wd = watch(above, kAncestorMask, false);
      }
      if (wd < 0 || above == nearest) return false;
      ancestors_.push_back(wd);
      nearest = above;
    }
  }

  // Once every folder is watched, the folders above them no longer need be.
  void dropAncestors() {
    for (const WatchedFolder& folder : folders_)
      if (!folder.Path.empty() && folder.Watch < 0) return;
    for (const int wd : ancestors_) {
      const auto isFolder = [wd](const WatchedFolder& folder) { return folder.Watch == wd; };
      const bool used = std::any_of(folders_.begin(), folders_.end(), isFolder) || terminalFolders_.count(wd) != 0;
      if (!used) ::inotify_rm_watch(fd_, wd);
    }
    ancestors_.clear();
  }

  // Notes the terminals the links lead to now, with the links, and watches
  // their folders.
  void watchTerminals() {
    namespace fs = std::filesystem;
    terminals_.clear();
    const std::string& links = folders_[1].Path;
    if (links.empty()) return;
    std::error_code error;
    for (fs::directory_iterator entries(links, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
      std::error_code unresolved;
      const fs::path target = fs::canonical(entries->path(), unresolved);
      if (unresolved || !isCharacterDevice(target)) continue;
      const int wd = watch(target.parent_path(), kTerminalMask, true);
      if (wd < 0) continue;
      terminalFolders_[wd] = target.parent_path();
      terminals_[target.string()].push_back(entries->path().string());
    }
  }

  void drain() {
    alignas(inotify_event) char buffer[4096];
    bool changed = false, linksChanged = false;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        handle(*event, changed, linksChanged);
      }
    }
    // A folder not watched is looked for again after anything that happened.
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      if (folders_[i].Path.empty() || folders_[i].Watch >= 0) continue;
      if (rewatch(folders_[i])) {
        changed = true;
        linksChanged |= i == 1;
      }
    }
    dropAncestors();
    if (linksChanged) watchTerminals();
    if (changed && !changed_.set()) WriteEngineLog("SetEvent failed", std::strerror(errno), 2);
  }

  void handle(const inotify_event& event, bool& changed, bool& linksChanged) {
    // Events were lost: anything may have changed.
    if (event.mask & IN_Q_OVERFLOW) {
      gone_.NoteAll();
      changed = linksChanged = true;
      return;
    }
    constexpr std::uint32_t kLeft = IN_DELETE | IN_MOVED_FROM;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      if (event.wd != folders_[i].Watch) continue;
      changed = true;
      linksChanged |= i == 1;
      if ((event.mask & kLeft) && event.len) gone_.Note((std::filesystem::path(folders_[i].Path) / event.name).string());
      if (event.mask & IN_MOVE_SELF) gone_.NoteAll();
      if (event.mask & IN_IGNORED) folders_[i].Watch = -1;
    }
    if (const auto folder = terminalFolders_.find(event.wd); folder != terminalFolders_.end()) {
      if (event.len) {
        if (const auto terminal = terminals_.find((folder->second / event.name).string()); terminal != terminals_.end()) {
          changed = true;
          for (const std::string& link : terminal->second) gone_.Note(link);
        }
      }
      if (event.mask & IN_IGNORED) terminalFolders_.erase(folder);
    }
  }

  Event& changed_;
  SerialPortGonePaths& gone_;
  int fd_ = -1;
  // The device folder, then the link folder (its path empty when there is none).
  std::array<WatchedFolder, 2> folders_;
  // Watches on folders above a folder that is not there.
  std::vector<int> ancestors_;
  // The folders of the terminals the links lead to, by watch.
  std::unordered_map<int, std::filesystem::path> terminalFolders_;
  // The terminals (resolved paths) the links lead to, with those links.
  std::unordered_map<std::string, std::vector<std::string>> terminals_;
  // The flag, not the token's value, tells whether the watch is held.
  std::uint64_t token_ = 0;
  bool watched_ = false;
};

// Calls queued by the watcher thread find the scanner through its slot, so a
// call still queued when the scanner has gone does nothing.
void rescanQueued(void*) {
  if (TIvhCaDeviceIOSerialPortsScanner* scanner = scannerSingleton.Peek()) scanner->Rescan();
}

void reportFoundQueued(void*) {
  if (TIvhCaDeviceIOSerialPortsScanner* scanner = scannerSingleton.Peek()) scanner->ReportFound();
}

void queueToMainThread(TIvcQueuedProc proc) {
  if (TIvcMainThread* mainThread = TIvcMainThread::Peek()) mainThread->Queue(proc, nullptr);
}

} // namespace

// ---------------------------------------------------------------- the port list

std::optional<std::vector<SerialPortEntry>> listSerialPorts(const SerialPortSources& sources) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator classEntries(sources.ClassFolder, error);
  if (error) return std::nullopt;
  std::vector<SerialPortEntry> ports;
  for (; classEntries != fs::directory_iterator(); classEntries.increment(error)) {
    const fs::path& classEntry = classEntries->path();
    const std::string name = classEntry.filename().string();
    // Virtual consoles and pseudo-terminals have no device behind them.
    if (::access((classEntry / "device").c_str(), F_OK) != 0 || isPlaceholder(classEntry)) continue;
    const fs::path path = fs::path(sources.DeviceFolder) / name;
    if (isCharacterDevice(path)) ports.push_back({name, path.string()});
  }
  if (error) return std::nullopt;
  sortByName(ports);

  std::vector<SerialPortEntry> links;
  if (!sources.LinkFolder.empty()) {
    for (fs::directory_iterator entries(sources.LinkFolder, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
      // A link whose terminal has gone is no port.
      if (isCharacterDevice(entries->path()))
        links.push_back({entries->path().filename().string(), entries->path().string()});
    }
  }
  sortByName(links);
  ports.insert(ports.end(), links.begin(), links.end());
  return ports;
}

std::vector<std::uint8_t> SerialPortNumbers::Assign(std::span<const SerialPortEntry> ports) {
  std::vector<std::uint8_t> numbers(ports.size(), 0);
  std::bitset<256> present;
  present.set(0);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (const auto known = byPath_.find(ports[i].Path); known != byPath_.end()) {
      numbers[i] = known->second;
      present.set(known->second);
    }
  }
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (numbers[i] != 0) continue;
    int number = 1;
    while (number < 256 && ports_[number]) ++number;
    if (number == 256) {
      number = 1;
      while (number < 256 && present.test(number)) ++number;
      if (number == 256) continue;
      byPath_.erase(ports_[number]->Path);
    }
    ports_[number] = ports[i];
    byPath_[ports[i].Path] = static_cast<std::uint8_t>(number);
    present.set(number);
    numbers[i] = static_cast<std::uint8_t>(number);
  }
  return numbers;
}

const SerialPortEntry* SerialPortNumbers::Find(std::uint8_t number) const noexcept {
  return ports_[number] ? &*ports_[number] : nullptr;
}

std::uint8_t SerialPortNumbers::NumberOf(const std::string& path) const noexcept {
  const auto known = byPath_.find(path);
  return known != byPath_.end() ? known->second : 0;
}

// ---------------------------------------------------------------- the scanner

IVRA_DEFINE_CLASS(TIvhCaDeviceIOSerialPortsScanner, TObject, "Ivra.Hardware.Application.IO.SerialPortsScanner");

TIvhCaDeviceIOSerialPortsScanner& TIvhCaDeviceIOSerialPortsScanner::Instance() { return scannerSingleton.Instance(); }

void TIvhCaDeviceIOSerialPortsScanner::SetSystemFolders(std::string classFolder, std::string deviceFolder) {
  systemSources().ClassFolder = std::move(classFolder);
  systemSources().DeviceFolder = std::move(deviceFolder);
}

TIvhCaDeviceIOSerialPortsScanner::TIvhCaDeviceIOSerialPortsScanner() : gone_(std::make_unique<SerialPortGonePaths>()) {
  changeHandlers_.Init(4, 0, 2, 1);
  deviceFoundHandlers_.Init(4, 0, 2, 1);
  // The queue that runs the watcher's calls is made first, so that it is
  // freed after the scanner.
  TIvcMainThread::Instance();
  thread_ = TIvcThreadFactory::Instance().CreateThread(
      nullptr, threadId_, "TIvhCaDeviceIOSerialPortsScanner",
      TIvcThreadFactory::TMethod::bind<&TIvhCaDeviceIOSerialPortsScanner::Execute>(this));
  if (!thread_) raiseLastOsError("CreateThread");
  if (!rescanEvent_.set()) WriteEngineLog("SetEvent failed", std::strerror(errno), 2);
}

TIvhCaDeviceIOSerialPortsScanner::~TIvhCaDeviceIOSerialPortsScanner() {
  for (int port = 0; port < 256; ++port) detachProbe(static_cast<std::uint8_t>(port));
  stopWatcher();
}

void TIvhCaDeviceIOSerialPortsScanner::stopWatcher() {
  if (!stopEvent_.set()) WriteEngineLog("SetEvent failed", std::strerror(errno), 2);
  waitForSingle(thread_->ended(), false);
  thread_->join();
}

void TIvhCaDeviceIOSerialPortsScanner::Execute(void*) {
  const SerialPortSources sources = currentSources();
  SerialPortsMonitor monitor(changeEvent_, *gone_, sources.DeviceFolder, sources.LinkFolder);
  Event* const events[] = {&rescanEvent_, &stopEvent_, &changeEvent_, &deviceFoundEvent_};
  for (;;) {
    switch (WaitForMultipleAlertable(events, true)) {
      case 0:
        queueToMainThread(&rescanQueued);
        break;
      case 1:
        return;
      case 2:
        changeEvent_.reset();
        queueToMainThread(&rescanQueued);
        break;
      case 3:
        queueToMainThread(&reportFoundQueued);
        break;
      default:
        break;
    }
  }
}

void TIvhCaDeviceIOSerialPortsScanner::SubscribePortsChanged(TIvhCaDeviceIOSerialPortsScannerChange handler) {
  if (contains(changeHandlers_, handler)) return;
  changeHandlers_.Add(handler);
  if (ports_.any()) handler(ports_, TIvhCaDeviceIOSerialPortsSet());
}

void TIvhCaDeviceIOSerialPortsScanner::SubscribeDeviceFound(TIvhCaDeviceIOSerialPortsScannerDeviceFound handler) {
  if (contains(deviceFoundHandlers_, handler)) return;
  deviceFoundHandlers_.Add(handler);
  for (int port = 1; port < 256; ++port)
    if (ports_.test(port) && descriptors_[port]) handler(static_cast<std::uint8_t>(port), descriptors_[port]);
}

void TIvhCaDeviceIOSerialPortsScanner::UnsubscribePortsChanged(TIvhCaDeviceIOSerialPortsScannerChange handler) {
  unsubscribe(changeHandlers_, handler);
}

void TIvhCaDeviceIOSerialPortsScanner::UnsubscribeDeviceFound(TIvhCaDeviceIOSerialPortsScannerDeviceFound handler) {
  unsubscribe(deviceFoundHandlers_, handler);
}

std::string TIvhCaDeviceIOSerialPortsScanner::PortName(std::uint8_t port) const {
  const SerialPortEntry* entry = numbers_.Find(port);
  return entry ? entry->Name : std::string();
}

std::string TIvhCaDeviceIOSerialPortsScanner::PortPath(std::uint8_t port) const {
  const SerialPortEntry* entry = numbers_.Find(port);
  return entry ? entry->Path : std::string();
}

TIvhCaDeviceIOSerialPortsSet TIvhCaDeviceIOSerialPortsScanner::takeGone() {
  std::vector<std::string> paths;
  bool all = false;
  {
    std::lock_guard lock(gone_->Mutex);
    paths.swap(gone_->Paths);
    all = std::exchange(gone_->All, false);
  }
  if (all) return ports_;
  TIvhCaDeviceIOSerialPortsSet gone;
  for (const std::string& path : paths)
    if (const std::uint8_t number = numbers_.NumberOf(path)) gone.set(number);
  return gone & ports_;
}

void TIvhCaDeviceIOSerialPortsScanner::Rescan() {
  // Taken before the list is read: a port that goes after that is noted for
  // the rescan its going asks for.
  const TIvhCaDeviceIOSerialPortsSet gone = takeGone();
  const std::optional<std::vector<SerialPortEntry>> listed = listSerialPorts(currentSources());
  if (!listed) return;
  const std::vector<std::uint8_t> numbers = numbers_.Assign(*listed);
  TIvhCaDeviceIOSerialPortsSet present;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != 0)
      present.set(numbers[i]);
    else
      WriteEngineLog("Serial port left out: no port number is free", (*listed)[i].Path, 1);
  }
  // What was found on a port that went and came back is not what is there now.
  if (const TIvhCaDeviceIOSerialPortsSet back = gone & present; back.any()) change(ports_ & ~back);
  change(present);
}

void TIvhCaDeviceIOSerialPortsScanner::change(const TIvhCaDeviceIOSerialPortsSet& present) {
  const TIvhCaDeviceIOSerialPortsSet lost = ports_ & ~present;
  const TIvhCaDeviceIOSerialPortsSet found = present & ~ports_;
  ports_ = present;
  for (int port = 1; port < 256; ++port) {
    if (!lost.test(port)) continue;
    pendingFound_.reset(port);
    descriptors_[port] = nullptr;
    detachProbe(static_cast<std::uint8_t>(port));
  }
  for (int port = 1; port < 256; ++port)
    if (found.test(port)) startProbe(static_cast<std::uint8_t>(port));
  callEach(changeHandlers_, [&](const TIvhCaDeviceIOSerialPortsScannerChange& handler) { handler(found, lost); });
}

void TIvhCaDeviceIOSerialPortsScanner::ReportFound() {
  // Taken before the handlers run: a device found while they run is then
  // reported in the next batch instead of being cleared unreported.
  const TIvhCaDeviceIOSerialPortsSet pending = pendingFound_;
  pendingFound_.reset();
  callEach(deviceFoundHandlers_, [&](const TIvhCaDeviceIOSerialPortsScannerDeviceFound& handler) {
    for (int port = 1; port < 256; ++port)
      if (pending.test(port) && descriptors_[port]) handler(static_cast<std::uint8_t>(port), descriptors_[port]);
  });
}

void TIvhCaDeviceIOSerialPortsScanner::DeviceFound(std::uint8_t portIndex,
                                                   PIvhNativeMdDeviceDescriptorExtended descriptor) {
  if (!ports_.test(portIndex)) return;
  descriptors_[portIndex] = descriptor;
  if (pendingFound_.none() && !deviceFoundEvent_.set()) WriteEngineLog("SetEvent failed", std::strerror(errno), 2);
  pendingFound_.set(portIndex);
}

void TIvhCaDeviceIOSerialPortsScanner::startProbe(std::uint8_t port) {
  const SerialPortEntry* entry = numbers_.Find(port);
  IVC_ASSERT(entry && !probes_[port]);
  try {
    auto probe = std::make_unique<TIvhCaDeviceIOSerialPortsScanDevice>(
        port, TIvhCaDeviceIOSerialPortsScannerDeviceFound::bind<&TIvhCaDeviceIOSerialPortsScanner::DeviceFound>(this));
    probe->OnDone = decltype(probe->OnDone)::bind<&TIvhCaDeviceIOSerialPortsScanner::probeDone>(this);
    probe->Start(entry->Path);
    probes_[port] = probe.release();
  } catch (...) {
    // A port that cannot be probed just reports no device.
    WriteEngineLog("Serial port probe failed", entry->Path + ": " + describeCurrentException(), 2);
  }
}

void TIvhCaDeviceIOSerialPortsScanner::probeDone(TIvhCaDeviceIOSerialPortsScanDevice* probe) {
  if (probes_[probe->PortIndex()] == probe) probes_[probe->PortIndex()] = nullptr;
}

void TIvhCaDeviceIOSerialPortsScanner::detachProbe(std::uint8_t port) {
  if (TIvhCaDeviceIOSerialPortsScanDevice* probe = std::exchange(probes_[port], nullptr)) {
    probe->OnFound = {};
    probe->OnDone = {};
  }
}

// ---------------------------------------------------------------- probes

IVRA_DEFINE_CLASS(TIvhCaDeviceIOSerialPortsScanDevice, TObject, "Ivra.Hardware.Application.IO.SerialPortsScanner");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOSerialPortsScanDeviceTask, TIvhSembrikMcTaskTypeGet,
                  "Ivra.Hardware.Application.IO.SerialPortsScanner");

TIvhCaDeviceIOSerialPortsScanDevice::TIvhCaDeviceIOSerialPortsScanDevice(
    std::uint8_t portIndex, TIvhCaDeviceIOSerialPortsScannerDeviceFound onFound)
    : OnFound(onFound), portIndex_(portIndex) {}

void TIvhCaDeviceIOSerialPortsScanDevice::Start(const std::string& path) {
  IVC_ASSERT(!manager_);
  TIvhCaDeviceIOManager& manager = TIvhCaDeviceIOManager::Instance();
  manager_ = &manager;
  manager.SubscribeEvents(&TIvhMcEventJobFinished::classRecord,
                          TIvcNotificationHandler::bind<&TIvhCaDeviceIOSerialPortsScanDevice::HandleJobFinished>(this),
                          finishedSubscription_);
  manager.SubscribeEvents(
      &TIvhMcEventInstanceFinalized::classRecord,
      TIvcNotificationHandler::bind<&TIvhCaDeviceIOSerialPortsScanDevice::HandleInstanceFinalized>(this),
      finalizedSubscription_);

  device_ = TIvhNativeMcDevice::Create(&manager, 0);
  port_ = TIvhMcPortRS232::Create(&manager, 115200, portIndex_, path);
  auto command = std::make_unique<TIvhSembrikMcProtocol>();
  TIvhSembrikMcProtocol* protocol = command.get();
  connection_ = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(&manager, port_, std::chrono::milliseconds::zero(),
                                                                   std::move(command),
                                                                   std::make_unique<TIvhT5BMcProtocol>(1), device_);
  auto task = std::make_unique<TIvhCaDeviceIOSerialPortsScanDeviceTask>(protocol);
  task_ = task.get();
  job_ = TIvhMcObjectExternal::Make<TIvhMcJob>(&manager, std::move(task));
}

TIvhCaDeviceIOSerialPortsScanDevice::~TIvhCaDeviceIOSerialPortsScanDevice() {
  if (manager_) {
    manager_->Unsubscribe(finishedSubscription_);
    manager_->Unsubscribe(finalizedSubscription_);
  }
  if (released_) return;
  TIvhMcObjectExternal* const objects[] = {job_, connection_, port_, device_};
  for (TIvhMcObjectExternal* object : objects)
    if (object && object->State() == TIvhMcObjectState::Active) object->Release();
}

void TIvhCaDeviceIOSerialPortsScanDevice::HandleJobFinished(TObject*, const TIvcNotification& notification) {
  if (static_cast<TIvhMcEventExternal*>(notification.Instance)->Source() != job_) return;
  // The task tree lives as long as the job: the worker wrote the answer
  // before it raised the event.
  if (task_->ErrorCode() == 0 && task_->TypeId() != 0 && OnFound)
    OnFound(portIndex_, FindDeviceDescriptorByTypeId(task_->TypeId()));
  finish();
}

// The engine stops while the probe runs: it lets the probe's objects go
// itself (and frees them), so the probe only goes.
void TIvhCaDeviceIOSerialPortsScanDevice::HandleInstanceFinalized(TObject*, const TIvcNotification& notification) {
  if (static_cast<TIvhMcEventExternal*>(notification.Instance)->Source() != job_) return;
  released_ = true;
  finish();
}

void TIvhCaDeviceIOSerialPortsScanDevice::finish() {
  if (OnDone) OnDone(this);
  delete this;
}

} // namespace Ivra
