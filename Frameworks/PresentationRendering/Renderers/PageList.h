// The page list renderer: a page control whose sheets are the list's pages.
// The page the user activates is written into ActivePage; a middle click on
// a tab asks the server to close its page; highlighted pages blink; and,
// when allowed, resting the mouse on a tab previews its page until a click
// makes it the active one.
#pragma once

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

class QTimer;

namespace Ivra {

class TIvpPage;
class TIvpPageList;
class TIvrPageControl;
class TIvrPageListRenderer;
class TIvrTabSheet;
struct TIvrMouseEvent;

class TIvrPageRenderer : public TIvrSimpleContainerRenderer {
  IVRA_CLASS(TIvrPageRenderer)

  TIvrPageRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer)
      : TIvrSimpleContainerRenderer(application, definition, parentRenderer) {}

  [[nodiscard]] TIvpPage* Page() const noexcept { return page_; }
  [[nodiscard]] TIvrTabSheet* Sheet() const noexcept { return sheet_; }
  [[nodiscard]] int PreferredHeight() const override;
  void Release() override;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  [[nodiscard]] TIvrPageListRenderer* listRenderer() const;

  TIvpPage* page_ = nullptr;
  TIvrTabSheet* sheet_ = nullptr;
};

class TIvrPageListRenderer : public TIvrContainerRenderer {
  IVRA_CLASS(TIvrPageListRenderer)

  TIvrPageListRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer)
      : TIvrContainerRenderer(application, definition, parentRenderer) {}

  // Enters the renderer in the host's factory for TIvpPageList.
  static void Register();

  [[nodiscard]] int PreferredHeight() const override;
  void Release() override;

  [[nodiscard]] TIvpPageList* PageList() const noexcept { return pageList_; }
  [[nodiscard]] TIvrPageControl* PageControl() const noexcept { return pageControl_; }
  [[nodiscard]] int HoverIndex() const noexcept { return hoverIndex_; }
  [[nodiscard]] int AutoActivatedIndex() const noexcept { return autoActivatedIndex_; }
  [[nodiscard]] bool HoverPending() const;
  // The hover timer's tick, for a caller that cannot wait for it.
  void HoverTimerTick();

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;
  void PerformUpdate() override;

private:
  friend class TIvrPageRenderer;

  void LoadPages();
  void AddPage(TIvpPage* page);
  void ApplyTabPosition();
  void ApplyPageOrder();
  void ApplyPages();
  void ActivePageChanged();
  void TabCanClose();
  void RequestClose(TIvrTabSheet* sheet);
  void TabMouseUp(Qt::MouseButton button, QPoint at);
  void TabMouseMove(QPoint at);
  void TabMouseLeave();
  void CheckHoverLeave();
  void ApplicationClick(const TIvrMouseEvent& event);
  void pageCreated(TObject* sender, const TIvcNotification& notification);
  [[nodiscard]] TIvpPage* pageOf(const TIvrTabSheet* sheet) const;

  TIvpPageList* pageList_ = nullptr;
  TIvrPageControl* pageControl_ = nullptr;
  int hoverIndex_ = -1;
  int autoActivatedIndex_ = -1;
  QTimer* hoverTimer_ = nullptr;
  bool mouseHooked_ = false;
  TIvcSubscriptionId pageCreatedSubscription_;
};

} // namespace Ivra
