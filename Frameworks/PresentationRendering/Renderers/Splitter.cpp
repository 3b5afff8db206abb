/*
 * Lays out two child renderers in one aligned container and keeps the drag bar in step with the
 * model. InitializeControl makes the sized child, then the bar, then the other child, which takes
 * what is left. The cached sizedObject_ and restObject_ show, when the splitter changes, which
 * child has to be made again. Position goes both ways: ApplyBar copies it into the bar, and
 * BarMoved writes a drag back and sends the update. A splitter that isn't resizable when shown
 * gets no bar, so bar_ can be null.
 */
#include "Frameworks/PresentationRendering/Renderers/Splitter.h"

#include <algorithm>
#include <cmath>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/Splitters.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Widgets/Splitter.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Splitter";

constexpr int kBarThickness = 4;

int truncated(double value) { return static_cast<int>(std::trunc(value)); }

TIvrAbstractRenderer* makeSplitterRenderer(TIvrApplication& host, TIvpObject& definition,
                                           TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrSplitterRenderer>(host, &definition, parent);
}

} // namespace

IVRA_DEFINE_CLASS(TIvrSplitterRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.Splitter");

void TIvrSplitterRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpSplitter::classRecord, &makeSplitterRenderer);
}

TIvrAlignedContainer* TIvrSplitterRenderer::container() const {
  return static_cast<TIvrAlignedContainer*>(Control());
}

TIvpControl* TIvrSplitterRenderer::SizedObject() const {
  return splitter_->Alignment == 1 ? splitter_->SecondControl : splitter_->FirstControl;
}

TIvpControl* TIvrSplitterRenderer::RestObject() const {
  return splitter_->Alignment == 1 ? splitter_->FirstControl : splitter_->SecondControl;
}

// Where the sized child and the bar go: the sized child's side.
static TIvrAlign sizedAlign(const TIvpSplitter& splitter) {
  const bool first = splitter.Alignment != 1;
  if (splitter.Orientation == 0) return first ? TIvrAlign::Left : TIvrAlign::Right;
  if (splitter.Orientation == 1) return first ? TIvrAlign::Top : TIvrAlign::Bottom;
  return TIvrAlign::Left;
}

bool TIvrSplitterRenderer::sizedIsCollapsedPane() const {
  return sizedObject_ && sizedObject_->inheritsFrom(&TIvpNavigationBar::classRecord) &&
         static_cast<const TIvpNavigationBar*>(sizedObject_)->Collapsed;
}

void TIvrSplitterRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpSplitter::classRecord),
                 "A splitter renderer shows a splitter");
  splitter_ = static_cast<TIvpSplitter*>(definition);
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  auto* made = new TIvrAlignedContainer(parent);
  made->setGeometry(parent->rect());
  control = made;
}

void TIvrSplitterRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  // The order matters: CreateBar ends in ApplyBar, which ties the bar to the sized child's control
  // and would hide the bar if that child weren't there yet.
  CreateSizedChild();
  CreateBar();
  CreateRestChild();
}

void TIvrSplitterRenderer::Unsubscribe() {
  TIvcSubscriptionId::Unsubscribe(sizedObjectSubscription_, &Application().Client());
  TIvrAbstractRenderer::Unsubscribe();
}

void TIvrSplitterRenderer::ReleaseChildren() {
  // Each field is emptied before its child is released, so code that runs during the release, such
  // as ChildFreed, no longer finds it there.
  if (TIvrAbstractRenderer* sized = std::exchange(sizedRenderer_, nullptr)) sized->Release();
  if (TIvrAbstractRenderer* rest = std::exchange(restRenderer_, nullptr)) rest->Release();
}

void TIvrSplitterRenderer::ChildFreed(TIvrAbstractRenderer* child) {
  if (sizedRenderer_ == child) sizedRenderer_ = nullptr;
  if (restRenderer_ == child) restRenderer_ = nullptr;
}

void TIvrSplitterRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrAbstractRenderer::DefinitionChanged(sender, notification);
  // A child is made again only when the model now names another object in that role. ApplyBar
  // follows because the bar may still hold the old child's control.
  if (SizedObject() != sizedObject_) CreateSizedChild();
  if (RestObject() != restObject_) CreateRestChild();
  IVC_ASSERT_MSG(!ParentRenderer() || ParentRenderer()->Definition() == splitter_->Parent,
                 "A splitter stays under the parent it was shown in");
  ApplyBar();
  Relayout();
}

void TIvrSplitterRenderer::Relayout() {
  if (bar_) bar_->SetResizable(splitter_->Resizable && !sizedIsCollapsedPane());
  // A fixed splitter's sized child follows its own preferred size, which may have changed since.
  // It is set before Realign, so that the other child gets what remains.
  if (!splitter_->Resizable) ApplySizedSize();
  if (TIvrAlignedContainer* panel = container()) {
    if (bar_) bar_->ParentResized();
    panel->Realign();
  }
  TIvrAbstractRenderer::Relayout();
}

int TIvrSplitterRenderer::PreferredHeight() const {
  const auto visible = [](const TIvrAbstractRenderer* child) {
    // isHidden asks about the child's own state, so a child whose parents aren't on screen yet
    // still counts; with isVisible it wouldn't.
    return child && child->Control() && !child->Control()->isHidden();
  };
  if (splitter_->Orientation == 1) {
    // Stacked children add up with the bar, as in 100 + 4 + 200 = 304; side by side the taller one
    // decides, here 200.
    int height = bar_ ? bar_->height() : 0;
    for (const TIvrAbstractRenderer* child : {sizedRenderer_, restRenderer_})
      if (visible(child)) height += child->PreferredHeight();
    return height;
  }
  int height = 0;
  for (const TIvrAbstractRenderer* child : {sizedRenderer_, restRenderer_})
    if (visible(child)) height = std::max(height, child->PreferredHeight());
  return height;
}

void TIvrSplitterRenderer::Release() {
  // The callback holds a bare this, and the bar lives as long as the container, perhaps longer
  // than the renderer.
  if (bar_) bar_->OnMoved = nullptr;
  TIvrAbstractRenderer::Release();
}

int TIvrSplitterRenderer::SizedSize() const {
  if (!splitter_->Resizable) {
    if (!sizedRenderer_) return 0;
    if (splitter_->Orientation == 0) return sizedRenderer_->PreferredWidth();
    if (splitter_->Orientation == 1) return sizedRenderer_->PreferredHeight();
    return 0;
  }
  const QWidget* panel = Control();
  const int span = !panel ? 0 : splitter_->Orientation == 0 ? panel->width() : panel->height();
  // With a span of 400 and the first child sized, Position -0.25 is its own share and gives 100
  // pixels, while 0.25 is the other side's and leaves 300. With the second child sized the two
  // results swap.
  const double share = std::abs(splitter_->Position);
  const bool first = splitter_->Alignment != 1;
  // A negative share is the first side's, a positive one the second side's.
  const bool ownShare = (splitter_->Position <= 0) == first;
  return truncated(span * (ownShare ? share : 1 - share));
}

void TIvrSplitterRenderer::CreateSizedChild() {
  TIvcSubscriptionId::Unsubscribe(sizedObjectSubscription_, &Application().Client());
  // The old child goes when its object is deleted.
  sizedRenderer_ = nullptr;
  sizedObject_ = SizedObject();
  if (!sizedObject_) return;
  sizedRenderer_ = Application().CreateRenderer(this, sizedObject_);
  if (sizedRenderer_ && sizedRenderer_->Control()) {
    container()->SetAlign(sizedRenderer_->Control(), sizedAlign(*splitter_));
    ApplySizedSize();
  }
  // Only the bar needs these notifications: the object's Hidden, and Collapsed for a navigation
  // bar, decide whether it shows and can be dragged. A fixed splitter therefore doesn't subscribe.
  if (splitter_->Resizable)
    TIvcSubscriptionBuilder::ForInstance(sizedObject_)
        .On(&Application().Client())
        .When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvrSplitterRenderer::sizedObjectChanged>(this),
                   sizedObjectSubscription_);
}

void TIvrSplitterRenderer::CreateRestChild() {
  restRenderer_ = nullptr;
  restObject_ = RestObject();
  if (!restObject_) return;
  restRenderer_ = Application().CreateRenderer(this, restObject_);
  if (restRenderer_ && restRenderer_->Control()) container()->SetAlign(restRenderer_->Control(), TIvrAlign::Client);
}

void TIvrSplitterRenderer::CreateBar() {
  if (!splitter_->Resizable) return;
  bar_ = new TIvrSplitter(container());
  bar_->resize(kBarThickness, kBarThickness);
  bar_->SetAlignment(sizedAlign(*splitter_));
  bar_->OnMoved = [this] { BarMoved(); };
  ApplyBar();
}

void TIvrSplitterRenderer::ApplySizedSize() {
  if (!sizedRenderer_ || !sizedRenderer_->Control()) return;
  QWidget* control = sizedRenderer_->Control();
  // A preferred size can be negative, so it is cut to 0. Only the side along the orientation is
  // set; the other one is kept.
  const int size = std::max(SizedSize(), 0);
  if (splitter_->Orientation == 0)
    control->resize(size, control->height());
  else if (splitter_->Orientation == 1)
    control->resize(control->width(), size);
}

void TIvrSplitterRenderer::ApplyBar() {
  if (!bar_) return;
  bar_->Position = splitter_->Position;
  // At Position 0 there is no share to apply, so the bar works in pixels until BarMoved has stored
  // one.
  bar_->Relative = splitter_->Position != 0;
  bar_->resize(kBarThickness, kBarThickness);
  bar_->MinSize = 1;
  bar_->SetResizable(splitter_->Resizable && !sizedIsCollapsedPane());
  if (!sizedObject_ || sizedObject_->Hidden || !sizedRenderer_) {
    bar_->SetControl(nullptr);
    bar_->setVisible(false);
  } else {
    bar_->SetControl(sizedRenderer_->Control());
    bar_->setVisible(true);
  }
}

void TIvrSplitterRenderer::BarMoved() {
  if (!bar_ || !OutsideCommit()) return;
  double position = bar_->Position;
  if (!bar_->Relative) {
    // The model keeps shares only: a bar still in pixel mode (a splitter at
    // Position 0) reports its first drag as the share of the span.
    const QWidget* panel = Control();
    const int span = !panel ? 0 : splitter_->Orientation == 0 ? panel->width() : panel->height();
    // Without an extent there is no share to work out, and the division would be by 0. On a span
    // of 400 a reported -100 becomes -0.25, sign kept.
    if (span <= 0) return;
    position /= span;
  } else if (SizedSize() < 1) {
    // SizedSize still works from the model's old Position here, so a drag is ignored while that
    // gives the child less than one pixel.
    return;
  }
  if (position == splitter_->Position) return;
  splitter_->Position = position;
  Application().UpdateObjectDirect(splitter_);
}

} // namespace Ivra
