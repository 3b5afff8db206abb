// The mode controller through the renderer's eyes: a tree selection decides
// what the item list shows, a list selection opens the object's page, a
// page brought to the front selects its object (and its folder), one
// propagation at a time; and a whole session of adding, editing and
// deleting through list, tree and form that leaves nothing behind.
#include <gmock/gmock.h>

#include <algorithm>

#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ModeController.h"
#include "Frameworks/PresentationServer/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/UnitListConfigurations.h"
#include "Frameworks/PresentationServer/Classes/UnitLists.h"
#include "PresentationServer/Support/FormFixture.h"
#include "PresentationServer/Support/Gadgets.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::uint32_t kDefaultColor = 0xFFFFFFu;

// A node standing for a folder.
class FolderNode : public TIvsTreeNode {
  IVRA_CLASS(FolderNode)
  GadgetFolder* Source = nullptr;
};

// One node per stored folder, under its parent's node.
class FolderTree : public TIvsTree {
  IVRA_CLASS(FolderTree)

  explicit FolderTree(TIvsApplication& application) : TIvsTree(application, &FolderNode::classRecord) {
    folders_ = std::make_unique<TIvsItemManagerMonitored>(this, &TIvsItem::classRecord, &GadgetFolder::classRecord,
                                                          nullptr, nullptr,
                                                          TIvsItemEvent::bind<&FolderTree::added>(this), 0);
    folders_->OnItemRemoved = TIvsItemEvent::bind<&FolderTree::removed>(this);
  }
  ~FolderTree() override {
    BeforeDestruction();
    folders_.reset();
  }

  [[nodiscard]] FolderNode* nodeOf(const GadgetFolder* folder) const {
    auto walk = Nodes().GetEnumerator();
    while (walk->MoveNext()) {
      auto* node = static_cast<FolderNode*>(walk->Current());
      if (node->Source == folder) return node;
    }
    return nullptr;
  }

private:
  void added(TObject*, TIvsItem& item, std::uint8_t) {
    auto* folder = static_cast<GadgetFolder*>(item.KeyObject);
    FolderNode* parent = folder->Parent ? nodeOf(folder->Parent) : nullptr;
    TIvsTreeNode::CreateAs<FolderNode>(*this, parent, folder->Caption, nullptr, 0, kDefaultColor).Source = folder;
  }
  void removed(TObject*, TIvsItem& item, std::uint8_t) { delete nodeOf(static_cast<GadgetFolder*>(item.KeyObject)); }

  std::unique_ptr<TIvsItemManagerMonitored> folders_;
};

// Forms of gadgets, edited in a working copy applied by Submit.
class GadgetForms : public TIvsFormManager {
  IVRA_CLASS(GadgetForms)
  using TIvsFormManager::TIvsFormManager;

protected:
  TIvsForm* CreateForm(TObject* object) override {
    return &TIvsForm::Make<TIvsForm>(*this, object, TIvsFormMode::EditWithSubmit);
  }
};

// Lists the gadgets of the selected folder.
class FolderMode : public TIvsSoUnitListMode {
  IVRA_CLASS(FolderMode)
  bool Accepts(TObject* object) override { return static_cast<Gadget*>(object)->Folder == folder; }
  GadgetFolder* folder = nullptr;
};

class GadgetController : public TIvsSoModeController {
  IVRA_CLASS(GadgetController)
  using TIvsSoModeController::TIvsSoModeController;

  std::unique_ptr<TIvsSoUnitListMode> CreateUnitListMode() override { return std::make_unique<FolderMode>(); }
  void ApplyTreeSelection() override {
    ++applied;
    auto* node = static_cast<FolderNode*>(TreePane().SelectedNode());
    static_cast<FolderMode*>(Mode())->folder = node ? node->Source : nullptr;
    UnitList().Show(&Gadget::classRecord, nullptr, nullptr);
  }
  // A new gadget in the selected folder, on a page of its own.
  void AddItem(TIvsTooledGrid&, TIvsGridItem*&) override {
    auto gadget = TIvaDomainObject::Create<Gadget>("new gadget");
    gadget->Folder = static_cast<FolderMode*>(Mode())->folder;
    DetailPane().FormManager().ShowForm(gadget.release());
  }
  int applied = 0;
};

IVRA_DEFINE_CLASS(FolderNode, TIvsTreeNode, "Ivra.Tests.PresentationServer.ModeController");
IVRA_DEFINE_CLASS(FolderTree, TIvsTree, "Ivra.Tests.PresentationServer.ModeController");
IVRA_DEFINE_CLASS(GadgetForms, TIvsFormManager, "Ivra.Tests.PresentationServer.ModeController");
IVRA_DEFINE_CLASS(FolderMode, TIvsSoUnitListMode, "Ivra.Tests.PresentationServer.ModeController");
IVRA_DEFINE_CLASS(GadgetController, TIvsSoModeController, "Ivra.Tests.PresentationServer.ModeController");

class ModeControllerTest : public FormFixture {
protected:
  ModeControllerTest() : FormFixture(&describeGadgets) {}

  void SetUp() override {
    FormFixture::SetUp();
    formSubscriptions = client().Notifier().Count();
    a = folder("A");
    b = folder("B");
    a1 = gadget("a1", a);
    a2 = gadget("a2", a);
    b1 = gadget("b1", b);
    domain.change([&] { storeView(domain.client, "gadgets", &Gadget::classRecord); });
    pump();
  }
  void TearDown() override {
    serverChange([&] {
      controller.reset();
      detail.reset();
      list.reset();
      tree.reset();
    });
    // The form's own client goes with the form: what the parts subscribed
    // there is counted before.
    EXPECT_EQ(client().Notifier().Count(), formSubscriptions) << "subscriptions left open on the form's client";
    FormFixture::TearDown();
  }

  GadgetFolder* folder(std::string caption) {
    GadgetFolder* made = domain.add(TIvaDomainObject::Create<GadgetFolder>(std::move(caption)));
    pump();
    return made;
  }
  Gadget* gadget(std::string caption, GadgetFolder* in) {
    auto object = TIvaDomainObject::Create<Gadget>(std::move(caption));
    object->Folder = in;
    Gadget* made = domain.add(std::move(object));
    pump();
    return made;
  }

  void build(std::uint8_t flags) {
    serverChange([&] {
      tree = TIvsObject::Create<FolderTree>(app());
      list = TIvsSoUnitList::Create(app(), 5);
      detail = TIvsObject::Create<TIvsDetailPane>(app(), std::make_unique<GadgetForms>(*form), 0);
      controller = TIvsSoModeController::Create<GadgetController>(app(), *tree, *list, *detail, flags);
      controller->Activate();
    });
  }

  // --- the user ---
  void pickFolder(GadgetFolder* folder) {
    TIvpTreeNode* node = folder ? tree->nodeOf(folder)->Node() : nullptr;
    writeBack(tree->TreeDefinition(), [&](TIvpTree& t) { t.SelectedNode = node; });
  }
  void pickRow(TObject* object) {
    TIvsGrid& grid = *list->Grid();
    TIvpGridItem* row = object ? static_cast<TIvsGridItem&>(grid.Rows()->GetItemByObject(object)).Row() : nullptr;
    writeBack(grid.GridDefinition(), [&](TIvpGrid& g) { g.SelectedItem = row; });
  }
  void pickPage(TIvsForm& form) {
    TIvpPage* page = detail->PageOf(form)->Page();
    writeBack(detail->PageListDefinition(), [&](TIvpPageList& l) { l.ActivePage = page; });
  }
  void click(TIvsToolButton& button) { post<TIvpToolButtonClickEvent>(nullptr, button.Button(), nullptr); }

  // --- what is shown ---
  std::vector<std::string> rows() const {
    std::vector<std::string> captions;
    if (!list->Grid()) return captions;
    TIvcInstanceDynArray items;
    list->Grid()->Rows()->GetItems(items);
    for (TObject* item : items) captions.push_back(static_cast<TIvsItem*>(item)->KeyObject->ToString());
    std::sort(captions.begin(), captions.end());
    return captions;
  }
  std::vector<TIvsForm*> forms() const { return detail->FormManager().Forms(); }
  TIvsForm* activeForm() const {
    TIvsPage* page = detail->ActivePage();
    TIvsControl* content = page ? page->Content() : nullptr;
    return content && content->inheritsFrom(&TIvsForm::classRecord) ? static_cast<TIvsForm*>(content) : nullptr;
  }
  TIvpTreeNode* associated(TIvsForm* form) const {
    auto found = controller->FormAssociations().find(form);
    return found == controller->FormAssociations().end() ? nullptr : found->second;
  }

  GadgetFolder* a = nullptr;
  GadgetFolder* b = nullptr;
  Gadget* a1 = nullptr;
  Gadget* a2 = nullptr;
  Gadget* b1 = nullptr;
  std::unique_ptr<FolderTree> tree;
  std::unique_ptr<TIvsSoUnitList> list;
  std::unique_ptr<TIvsDetailPane> detail;
  std::unique_ptr<GadgetController> controller;
  std::size_t formSubscriptions = 0;
};

TEST_F(ModeControllerTest, TreeDecidesTheListAndTheListOpensPages) {
  build(0);
  EXPECT_THAT(rows(), IsEmpty());
  // Read-only without bit 1: no Add or Delete.
  EXPECT_TRUE(list->AddButton().IsHidden());

  pickFolder(a);
  EXPECT_THAT(rows(), ElementsAre("a1", "a2"));
  pickRow(a1);
  ASSERT_EQ(forms().size(), 1u);
  EXPECT_EQ(forms()[0]->WatchedStoredObject(), a1);
  EXPECT_EQ(activeForm(), forms()[0]);
  EXPECT_EQ(associated(forms()[0]), tree->nodeOf(a)->Node());

  // Another row: its page replaces the clean one.
  pickRow(a2);
  ASSERT_EQ(forms().size(), 1u);
  EXPECT_EQ(forms()[0]->WatchedStoredObject(), a2);

  // Another folder: nothing selected there, so the closable pages close.
  pickFolder(b);
  EXPECT_THAT(rows(), ElementsAre("b1"));
  EXPECT_THAT(forms(), IsEmpty());
  EXPECT_TRUE(controller->FormAssociations().empty());
}

TEST_F(ModeControllerTest, APageBroughtToTheFrontSelectsItsObjectAndFolderWithoutFurtherPropagation) {
  build(ivsSoModeTreeFollowsPage);
  pickFolder(a);
  pickRow(a1);
  TIvsForm* ofA1 = forms().at(0);
  serverChange([&] { ofA1->SetPinned(true); });

  pickFolder(b);
  EXPECT_THAT(forms(), ElementsAre(ofA1));  // pinned: kept
  pickRow(b1);
  ASSERT_EQ(forms().size(), 2u);
  TIvsForm* ofB1 = activeForm();
  EXPECT_EQ(ofB1->WatchedStoredObject(), b1);

  // Bringing a1's page back selects folder A and a1, and opens nothing more
  // nor closes b1's clean page: the tree's and the list's changes made by
  // this propagation start none of their own.
  const int appliedBefore = controller->applied;
  pickPage(*ofA1);
  EXPECT_EQ(tree->SelectedNode(), tree->nodeOf(a));
  EXPECT_EQ(controller->applied, appliedBefore + 1);
  EXPECT_THAT(rows(), ElementsAre("a1", "a2"));
  EXPECT_EQ(list->GetSelectedObject(), a1);
  EXPECT_EQ(forms().size(), 2u);
  EXPECT_EQ(controller->Propagating(), TIvsSoModeController::TPropagation::None);

  // Deleting a folder's node clears the associations that named it.
  EXPECT_EQ(associated(ofB1), tree->nodeOf(b)->Node());
  domain.remove(b);
  pump();
  EXPECT_EQ(tree->nodeOf(b), nullptr);
  EXPECT_EQ(associated(ofB1), nullptr);
}

TEST_F(ModeControllerTest, AWholeSessionOfAddingEditingAndDeletingLeavesNothingBehind) {
  build(ivsSoModeTreeFollowsPage | ivsSoModeEditableList);
  pickFolder(a);
  EXPECT_FALSE(list->AddButton().IsHidden());

  // Add: a page for a new gadget, which selects nothing in the list.
  pickRow(a1);
  EXPECT_EQ(list->GetSelectedObject(), a1);
  click(list->AddButton());
  TIvsForm* added = activeForm();
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->NewObject());
  EXPECT_EQ(list->GetSelectedObject(), nullptr);
  EXPECT_THAT(rows(), ElementsAre("a1", "a2"));

  // Edit and submit: the gadget is stored in folder A and listed.
  TIvcStorageAbstractClient& copy = *added->Application().DomainClient();
  IvsChangeBlock(copy, [&] {
    auto* edited = static_cast<Gadget*>(added->EditedObject());
    edited->Caption = "a3";
    edited->Size = 3;
    copy.Update(edited);
  });
  pump();
  ASSERT_NE(added->SubmitButton(), nullptr);
  click(*added->SubmitButton());
  EXPECT_THAT(rows(), ElementsAre("a1", "a2", "a3"));
  auto* a3 = static_cast<Gadget*>(added->WatchedStoredObject());
  ASSERT_NE(a3, nullptr);
  EXPECT_EQ(a3->Folder, a);

  // Edit an existing gadget through its page.
  pickRow(a1);
  TIvsForm* ofA1 = activeForm();
  ASSERT_EQ(ofA1->WatchedStoredObject(), a1);
  EXPECT_THAT(forms(), ElementsAre(ofA1)) << "a3's page, clean since Submit, closed";
  TIvcStorageAbstractClient& a1Copy = *ofA1->Application().DomainClient();
  IvsChangeBlock(a1Copy, [&] {
    auto* edited = static_cast<Gadget*>(ofA1->EditedObject());
    edited->Size = 11;
    a1Copy.Update(edited);
  });
  pump();
  click(*ofA1->SubmitButton());
  EXPECT_EQ(a1->Size, 11);

  // Delete a3 from the list: its row goes, the list's selection with it, and
  // so its page, which nothing selects any more, closes.
  pickRow(a3);
  TIvsForm* ofA3 = activeForm();
  ASSERT_EQ(ofA3->WatchedStoredObject(), a3);
  EXPECT_FALSE(list->DeleteButton().Button()->Disabled);
  scriptDialogs({TIvpDialogResult::Yes});  // the class's delete question
  click(list->DeleteButton());
  EXPECT_THAT(rows(), ElementsAre("a1", "a2"));
  EXPECT_EQ(list->GetSelectedObject(), nullptr);
  EXPECT_THAT(forms(), IsEmpty());
  EXPECT_FALSE(controller->FormAssociations().contains(ofA3));

  // Through the tree: another folder, then the first one deleted with its gadgets.
  pickFolder(b);
  EXPECT_THAT(rows(), ElementsAre("b1"));
  domain.remove(a);
  pump();
  EXPECT_EQ(tree->nodeOf(a), nullptr);
  EXPECT_THAT(rows(), ElementsAre("b1"));
  // TearDown frees the controller and its parts, then finds no presentation
  // object, event or subscription left over.
}

} // namespace
} // namespace Ivra::Testing
