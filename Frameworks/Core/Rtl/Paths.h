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

// Whether a save may put a new file in place of the one at `path`: there is
// none, or the caller may write it. A save renames its new file over the old
// one, which would replace a read-only file as well; saves ask here first,
// so that a file the user may not write is refused as a write in place
// would be. False with errno set (EACCES for a read-only file).
[[nodiscard]] bool mayReplaceFile(const std::string& path);

// Replaces the file's contents so that a crash leaves either the old file or
// the new one, never a torn one: a temporary file beside it, flushed to disk,
// then renamed over it. New files get mode 0600; a file mayReplaceFile
// refuses is left as it is. False with errno set on failure.
bool writeFileAtomically(const std::string& path, std::string_view contents);

// The whole file; false with errno set when it cannot be read.
bool readWholeFile(const std::string& path, std::string& contents);

} // namespace Ivra
