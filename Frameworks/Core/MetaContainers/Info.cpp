/*
 * Looks up the description registered for a container's class and answers it only when it has the
 * metadata-aware type and a handler set, so a caller can invoke GetMetadata without testing it.
 */
#include "Frameworks/Core/MetaContainers/Info.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvcMetaContainerInfo, TIvcContainerInfo, "Ivra.Core.MetaContainers.Info");

TIvcMetaContainerInfo* TIvcMetaContainerInfo::Find(const TObject* container) {
  if (!container) return nullptr;
  TIvcContainerInfo* info = TIvcContainerInfoRepository::Find(container->classType());
  if (!info || !info->inheritsFrom(&TIvcMetaContainerInfo::classRecord)) return nullptr;
  auto* meta = static_cast<TIvcMetaContainerInfo*>(info);
  return meta->GetMetadata ? meta : nullptr;
}

} // namespace Ivra
