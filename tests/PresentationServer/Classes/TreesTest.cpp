// Trees through the renderer's eyes: a selection made by the server shows
// the node (collapsed ancestors expanded) and one made by the user becomes
// the server's, without echoes; freeing nodes takes subtrees and the
// selection along; and a pane that mirrors a domain store follows inserts,
// edits, deletes and rolled-back commits while the selection and expansion
// stay put as nodes above them come and go.
#include <gmock/gmock.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Trees.h"
#include "PresentationServer/Support/DomainStore.h"
#include "PresentationServer/Support/Refuser.h"
#include "PresentationServer/Support/RendererHarness.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

constexpr std::uint32_t kDefaultColor = 0xFFFFFFu;

// A domain folder; deleting one deletes its subfolders.
class Folder : public TObject {
  IVRA_CLASS(Folder)
  Folder* Parent = nullptr;
  std::string Caption;
  std::int32_t Order = 0;
};

// A node mirroring a folder.
class FolderNode : public TIvsTreeNode {
  IVRA_CLASS(FolderNode)
  Folder* Source = nullptr;
};

IVRA_DEFINE_CLASS(Folder, TObject, "Ivra.Tests.PresentationServer.Trees");
IVRA_DEFINE_CLASS(FolderNode, TIvsTreeNode, "Ivra.Tests.PresentationServer.Trees");

void folderAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataObjectAttribute::Create(cls, "Parent", TIvcMetadataAttributeAccessorDirect::Create(&Folder::Parent),
                                      &Folder::classRecord, TIvcReferenceKind::OwnerSide, ivcAttributeOptional);
  TIvcMetadataAttribute::Create(cls, "Caption", TIvcMetadataAttributeAccessorDirect::Create(&Folder::Caption),
                                &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Order", TIvcMetadataAttributeAccessorDirect::Create(&Folder::Order),
                                &TIvcDataAccessorOrdinal32S::Instance);
}

void describeFolders(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<Folder>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&folderAttributes>(), 0);
}

// A pane whose nodes are the stored folders, as product panes build theirs
// from their domain: one node per folder, under its parent folder's node.
class FolderTree : public TIvsTree {
  IVRA_CLASS(FolderTree)

  explicit FolderTree(TIvsApplication& application) : TIvsTree(application, &FolderNode::classRecord) {
    folders_ = std::make_unique<TIvsItemManagerMonitored>(this, &TIvsItem::classRecord, &Folder::classRecord, nullptr,
                                                          nullptr, TIvsItemEvent::bind<&FolderTree::added>(this), 0);
    folders_->OnItemUpdated = TIvsItemEvent::bind<&FolderTree::updated>(this);
    folders_->OnItemRemoved = TIvsItemEvent::bind<&FolderTree::removed>(this);
  }
  ~FolderTree() override {
    BeforeDestruction();
    folders_.reset();
  }

  [[nodiscard]] FolderNode* nodeOf(const Folder* folder) const {
    auto walk = Nodes().GetEnumerator();
    while (walk->MoveNext()) {
      auto* node = static_cast<FolderNode*>(walk->Current());
      if (node->Source == folder) return node;
    }
    return nullptr;
  }

private:
  void added(TObject*, TIvsItem& item, std::uint8_t) {
    auto* folder = static_cast<Folder*>(item.KeyObject);
    FolderNode* parent = folder->Parent ? nodeOf(folder->Parent) : nullptr;
    TIvsTreeNode::CreateAs<FolderNode>(*this, parent, folder->Caption, nullptr, folder->Order, kDefaultColor).Source =
        folder;
  }
  void updated(TObject*, TIvsItem& item, std::uint8_t) {
    FolderNode* node = nodeOf(static_cast<Folder*>(item.KeyObject));
    if (!node) return;
    node->Node()->Caption = node->Source->Caption;
    node->Node()->Order = node->Source->Order;
    Application().PresentationClient().Update(node->Node());
  }
  // The folder's subfolders may have taken their nodes along already, or
  // may still come: freeing a node frees its subtree.
  void removed(TObject*, TIvsItem& item, std::uint8_t) { delete nodeOf(static_cast<Folder*>(item.KeyObject)); }

  std::unique_ptr<TIvsItemManagerMonitored> folders_;
};

IVRA_DEFINE_CLASS(FolderTree, TIvsTree, "Ivra.Tests.PresentationServer.Trees");

struct SelectionCounter {
  void changed(TIvsTree&) { ++calls; }
  int calls = 0;
};

class TreesTest : public RendererHarness {
protected:
  void SetUp() override {
    watchSubscriptions(domain.client);
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, &domain.storage, nullptr); });
  }

  void TearDown() override {
    serverChange([&] { form.reset(); });
    RendererHarness::TearDown();
  }

  // The tree, shown in the form and heard by `selections`.
  template <class T, class... Args>
  T* show(Args&&... args) {
    T* made = nullptr;
    serverChange([&] {
      auto tree = TIvsObject::Create<T>(form->Application(), std::forward<Args>(args)...);
      made = tree.get();
      form->SetContent(std::move(tree));
    });
    made->OnSelectionChanged = TIvsTreeEvent::bind<&SelectionCounter::changed>(&selections);
    return made;
  }

  // root > mid > inner > leaf, and a second root; mid starts expanded.
  void buildPlainTree() {
    tree = show<TIvsTree>(&TIvsTreeNode::classRecord);
    serverChange([&] {
      root = &TIvsTreeNode::Create(*tree, nullptr, "root", nullptr, 0, kDefaultColor);
      mid = &TIvsTreeNode::Create(*tree, root, "mid", nullptr, 0, kDefaultColor);
      inner = &TIvsTreeNode::Create(*tree, mid, "inner", nullptr, 0, kDefaultColor);
      leaf = &TIvsTreeNode::Create(*tree, inner, "leaf", nullptr, 0, 0x0000FFu);
      other = &TIvsTreeNode::Create(*tree, nullptr, "other", nullptr, 1, kDefaultColor);
      mid->SetExpanded(true);
    });
  }

  // Notifications of changes the renderer had for this very object.
  std::size_t changesOf(const TObject* object) const {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& seen) {
      return seen.Object == object && seen.State == TIvcInstanceState::ivcInstanceChanged;
    }));
  }

  std::vector<std::string> captions() const {
    std::vector<std::string> result;
    for (const TIvpTreeNode* node : liveOf<TIvpTreeNode>()) result.push_back(node->Caption);
    return result;
  }

  Folder* folder(std::string caption, Folder* parent, std::int32_t order,
                 TIvcStorageAbstractClient* through = nullptr) {
    TIvcStorageAbstractClient& client = through ? *through : domain.client;
    Folder* made = nullptr;
    IvsChangeBlock(client, [&] {
      auto object = std::make_unique<Folder>();
      object->Parent = parent;
      object->Caption = std::move(caption);
      object->Order = order;
      made = object.get();
      client.Insert(object.release());
    });
    pump();
    return made;
  }

  template <class F>
  void edit(Folder* object, F&& change, TIvcStorageAbstractClient* through = nullptr) {
    TIvcStorageAbstractClient& client = through ? *through : domain.client;
    IvsChangeBlock(client, [&] {
      change(*object);
      client.Modified(object);
    });
    pump();
  }

  TIvcStorageAbstractClient& appClient() { return *form->Application().DomainClient(); }

  DomainStore domain{&describeFolders};
  std::unique_ptr<TIvsMainForm> form;
  SelectionCounter selections;
  TIvsTree* tree = nullptr;
  TIvsTreeNode* root = nullptr;
  TIvsTreeNode* mid = nullptr;
  TIvsTreeNode* inner = nullptr;
  TIvsTreeNode* leaf = nullptr;
  TIvsTreeNode* other = nullptr;
};

TEST_F(TreesTest, ServerSelectionExpandsCollapsedAncestorsOnceAndPostsOnlyChanges) {
  buildPlainTree();
  TIvpTree* model = tree->TreeDefinition();
  EXPECT_EQ(leaf->Node()->Tree, model);
  EXPECT_EQ(leaf->Node()->Parent, inner->Node());
  EXPECT_EQ(root->Node()->Parent, nullptr);
  EXPECT_EQ(leaf->Node()->Color, 0x0000FFu);
  EXPECT_THAT(captions(), ElementsAre("root", "mid", "inner", "leaf", "other"));

  log.clear();
  serverChange([&] { tree->SetSelectedNode(leaf); });
  EXPECT_EQ(tree->SelectedNode(), leaf);
  EXPECT_EQ(model->SelectedNode, leaf->Node());
  EXPECT_TRUE(root->Node()->Expanded);
  EXPECT_TRUE(inner->Node()->Expanded);
  EXPECT_FALSE(leaf->Node()->Expanded) << "the selected node itself stays as it was";
  EXPECT_EQ(changesOf(root->Node()), 1u);
  EXPECT_EQ(changesOf(mid->Node()), 0u) << "an expanded ancestor is left alone";
  EXPECT_EQ(changesOf(inner->Node()), 1u);
  EXPECT_EQ(changesOf(model), 1u);
  EXPECT_EQ(selections.calls, 1);

  // What is so already reaches neither the renderer nor the handler.
  log.clear();
  serverChange([&] {
    tree->SetSelectedNode(leaf);
    tree->SetOrdered(false);
    mid->SetExpanded(true);
    other->SetExpanded(false);
  });
  EXPECT_THAT(log, IsEmpty());
  EXPECT_EQ(selections.calls, 1);

  serverChange([&] { tree->SetOrdered(true); });
  EXPECT_TRUE(model->Ordered);
  EXPECT_EQ(changesOf(model), 1u);

  serverChange([&] { tree->SetSelectedNode(nullptr); });
  EXPECT_EQ(model->SelectedNode, nullptr);
  EXPECT_EQ(selections.calls, 2);
  // The form goes with the tree and its nodes still in it: TearDown finds nothing left.
}

TEST_F(TreesTest, RendererSelectionBecomesTheServersWithoutEcho) {
  buildPlainTree();
  TIvpTree* model = tree->TreeDefinition();
  log.clear();

  writeBack(model, [&](TIvpTree& t) { t.SelectedNode = leaf->Node(); });
  EXPECT_EQ(tree->SelectedNode(), leaf);
  EXPECT_EQ(selections.calls, 1);
  EXPECT_FALSE(inner->Node()->Expanded) << "the user's own choice needs no expanding";
  EXPECT_THAT(log, IsEmpty()) << "nothing posted back to the renderer";

  // The user expands a node: the server finds it so and posts nothing.
  writeBack(root->Node(), [](TIvpTreeNode& n) { n.Expanded = true; });
  serverChange([&] { root->SetExpanded(true); });
  EXPECT_THAT(log, IsEmpty());

  // A change of the tree that keeps the selection is no selection change.
  writeBack(model, [](TIvpTree& t) { t.Ordered = true; });
  EXPECT_EQ(selections.calls, 1);

  writeBack(model, [&](TIvpTree& t) { t.SelectedNode = other->Node(); });
  EXPECT_EQ(tree->SelectedNode(), other);
  // A selection that names no node clears the server's.
  writeBack(model, [](TIvpTree& t) { t.SelectedNode = nullptr; });
  EXPECT_EQ(tree->SelectedNode(), nullptr);
  EXPECT_EQ(selections.calls, 3);
}

TEST_F(TreesTest, FreeingNodesTakesTheirSubtreesAndTheSelectionAlong) {
  buildPlainTree();
  TIvpTree* model = tree->TreeDefinition();
  serverChange([&] { tree->SetSelectedNode(leaf); });
  TIvpTreeNode* midModel = mid->Node();

  serverChange([&] { delete mid; });
  EXPECT_FALSE(live(midModel));
  EXPECT_THAT(captions(), ElementsAre("root", "other"));
  EXPECT_EQ(tree->Nodes().Count(), 2u);
  EXPECT_EQ(tree->SelectedNode(), nullptr);
  EXPECT_EQ(model->SelectedNode, nullptr);
  EXPECT_EQ(selections.calls, 2);

  // A freed node outside the selection leaves it alone.
  serverChange([&] {
    TIvsTreeNode::Create(*tree, root, "child", nullptr, 0, kDefaultColor);
    tree->SetSelectedNode(other);
  });
  serverChange([&] { delete root; });
  EXPECT_THAT(captions(), ElementsAre("other"));
  EXPECT_EQ(tree->SelectedNode(), other);
  EXPECT_EQ(selections.calls, 3);

  // Cleared with the tree alive: each model node is deleted once (roots
  // take their children's along), and the selection goes.
  serverChange([&] {
    TIvsTreeNode& under = TIvsTreeNode::Create(*tree, other, "under", nullptr, 0, kDefaultColor);
    TIvsTreeNode::Create(*tree, &under, "deeper", nullptr, 0, kDefaultColor);
    TIvsTreeNode::Create(*tree, nullptr, "last", nullptr, 2, kDefaultColor);
  });
  serverChange([&] { tree->Nodes().Clear(); });
  EXPECT_THAT(liveOf<TIvpTreeNode>(), IsEmpty());
  EXPECT_EQ(tree->SelectedNode(), nullptr);
  EXPECT_EQ(model->SelectedNode, nullptr);
  EXPECT_EQ(selections.calls, 4);
}

TEST_F(TreesTest, PaneFollowsItsDomainStoreAndKeepsSelectionAndExpansion) {
  Folder* sites = folder("Sites", nullptr, 0);
  Folder* north = folder("North", sites, 1);
  auto* pane = show<FolderTree>();
  Folder* gate = folder("Gate", north, 0);
  Folder* south = folder("South", sites, 2);
  EXPECT_THAT(captions(), UnorderedElementsAre("Sites", "North", "Gate", "South"));
  EXPECT_EQ(pane->nodeOf(gate)->Node()->Parent, pane->nodeOf(north)->Node());

  edit(south, [](Folder& f) {
    f.Caption = "South wing";
    f.Order = 0;
  });
  EXPECT_EQ(pane->nodeOf(south)->Node()->Caption, "South wing");
  EXPECT_EQ(pane->nodeOf(south)->Node()->Order, 0);

  // The user opens North and selects Gate.
  writeBack(pane->nodeOf(north)->Node(), [](TIvpTreeNode& n) { n.Expanded = true; });
  writeBack(pane->TreeDefinition(), [&](TIvpTree& t) { t.SelectedNode = pane->nodeOf(gate)->Node(); });
  TIvsTreeNode* focused = pane->nodeOf(gate);
  ASSERT_EQ(pane->SelectedNode(), focused);
  ASSERT_EQ(selections.calls, 1);

  // Nodes above the focused one come and go, also through the pane's own
  // client: the selection and the expansion stay, the handler hears nothing.
  Folder* above = folder("Above", north, -1);
  Folder* first = folder("First", nullptr, -1, &appClient());
  domain.remove(south);
  pump();
  domain.remove(above);
  pump();
  EXPECT_THAT(captions(), UnorderedElementsAre("Sites", "North", "Gate", "First"));
  EXPECT_EQ(pane->SelectedNode(), focused);
  EXPECT_EQ(pane->TreeDefinition()->SelectedNode, focused->Node());
  EXPECT_TRUE(pane->nodeOf(north)->Node()->Expanded);
  EXPECT_EQ(selections.calls, 1);

  // Rolled-back commits leave the nodes as they were.
  Refuser refuser(domain.storage, &Folder::classRecord);
  refuser.refusing = true;
  EXPECT_THROW(folder("Ghost", north, 0, &appClient()), Exception);
  pump();
  refuser.refusing = true;
  EXPECT_THROW(edit(gate, [](Folder& f) { f.Caption = "Renamed"; }, &appClient()), Exception);
  pump();
  EXPECT_THAT(captions(), UnorderedElementsAre("Sites", "North", "Gate", "First"));
  EXPECT_EQ(pane->nodeOf(gate)->Node()->Caption, "Gate");
  EXPECT_EQ(pane->SelectedNode(), focused);

  // Deleting a folder above the focused one takes the subtree and the selection.
  domain.remove(sites);
  pump();
  EXPECT_THAT(captions(), ElementsAre("First"));
  EXPECT_EQ(pane->SelectedNode(), nullptr);
  EXPECT_EQ(pane->TreeDefinition()->SelectedNode, nullptr);
  EXPECT_EQ(selections.calls, 2);
  (void)first;
}

} // namespace
} // namespace Ivra::Testing
