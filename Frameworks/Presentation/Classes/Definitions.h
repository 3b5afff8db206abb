// The roots of the presentation model: the plain data classes that the
// presentation server writes into the presentation store and the renderers
// read. Nothing here knows a window; server and renderer never call each
// other, these objects are all that passes between them.
//
// Controls sit in containers: a control's Parent names its container, and
// the container names the control in one of its child slots. The two
// directions are kept in step by TIvpContainer::SetChildControl only.
#pragma once

#include <cstdint>

#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

class TIvcMetadataCatalogue;
class TIvcStorageAbstractClient;
class TIvpContainer;

class TIvpObject : public TObject {
  IVRA_CLASS(TIvpObject)

  TIvpObject() noexcept;
  // A copy is another object, with an identity of its own; assignment copies
  // no identity either.
  TIvpObject(const TIvpObject& other) noexcept;
  TIvpObject& operator=(const TIvpObject&) noexcept { return *this; }

  // Unique in the process and never given twice. An object's address may
  // come back for another object once it is freed; renderer-side maps key
  // by the identity too, so a freed object's entry is never taken for its
  // successor's.
  [[nodiscard]] std::uint64_t Identity() const noexcept { return identity_; }

  // Whether the object lies inside `container` (any model object standing
  // for a container: a container, a tree, a grid ...). False for plain objects.
  [[nodiscard]] virtual bool IsDescendantOf(const TIvpObject* container) const;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

private:
  std::uint64_t identity_;
};

class TIvpControl : public TIvpObject {
  IVRA_CLASS(TIvpControl)

  // True when `container` is the Parent or, recursively, an ancestor of it.
  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;
  // Parent := container, with no store call. A container inside this control
  // (or the control itself) would make the chain of parents a loop: refused.
  void SetParent(TIvpContainer* container);

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpContainer* Parent = nullptr;
  bool Hidden = false;
  bool Locked = false;
  bool Disabled = false;
  bool OccupyRestSpace = false;
};

class TIvpContainer : public TIvpControl {
  IVRA_CLASS(TIvpContainer)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

protected:
  // Puts `control` (or nothing) into `slot`, one of this container's child
  // slots. Nothing when it is there already. A control belongs to one
  // container at a time, and no container goes inside itself: both are
  // asserted before anything changes. The control that leaves the slot loses
  // its Parent; both controls are reported changed to `client`.
  void SetChildControl(TIvcStorageAbstractClient& client, TIvpControl*& slot, TIvpControl* control);
};

// A container of one control.
class TIvpSimpleContainer : public TIvpContainer {
  IVRA_CLASS(TIvpSimpleContainer)

  // SetChildControl on Control, then the container is reported changed.
  void SetControl(TIvcStorageAbstractClient& client, TIvpControl* control);

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpControl* Control = nullptr;
};

} // namespace Ivra
