/*
 * Keeps the list of container descriptions, ordered so that a class stands before its ancestors,
 * which lets Find stop at the first match.
 */
#include "Frameworks/Core/Containers/Info.h"

#include <algorithm>
#include <vector>

#include "Frameworks/Core/Rtl/Synchronization.h"

namespace Ivra {
namespace {

struct Entries {
  std::vector<std::unique_ptr<TIvcContainerInfo>> items;
};
constinit TIvcModuleSingleton<Entries> entries;

} // namespace

IVRA_DEFINE_CLASS(TIvcContainerInfo, TObject, "Ivra.Core.Containers.Info");

void TIvcContainerInfoRepository::Register(std::unique_ptr<TIvcContainerInfo> info) {
  auto& items = entries.Instance().items;
  const TClass cls = info->ContainerClass;
  // The first registration of a class wins; a later one is destroyed on return.
  if (std::any_of(items.begin(), items.end(), [cls](const auto& e) { return e->ContainerClass == cls; })) return;
  const auto before = std::find_if(items.begin(), items.end(),
                                   [cls](const auto& e) { return cls->inheritsFrom(e->ContainerClass); });
  // Without a registered ancestor this is the end of the list. Descendants already listed stand
  // before any shared ancestor, so the new entry still lands behind them.
  items.insert(before, std::move(info));
}

TIvcContainerInfo* TIvcContainerInfoRepository::Find(TClass cls) {
  Entries* registered = entries.Peek();
  if (!registered || !cls) return nullptr;
  for (const auto& entry : registered->items)
    if (cls->inheritsFrom(entry->ContainerClass)) return entry.get();
  return nullptr;
}

} // namespace Ivra
