// The splitter renderer: the two children of a splitter in one container,
// one of them sized (by the bar's share when resizable, else by its own
// preferred size), the other filling the rest; the share the user drags
// the bar to is written back into the splitter's Position.
#pragma once

#include <QPointer>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/PresentationRendering/Widgets/Splitter.h"
#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

namespace Ivra {

class TIvpControl;
class TIvpSplitter;

class TIvrSplitterRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrSplitterRenderer)

  TIvrSplitterRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer)
      : TIvrAbstractRenderer(application, definition, parentRenderer) {}

  // Enters the renderer in the host's factory for TIvpSplitter.
  static void Register();

  void Relayout() override;
  [[nodiscard]] int PreferredHeight() const override;
  void Release() override;

  [[nodiscard]] TIvpSplitter* Splitter() const noexcept { return splitter_; }
  // Null when the splitter was not resizable when it was shown.
  [[nodiscard]] TIvrSplitter* Bar() const noexcept { return bar_.data(); }
  [[nodiscard]] TIvrAbstractRenderer* SizedRenderer() const noexcept { return sizedRenderer_; }
  [[nodiscard]] TIvrAbstractRenderer* RestRenderer() const noexcept { return restRenderer_; }
  // The model's sized child: the second one when Alignment is 1, else the first; and the other.
  [[nodiscard]] TIvpControl* SizedObject() const;
  [[nodiscard]] TIvpControl* RestObject() const;
  // The sized child's size in pixels, from the model's Position.
  [[nodiscard]] int SizedSize() const;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Unsubscribe() override;
  void ReleaseChildren() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;
  void ChildFreed(TIvrAbstractRenderer* child) override;

private:
  [[nodiscard]] TIvrAlignedContainer* container() const;
  [[nodiscard]] bool sizedIsCollapsedPane() const;
  void CreateSizedChild();
  void CreateRestChild();
  void CreateBar();
  void ApplySizedSize();
  void ApplyBar();
  void BarMoved();
  void sizedObjectChanged(TObject*, const TIvcNotification&) { ApplyBar(); }

  TIvpSplitter* splitter_ = nullptr;
  TIvpControl* sizedObject_ = nullptr;
  TIvpControl* restObject_ = nullptr;
  // Goes with the container, which its parent control may destroy first.
  QPointer<TIvrSplitter> bar_;
  TIvrAbstractRenderer* sizedRenderer_ = nullptr;
  TIvrAbstractRenderer* restRenderer_ = nullptr;
  TIvcSubscriptionId sizedObjectSubscription_;
};

} // namespace Ivra
