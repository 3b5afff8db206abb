#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Definitions.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Widgets/Translucent.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Definitions";

// Keeps the wheel from changing an editor's value: it only scrolls an open
// drop-down list. One guard serves every control.
class TIvrWheelGuard : public QObject {
public:
  using QObject::QObject;

  static TIvrWheelGuard& Instance() {
    // Owned by the application object, so it goes before Qt does.
    static QPointer<TIvrWheelGuard> guard;
    if (!guard) guard = new TIvrWheelGuard(QCoreApplication::instance());
    return *guard;
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    if (auto* combo = qobject_cast<QComboBox*>(watched); combo && combo->view() && combo->view()->isVisible())
      return false;
    return true;
  }
};

const TIvpControl& asControl(const TIvpObject* definition) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpControl::classRecord),
                 "The renderer's definition is not a control");
  return *static_cast<const TIvpControl*>(definition);
}

} // namespace

bool AttributeChanged(const TIvcNotification& notification, const char* attribute) {
  const auto* old = dynamic_cast<const TIvcMetadataSnapshot*>(notification.OldValues);
  if (!old) return true;
  TIvcMetadataAttribute* found = nullptr;
  if (!old->Class->TryGetAttributeByName(attribute, found)) return true;
  TIvcDataContainer now;
  found->GetValue(notification.Instance, now);
  // Identical, not equal: a change of letter case is a change.
  return !ValuesIdentical(now, old->GetValue(*found));
}

IVRA_DEFINE_CLASS(TIvrAbstractRenderer, TObject, "Ivra.PresentationRendering.Renderers.Definitions");
IVRA_DEFINE_CLASS(TIvrSimpleContainerRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.Definitions");
IVRA_DEFINE_CLASS(TIvrContainerRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.Definitions");

TIvrAbstractRenderer::TIvrAbstractRenderer(TIvrApplication& application, TIvpObject* definition,
                                           TIvrAbstractRenderer* parentRenderer)
    : application_(application), parentRenderer_(parentRenderer),
      mapper_(std::make_unique<TIvrInstanceMapper<QObject>>()), definition_(definition) {}

void TIvrAbstractRenderer::construct() {
  if (parentRenderer_) {
    IVC_ASSERT_MSG(parentRenderer_->Control(), "The parent renderer has no control");
    parentControl_ = parentRenderer_->Control();
  }
  QWidget* control = nullptr;
  CreateControl(definition_, control);
  IVC_ASSERT_MSG(control, "CreateControl made no control");
  control_ = control;
  controlAddress_ = control;
  // A renderer may hand back its parent's control: then nothing is re-parented.
  if (parentControl_ && parentControl_ != control) control->setParent(parentControl_);
  InitializeControl();
  Relayout();
  Subscribe();
  application_.InstanceMapper().Add(definition_, this);
  application_.addRenderer(this);
}

TIvrAbstractRenderer::~TIvrAbstractRenderer() {
  // A child released on its own (its object deleted, or the container's
  // whole tree going) may be freed before its parent, and the other way
  // round: neither keeps a pointer to the one that goes.
  if (parentRenderer_) parentRenderer_->ChildFreed(this);
  for (TIvrAbstractRenderer* renderer : application_.Renderers())
    if (renderer->parentRenderer_ == this) renderer->parentRenderer_ = nullptr;
  application_.removeRenderer(this);
  unmap();
  // A renderer that failed half-way through its construction still holds its subscriptions.
  TIvcStorageClient& client = application_.Client();
  TIvcSubscriptionId::Unsubscribe(changedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(destroyedSubscription_, &client);
  mapper_.reset();
  delete locker_.data();
  // Unless the parent control destroyed it with itself first.
  if (QWidget* control = control_.data()) {
    control_.clear();
    std::unique_ptr<QWidget>(control).reset();
  }
}

TIvrControlLocker* TIvrAbstractRenderer::Locker() const noexcept {
  return static_cast<TIvrControlLocker*>(locker_.data());
}

bool TIvrAbstractRenderer::OutsideCommit() const { return application_.OutsideCommit(); }

void TIvrAbstractRenderer::SetLocked(bool locked) {
  // The renderer's own control is covered; a renderer without one has nothing to cover.
  if (locked && !locker_ && control_)
    locker_ = new TIvrControlLocker(control_);
  else if (!locked && locker_)
    delete locker_.data();
}

void TIvrAbstractRenderer::InitializeControl() {
  const TIvpControl& definition = asControl(definition_);
  SetLocked(definition.Locked);
  control_->setVisible(!definition.Hidden);
}

void TIvrAbstractRenderer::Subscribe() {
  TIvcStorageClient& client = application_.Client();
  TIvcSubscriptionBuilder::ForInstance(definition_)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvrAbstractRenderer::definitionChangedThunk>(this),
                 changedSubscription_);
  TIvcSubscriptionBuilder::ForInstance(definition_)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOtherClients)
      .ExplicitOnly()
      .Subscribe(TIvcNotificationHandler::bind<&TIvrAbstractRenderer::definitionDestroyedThunk>(this),
                 destroyedSubscription_);
}

void TIvrAbstractRenderer::Unsubscribe() {
  TIvcStorageClient& client = application_.Client();
  TIvcSubscriptionId::Unsubscribe(changedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(destroyedSubscription_, &client);
}

void TIvrAbstractRenderer::DefinitionChanged(TObject*, const TIvcNotification&) {
  const TIvpControl& definition = asControl(definition_);
  SetLocked(definition.Locked);
  if (control_ && definition.Hidden != control_->isHidden()) {
    control_->setVisible(!definition.Hidden);
    Relayout();
  }
}

void TIvrAbstractRenderer::DefinitionDestroyed(TObject*, const TIvcNotification&) { Release(); }

int TIvrAbstractRenderer::PreferredHeight() const {
  if (asControl(definition_).OccupyRestSpace) return -1;
  return control_ ? control_->height() : 0;
}

int TIvrAbstractRenderer::PreferredWidth() const {
  if (asControl(definition_).OccupyRestSpace) return -1;
  return control_ ? control_->width() : 0;
}

void TIvrAbstractRenderer::Relayout() {
  if (parentRenderer_) parentRenderer_->Relayout();
}

// By the renderer's own slot: the definition may be freed already (a
// release after the client was detached), so it is never read.
void TIvrAbstractRenderer::unmap() {
  TIvpObject* mapped = nullptr;
  if (application_.InstanceMapper().TryGetInstance(this, mapped)) application_.InstanceMapper().Remove(mapped);
}

void TIvrAbstractRenderer::ForgetControl() {
  control_.clear();
  controlAddress_ = nullptr;
}

void TIvrAbstractRenderer::ScheduleUpdate() {
  if (updatePending_) return;
  updatePending_ = true;
  application_.PostCall(TIvrApplication::TPostponedMethod::bind<&TIvrAbstractRenderer::runScheduledUpdate>(this),
                        nullptr);
  UpdateScheduled();
}

void TIvrAbstractRenderer::runScheduledUpdate(TObject*) {
  if (!updatePending_) return;
  updatePending_ = false;
  if (!released_) PerformUpdate();
}

void TIvrAbstractRenderer::SuppressWheel(QWidget* control) {
  if (control) control->installEventFilter(&TIvrWheelGuard::Instance());
}

void TIvrAbstractRenderer::Release() {
  if (released_) return;
  // Set first: a child or a handler that reaches back here finds it done.
  released_ = true;
  // The subscriptions live on the client's own notifier, attached or not:
  // ended in every case, so that nothing is left that names this renderer.
  Unsubscribe();
  ReleaseChildren();
  unmap();
  if (control_) control_->setVisible(false);
  application_.PostFree(this);
}

// --- containers ---

void TIvrSimpleContainerRenderer::InitializeControl() {
  IVC_ASSERT_MSG(Definition() && Definition()->inheritsFrom(&TIvpSimpleContainer::classRecord),
                 "A simple container renderer shows a simple container");
  IVC_ASSERT_MSG(Control(), "A simple container needs a control");
  childDefinition_ = static_cast<TIvpSimpleContainer*>(Definition())->Control;
  childRenderer_ = Application().CreateRenderer(this, childDefinition_);
}

void TIvrSimpleContainerRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrAbstractRenderer::DefinitionChanged(sender, notification);
  TIvpObject* control = static_cast<TIvpSimpleContainer*>(Definition())->Control;
  if (control == childDefinition_) return;
  // The old child is not released here: it goes when its object is deleted.
  childRenderer_ = nullptr;
  childDefinition_ = control;
  if (control) childRenderer_ = Application().CreateRenderer(this, control);
  Relayout();
}

void TIvrSimpleContainerRenderer::ChildFreed(TIvrAbstractRenderer* child) {
  if (childRenderer_ == child) childRenderer_ = nullptr;
}

void TIvrSimpleContainerRenderer::ReleaseChildren() {
  if (TIvrAbstractRenderer* child = std::exchange(childRenderer_, nullptr)) child->Release();
}

void TIvrContainerRenderer::ReleaseChildren() {
  const std::vector<TIvrAbstractRenderer*> renderers = Application().Renderers();
  for (TIvrAbstractRenderer* renderer : renderers)
    if (renderer->ParentRenderer() == this) renderer->Release();
}

} // namespace Ivra
