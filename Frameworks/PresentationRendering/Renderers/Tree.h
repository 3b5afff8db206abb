// The tree renderer: a TIvpTree and its nodes in a tree view, kept in step
// with the store while the server adds, changes and deletes nodes. The node
// the user focuses is written into the tree's SelectedNode, a node the user
// opens or closes into its Expanded. Items are followed by pointer, so the
// focus stays on its node when rows come and go above it.
#pragma once

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

class QModelIndex;
class QSortFilterProxyModel;
class QTreeView;

namespace Ivra {

class TIvpTree;
class TIvpTreeNode;
class TIvrTreeModel;
struct TIvrTreeItem;

class TIvrTreeRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrTreeRenderer)

  TIvrTreeRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  ~TIvrTreeRenderer() override;

  // Enters the renderer in the host's factory for TIvpTree.
  static void Register();

  void Release() override;

  [[nodiscard]] TIvpTree* Tree() const noexcept { return tree_; }
  [[nodiscard]] QTreeView* View() const noexcept { return view_; }
  [[nodiscard]] TIvrTreeModel* Model() const noexcept { return model_; }
  // The view's index of a shown node; invalid when it is not shown.
  [[nodiscard]] QModelIndex ViewIndex(const TIvpTreeNode* node) const;
  // The node of a view index; null when none.
  [[nodiscard]] TIvpTreeNode* NodeAt(const QModelIndex& viewIndex) const;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  void LoadNodes();
  TIvrTreeItem* AddNode(TIvrTreeItem* parentItem, TIvpTreeNode* node);
  void RemoveNode(TIvrTreeItem* item);
  void ApplyNodeStyle(const TIvpTreeNode& node, TIvrTreeItem& item);
  void ApplyOrdering();
  void focus(const TIvpTreeNode* node);
  void NodeCreated(TObject* sender, const TIvcNotification& notification);
  void NodeChanged(TObject* sender, const TIvcNotification& notification);
  void NodeDeleted(TObject* sender, const TIvcNotification& notification);
  void FocusedNodeChanged();
  void NodeExpandedChanged(const QModelIndex& viewIndex);

  TIvpTree* tree_ = nullptr;
  QTreeView* view_ = nullptr;
  TIvrTreeModel* model_ = nullptr;
  QSortFilterProxyModel* sorted_ = nullptr;
  TIvrInstanceMapper<TIvrTreeItem> items_;
  TIvcSubscriptionId nodeCreatedSubscription_;
  TIvcSubscriptionId nodeChangedSubscription_;
  TIvcSubscriptionId nodeDeletedSubscription_;
};

} // namespace Ivra
