/*
 * Shows a tree definition in a QTreeView and keeps the two in step both ways. Nodes become items
 * of a source model, a sorting proxy orders them for the view, and items_ maps each node to its
 * item. Storage notifications add, change and remove items, while the user's focus and expansion
 * changes are written back to the definition objects. Indexes from the view belong to the proxy
 * and must be mapped before they reach the source model. Changes made here to the view raise the
 * same signals as the user's, so the handlers compare with the stored value before writing.
 */
#include "Frameworks/PresentationRendering/Renderers/Tree.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Colors.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Widgets/TreeModel.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Tree";

TIvrAbstractRenderer* makeTreeRenderer(TIvrApplication& host, TIvpObject& definition, TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrTreeRenderer>(host, &definition, parent);
}

// The attribute is given as text, so the compiler does not check it against the node class:
// renaming "Tree" or "Parent" there means changing the callers here.
TIvcInstanceDynArray nodesWhere(TIvcStorageClient& client, const char* attribute, TObject* value) {
  return TIvcQueryBuilder::Select(&TIvpTreeNode::classRecord)
      .From(&client)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute(attribute).EqualsInstance(value))
      .ToArray();
}

} // namespace

IVRA_DEFINE_CLASS(TIvrTreeRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.Tree");

TIvrTreeRenderer::TIvrTreeRenderer(TIvrApplication& application, TIvpObject* definition,
                                   TIvrAbstractRenderer* parentRenderer)
    : TIvrAbstractRenderer(application, definition, parentRenderer) {}

TIvrTreeRenderer::~TIvrTreeRenderer() = default;

void TIvrTreeRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpTree::classRecord, &makeTreeRenderer);
}

// A node without an item gives an invalid index, which callers use as the test for whether it is
// shown.
QModelIndex TIvrTreeRenderer::ViewIndex(const TIvpTreeNode* node) const {
  TIvrTreeItem* item = nullptr;
  if (!items_.TryGet(node, item)) return {};
  return sorted_->mapFromSource(model_->IndexOf(item));
}

// Returns null when the index leads to no item, which the focus handler takes as no selection.
TIvpTreeNode* TIvrTreeRenderer::NodeAt(const QModelIndex& viewIndex) const {
  const TIvrTreeItem* item = model_->ItemAt(sorted_->mapToSource(viewIndex));
  return item ? item->Node : nullptr;
}

void TIvrTreeRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpTree::classRecord), "A tree renderer shows a tree");
  tree_ = static_cast<TIvpTree*>(definition);
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  view_ = new QTreeView(parent);
  view_->setGeometry(parent->rect());
  model_ = new TIvrTreeModel(view_);
  // Owned by the view through Qt's parent link, so it is destroyed with the view and needs no
  // delete here.
  sorted_ = new QSortFilterProxyModel(view_);
  sorted_->setSourceModel(model_);
  // Rows are placed again when their data changes in the source model, so a renamed node moves
  // without another call to sort.
  sorted_->setDynamicSortFilter(true);
  view_->setModel(sorted_);
  control = view_;
}

void TIvrTreeRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  // Painting is held back while the nodes are loaded one by one. Both ways out must turn it on
  // again, or the view would stay blank after an exception.
  view_->setUpdatesEnabled(false);
  try {
    // Read-only, no header, white behind the nodes that have no colour of their own.
    view_->setFrameShape(QFrame::NoFrame);
    view_->setHeaderHidden(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setWordWrap(true);
    view_->setIconSize(QSize(16, 16));
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, Qt::white);
    view_->setPalette(palette);
    LoadNodes();
    ApplyOrdering();
  } catch (...) {
    view_->setUpdatesEnabled(true);
    throw;
  }
  view_->setUpdatesEnabled(true);
}

void TIvrTreeRenderer::Subscribe() {
  TIvrAbstractRenderer::Subscribe();
  TIvcStorageClient& client = Application().Client();
  // The three subscriptions share one filter, nodes whose Tree is this tree, and differ in state,
  // handler and id. Changes made through this client are reported as well as those of others.
  const auto subscribe = [&](TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(&TIvpTreeNode::classRecord)
        .On(&client)
        .When(state)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Tree").EqualsInstance(tree_))
        .Subscribe(handler, id);
  };
  subscribe(TIvcInstanceState::ivcInstanceCreated, TIvcNotificationHandler::bind<&TIvrTreeRenderer::NodeCreated>(this),
            nodeCreatedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceChanged, TIvcNotificationHandler::bind<&TIvrTreeRenderer::NodeChanged>(this),
            nodeChangedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceDestroyed,
            TIvcNotificationHandler::bind<&TIvrTreeRenderer::NodeDeleted>(this), nodeDeletedSubscription_);
  // The selection model exists only once setModel has run in CreateControl. Giving the view
  // another model would replace it and leave this connection on the old one.
  QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, view_,
                   [this] { FocusedNodeChanged(); });
  QObject::connect(view_, &QTreeView::expanded, view_, [this](const QModelIndex& index) { NodeExpandedChanged(index); });
  QObject::connect(view_, &QTreeView::collapsed, view_,
                   [this](const QModelIndex& index) { NodeExpandedChanged(index); });
}

void TIvrTreeRenderer::Unsubscribe() {
  TIvcStorageClient& client = Application().Client();
  TIvcSubscriptionId::Unsubscribe(nodeCreatedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(nodeChangedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(nodeDeletedSubscription_, &client);
  TIvrAbstractRenderer::Unsubscribe();
}

void TIvrTreeRenderer::Release() {
  if (!Released() && Control()) {
    // Disconnected before the base class releases the control, so signals raised during teardown
    // do not write to the definition. The lambdas cannot be named here, but view_ was their
    // context object and so serves as the receiver to match.
    QObject::disconnect(view_->selectionModel(), nullptr, view_, nullptr);
    QObject::disconnect(view_, &QTreeView::expanded, view_, nullptr);
    QObject::disconnect(view_, &QTreeView::collapsed, view_, nullptr);
  }
  TIvrAbstractRenderer::Release();
}

void TIvrTreeRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrAbstractRenderer::DefinitionChanged(sender, notification);
  if (tree_->SelectedNode) IVC_ASSERT_MSG(ViewIndex(tree_->SelectedNode).isValid(), "The selected node is not shown");
  // Moving the focus raises currentChanged, but FocusedNodeChanged then finds the node equal to
  // SelectedNode and writes nothing.
  focus(tree_->SelectedNode);
  ApplyOrdering();
}

void TIvrTreeRenderer::focus(const TIvpTreeNode* node) {
  QItemSelectionModel* selection = view_->selectionModel();
  const QModelIndex index = ViewIndex(node);
  if (index.isValid()) {
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  } else {
    // Both calls are needed: clearing the current index alone leaves the row selected.
    selection->clearCurrentIndex();
    selection->clearSelection();
  }
}

void TIvrTreeRenderer::LoadNodes() {
  for (TObject* object : nodesWhere(Application().Client(), "Tree", tree_)) {
    auto* node = static_cast<TIvpTreeNode*>(object);
    // Only roots start here, since AddNode brings in their descendants. With root A and its child
    // B, the query returns both, but B is skipped and added once, beneath A.
    if (!node->Parent) AddNode(nullptr, node);
  }
  if (ViewIndex(tree_->SelectedNode).isValid()) focus(tree_->SelectedNode);
}

// Adds the node and, by recursion, its whole subtree. The item enters the model first and is
// filled afterwards; ApplyNodeStyle then reports the change for caption, order and image too.
TIvrTreeItem* TIvrTreeRenderer::AddNode(TIvrTreeItem* parentItem, TIvpTreeNode* node) {
  TIvrTreeItem* item = model_->AddItem(parentItem, node);
  item->Caption = QString::fromStdString(node->Caption);
  item->Order = node->Order;
  TIvrIconsManager& icons = TIvrIconsManager::Instance();
  item->Image = icons.ImageList(TIvrIconSize::Small).Image(icons.IconIndex(node->Icon));
  ApplyNodeStyle(*node, *item);
  items_.Add(node, item);
  for (TObject* child : nodesWhere(Application().Client(), "Parent", node))
    AddNode(item, static_cast<TIvpTreeNode*>(child));
  // After the children: a node without children cannot be opened.
  view_->setExpanded(sorted_->mapFromSource(model_->IndexOf(item)), node->Expanded);
  return item;
}

// Removes the subtree from the bottom up, so each node leaves items_ and a focused descendant
// gives up the focus in its own call.
void TIvrTreeRenderer::RemoveNode(TIvrTreeItem* item) {
  IVC_ASSERT_MSG(item->Node, "A tree item without its node");
  items_.Remove(item->Node);
  // Copied first, because removing a child changes item->Children while it would be iterated.
  std::vector<TIvrTreeItem*> children;
  for (const auto& child : item->Children) children.push_back(child.get());
  for (TIvrTreeItem* child : children) RemoveNode(child);
  // The focus leaves with its node rather than moving to a neighbour.
  QItemSelectionModel* selection = view_->selectionModel();
  if (model_->ItemAt(sorted_->mapToSource(selection->currentIndex())) == item) {
    selection->clearCurrentIndex();
    selection->clearSelection();
  }
  model_->RemoveItem(item);
}

void TIvrTreeRenderer::ApplyNodeStyle(const TIvpTreeNode& node, TIvrTreeItem& item) {
  item.Bold = node.Highlighted;
  item.Color = ModelColor(node.Color);
  // Callers set the item's other fields before this call, so that one report covers them all.
  model_->ItemChanged(&item);
}

void TIvrTreeRenderer::ApplyOrdering() {
  // By caption, or by the Order the node had when it was added.
  sorted_->setSortRole(tree_->Ordered ? TIvrTreeModel::kOrderRole : Qt::DisplayRole);
  // The proxy keeps the source order until a sort column is set. By caption "Item 10" comes before
  // "Item 2"; by Order, 2 comes before 10.
  sorted_->sort(0, Qt::AscendingOrder);
}

void TIvrTreeRenderer::NodeCreated(TObject*, const TIvcNotification& notification) {
  auto* node = static_cast<TIvpTreeNode*>(notification.Instance);
  TIvrTreeItem* item = nullptr;
  // Added with its parent in the same commit already.
  if (items_.TryGet(node, item)) return;
  // A parent must already have its item here. If parent P and child C are created together and P
  // is reported first, AddNode(P) also adds C, and C's own notification ends at the check above.
  TIvrTreeItem* parentItem = node->Parent ? items_.Get(node->Parent) : nullptr;
  AddNode(parentItem, node);
}

void TIvrTreeRenderer::NodeChanged(TObject*, const TIvcNotification& notification) {
  auto* node = static_cast<TIvpTreeNode*>(notification.Instance);
  TIvrTreeItem* item = items_.Get(node);
  item->Caption = QString::fromStdString(node->Caption);
  TIvrIconsManager& icons = TIvrIconsManager::Instance();
  item->Image = icons.ImageList(TIvrIconSize::Small).Image(icons.IconIndex(node->Icon));
  TIvrTreeItem* parentItem = nullptr;
  // An unchanged parent is skipped, so a mere caption change does not move the row.
  if (node->Parent && items_.TryGet(node->Parent, parentItem) && parentItem != item->Parent)
    model_->MoveItem(item, parentItem);
  // The index is looked up after the move, since it describes the item's present position.
  view_->setExpanded(sorted_->mapFromSource(model_->IndexOf(item)), node->Expanded);
  ApplyNodeStyle(*node, *item);
}

void TIvrTreeRenderer::NodeDeleted(TObject*, const TIvcNotification& notification) {
  TIvrTreeItem* item = nullptr;
  // A descendant removed along with its parent is no longer in items_, so its own later
  // notification does nothing.
  if (items_.TryGet(static_cast<TIvpTreeNode*>(notification.Instance), item)) RemoveNode(item);
}

void TIvrTreeRenderer::FocusedNodeChanged() {
  // Focus changes that occur during a commit come from the model's side and are not written back.
  if (!OutsideCommit()) return;
  TIvpTreeNode* node = NodeAt(view_->selectionModel()->currentIndex());
  if (node == tree_->SelectedNode) return;
  tree_->SelectedNode = node;
  Application().UpdateObject(tree_);
}

void TIvrTreeRenderer::NodeExpandedChanged(const QModelIndex& viewIndex) {
  if (!OutsideCommit()) return;
  TIvpTreeNode* node = NodeAt(viewIndex);
  IVC_ASSERT_MSG(node, "An opened item without its node");
  // Expanding and collapsing share this handler, so the new state is read from the view. It equals
  // node->Expanded when AddNode or NodeChanged set it, and the write is then skipped.
  const bool expanded = view_->isExpanded(viewIndex);
  if (expanded == node->Expanded) return;
  node->Expanded = expanded;
  Application().UpdateObject(node);
}

} // namespace Ivra
