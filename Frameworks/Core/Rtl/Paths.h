// Per-user folders and whole-file writes shared by the runtime modules.
#pragma once

#include <string>
#include <string_view>

namespace Ivra {

enum class UserFolder { Config, State, Cache };

// $XDG_CONFIG_HOME, $XDG_STATE_HOME or $XDG_CACHE_HOME when set to an absolute
// path, else ~/.config, ~/.local/state or ~/.cache.
[[nodiscard]] std::string userFolder(UserFolder which);

// The program's own folder below a user folder: <userFolder>/Quorvane/<sub>.
[[nodiscard]] std::string programFolder(UserFolder which, std::string_view sub = {});

// Creates the folder and any missing parents with mode 0700. Answers false
// with errno set when one cannot be made (or exists and is no folder).
bool makeFolders(const std::string& path);

// Replaces the file's contents so that a crash leaves either the old file or
// the new one, never a torn one: a temporary file beside it, flushed to disk,
// then renamed over it. New files get mode 0600. False with errno set on failure.
bool writeFileAtomically(const std::string& path, std::string_view contents);

// The whole file; false with errno set when it cannot be read.
bool readWholeFile(const std::string& path, std::string& contents);

} // namespace Ivra
