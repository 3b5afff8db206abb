// The roots of the presentation server. A server object works in an
// application context (its presentation client, domain client, icon and sound
// managers); a control owns exactly one presentation control object, its
// definition, and deletes it when freed, unless its owner is being freed too:
// the owner's definition is deleted then, and the store takes the children's
// definitions with it, so nothing is left behind and nothing deleted twice.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/PresentationServer/Classes/ItemManager.h"

namespace Ivra {

class TIvpControl;
class TIvsApplication;
class TIvsControl;
class TIvsItemControl;

enum class TIvsLifeState : std::uint8_t { Constructing = 0, Alive = 1, Destroying = 2 };

// Tells, after a call that may have freed a server object, whether it still
// stands. It holds no reference to the object, only to a flag the object
// clears as it starts to go.
class TIvsLifeGuard {
public:
  TIvsLifeGuard() = default;
  [[nodiscard]] bool Alive() const noexcept { return life_ && *life_; }

private:
  friend class TIvsObject;
  explicit TIvsLifeGuard(std::shared_ptr<const bool> life) noexcept : life_(std::move(life)) {}
  std::shared_ptr<const bool> life_;
};

class TIvsObject : public TObject {
  IVRA_CLASS(TIvsObject)

  // Out of line: the owned application is complete only in the source file,
  // so this header stands on its own.
  explicit TIvsObject(TIvsApplication* application) noexcept;
  // When the object is its application's root object, the application goes
  // with it, last.
  ~TIvsObject() override;
  TIvsObject(const TIvsObject&) = delete;
  TIvsObject& operator=(const TIvsObject&) = delete;

  // Made, then marked alive.
  template <class T, class... Args>
  [[nodiscard]] static std::unique_ptr<T> Create(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    object->AfterConstruction();
    return object;
  }

  void AfterConstruction() noexcept { lifeState_ = TIvsLifeState::Alive; }
  // C++ runs the most derived destructor first: a class that frees children
  // calls this at the top of its destructor, so the children see their owner
  // going. Idempotent. Guards taken before see the object gone from here on.
  void BeforeDestruction() noexcept;

  // Taken before a call that may free this object.
  [[nodiscard]] TIvsLifeGuard LifeGuard() const;

  [[nodiscard]] TIvsApplication& Application() const noexcept { return *application_; }
  [[nodiscard]] TIvsLifeState LifeState() const noexcept { return lifeState_; }

private:
  friend class TIvsApplication;

  TIvsApplication* application_;
  // Set when this object is the application's root object.
  std::unique_ptr<TIvsApplication> ownedApplication_;
  TIvsLifeState lifeState_ = TIvsLifeState::Constructing;
  // Made with the first guard; cleared as the object starts to go.
  mutable std::shared_ptr<bool> life_;
};

// The server control made for each item of a control that has items.
using TIvsControlFactory = std::unique_ptr<TIvsControl> (*)(TIvsApplication& application);

class TIvsControl : public TIvsObject {
  IVRA_CLASS(TIvsControl)

  using TIvsObject::TIvsObject;
  // Tells the owner (unless it is going too), deletes the definition (unless
  // the owner is going: its own deletion takes this one along), then leaves
  // the item manager it is a member of.
  ~TIvsControl() override;

  // The control's presentation object; set by the concrete control.
  [[nodiscard]] virtual TIvpControl* Definition() const { return definition_; }
  // The control made for each item; none in the base.
  [[nodiscard]] virtual TIvsControlFactory ItemControlClass() const { return nullptr; }
  // Called once after an item control made this control.
  virtual void InitializeFromItem() {}
  // The object mirrored by the owning item changed.
  virtual void UpdateFromItem() {}
  virtual void AdoptChild(TIvsControl& child);
  // Forget a child that is being freed.
  virtual void ReleaseChild(TIvsControl& child);
  // The renderer updated the definition.
  virtual void DefinitionUpdated(TObject* sender, const TIvcNotification& notification);

  // Makes the control a member of the manager, keyed by its definition.
  void AddToManager(TIvsItemManagerWrapper& manager);

  // Each writes one flag of the definition, posting it only on change.
  void SetHidden(bool value);
  void SetDisabled(bool value);
  void SetOccupyRestSpace(bool value);
  [[nodiscard]] bool IsHidden() const;

  [[nodiscard]] TIvsControl* Owner() const noexcept { return owner_; }
  [[nodiscard]] TIvsItemControl* ItemControl() const noexcept { return itemControl_; }

protected:
  // The definition, which the store owns once inserted.
  void setDefinition(TIvpControl* definition) noexcept { definition_ = definition; }
  void setFlag(bool TIvpControl::*flag, bool value);

private:
  friend class TIvsContainer;
  friend class TIvsItemControl;

  TIvsControl* owner_ = nullptr;
  TIvsItemControl* itemControl_ = nullptr;
  TIvpControl* definition_ = nullptr;
};

// A control holding one child control, its content.
class TIvsContainer : public TIvsControl {
  IVRA_CLASS(TIvsContainer)

  using TIvsControl::TIvsControl;
  ~TIvsContainer() override;

  // The new content (or none) goes into the definition's Control slot; the
  // previous content is freed. The definition must be a TIvpSimpleContainer.
  void SetContent(std::unique_ptr<TIvsControl> control);
  void ReleaseChild(TIvsControl& child) override;

  [[nodiscard]] TIvsControl* Content() const noexcept { return content_.get(); }

private:
  std::unique_ptr<TIvsControl> content_;
};

// The item through which a control is a member of an item manager. Freeing
// the item frees the control (unless the control is being freed already),
// and freeing the control frees the item.
class TIvsItemControl : public TIvsItem {
  IVRA_CLASS(TIvsItemControl)

  TIvsItemControl() = default;
  ~TIvsItemControl() override;

  // Makes the manager owner's item control and answers its definition.
  void CreateDefinition(TIvpObject*& definition) override;
  void DefinitionUpdated(TObject* sender, const TIvcNotification& notification) override;
  void ObjectUpdated() override;

  TIvsControl* Control = nullptr;
};

} // namespace Ivra
