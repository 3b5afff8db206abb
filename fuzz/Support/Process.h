// Set-up shared by every harness process.
#pragma once

#include <string>

namespace Ivra::fuzzing {

// Points the per-user folders (settings, state, cache, runtime) at a private
// folder made for this process and removed at its exit, so that a harness
// never reads or writes the user's own files. Answers the folder.
const std::string& UsePrivateFolders();

} // namespace Ivra::fuzzing
