#include "Frameworks/PresentationServer/Classes/Trees.h"

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Input.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Trees";
} // namespace

IVRA_DEFINE_CLASS(TIvsTreeNode, TIvsItem, "Ivra.PresentationServer.Trees");
IVRA_DEFINE_CLASS(TIvsTree, TIvsControl, "Ivra.PresentationServer.Trees");

// --- TIvsTreeNode ---

TIvsTreeNode& TIvsTreeNode::Create(TIvsTree& tree, TIvsTreeNode* parent, std::string caption, TIvpIcon* icon,
                                   std::int32_t order, std::uint32_t color) {
  return CreateAs<TIvsTreeNode>(tree, parent, std::move(caption), icon, order, color);
}

void TIvsTreeNode::attach(std::unique_ptr<TIvsTreeNode> node, TIvsTree& tree, TIvsTreeNode* parent,
                          std::string caption, TIvpIcon* icon, std::int32_t order, std::uint32_t color) {
  IVC_ASSERT(node->inheritsFrom(tree.Nodes().ItemClass()));
  IVC_ASSERT(!parent || parent->tree_ == &tree);
  auto model = std::make_unique<TIvpTreeNode>(tree.TreeDefinition(), parent ? parent->node_ : nullptr);
  model->Caption = std::move(caption);
  model->Icon = icon;
  model->Order = order;
  model->Color = color;
  TIvpTreeNode* definition = model.get();
  node->tree_ = &tree;
  node->parent_ = parent;
  node->node_ = definition;
  tree.Application().PresentationClient().Insert(model.release());
  TIvsItem::Init(std::move(node), tree.Nodes(), definition, 0);
}

TIvsTreeNode::~TIvsTreeNode() {
  // Not yet handed to the tree: nothing of it is shown.
  if (!Manager || !tree_) return;
  // The manager, not the tree's pointer to it: while the tree frees its
  // manager that pointer is already null.
  TIvsItemManager& nodes = *Manager;
  const bool treeGoing = tree_->LifeState() == TIvsLifeState::Destroying;
  if (!nodes.Clearing()) {
    // One child at a time, searched afresh: a selection handler run by a
    // child's going may free other nodes.
    for (;;) {
      TIvsTreeNode* child = nullptr;
      auto walk = nodes.GetEnumerator();
      while (walk->MoveNext()) {
        auto* candidate = static_cast<TIvsTreeNode*>(walk->Current());
        if (candidate->parent_ == this) {
          child = candidate;
          break;
        }
      }
      if (!child) break;
      delete child;  // leaves the manager with it
    }
  }
  if (!treeGoing && tree_->SelectedNode() == this) tree_->SetSelectedNode(nullptr);
  // While the manager is cleared the store takes a child's model node along
  // with its root's, which may be gone already: only roots delete theirs.
  if (!treeGoing && (!nodes.Clearing() || !parent_)) tree_->Application().PresentationClient().Delete(node_);
  node_ = nullptr;
}

void TIvsTreeNode::SetExpanded(bool value) {
  if (node_->Expanded == value) return;
  node_->Expanded = value;
  tree_->Application().PresentationClient().Update(node_);
}

// --- TIvsTree ---

TIvsTree::TIvsTree(TIvsApplication& application, TClass nodeClass) : TIvsControl(&application) {
  IVC_ASSERT(nodeClass && nodeClass->inheritsFrom(&TIvsTreeNode::classRecord));
  TIvcStorageAbstractClient& presentation = application.PresentationClient();
  auto tree = std::make_unique<TIvpTree>();
  tree_ = tree.get();
  setDefinition(tree_);
  presentation.Insert(tree.release());
  TIvcSubscriptionBuilder::ForInstance(tree_)
      .On(&presentation)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsTree::treeChanged>(this), treeSubscription_);
  nodes_ = std::make_unique<TIvsItemManagerWrapper>(this, nodeClass, 0);
  nodes_->OnItemRemoved = TIvsItemEvent::bind<&TIvsTree::nodeRemoved>(this);
}

TIvsTree::~TIvsTree() {
  BeforeDestruction();
  TIvcSubscriptionId::Unsubscribe(treeSubscription_, &Application().PresentationClient());
  selected_ = nullptr;
  nodes_.reset();
}

void TIvsTree::SetSelectedNode(TIvsTreeNode* node) {
  if (node == selected_) return;
  IVC_ASSERT(!node || &node->Tree() == this);
  selected_ = node;
  TIvpTreeNode* model = node ? node->Node() : nullptr;
  if (model != tree_->SelectedNode) {
    TIvcStorageAbstractClient& client = Application().PresentationClient();
    for (TIvpTreeNode* above = model ? model->Parent : nullptr; above; above = above->Parent) {
      if (above->Expanded) continue;
      above->Expanded = true;
      client.Update(above);
    }
    tree_->SelectedNode = model;
    client.Update(tree_);
  }
  SelectionChanged();
}

void TIvsTree::SetOrdered(bool value) {
  if (tree_->Ordered == value) return;
  tree_->Ordered = value;
  Application().PresentationClient().Update(tree_);
}

void TIvsTree::SelectionChanged() {
  if (const TIvsTreeEvent handler = OnSelectionChanged) handler(*this);
}

// The user selected a node (or none). A model node the tree has no node for
// is a fault of the renderer's: GetItem raises.
void TIvsTree::treeChanged(TObject*, const TIvcNotification&) {
  TIvsTreeNode* node = nullptr;
  if (tree_->SelectedNode) node = static_cast<TIvsTreeNode*>(&nodes_->GetItem(tree_->SelectedNode));
  if (node != selected_) IvsTakeInput(*this, nullptr, [&] { SetSelectedNode(node); });
}

void TIvsTree::nodeRemoved(TObject*, TIvsItem& item, std::uint8_t) {
  if (&item != selected_) return;
  if (LifeState() == TIvsLifeState::Destroying)
    selected_ = nullptr;
  else
    SetSelectedNode(nullptr);
}

} // namespace Ivra
