#include "Frameworks/Core/Registration.h"

#include <mutex>

#include "Frameworks/Core/Containers/ObjectAvlTrees.h"

namespace Ivra {

void registerCoreModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each module of the layer that registers something is called from here,
    // in the order its dependencies need.
    registerObjectAvlTrees();
  });
}

void registerCoreMetadata(TIvcMetadataCatalogue&) {
  // The core's own stored classes (a store's users) describe themselves here,
  // each through its RegisterMetadata; none exists in the core yet.
}

} // namespace Ivra
