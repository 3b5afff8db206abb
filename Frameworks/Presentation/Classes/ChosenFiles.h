// The bytes of a file the user chose in a dialog, read whole for an event
// that carries them to the server.
#pragma once

#include <string>

#include "Frameworks/Core/Data/Accessors.h"

namespace Ivra {

// Opened read-only, read to its end and closed on every path. A file that
// cannot be opened or read raises the operating system's error (a
// std::system_error) naming the file.
[[nodiscard]] TIvcByteDynArray ReadChosenFile(const std::string& fileName);

} // namespace Ivra
