// The tree renderer: levels sorted by caption or by the Order a node came
// with, a parent and its children made in one commit shown once, subtrees
// deleted whole, and the focus and the expanded states following the model:
// the user's written back, the server's never echoed, and the focused node
// kept through inserts and deletes above it.
#include <QItemSelectionModel>
#include <QTreeView>

#include <gmock/gmock.h>

#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/PresentationRendering/Renderers/Tree.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;

class TreeRenderer : public PaneFixture {
protected:
  TIvrTreeRenderer* showTree(bool ordered = false) {
    auto made = std::make_unique<TIvpTree>();
    made->Ordered = ordered;
    treeObject = show(std::move(made));
    return renderer();
  }
  TIvrTreeRenderer* renderer() const { return rendererOf<TIvrTreeRenderer>(treeObject); }
  // Made inside a server change.
  TIvpTreeNode* node(std::string caption, std::int32_t order, TIvpTreeNode* parent = nullptr) {
    auto made = std::make_unique<TIvpTreeNode>(treeObject, parent);
    made->Caption = std::move(caption);
    made->Order = order;
    return insert(std::move(made));
  }
  // The captions as shown, children indented under their parent.
  std::vector<std::string> shown() const {
    std::vector<std::string> lines;
    const QAbstractItemModel* model = renderer()->View()->model();
    const std::function<void(const QModelIndex&, std::string)> walk = [&](const QModelIndex& parent,
                                                                           std::string indent) {
      for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        lines.push_back(indent + model->data(index).toString().toStdString());
        walk(index, indent + "  ");
      }
    };
    walk({}, "");
    return lines;
  }
  TIvpTreeNode* focused() const {
    return renderer()->NodeAt(renderer()->View()->selectionModel()->currentIndex());
  }
  void select(TIvpTreeNode* node) {
    serverChange([&] {
      treeObject->SelectedNode = node;
      server.Update(treeObject);
    });
  }

  TIvpTree* treeObject = nullptr;
};

TEST_F(TreeRenderer, LevelsSortByCaptionOrByTheOrderTheNodesCameWith) {
  ASSERT_NE(showTree(), nullptr);
  TIvpTreeNode* b = nullptr;
  serverChange([&] {
    b = node("b", 1);
    node("b2", 1, b);
    node("b1", 2, b);
    node("a", 3);
    node("c", 2);
  });
  EXPECT_THAT(shown(), ElementsAre("a", "b", "  b1", "  b2", "c"));

  serverChange([&] {
    treeObject->Ordered = true;
    server.Update(treeObject);
  });
  EXPECT_THAT(shown(), ElementsAre("b", "  b2", "  b1", "c", "a")) << "re-sorted, not reloaded";

  // An Order changed later leaves the node where it is; a caption changes in place.
  serverChange([&] {
    b->Order = 9;
    b->Caption = "B";
    server.Update(b);
  });
  EXPECT_THAT(shown(), ElementsAre("B", "  b2", "  b1", "c", "a"));
}

TEST_F(TreeRenderer, NodesFollowTheServersInsertsMovesAndDeletes) {
  ASSERT_NE(showTree(), nullptr);
  TIvpTreeNode *a = nullptr, *b = nullptr;
  serverChange([&] {
    a = node("a", 0);
    node("a1", 0, node("a0", 0, a));
    b = node("b", 0);
  });
  EXPECT_THAT(shown(), ElementsAre("a", "  a0", "    a1", "b")) << "each node once";

  // Moved under another parent, it goes with its subtree.
  TIvpTreeNode* a0 = nullptr;
  for (TObject* object : TIvcQueryBuilder::Select(&TIvpTreeNode::classRecord).From(&server).ToArray())
    if (static_cast<TIvpTreeNode*>(object)->Caption == "a0") a0 = static_cast<TIvpTreeNode*>(object);
  ASSERT_NE(a0, nullptr);
  serverChange([&] {
    a0->Parent = b;
    server.Update(a0);
  });
  EXPECT_THAT(shown(), ElementsAre("a", "b", "  a0", "    a1"));

  serverChange([&] { server.Delete(b); });
  EXPECT_THAT(shown(), ElementsAre("a")) << "the whole subtree goes";
}

TEST_F(TreeRenderer, TheFocusFollowsTheModelAndStaysOnItsNodeWhenRowsComeAndGoAbove) {
  ASSERT_NE(showTree(), nullptr);
  TIvpTreeNode *b = nullptr, *m = nullptr, *m1 = nullptr;
  serverChange([&] {
    b = node("b", 0);
    m = node("m", 0);
    m1 = node("m1", 0, m);
    m->Expanded = true;
  });
  WrittenBack written(server, &TIvpTree::classRecord);
  select(m1);
  EXPECT_EQ(focused(), m1);

  // Rows inserted and deleted above the focused one, at its level and above.
  serverChange([&] {
    node("a", 0);
    node("m0", 0, m);
  });
  EXPECT_EQ(focused(), m1);
  serverChange([&] { server.Delete(b); });
  EXPECT_EQ(focused(), m1);
  EXPECT_EQ(treeObject->SelectedNode, m1);
  EXPECT_TRUE(written.objects.empty()) << "the server's changes are not echoed";

  // The user's focus is written back; cleared by the server, nothing is focused or selected.
  renderer()->View()->setCurrentIndex(renderer()->ViewIndex(m));
  EXPECT_EQ(treeObject->SelectedNode, m);
  EXPECT_THAT(written.objects, ElementsAre(treeObject));
  select(nullptr);
  EXPECT_EQ(focused(), nullptr);
  EXPECT_FALSE(renderer()->View()->selectionModel()->hasSelection());

  // The focused node deleted: the focus goes with it, nothing is written.
  select(m1);
  serverChange([&] { server.Delete(m1); });
  EXPECT_EQ(focused(), nullptr);
  EXPECT_EQ(written.objects.size(), 1u);
}

TEST_F(TreeRenderer, ExpandingByHandIsWrittenBackAndTheServersExpansionIsNot) {
  ASSERT_NE(showTree(), nullptr);
  TIvpTreeNode* a = nullptr;
  serverChange([&] {
    a = node("a", 0);
    node("a1", 0, a);
  });
  WrittenBack written(server, &TIvpTreeNode::classRecord);
  QTreeView* view = renderer()->View();
  EXPECT_FALSE(view->isExpanded(renderer()->ViewIndex(a)));

  serverChange([&] {
    a->Expanded = true;
    server.Update(a);
  });
  EXPECT_TRUE(view->isExpanded(renderer()->ViewIndex(a)));
  EXPECT_TRUE(written.objects.empty());

  view->collapse(renderer()->ViewIndex(a));
  EXPECT_FALSE(a->Expanded);
  view->expand(renderer()->ViewIndex(a));
  EXPECT_TRUE(a->Expanded);
  EXPECT_THAT(written.objects, ElementsAre(a, a));
}

TEST_F(TreeRenderer, ANodeWithoutAUsableIconShowsNoImage) {
  ASSERT_NE(showTree(), nullptr);
  TIvpTreeNode* a = nullptr;
  serverChange([&] {
    auto icon = std::make_unique<TIvpIcon>();
    a = node("a", 0);
    a->Icon = insert(std::move(icon));
    a->Highlighted = true;
    a->Color = 0x0000FF;
    server.Update(a);
  });
  const QModelIndex index = renderer()->ViewIndex(a);
  EXPECT_FALSE(index.data(Qt::DecorationRole).isValid());
  EXPECT_TRUE(index.data(Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(index.data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
}

} // namespace
} // namespace Ivra::Testing
