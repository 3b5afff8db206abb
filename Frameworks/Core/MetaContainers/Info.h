// The container description of containers that know the metadata of their
// objects: beside the generic operations, a handler that answers the
// metadata class of an instance class, so that the query language can
// resolve names against any such container.
#pragma once

#include "Frameworks/Core/Containers/Info.h"

namespace Ivra {

class TIvcMetadataClass;

class TIvcMetaContainerInfo : public TIvcContainerInfo {
  IVRA_CLASS(TIvcMetaContainerInfo)

  // The metadata of the class; raises "Cannot find class type <name>" for a
  // class the container's catalogue does not describe. Never null.
  using TGetMetadata = Delegate<const TIvcMetadataClass*(TObject* container, TClass instanceClass)>;

  TIvcMetaContainerInfo(TClass containerClass, TEnumerate enumerate, TDeleteWhere deleteWhere, TSubscribe subscribe,
                        TUnsubscribe unsubscribe, TApplyChange applyChange, TGetMetadata getMetadata)
      : TIvcContainerInfo(containerClass, enumerate, deleteWhere, subscribe, unsubscribe, applyChange),
        GetMetadata(getMetadata) {}

  // The registered entry of the container's class when it is one of these
  // with a get-metadata handler; null otherwise (or for a null container).
  [[nodiscard]] static TIvcMetaContainerInfo* Find(const TObject* container);

  TGetMetadata GetMetadata;
};

} // namespace Ivra
