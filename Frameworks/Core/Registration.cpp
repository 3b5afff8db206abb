#include "Frameworks/Core/Registration.h"

#include <mutex>

#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"

namespace Ivra {

void registerCoreModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each module of the layer that registers something is called from here,
    // in the order its dependencies need.
    registerObjectAvlTrees();
    registerStatefulContainers();
    registerStorageContainers();
    registerScriptFunctions();
  });
}

void registerCoreMetadata(TIvcMetadataCatalogue& catalogue) {
  // The core's own stored classes describe themselves here, each through its
  // RegisterMetadata.
  TIvcUser::RegisterMetadata(catalogue);
}

} // namespace Ivra
