// The bytes of a file the user chose in a dialog, read whole for an event
// that carries them to the server: at once (icons and sounds, which are
// small), or on a worker of its own (files a dialog opens, which may lie on
// a slow disk or a share).
//
// One rule decides what may be read: a regular file no larger than
// kIvpChosenFileSizeLimit. A pipe, a device or a folder is refused before
// anything is read (a pipe without a writer would hold the reader for ever,
// a device may never end), and so is a file larger than any the programs
// open, which would only fill the memory to be refused by its parser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

// The largest file a dialog hands over. The largest file the configurator
// opens is a firmware image: its one block fills at most the device's 24-bit
// address range (16 MiB), and its headers and checks add less than a page.
// Settings files and containers are a few kilobytes; icons and sounds well
// below the limit.
inline constexpr std::uint64_t kIvpChosenFileSizeLimit = 16 * 1024 * 1024 + 4096;

// Why a chosen file cannot be read, in words for the user, naming the file.
class EIvpChosenFile : public Exception {
public:
  using Exception::Exception;
};

// Opens the file without waiting for anything (a pipe without a writer does
// not hold the caller) and answers its size; raises EIvpChosenFile when it
// cannot be opened, is no regular file or is larger than the limit.
std::uint64_t CheckChosenFile(const std::string& fileName);

// Checked as above, read to its end and closed on every path. Raises
// EIvpChosenFile.
[[nodiscard]] TIvcByteDynArray ReadChosenFile(const std::string& fileName);

// Reads a chosen file on a worker thread of its own. Made and freed on the
// main thread, whose queue brings the worker's chunks back.
class TIvpChosenFileRead {
public:
  // Data: the whole file, when Failure is empty.
  using TOnDone = std::function<void(TIvcByteDynArray data, const std::string& failure)>;

  // Checks the file at once (CheckChosenFile raises here for a file refused),
  // then starts the worker; onDone runs once, on a later turn.
  TIvpChosenFileRead(const std::string& fileName, TOnDone onDone);
  // Stops the worker: onDone never runs from then on.
  ~TIvpChosenFileRead();
  TIvpChosenFileRead(const TIvpChosenFileRead&) = delete;
  TIvpChosenFileRead& operator=(const TIvpChosenFileRead&) = delete;

private:
  class Reading;
  std::unique_ptr<Reading> reading_;
};

} // namespace Ivra
