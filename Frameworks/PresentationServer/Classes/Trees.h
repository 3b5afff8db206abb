// Server trees. A tree owns its model tree and one server node per model
// node; the selection is kept in step both ways: the node the user selects
// becomes the server's selected node, and a node the server selects is
// shown, its collapsed ancestors expanded. Panes derive from the tree and
// build the nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvpIcon;
class TIvpTree;
class TIvpTreeNode;
class TIvsTree;

using TIvsTreeEvent = Delegate<void(TIvsTree& tree)>;

class TIvsTreeNode : public TIvsItem {
  IVRA_CLASS(TIvsTreeNode)

  // Nodes are made by Create (or CreateAs), which hands them to their tree.
  TIvsTreeNode() = default;
  // Frees the node's subtree first, clears the selection when it held this
  // node, and deletes the model node unless the store takes it along anyway.
  ~TIvsTreeNode() override;

  // Inside a presentation change block. A node of the default class under
  // `parent` (null for a root); the tree owns it from then on.
  static TIvsTreeNode& Create(TIvsTree& tree, TIvsTreeNode* parent, std::string caption, TIvpIcon* icon,
                              std::int32_t order, std::uint32_t color);
  // The same for a node class of the pane's own; `T` must be the tree's node
  // class or derive from it.
  template <class T>
  static T& CreateAs(TIvsTree& tree, TIvsTreeNode* parent, std::string caption, TIvpIcon* icon,
                     std::int32_t order, std::uint32_t color);

  // Inside a presentation change block; posted only on change.
  void SetExpanded(bool value);

  [[nodiscard]] TIvsTree& Tree() const noexcept { return *tree_; }
  [[nodiscard]] TIvsTreeNode* ParentNode() const noexcept { return parent_; }
  [[nodiscard]] TIvpTreeNode* Node() const noexcept { return node_; }

private:
  static void attach(std::unique_ptr<TIvsTreeNode> node, TIvsTree& tree, TIvsTreeNode* parent, std::string caption,
                     TIvpIcon* icon, std::int32_t order, std::uint32_t color);

  TIvsTree* tree_ = nullptr;
  TIvsTreeNode* parent_ = nullptr;
  TIvpTreeNode* node_ = nullptr;
};

class TIvsTree : public TIvsControl {
  IVRA_CLASS(TIvsTree)

  // Inside a presentation change block. `nodeClass` is TIvsTreeNode or a
  // class derived from it.
  TIvsTree(TIvsApplication& application, TClass nodeClass);
  // Frees every node; the store takes their model nodes along with the tree's.
  ~TIvsTree() override;

  // Inside a presentation change block. Nothing when `node` is selected
  // already; otherwise the model learns of it (ancestors expanded first) unless
  // it shows that node already, and SelectionChanged runs.
  void SetSelectedNode(TIvsTreeNode* node);
  // Inside a presentation change block; posted only on change.
  void SetOrdered(bool value);
  // Calls OnSelectionChanged.
  virtual void SelectionChanged();

  [[nodiscard]] TIvpTree* TreeDefinition() const noexcept { return tree_; }
  [[nodiscard]] TIvsItemManagerWrapper& Nodes() const noexcept { return *nodes_; }
  [[nodiscard]] TIvsTreeNode* SelectedNode() const noexcept { return selected_; }

  TIvsTreeEvent OnSelectionChanged;

private:
  void treeChanged(TObject* sender, const TIvcNotification& notification);
  void nodeRemoved(TObject* sender, TIvsItem& item, std::uint8_t source);

  TIvpTree* tree_ = nullptr;
  std::unique_ptr<TIvsItemManagerWrapper> nodes_;
  TIvsTreeNode* selected_ = nullptr;
  TIvcSubscriptionId treeSubscription_;
};

template <class T>
T& TIvsTreeNode::CreateAs(TIvsTree& tree, TIvsTreeNode* parent, std::string caption, TIvpIcon* icon,
                          std::int32_t order, std::uint32_t color) {
  static_assert(std::is_base_of_v<TIvsTreeNode, T>);
  std::unique_ptr<T> node = tree.Nodes().template NewItem<T>();
  T& result = *node;
  attach(std::move(node), tree, parent, std::move(caption), icon, order, color);
  return result;
}

} // namespace Ivra
