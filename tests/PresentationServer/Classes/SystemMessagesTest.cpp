// System grids and removal plans through the renderer: rows follow their
// objects, a refused delete offers per reference only the actions the
// reference allows, and performing the plan clears links, deletes holders
// (which may be refused again and show a new plan) or, cancelled, changes
// nothing.
#include <gmock/gmock.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/SystemMessages.h"
#include "PresentationServer/Support/FormFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Builds a small domain in which a Lock refers to a Door and a Door to Rooms, then drives grids
// over it from both ends. The server side makes each control inside show; the test plays the
// renderer by writing into presentation objects or posting click events, and reads the outcome
// from presentation cells and stored objects. The domain objects must exist before a refusal is
// provoked, because the references carried by that real refusal are what a removal plan is built
// from. The verdict of a plan comes back through an event bound to the fixture, which records it
// for the test to compare.
class Room : public TObject {
  IVRA_CLASS(Room)
  [[nodiscard]] std::string ToString() const override { return Name; }
  std::string Name;
};

// Area must be set; Spare may be cleared.
class Door : public TObject {
  IVRA_CLASS(Door)
  [[nodiscard]] std::string ToString() const override { return Name; }
  std::string Name;
  Room* Area = nullptr;
  Room* Spare = nullptr;
};

// The third level of the chain. Fitted is mandatory, so a Door that is to be deleted for the sake
// of a Room can itself be held back by its Lock.
class Lock : public TObject {
  IVRA_CLASS(Lock)
  [[nodiscard]] std::string ToString() const override { return Name; }
  std::string Name;
  Door* Fitted = nullptr;
};

IVRA_DEFINE_CLASS(Room, TObject, "Ivra.Tests.PresentationServer.SystemMessages");
IVRA_DEFINE_CLASS(Door, TObject, "Ivra.Tests.PresentationServer.SystemMessages");
IVRA_DEFINE_CLASS(Lock, TObject, "Ivra.Tests.PresentationServer.SystemMessages");

// Owner and field type are deduced from the member pointer, so the attribute functions name
// nothing but the member.
template <class F, class Owner>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F Owner::*member) {
  return TIvcMetadataAttributeAccessorDirect::Create(member);
}

void roomAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Room::Name), &TIvcDataAccessorString::Instance);
}
void doorAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Door::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataObjectAttribute::Create(cls, "Area", field(&Door::Area), &Room::classRecord, TIvcReferenceKind::Reference)
      .Caption = "Area";
  // The optional flag is what sets Spare apart from Area: with it a removal plan offers to clear
  // the link, without it only to delete the holder.
  TIvcMetadataObjectAttribute::Create(cls, "Spare", field(&Door::Spare), &Room::classRecord,
                                      TIvcReferenceKind::Reference, ivcAttributeOptional)
      .Caption = "Spare";
}
void lockAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Lock::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataObjectAttribute::Create(cls, "Fitted", field(&Lock::Fitted), &Door::classRecord,
                                      TIvcReferenceKind::Reference)
      .Caption = "Fitted";
}

// Handed to the fixture's constructor. Each class passes its attributes as a bound function, so a
// new test class needs both a registration here and such a function.
void describe(TIvcMetadataCatalogue& catalogue) {
  describeLayoutConfigurations(catalogue);
  using TRegister = TIvcMetadataClass::TRegisterMethod;
  TIvcMetadataClass::Create<Room>(catalogue, TRegister::bind<&roomAttributes>(), 0).Caption = "Room";
  TIvcMetadataClass::Create<Door>(catalogue, TRegister::bind<&doorAttributes>(), 0).Caption = "Door";
  TIvcMetadataClass::Create<Lock>(catalogue, TRegister::bind<&lockAttributes>(), 0).Caption = "Lock";
}

class SystemMessagesTest : public FormFixture {
protected:
  SystemMessagesTest() : FormFixture(&describe) {}

  // Stored through the form's own client: its user owns it, and a plan may
  // delete it for that user.
  template <class T>
  T* add(std::string name, std::function<void(T&)> set = {}) {
    auto object = std::make_unique<T>();
    object->Name = std::move(name);
    // The links are set before the insert, so an object with a mandatory reference is complete
    // when it enters the store. This also runs before the change block opens, which lets a setter
    // call add for another object without nesting the blocks.
    if (set) set(*object);
    // Taken while the unique_ptr still holds the object; release below gives up ownership, and
    // callers keep only this plain pointer.
    T* made = object.get();
    IvsChangeBlock(client(), [&] { client().Insert(object.release()); });
    pump();
    return made;
  }

  // What the renderer shows in a field, row by row in creation order.
  std::vector<std::string> column(TIvpGridField* f) {
    std::vector<std::string> texts;
    // Cells are matched by the identity of their field. A row without a cell for that field adds
    // no entry, so the result can be shorter than the number of rows.
    for (TIvpGridItemField* cell : liveOf<TIvpGridItemField>())
      if (cell->GridField == f) texts.push_back(cell->Value.ToText(TIvcTextMode{}));
    return texts;
  }

  // The references refusing the deletion of `object`.
  TIvcReferenceDynArray refusal(TObject* object) {
    try {
      domain.change([&] {
        TIvcInstanceDynArray deleted;
        TObject* const instances[] = {object};
        domain.client.DeleteInstances(instances, deleted);
      });
    } catch (const EIvcReferenceRestriction& refused) {
      return refused.References;
    }
    // A deletion that succeeds is recorded as a failure without ending the test, and the caller
    // goes on with an empty list of references.
    ADD_FAILURE() << "the deletion went through";
    return {};
  }

  // Chooses an action in a row as the renderer's lookup does: the cell is
  // made the editing cell, then the choice written into it.
  void choose(TIvsGridRemovalPlan& plan, TIvsGridRemovalPlanItem& row, const std::string& choice) {
    TIvpGridItemField* cell = row.CellOf(plan.ActionField());
    writeBack(plan.GridDefinition(), [&](TIvpGrid& g) { g.EditingItemField = cell; });
    // The choice travels as plain text, so a test can also send a string that the lookup never
    // offered.
    writeBack(cell, [&](TIvpGridItemField& c) { c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(choice)); });
  }

  // Reads the editor the grid has at this moment, so a cell of the action column must have been
  // made the editing cell first. The cast to a lookup is unchecked; without an editor the result
  // is empty.
  std::vector<std::string> offered(TIvpGrid* grid) {
    std::vector<std::string> captions;
    auto* lookup = static_cast<TIvpEditorLookup*>(grid->Editor);
    if (!lookup) return captions;
    for (TIvpEditorLookupItem* item : lookup->GetItems(renderer)) captions.push_back(item->Caption);
    return captions;
  }

public:
  // Public because a test body belongs to a class derived from the fixture, and such a class may
  // not form a pointer to a protected member through the fixture's name. Each call adds one entry,
  // true for performed and false for cancelled, so an empty list means the plan is still open.
  void finished(TIvsTooledGridRemovalPlan&, bool performed) { outcomes.push_back(performed); }
  std::vector<bool> outcomes;
};

TEST_F(SystemMessagesTest, RowsFollowTheirObjects) {
  Room* hall = add<Room>("hall");
  Door* front = add<Door>("front", [&](Door& d) { d.Area = hall; });
  TIvsGridSystem* grid = show<TIvsGridSystem>([&] {
    auto made = TIvsObject::Create<TIvsGridSystem>(app(), ivsGridSystemFieldAndValue | ivsGridSystemText,
                                                   std::vector<std::int32_t>{1, 2, 3, 4, 5});
    const TIvcMetadataAttribute* area =
        &client().Catalogue().GetMetadataByInstanceClass(&Door::classRecord).GetAttributeByName("Area");
    // With an attribute, the row fills the field and value columns from front: "Area" and "hall".
    // The hall row below has a null attribute and adds nothing to those two columns, while its
    // empty text still counts as a cell. Hence one entry there against two in the text column.
    TIvsGridSystemItem::Create(*made, front, area, "blocks the hall", 0xFFFFFF);
    TIvsGridSystemItem::Create(*made, hall, nullptr, "", 0xFFFFFF);
    return made;
  });
  // The text field is the fifth column, so it takes the last of the widths {1, 2, 3, 4, 5}: index
  // 4, width 5.
  EXPECT_EQ(grid->TextField()->ColIndex, 4);
  EXPECT_EQ(grid->TextField()->Width, 5);
  EXPECT_THAT(column(grid->ItemClassField()), ElementsAre("Door", "Room"));
  EXPECT_THAT(column(grid->ItemField()), ElementsAre("front", "hall"));
  EXPECT_THAT(column(grid->FieldField()), ElementsAre("Area"));
  EXPECT_THAT(column(grid->ValueField()), ElementsAre("hall"));
  EXPECT_THAT(column(grid->TextField()), ElementsAre("blocks the hall", ""));

  edit(front, [](Door& d) { d.Name = "main"; });
  EXPECT_THAT(column(grid->ItemField()), ElementsAre("main", "hall"));

  // Fetched now because RowsOf(front) is empty after the removal. From then on both this pointer
  // and front serve only as keys to look up.
  TIvpGridItem* frontRow = grid->RowsOf(front).front()->Row();
  edit(front, [&](Door& d) { d.Area = nullptr; });
  domain.remove(front);
  pump();
  EXPECT_FALSE(live(frontRow));
  EXPECT_THAT(column(grid->ItemField()), ElementsAre("hall"));
  EXPECT_THAT(grid->RowsOf(front), IsEmpty());
}

TEST_F(SystemMessagesTest, EachReferenceOffersOnlyTheActionsItAllows) {
  Room* hall = add<Room>("hall");
  Door* front = add<Door>("front", [&](Door& d) { d.Area = hall; });
  Door* back = add<Door>("back", [&](Door& d) {
    // The setter runs ahead of the outer insert, so the yard is stored before back refers to it.
    // With its mandatory Area satisfied there, back points at hall through Spare alone.
    d.Area = add<Room>("yard");
    d.Spare = hall;
  });
  const TIvcReferenceDynArray references = refusal(hall);
  // One reference per door: front through Area and back through Spare.
  ASSERT_EQ(references.size(), 2u);
  TIvsTooledGridRemovalPlan* tooled = show<TIvsTooledGridRemovalPlan>([&] {
    TObject* const instances[] = {hall};
    return TIvsObject::Create<TIvsTooledGridRemovalPlan>(app(), instances, references);
  });
  TIvsGridRemovalPlan& plan = *tooled->Plan();
  EXPECT_THAT(column(plan.FieldField()), UnorderedElementsAre("Area", "Spare"));
  EXPECT_EQ(tooled->PerformButton().Button()->Caption, "Perform deleting");
  EXPECT_EQ(tooled->PerformButton().Button()->Hint, "Perform deleting according to the selected actions");
  EXPECT_EQ(tooled->CancelButton().Button()->Caption, "Cancel");

  // Each starts with what it allows.
  auto& mandatory = static_cast<TIvsGridRemovalPlanItem&>(*plan.RowsOf(front).front());
  auto& optional = static_cast<TIvsGridRemovalPlanItem&>(*plan.RowsOf(back).front());
  EXPECT_EQ(mandatory.CellOf(plan.ActionField())->Value.ToText(TIvcTextMode{}), "Delete the item");
  EXPECT_EQ(optional.CellOf(plan.ActionField())->Value.ToText(TIvcTextMode{}), "Clear the link");

  // The grid's editor depends on the row being edited, so each row has to be made the editing one
  // before its choices are read.
  writeBack(plan.GridDefinition(), [&](TIvpGrid& g) { g.EditingItemField = mandatory.CellOf(plan.ActionField()); });
  EXPECT_THAT(offered(plan.GridDefinition()), ElementsAre("Delete the item"));
  writeBack(plan.GridDefinition(), [&](TIvpGrid& g) { g.EditingItemField = optional.CellOf(plan.ActionField()); });
  EXPECT_THAT(offered(plan.GridDefinition()), ElementsAre("Clear the link", "Delete the item"));
  writeBack(plan.GridDefinition(), [&](TIvpGrid& g) { g.EditingItemField = nullptr; });
  EXPECT_EQ(plan.GridDefinition()->Editor, nullptr);
  EXPECT_THAT(stored<TIvpEditorLookupItem>(), IsEmpty()) << "a replaced lookup goes with its items";

  // A mandatory link cannot be cleared, whatever the renderer writes; the
  // choice is read ignoring case.
  choose(plan, mandatory, "clear the link");
  EXPECT_EQ(mandatory.Action(), TIvsRemovalAction::DeleteItem);
  choose(plan, optional, "DELETE THE ITEM");
  EXPECT_EQ(optional.Action(), TIvsRemovalAction::DeleteItem);
  // An unknown text leaves the last accepted action in place; the row does not fall back to
  // clearing the link, with which it started.
  choose(plan, optional, "something else");
  EXPECT_EQ(optional.Action(), TIvsRemovalAction::DeleteItem);

  // Cancel changes nothing.
  tooled->OnFinished = TIvsRemovalPlanFinishedEvent::bind<&SystemMessagesTest::finished>(this);
  post<TIvpToolButtonClickEvent>(nullptr, tooled->CancelButton().Button(), nullptr);
  EXPECT_THAT(outcomes, ElementsAre(false));
  // Both rows stood at deletion when the plan was cancelled. The two rooms, hall and yard, and the
  // unchanged link of back show that none of it was carried out.
  EXPECT_EQ(TIvcQueryBuilder::Select(&Room::classRecord).From(&domain.client).ToArray().size(), 2u);
  EXPECT_EQ(back->Spare, hall);
}

TEST_F(SystemMessagesTest, PerformingClearsLinksDeletesHoldersAndShowsANewPlanWhenBlockedAgain) {
  Room* hall = add<Room>("hall");
  Door* front = add<Door>("front", [&](Door& d) { d.Area = hall; });
  Door* back = add<Door>("back", [&](Door& d) {
    d.Area = add<Room>("yard");
    d.Spare = hall;
  });
  // The lock does not refer to hall, so the first refusal says nothing of it. It gets in the way
  // only once the plan tries to delete front.
  Lock* lock = add<Lock>("bolt", [&](Lock& l) { l.Fitted = front; });
  TIvsTooledGridRemovalPlan* tooled = show<TIvsTooledGridRemovalPlan>([&] {
    TObject* const instances[] = {hall};
    return TIvsObject::Create<TIvsTooledGridRemovalPlan>(app(), instances, refusal(hall));
  });
  tooled->OnFinished = TIvsRemovalPlanFinishedEvent::bind<&SystemMessagesTest::finished>(this);
  // Kept to compare addresses after the click, when another plan may have taken its place.
  TIvsGridRemovalPlan* first = tooled->Plan();
  EXPECT_THAT(column(first->ItemField()), UnorderedElementsAre("back", "front"));

  // Deleting the front door is blocked by its lock: a new plan shows the
  // back door's link still to clear and the lock.
  post<TIvpToolButtonClickEvent>(nullptr, tooled->PerformButton().Button(), nullptr);
  // A second refusal does not finish the plan: OnFinished stays silent while the new plan waits
  // for the user.
  EXPECT_THAT(outcomes, IsEmpty());
  ASSERT_NE(tooled->Plan(), first);
  EXPECT_EQ(back->Spare, hall) << "the refused block changed nothing";
  EXPECT_THAT(column(tooled->Plan()->ItemField()), UnorderedElementsAre("back", "bolt"));
  // front has changed sides: no longer a holder with a row of its own, it is now among the objects
  // to delete, and its lock is listed as a holder instead.
  EXPECT_THAT(tooled->Instances(), ElementsAre(hall, front));

  // The actions are again the initial ones: clear Spare of back and delete the bolt. After that
  // nothing refers to front or hall, and both can go.
  post<TIvpToolButtonClickEvent>(nullptr, tooled->PerformButton().Button(), nullptr);
  EXPECT_THAT(outcomes, ElementsAre(true));
  EXPECT_EQ(tooled->Plan(), nullptr);
  EXPECT_EQ(back->Spare, nullptr);
  const TIvcInstanceDynArray locks = TIvcQueryBuilder::Select(&Lock::classRecord).From(&domain.client).ToArray();
  EXPECT_THAT(locks, IsEmpty());
  // Of the two doors back survives, because its link was cleared instead of the door being
  // deleted.
  EXPECT_THAT(TIvcQueryBuilder::Select(&Door::classRecord).From(&domain.client).ToArray(), ElementsAre(back));
  (void)lock;
}

} // namespace
} // namespace Ivra::Testing
