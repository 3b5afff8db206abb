#include "Frameworks/Presentation/Classes/ChosenFiles.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Paths.h"

namespace Ivra {

TIvcByteDynArray ReadChosenFile(const std::string& fileName) {
  std::string contents;
  if (!readWholeFile(fileName, contents)) raiseLastOsError("Cannot read " + fileName);
  return TIvcByteDynArray(contents.begin(), contents.end());
}

} // namespace Ivra
