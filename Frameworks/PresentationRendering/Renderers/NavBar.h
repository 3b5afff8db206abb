// The navigation and explorer bar renderers: a bar of groups, one group per
// bar item, each showing the item's content. They write back the selected
// group, the pane's collapsed state, the groups' collapsed states and the
// order the user drags the groups into.
#pragma once

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

namespace Ivra {

class TIvpBarItem;
class TIvpContainer;
class TIvpExplorerBar;
class TIvpNavigationBar;
class TIvrBarGroupControl;
class TIvrNavBar;
struct TIvrNavBarGroup;

class TIvrBarRenderer : public TIvrContainerRenderer {
  IVRA_CLASS(TIvrBarRenderer)

  void Release() override;

  [[nodiscard]] TIvpContainer* Container() const noexcept { return container_; }
  [[nodiscard]] TIvrNavBar* NavBar() const noexcept { return navBar_; }
  // The group shown for a bar item; null when none.
  [[nodiscard]] TIvrNavBarGroup* GroupOf(const TIvpBarItem* item) const;

protected:
  using TIvrContainerRenderer::TIvrContainerRenderer;

  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

  // The model class of the groups.
  [[nodiscard]] virtual TClass ItemClass() const = 0;
  virtual void ApplyView() = 0;
  // Makes the item's renderer and answers its group.
  virtual TIvrNavBarGroup* AddItem(TIvpBarItem* item);
  virtual void ApplySelection() = 0;
  [[nodiscard]] TIvpBarItem* itemOf(const TIvrNavBarGroup* group) const;

private:
  void LoadItems();
  void ApplyItemOrder();
  void itemsChanged(TObject*, const TIvcNotification&) { ApplyItemOrder(); }
  void GroupDropped();

  TIvpContainer* container_ = nullptr;
  TIvrNavBar* navBar_ = nullptr;
  TIvcSubscriptionId itemsChangedSubscription_;
};

class TIvrNavigationBarRenderer : public TIvrBarRenderer {
  IVRA_CLASS(TIvrNavigationBarRenderer)

  TIvrNavigationBarRenderer(TIvrApplication& application, TIvpObject* definition,
                            TIvrAbstractRenderer* parentRenderer)
      : TIvrBarRenderer(application, definition, parentRenderer) {}

  void Release() override;
  [[nodiscard]] TIvpNavigationBar* NavigationBar() const noexcept { return navigationBar_; }

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void Subscribe() override;
  [[nodiscard]] TClass ItemClass() const override;
  void ApplyView() override;
  TIvrNavBarGroup* AddItem(TIvpBarItem* item) override;
  void ApplySelection() override;

private:
  void ActiveGroupChanged();
  void PaneResized();

  TIvpNavigationBar* navigationBar_ = nullptr;
};

class TIvrExplorerBarRenderer : public TIvrBarRenderer {
  IVRA_CLASS(TIvrExplorerBarRenderer)

  TIvrExplorerBarRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer)
      : TIvrBarRenderer(application, definition, parentRenderer) {}

  void Release() override;
  [[nodiscard]] TIvpExplorerBar* ExplorerBar() const noexcept { return explorerBar_; }
  // How far one step of the scroll arrows moves the groups.
  static constexpr int kScrollStep = 60;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void Subscribe() override;
  void Unsubscribe() override;
  [[nodiscard]] TClass ItemClass() const override;
  void ApplyView() override;
  TIvrNavBarGroup* AddItem(TIvpBarItem* item) override;
  void ApplySelection() override {}

private:
  void GroupExpansionChanged(TIvrNavBarGroup* group);

  TIvpExplorerBar* explorerBar_ = nullptr;
  int savedScrollStep_ = 0;
};

class TIvrBarItemRenderer : public TIvrSimpleContainerRenderer {
  IVRA_CLASS(TIvrBarItemRenderer)

  TIvrBarItemRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer)
      : TIvrSimpleContainerRenderer(application, definition, parentRenderer) {}

  [[nodiscard]] int PreferredHeight() const override;
  void Relayout() override;
  void Release() override;

  [[nodiscard]] TIvpBarItem* Item() const noexcept { return item_; }
  [[nodiscard]] TIvrNavBarGroup* Group() const noexcept { return group_; }

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  void ApplyItem();

  TIvpBarItem* item_ = nullptr;
  TIvrNavBar* navBar_ = nullptr;
  TIvrNavBarGroup* group_ = nullptr;
  TIvrBarGroupControl* groupControl_ = nullptr;
};

// Enters the bar and bar item renderers in the host's factory.
void registerBarRenderers();

} // namespace Ivra
