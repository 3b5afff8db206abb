/*
 * Settles who frees whom among server controls and who deletes a presentation definition. A
 * control, its owner and its item can point at each other, so a destructor cuts the link leading
 * back to it before the other side is deleted, and neither is freed twice. Flag and content
 * changes go from a control to its definition in the presentation client. The other way, an item
 * hands renderer updates and object changes on to its control.
 */
#include "Frameworks/PresentationServer/Classes/Classes.h"

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Definitions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Classes";
}

IVRA_DEFINE_CLASS(TIvsObject, TObject, "Ivra.PresentationServer.Classes");
IVRA_DEFINE_CLASS(TIvsControl, TIvsObject, "Ivra.PresentationServer.Classes");
IVRA_DEFINE_CLASS(TIvsContainer, TIvsControl, "Ivra.PresentationServer.Classes");
IVRA_DEFINE_CLASS(TIvsItemControl, TIvsItem, "Ivra.PresentationServer.Classes");

TIvsObject::TIvsObject(TIvsApplication* application) noexcept : application_(application) {}

TIvsObject::~TIvsObject() {
  BeforeDestruction();
  // Freed here rather than with the members, so the application goes while this object's own
  // fields still stand. Derived destructors have finished using it by now.
  ownedApplication_.reset();
}

void TIvsObject::BeforeDestruction() noexcept {
  lifeState_ = TIvsLifeState::Destroying;
  if (life_) *life_ = false;
}

TIvsLifeGuard TIvsObject::LifeGuard() const {
  // A guard first asked for while the object is going starts out false; guards of one object share
  // this flag.
  if (!life_) life_ = std::make_shared<bool>(lifeState_ != TIvsLifeState::Destroying);
  return TIvsLifeGuard(life_);
}

// --- TIvsControl ---

TIvsControl::~TIvsControl() {
  BeforeDestruction();
  // An owner that frees children without calling BeforeDestruction first would look alive here:
  // the child would call back into it and delete its own definition separately.
  const bool ownerGoing = owner_ && owner_->LifeState() == TIvsLifeState::Destroying;
  if (owner_ && !ownerGoing) owner_->ReleaseChild(*this);
  if (!ownerGoing && definition_) Application().PresentationClient().Delete(definition_);
  definition_ = nullptr;
  if (TIvsItemControl* item = itemControl_) {
    // The item sees this control going and leaves it alone.
    itemControl_ = nullptr;
    // With Control null the item's destructor returns at once, so the delete below can't come back
    // to this control.
    item->Control = nullptr;
    delete item;  // items belong to their manager's tree; this takes it out
  }
}

void TIvsControl::AdoptChild(TIvsControl& child) { child.owner_ = this; }

void TIvsControl::ReleaseChild(TIvsControl& child) {
  if (child.owner_ == this) child.owner_ = nullptr;
}

void TIvsControl::DefinitionUpdated(TObject*, const TIvcNotification&) {}

void TIvsControl::AddToManager(TIvsItemManagerWrapper& manager) {
  IVC_ASSERT(!itemControl_);
  auto item = manager.NewItem<TIvsItemControl>();
  item->Control = this;
  itemControl_ = item.get();
  TIvsItem::Init(std::move(item), manager, Definition(), 0);
}

void TIvsControl::setFlag(bool TIvpControl::*flag, bool value) {
  TIvpControl* definition = Definition();
  if (definition->*flag == value) return;
  definition->*flag = value;
  Application().PresentationClient().Update(definition);
}

void TIvsControl::SetHidden(bool value) { setFlag(&TIvpControl::Hidden, value); }
void TIvsControl::SetDisabled(bool value) { setFlag(&TIvpControl::Disabled, value); }
void TIvsControl::SetOccupyRestSpace(bool value) { setFlag(&TIvpControl::OccupyRestSpace, value); }
bool TIvsControl::IsHidden() const { return Definition()->Hidden; }

// --- TIvsContainer ---

TIvsContainer::~TIvsContainer() {
  BeforeDestruction();
  content_.reset();
}

void TIvsContainer::SetContent(std::unique_ptr<TIvsControl> control) {
  if (control && control.get() == content_.get()) {
    (void)control.release();  // the same object: nothing changes
    return;
  }
  TIvpControl* definition = Definition();
  IVC_ASSERT(definition && definition->inheritsFrom(&TIvpSimpleContainer::classRecord));
  // The slot is switched to the new definition before the old content is freed, so it isn't left
  // naming a deleted one.
  static_cast<TIvpSimpleContainer*>(definition)
      ->SetControl(Application().PresentationClient(), control ? control->Definition() : nullptr);
  // The previous content no longer counts as this container's child, so its
  // destructor deletes its own definition.
  std::unique_ptr<TIvsControl> previous = std::move(content_);
  if (previous) previous->owner_ = nullptr;
  content_ = std::move(control);
  previous.reset();
  if (content_) AdoptChild(*content_);
}

void TIvsContainer::ReleaseChild(TIvsControl& child) {
  // The child is being freed by someone else: forget it without freeing it.
  if (&child == content_.get()) (void)content_.release();
  TIvsControl::ReleaseChild(child);
}

// --- TIvsItemControl ---

TIvsItemControl::~TIvsItemControl() {
  if (!Control) return;
  IVC_ASSERT(Control->itemControl_ == this);
  Control->itemControl_ = nullptr;
  TIvsControl* control = Control;
  Control = nullptr;
  // Both links are cut by now, so the control's destructor finds no item to delete in turn. A
  // control already being destroyed is left to finish.
  if (control->LifeState() != TIvsLifeState::Destroying) delete control;  // the item owns what it made
}

void TIvsItemControl::CreateDefinition(TIvpObject*& definition) {
  TIvsObject& owner = Manager->Owner();
  IVC_ASSERT(owner.inheritsFrom(&TIvsControl::classRecord));
  const TIvsControlFactory factory = static_cast<TIvsControl&>(owner).ItemControlClass();
  IVC_ASSERT(factory);
  std::unique_ptr<TIvsControl> control = factory(owner.Application());
  control->itemControl_ = this;
  Control = control.release();
  // Runs with both links set, so the control can reach its item, and before Definition() is read
  // below, so a definition made here is the one answered.
  Control->InitializeFromItem();
  definition = Control->Definition();
}

void TIvsItemControl::DefinitionUpdated(TObject* sender, const TIvcNotification& notification) {
  if (Control) Control->DefinitionUpdated(sender, notification);
}

void TIvsItemControl::ObjectUpdated() {
  if (Control) Control->UpdateFromItem();
}

} // namespace Ivra
