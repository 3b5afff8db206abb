// The base of every renderer: one presentation object shown by one control.
// A renderer reads its object (its definition), follows the object's changes
// and its deletion through the rendering host's client, and releases itself
// when the object goes. Renderers form a tree parallel to the controls: each
// puts its control into its parent renderer's control.
//
// A renderer is made only through Make (the construction steps call
// overridable operations, which a C++ constructor cannot), and is never freed
// directly: Release hands it to the host's postponed frees.
#pragma once

#include <memory>
#include <utility>

#include <QPointer>
#include <QWidget>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

// Whether the object of a change notification had another value of
// `attribute` before; true when the notification carries no earlier values.
// (The earlier values are a metadata snapshot, never an object of the
// changed class: read them by attribute.)
[[nodiscard]] bool AttributeChanged(const TIvcNotification& notification, const char* attribute);

class TIvpObject;
class TIvrApplication;
class TIvrControlLocker;
template <class T>
class TIvrInstanceMapper;

class TIvrAbstractRenderer : public TObject {
  IVRA_CLASS(TIvrAbstractRenderer)

  // Builds a renderer of class T and runs the construction steps; the host
  // owns it from then on. On an exception nothing is left behind.
  template <class T, class... Args>
  static T* Make(Args&&... args) {
    auto renderer = std::make_unique<T>(std::forward<Args>(args)...);
    renderer->construct();
    return renderer.release();
  }

  // Frees the control (unless it was destroyed first), the locker and the
  // renderer's own map, and leaves the host's list.
  ~TIvrAbstractRenderer() override;
  TIvrAbstractRenderer(const TIvrAbstractRenderer&) = delete;
  TIvrAbstractRenderer& operator=(const TIvrAbstractRenderer&) = delete;

  // Brings the locker in line with the flag.
  void SetLocked(bool locked);
  // Asks for one PerformUpdate in the host's next batch; any number of
  // requests before it runs cost one.
  void ScheduleUpdate();
  // The wheel never changes the control's value; it still scrolls an open drop-down list.
  void SuppressWheel(QWidget* control);

  // The only way a renderer ends: unsubscribed, children released, unmapped,
  // hidden, and handed to the host's postponed frees. Once.
  virtual void Release();
  // Asks the parent renderer to lay its children out again.
  virtual void Relayout();
  // The control was destroyed with its parent: the renderer no longer owns it.
  virtual void ForgetControl();
  // -1 for an object that takes the rest of the space, else the control's size.
  [[nodiscard]] virtual int PreferredHeight() const;
  [[nodiscard]] virtual int PreferredWidth() const;
  // The control printed for the object.
  [[nodiscard]] virtual QWidget* PrintTarget() const { return Control(); }

  [[nodiscard]] TIvrApplication& Application() const noexcept { return application_; }
  [[nodiscard]] TIvpObject* Definition() const noexcept { return definition_; }
  [[nodiscard]] TIvrAbstractRenderer* ParentRenderer() const noexcept { return parentRenderer_; }
  [[nodiscard]] QWidget* ParentControl() const noexcept { return parentControl_; }
  [[nodiscard]] QWidget* Control() const noexcept { return control_; }
  [[nodiscard]] TIvrInstanceMapper<QObject>& Mapper() const noexcept { return *mapper_; }
  [[nodiscard]] TIvrControlLocker* Locker() const noexcept;
  [[nodiscard]] bool UpdatePending() const noexcept { return updatePending_; }
  [[nodiscard]] bool Released() const noexcept { return released_; }

protected:
  TIvrAbstractRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);

  // Every concrete renderer makes its control here; it must not stay null.
  virtual void CreateControl(TIvpObject* definition, QWidget*& control) = 0;
  virtual void InitializeControl();
  // Subclasses that subscribe to more call this first, and end their own
  // subscriptions before calling the base's Unsubscribe.
  virtual void Subscribe();
  virtual void Unsubscribe();
  virtual void ReleaseChildren() {}
  // Called right after a deferred update was scheduled.
  virtual void UpdateScheduled() {}
  // The deferred update itself.
  virtual void PerformUpdate() {}
  virtual void DefinitionChanged(TObject* sender, const TIvcNotification& notification);
  virtual void DefinitionDestroyed(TObject* sender, const TIvcNotification& notification);
  // A child renderer is being freed: whoever keeps it must forget it.
  virtual void ChildFreed(TIvrAbstractRenderer* /*child*/) {}

  // For control's event handlers: only the server's changes go unsaved.
  [[nodiscard]] bool OutsideCommit() const;

private:
  friend class TIvrApplication;

  void construct();
  void unmap();
  void runScheduledUpdate(TObject*);
  void definitionChangedThunk(TObject* sender, const TIvcNotification& notification) {
    DefinitionChanged(sender, notification);
  }
  void definitionDestroyedThunk(TObject* sender, const TIvcNotification& notification) {
    DefinitionDestroyed(sender, notification);
  }

  TIvrApplication& application_;
  TIvrAbstractRenderer* parentRenderer_ = nullptr;
  QPointer<QWidget> parentControl_;
  std::unique_ptr<TIvrInstanceMapper<QObject>> mapper_;
  // Owned, unless its parent control destroyed it first.
  QPointer<QWidget> control_;
  // The control's address, to know it in its destroyed signal (when the
  // guarded pointer already reads null).
  const QObject* controlAddress_ = nullptr;
  TIvpObject* definition_;
  // Owned, unless the control destroyed it with itself first.
  QPointer<QWidget> locker_;
  bool updatePending_ = false;
  bool released_ = false;
  TIvcSubscriptionId changedSubscription_;
  TIvcSubscriptionId destroyedSubscription_;
};

// A renderer with one child: the object's Control, shown inside this one's control.
class TIvrSimpleContainerRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrSimpleContainerRenderer)

  [[nodiscard]] TIvrAbstractRenderer* ChildRenderer() const noexcept { return childRenderer_; }
  [[nodiscard]] TIvpObject* ChildDefinition() const noexcept { return childDefinition_; }

protected:
  using TIvrAbstractRenderer::TIvrAbstractRenderer;

  // The definition must be a simple container. Hidden and Locked take
  // effect from the first change notification.
  void InitializeControl() override;
  void ReleaseChildren() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;
  void ChildFreed(TIvrAbstractRenderer* child) override;

private:
  // Not owned: a child releases itself when its object goes.
  TIvrAbstractRenderer* childRenderer_ = nullptr;
  TIvpObject* childDefinition_ = nullptr;
};

// A renderer with any number of children, found in the host's list.
class TIvrContainerRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrContainerRenderer)

protected:
  using TIvrAbstractRenderer::TIvrAbstractRenderer;

  void ReleaseChildren() override;
};

} // namespace Ivra
