// Forms, the form manager and the detail pane through the renderer: a form
// edits a working copy that Apply writes (or refuses, showing why), closing
// asks about changes and never throws away edits that failed to save,
// deletes go through the user's rights and, refused by references, through
// a removal plan, and the pane keeps one page per form, pinned pages staying
// when others close.
#include <gmock/gmock.h>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Events.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/Bars.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/SystemMessages.h"
#include "PresentationServer/Support/FormFixture.h"
#include "PresentationServer/Support/Refuser.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Level must not be below lowestLevel.
class Room : public TObject {
  IVRA_CLASS(Room)
  [[nodiscard]] std::string ToString() const override { return Name; }
  std::string Name;
  // The default 0 equals the usual lowestLevel, so a room made without a level passes validation.
  std::int32_t Level = 0;
};

// Area must be set: a door blocks the deletion of its room.
class Door : public TObject {
  IVRA_CLASS(Door)
  [[nodiscard]] std::string ToString() const override { return Name; }
  std::string Name;
  // A raw pointer to a room that the door does not own. doorAttributes registers it as a
  // reference, which is how the store learns that a door still needs its room.
  Room* Area = nullptr;
};

IVRA_DEFINE_CLASS(Room, TObject, "Ivra.Tests.PresentationServer.Forms");
IVRA_DEFINE_CLASS(Door, TObject, "Ivra.Tests.PresentationServer.Forms");

// The tests look for this text as a part of the form's message, so the form may put other words
// around it.
constexpr const char* kLevelMessage = "Level is too low";
// The lowest valid level. A test raises it to make a copy that was valid
// when edited fail when it is applied.
std::int32_t lowestLevel = 0;
// SetUp registers this id for Room and roomIcon asks for the same id, so a page's icon can be
// compared with the expected one by pointer.
constexpr const char* kRoomIcon = "Ivra.PresentationServer.ConfigurationObjectId";

// Wraps a data member in the accessor that the metadata reads and writes it through. Owner and F
// are deduced from the member pointer, so one helper serves strings, numbers and references.
template <class F, class Owner>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F Owner::*member) {
  return TIvcMetadataAttributeAccessorDirect::Create(member);
}

// Reports a fault by filling message and leaves it untouched when the level is valid. The limit
// itself passes: with lowestLevel 0, a level of 0 is accepted and -3 is refused. The cast is
// unchecked and holds because the validator is attached only to Room's own attribute.
void checkLevel(TObject*, TObject* instance, std::string& message) {
  if (static_cast<Room*>(instance)->Level < lowestLevel) message = kLevelMessage;
}

void roomAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Room::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute& level =
      TIvcMetadataAttribute::Create(cls, "Level", field(&Room::Level), &TIvcDataAccessorOrdinal32S::Instance);
  // Since checkLevel reads lowestLevel each time it runs, a test can change the verdict on a copy
  // without touching the copy.
  TIvcMetadataAttributeValidation::Create(level, cls, TIvcMetadataAttributeValidation::TValidator::bind<&checkLevel>());
}
void doorAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Door::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataObjectAttribute::Create(cls, "Area", field(&Door::Area), &Room::classRecord, TIvcReferenceKind::Reference)
      .Caption = "Area";
}

// Builds the catalogue that the fixture's constructor is given. The attribute functions are bound
// as callbacks, so each class's attributes are filled in by its own function.
void describe(TIvcMetadataCatalogue& catalogue) {
  describeLayoutConfigurations(catalogue);
  using TRegister = TIvcMetadataClass::TRegisterMethod;
  TIvcMetadataClass::Create<Room>(catalogue, TRegister::bind<&roomAttributes>(), 0).Caption = "Room";
  TIvcMetadataClass::Create<Door>(catalogue, TRegister::bind<&doorAttributes>(), 0).Caption = "Door";
}

// A form whose page is captioned by its object.
class RoomForm : public TIvsForm {
  IVRA_CLASS(RoomForm)
public:
  // The caption is taken once, here, and does not follow a later change of the object's name. A
  // form made by page id has no object and is captioned "page".
  RoomForm(TIvsFormManager& manager, TObject* object, TIvsFormMode mode)
      : TIvsForm(manager, object, mode), caption_(object ? object->ToString() : "page") {}
  [[nodiscard]] std::string GetCaption() const override { return caption_; }

private:
  std::string caption_;
};
IVRA_DEFINE_CLASS(RoomForm, TIvsForm, "Ivra.Tests.PresentationServer.Forms");

class RoomFormManager : public TIvsFormManager {
public:
  // The mode is fixed for the manager's lifetime, so a test that needs another mode opens a new
  // pane.
  RoomFormManager(TIvsObject& owner, TIvsFormMode mode) : TIvsFormManager(owner), mode_(mode) {}

protected:
  TIvsForm* CreateForm(TObject* object) override { return &TIvsForm::Make<RoomForm>(*this, object, mode_); }
  // Pages by id carry no object and are view only whatever the manager's mode. An id of 0 or below
  // gives null, which ShowFormById is expected to pass on to its caller.
  TIvsForm* CreateFormById(std::int32_t id) override {
    return id > 0 ? &TIvsForm::Make<RoomForm>(*this, nullptr, TIvsFormMode::ViewOnly) : nullptr;
  }

private:
  TIvsFormMode mode_;
};

class FormsTest : public FormFixture {
protected:
  FormsTest() : FormFixture(&describe) {}

  // lowestLevel is a global that outlives each test, so it is reset here; otherwise a limit of 10
  // left by one test would make the next test's rooms invalid.
  void SetUp() override {
    FormFixture::SetUp();
    lowestLevel = 0;
    TIvaClassIconIds::Register(&Room::classRecord, kRoomIcon);
  }

  // Shows a new pane and keeps a plain pointer to it. The pointer is of no use once the main
  // form's content is cleared, so tests that loop over cases call this at the start of each one.
  void openPane(TIvsFormMode mode = TIvsFormMode::EditWithSubmit) {
    pane = show<TIvsDetailPane>([&] {
      return TIvsObject::Create<TIvsDetailPane>(app(), std::make_unique<RoomFormManager>(*form, mode), 0);
    });
  }

  // A room the form's user owns (made through the main form's client), so
  // that the user may delete it.
  Room* ownRoom(std::string name, std::int32_t level = 0) {
    auto room = std::make_unique<Room>();
    room->Name = std::move(name);
    room->Level = level;
    // The pointer is taken before release() hands the room to the client, so that the test can go
    // on reading the stored object.
    Room* made = room.get();
    IvsChangeBlock(client(), [&] { client().Insert(room.release()); });
    pump();
    return made;
  }

  // Shows the form inside a server change, as ShowForm may build a form and its page. The result
  // is carried out through a local because the call is made in a lambda.
  TIvsForm* open(TObject* object) {
    TIvsForm* shown = nullptr;
    serverChange([&] { shown = pane->FormManager().ShowForm(object); });
    return shown;
  }

  // The user edits the form's working copy of the room.
  void editLevel(TIvsForm& f, std::int32_t level) {
    // The change goes through the client of the form's own application, not the fixture's
    // client(), so that it lands in the working copy. The form must still have an edited object:
    // after a deletion EditedObject() is null and this must not be called.
    TIvcStorageAbstractClient& own = *f.Application().DomainClient();
    auto* copy = static_cast<Room*>(f.EditedObject());
    IvsChangeBlock(own, [&] {
      copy->Level = level;
      own.Update(copy);
    });
    pump();
  }

  void click(TIvsToolButton* button) {
    // A fatal assertion leaves only this helper, not the test that called it, so after a null
    // button the test goes on without the click.
    ASSERT_NE(button, nullptr);
    post<TIvpToolButtonClickEvent>(nullptr, button->Button(), nullptr);
  }
  // Sends the close request to the form's page, as the renderer does when the user closes it.
  // Whether the page closes is then up to the form.
  void closeQuery(TIvsForm& f) { post<TIvpCloseQueryEvent>(pane->PageOf(f)->Page()); }
  void pin(TIvsForm& f) { writeBack(f.PinToggle().Toggle(), [](TIvpToolBoolean& t) { t.Value = true; }); }

  // Compares addresses and does not read through f, so it may be asked about a form that has
  // already been destroyed.
  [[nodiscard]] bool isOpen(const TIvsForm* f) const {
    const std::vector<TIvsForm*> forms = pane->FormManager().Forms();
    return std::find(forms.begin(), forms.end(), f) != forms.end();
  }
  // The text in the form's message area, empty when it shows none.
  static std::string message(const TIvsForm& f) {
    // The area can also hold the layout of a removal plan. That is not a static text, so it too
    // gives an empty result, and planOf is the one to ask.
    TIvsControl* area = f.MessageArea();
    if (!area || !area->inheritsFrom(&TIvsStaticText::classRecord)) return {};
    return static_cast<TIvsStaticText*>(area)->StaticText()->Text;
  }
  // The stored rooms (a deleted room cannot be asked about).
  TIvcInstanceDynArray rooms() { return TIvcQueryBuilder::Select(&Room::classRecord).From(&domain.client).ToArray(); }

  // The removal plan the form shows, found through its layout.
  static TIvsTooledGridRemovalPlan* planOf(const TIvsForm& f) {
    // The path goes from the message area's splitter to the explorer bar in its second half, then
    // to the content of a bar item. A step of another type ends the search with null, so null
    // means that no plan is on show.
    auto* layout = dynamic_cast<TIvsSplitter*>(f.MessageArea());
    auto* bar = layout ? dynamic_cast<TIvsExplorerBar*>(layout->SecondControl()) : nullptr;
    if (!bar) return nullptr;
    auto walk = bar->Groups().GetEnumerator();
    while (walk->MoveNext()) {
      auto* group = dynamic_cast<TIvsExplorerBarItem*>(static_cast<TIvsItemControl*>(walk->Current())->Control);
      // The search ends at the first explorer bar item, even if its content is something other
      // than a plan.
      if (group) return dynamic_cast<TIvsTooledGridRemovalPlan*>(group->Content());
    }
    return nullptr;
  }
  TIvpIcon* roomIcon(bool modified) {
    TIvpIcon* icon = nullptr;
    // Asking for an icon may create it, so the request is made inside a server change.
    serverChange([&] { icon = app().ResourceIconManager().GetIcon(kRoomIcon, modified); });
    return icon;
  }

public:
  // Public because each test is a class derived from this one, and C++ does not let a derived
  // class form &FormsTest::formClosed from a protected member.
  void formClosed(TIvsForm& f, std::uint32_t) {
    closed.push_back(&f);
    // The listener must be told while the manager still lists the form.
    EXPECT_TRUE(isOpen(&f));
  }

protected:
  TIvsDetailPane* pane = nullptr;
  std::vector<TIvsForm*> closed;
};

// Each case opens a room in one mode and compares the toolbar with the table. The last row differs
// from the second only in who made the room, and only Delete goes: the right to delete does not
// affect Submit or the edit group.
TEST_F(FormsTest, ToolbarFollowsTheModeAndTheUsersRights) {
  struct Case {
    const char* name;
    TIvsFormMode mode;
    bool owned;
    bool submit;
    bool editGroup;
    bool deleteButton;
  };
  const Case cases[] = {
      {"view only", TIvsFormMode::ViewOnly, true, false, false, false},
      {"edit with submit", TIvsFormMode::EditWithSubmit, true, true, true, true},
      {"edit without submit", TIvsFormMode::EditWithoutSubmit, true, false, true, true},
      {"another user's room", TIvsFormMode::EditWithSubmit, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openPane(c.mode);
    // ownRoom makes the room through the user's client, while domain.add makes it without the
    // user, who then has no right to delete it.
    Room* room = c.owned ? ownRoom("hall") : domain.add(std::make_unique<Room>());
    pump();
    TIvsForm* f = open(room);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->SubmitButton() != nullptr, c.submit);
    EXPECT_EQ(f->EditGroup() != nullptr, c.editGroup);
    EXPECT_EQ(f->DeleteButton() != nullptr, c.deleteButton);
    EXPECT_EQ(f->UsesCachingClient(), c.mode != TIvsFormMode::ViewOnly);
    EXPECT_EQ(f->WatchedStoredObject(), room);
    // A view-only form shows the stored room itself. The editing modes must give another object,
    // or an edit would reach the store before it is applied.
    EXPECT_EQ(f->EditedObject() == room, c.mode == TIvsFormMode::ViewOnly) << "edits go to a working copy";
    if (c.submit) {
      TIvpToolButton* submit = f->SubmitButton()->Button();
      EXPECT_EQ(submit->Caption, "Apply");
      EXPECT_EQ(submit->Hint, "Submit");
      EXPECT_TRUE(submit->Disabled) << "nothing to submit yet";
      EXPECT_EQ(f->SubmitButton()->ShortCutId(), kIvsShortCutSubmit);
    }
    if (c.deleteButton) {
      EXPECT_EQ(f->DeleteButton()->Button()->Caption, "Delete");
      EXPECT_EQ(f->DeleteButton()->Button()->Hint, "Delete the selected item");
    }
    // The edit group sorts first, the Pin and Close group last.
    if (f->EditGroup()) {
      EXPECT_EQ(f->EditGroup()->Group()->Order, 0);
    }
    EXPECT_EQ(f->PinCloseGroup().Group()->Order, kIvsToolGroupLast);
    EXPECT_EQ(f->CloseButton().Button()->Hint, "Close current page");
    EXPECT_EQ(f->PinToggle().Toggle()->Hint, "Pin the page");
    // The page: the form's caption and its object's class icon.
    TIvpPage* page = pane->PageOf(*f)->Page();
    EXPECT_EQ(page->Caption, room->Name);
    EXPECT_EQ(page->Icon, roomIcon(false));
    EXPECT_EQ(pane->ActivePage(), pane->PageOf(*f));

    // Delete refuses what the user may not delete, whatever the toolbar shows.
    if (!c.owned) {
      try {
        // Calls Delete directly, since there is no button to click here. The refusal must come out
        // of the change block as an exception, and the room must still be stored afterwards.
        serverChange([&] { f->Delete(); });
        ADD_FAILURE() << "deleted another user's room";
      } catch (const Exception& refused) {
        EXPECT_STREQ(refused.what(), kIvsDeleteDeniedMessage);
      }
      EXPECT_TRUE(domain.client.Contains(room));
    }
    // Takes the pane down with its form, so that the next case starts with no open pages.
    serverChange([&] { form->SetContent(nullptr); });
  }
}

// Takes one room through valid, invalid and mended edits. The stored level goes from 1 to 5, stays
// 5 while the copy holds -3, and becomes 2 once the copy is valid again.
TEST_F(FormsTest, SubmitWritesValidEditsAndShowsWhyInvalidOnesAreRefused) {
  openPane();
  Room* room = ownRoom("hall", 1);
  TIvsForm* f = open(room);
  TIvpPage* page = pane->PageOf(*f)->Page();

  editLevel(*f, 5);
  EXPECT_EQ(f->State(), TIvsFormState::Unsaved);
  EXPECT_FALSE(f->SubmitButton()->Button()->Disabled);
  EXPECT_EQ(page->Icon, roomIcon(true)) << "the page shows the modified overlay";
  EXPECT_EQ(room->Level, 1) << "the store waits for Submit";

  click(f->SubmitButton());
  EXPECT_EQ(room->Level, 5);
  EXPECT_EQ(f->State(), TIvsFormState::Clean);
  EXPECT_TRUE(f->SubmitButton()->Button()->Disabled);
  EXPECT_EQ(page->Icon, roomIcon(false));

  editLevel(*f, -3);
  click(f->SubmitButton());
  EXPECT_EQ(f->State(), TIvsFormState::Invalid);
  EXPECT_EQ(room->Level, 5) << "an invalid copy is never written";
  EXPECT_THAT(message(*f), HasSubstr(kLevelMessage));
  EXPECT_EQ(static_cast<TIvsStaticText*>(f->MessageArea())->StaticText()->TextType, TIvpStaticTextType::Error);
  EXPECT_EQ(page->Icon, roomIcon(true));
  // Unlike after a successful save, the button stays enabled, because the copy still differs from
  // the store.
  EXPECT_FALSE(f->SubmitButton()->Button()->Disabled) << "the user may try again";

  editLevel(*f, 2);
  click(f->SubmitButton());
  EXPECT_EQ(room->Level, 2);
  EXPECT_EQ(f->State(), TIvsFormState::Clean);
  EXPECT_EQ(f->MessageArea(), nullptr) << "the messages go once the values are fixed";
}

// Here the end of each change block does the work of Submit. The 6 is stored at once, the -2 stays
// in the copy while the store keeps 6, and the 3 replaces both.
TEST_F(FormsTest, EditingWithoutSubmitWritesEveryBlockThatIsValid) {
  openPane(TIvsFormMode::EditWithoutSubmit);
  Room* room = ownRoom("hall", 1);
  TIvsForm* f = open(room);
  editLevel(*f, 6);
  EXPECT_EQ(room->Level, 6) << "written at the end of the block";
  EXPECT_EQ(f->State(), TIvsFormState::Clean);
  editLevel(*f, -2);
  EXPECT_EQ(room->Level, 6);
  EXPECT_EQ(f->State(), TIvsFormState::Invalid);
  EXPECT_THAT(message(*f), HasSubstr(kLevelMessage));
  EXPECT_EQ(pane->PageOf(*f)->Page()->Icon, roomIcon(true));
  editLevel(*f, 3);
  EXPECT_EQ(room->Level, 3);
  EXPECT_EQ(f->MessageArea(), nullptr);

  // Deleted, the room goes at once; the form says so and lets go of it.
  click(f->DeleteButton());
  EXPECT_THAT(rooms(), IsEmpty());
  EXPECT_EQ(message(*f), kIvsFormDeletedMessage);
  EXPECT_TRUE(f->IsClosable());
  EXPECT_EQ(f->WatchedStoredObject(), nullptr);
}

TEST_F(FormsTest, NewObjectNeedsAnEditingForm) {
  openPane(TIvsFormMode::ViewOnly);
  // A form shown first, so that the refused one finds its buttons' icons
  // made already: the icon cache keeps icons made in a cancelled block.
  open(ownRoom("hall"));
  auto room = std::make_unique<Room>();
  // The room is passed with get(), because ShowForm is expected to throw and the test keeps
  // ownership. Where a new object is accepted, the test gives it up with release().
  EXPECT_THROW(serverChange([&] { pane->FormManager().ShowForm(room.get()); }), Exception);
  EXPECT_EQ(pane->FormManager().Forms().size(), 1u) << "the form is not built";
  // Only the hall is stored; the refused room must not have slipped in.
  EXPECT_EQ(rooms().size(), 1u);
}

TEST_F(FormsTest, ClosingAsksAboutChangesAndNeverDropsEditsThatFailedToSave) {
  struct Case {
    const char* name;
    std::int32_t level;   // as edited; a negative level is invalid at once
    std::int32_t lowest;  // the lowest valid level when the page closes
    const char* question;
    // In the clean case no question is asked, so its answer, buttons and default button are there
    // only to fill the row.
    TIvpDialogResult answer;
    TIvpDialogButtons buttons;
    TIvpDialogDefaultButton defaultButton;
    bool closed;
    std::int32_t stored;
  };
  using R = TIvpDialogResult;
  using B = TIvpDialogButtons;
  using D = TIvpDialogDefaultButton;
  // In "unsaved, save refused" the 7 is valid when typed, as the limit is 0, but the limit is 10
  // by the time Yes tries to save it. The form must then stay open with the 7 in its copy and 0 in
  // the store. For an invalid copy Yes means close and lose the edits, so No is the default there.
  const Case cases[] = {
      {"clean", 0, 0, nullptr, R::Yes, B::Ok, D::Ok, true, 0},
      {"unsaved, cancelled", 7, 0, kIvsFormUnsavedQuestion, R::Cancel, B::YesNoCancel, D::Yes, false, 0},
      {"unsaved, not saved", 7, 0, kIvsFormUnsavedQuestion, R::No, B::YesNoCancel, D::Yes, true, 0},
      {"unsaved, saved", 7, 0, kIvsFormUnsavedQuestion, R::Yes, B::YesNoCancel, D::Yes, true, 7},
      {"unsaved, save refused", 7, 10, kIvsFormUnsavedQuestion, R::Yes, B::YesNoCancel, D::Yes, false, 0},
      {"invalid, kept", -1, 0, kIvsFormInvalidQuestion, R::No, B::YesNo, D::No, false, 0},
      {"invalid, closed", -1, 0, kIvsFormInvalidQuestion, R::Yes, B::YesNo, D::No, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused case leaves the limit at 10, which would make the next case's new room invalid
    // from the start.
    lowestLevel = 0;
    openPane();
    Room* room = ownRoom("hall");
    TIvsForm* f = open(room);
    if (c.level != 0) editLevel(*f, c.level);
    // Set after the edit and before the close, so that only the save made by the answer meets the
    // new limit.
    lowestLevel = c.lowest;
    closeQuery(*f);
    const std::vector<TIvpDialogConfirmation*> asked = liveOf<TIvpDialogConfirmation>();
    if (c.question) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0]->Message, c.question);
      EXPECT_EQ(asked[0]->Buttons, c.buttons);
      EXPECT_EQ(asked[0]->DefaultButton, c.defaultButton);
      EXPECT_EQ(asked[0]->MessageType, TIvpDialogMessageType::Warning);
      EXPECT_THAT(dialogsShown, ElementsAre(asked[0]));
      EXPECT_TRUE(isOpen(f)) << "nothing closes before the answer";
      post<TIvpDialogResultEvent>(asked[0], c.answer, nullptr);
    } else {
      EXPECT_THAT(asked, IsEmpty());
    }
    // From here on f may be gone. It is read only in the branch where the form is expected to be
    // open still.
    EXPECT_EQ(isOpen(f), !c.closed);
    EXPECT_EQ(room->Level, c.stored);
    if (!c.closed) {
      EXPECT_EQ(static_cast<Room*>(f->EditedObject())->Level, c.level) << "the user's edits are kept";
      if (c.level < c.lowest || c.level < 0) {
        EXPECT_EQ(f->State(), TIvsFormState::Invalid);
        EXPECT_THAT(message(*f), HasSubstr(kLevelMessage));
      }
    }
    EXPECT_THAT(stored<TIvpDialogConfirmation>(), IsEmpty()) << "an answered question leaves the store";
    // The list grows with each dialog shown, and the check above expects exactly one, so it is
    // emptied between cases.
    dialogsShown.clear();
    serverChange([&] { form->SetContent(nullptr); });
  }
}

// The store refuses the save that the answer Yes makes: the renderer's commit
// fails and the question it answered comes back. The form keeps it, so the
// next close replaces it instead of adding a second box beside it.
TEST_F(FormsTest, ASaveFromTheCloseQuestionThatFailsLeavesOneQuestion) {
  // Made before the edits but switched on only just before the answer, so that creating the room
  // and asking the question go through undisturbed.
  Refuser refuser(domain.storage, &Room::classRecord);
  openPane();
  Room* room = ownRoom("hall");
  TIvsForm* f = open(room);
  editLevel(*f, 7);
  closeQuery(*f);
  ASSERT_EQ(liveOf<TIvpDialogConfirmation>().size(), 1u);
  refuser.refusing = true;
  // The exception has to reach whoever posted the answer. Afterwards the form is Unsaved rather
  // than Invalid, because the level itself is valid and only the store refused it.
  EXPECT_THROW(post<TIvpDialogResultEvent>(liveOf<TIvpDialogConfirmation>()[0], TIvpDialogResult::Yes, nullptr),
               Exception);
  EXPECT_TRUE(isOpen(f));
  EXPECT_EQ(f->State(), TIvsFormState::Unsaved);
  EXPECT_EQ(room->Level, 0);

  closeQuery(*f);
  EXPECT_EQ(stored<TIvpDialogConfirmation>().size(), 1u) << "one question at a time";
  // refusing is not set back by the test, yet this second Yes is expected to store the 7, so the
  // test counts on the refuser turning down one save only.
  post<TIvpDialogResultEvent>(liveOf<TIvpDialogConfirmation>().back(), TIvpDialogResult::Yes, nullptr);
  EXPECT_FALSE(isOpen(f));
  EXPECT_EQ(room->Level, 7);
  EXPECT_THAT(stored<TIvpDialogConfirmation>(), IsEmpty());
}

// Showing a form closes the others that are clean and unpinned. The hall is kept by its pin, the
// attic by its unsaved edit, and the cellar has neither, so it goes when the porch is shown.
TEST_F(FormsTest, PinnedFormsIgnoreCloseAndSurviveOtherFormsBeingShown) {
  openPane();
  Room* hall = ownRoom("hall");
  Room* attic = ownRoom("attic");
  Room* cellar = ownRoom("cellar");
  Room* porch = ownRoom("porch");
  TIvsForm* pinned = open(hall);
  pin(*pinned);
  EXPECT_TRUE(pinned->CloseButton().Button()->Disabled);
  closeQuery(*pinned);
  EXPECT_TRUE(isOpen(pinned));
  EXPECT_FALSE(pinned->IsClosable());

  TIvsForm* unsaved = open(attic);
  EXPECT_TRUE(isOpen(pinned)) << "showing another form keeps the pinned one";
  editLevel(*unsaved, 3);
  TIvsForm* clean = open(cellar);
  EXPECT_TRUE(isOpen(unsaved)) << "a form with changes is not closed behind the user's back";

  // Showing the object of an open form returns that form and closes the
  // other clean, unpinned forms, never the one returned.
  EXPECT_EQ(open(cellar), clean);
  EXPECT_EQ(pane->ActivePage(), pane->PageOf(*clean));
  TIvsForm* last = open(porch);
  EXPECT_FALSE(isOpen(clean));
  EXPECT_THAT(pane->FormManager().Forms(), UnorderedElementsAre(pinned, unsaved, last));
  EXPECT_EQ(open(porch), last);
  EXPECT_TRUE(isOpen(last));

  // Clearing the pane closes the closable forms and leaves no page active.
  serverChange([&] { pane->CloseClosablePages(); });
  EXPECT_THAT(pane->FormManager().Forms(), UnorderedElementsAre(pinned, unsaved));
  EXPECT_EQ(liveOf<TIvpPage>().size(), 2u);

  // Unpinned, the pinned form closes like any other.
  writeBack(pinned->PinToggle().Toggle(), [](TIvpToolBoolean& t) { t.Value = false; });
  EXPECT_FALSE(pinned->CloseButton().Button()->Disabled);
  // The form is clean, so the click closes it without a question; the attic still has its unsaved
  // level.
  click(&pinned->CloseButton());
  EXPECT_THAT(pane->FormManager().Forms(), ElementsAre(unsaved));
}

// In this mode Delete only empties the working copy. EditedObject() turns null while the store
// still holds the room, and Submit carries the deletion over.
TEST_F(FormsTest, DeleteWaitsForSubmitAndSaysSo) {
  openPane();
  Room* room = ownRoom("hall");
  TIvsForm* f = open(room);
  click(f->DeleteButton());
  EXPECT_EQ(message(*f), kIvsFormDeletedMessage);
  EXPECT_EQ(f->EditedObject(), nullptr);
  EXPECT_TRUE(f->DeleteButton()->Button()->Disabled);
  EXPECT_FALSE(f->EditGroup()->IsHidden()) << "the deletion can still be submitted";
  EXPECT_FALSE(f->SubmitButton()->Button()->Disabled);
  EXPECT_EQ(f->ContentSplitter().SecondControl(), nullptr);
  EXPECT_TRUE(domain.client.Contains(room)) << "nothing is deleted before Submit";

  click(f->SubmitButton());
  EXPECT_THAT(rooms(), IsEmpty());
  EXPECT_EQ(f->State(), TIvsFormState::Clean);
  EXPECT_TRUE(f->IsClosable());
  // The form lets go of the object it watched: a form shown later for an
  // object made where the room was is a new one.
  EXPECT_EQ(f->WatchedStoredObject(), nullptr);
  EXPECT_EQ(message(*f), kIvsFormDeletedMessage);
}

// Covers two changes made past the form: a room removed from the store, and a room changed there
// while the user has an edit of his own.
TEST_F(FormsTest, ObjectDeletedOrChangedElsewhereEndsTheEditing) {
  openPane();
  Room* gone = ownRoom("gone");
  Room* changed = ownRoom("changed");
  TIvsForm* deletedForm = open(gone);
  domain.remove(gone);
  pump();
  EXPECT_EQ(message(*deletedForm), kIvsFormDeletedMessage);
  EXPECT_EQ(deletedForm->WatchedStoredObject(), nullptr);
  EXPECT_EQ(deletedForm->EditedObject(), nullptr);
  // A deletion made in the form itself keeps this group visible so that it can be submitted. Here
  // the store has already lost the room.
  EXPECT_TRUE(deletedForm->EditGroup()->IsHidden()) << "nothing of the user's is left to submit";
  EXPECT_FALSE(deletedForm->PinCloseGroup().IsHidden());

  // Pinned, this form stays open when the next one is shown.
  pin(*deletedForm);
  TIvsForm* f = open(changed);
  editLevel(*f, 4);
  // The copy holds 4 and the store now gets 9. The form does not merge them: it goes out of sync,
  // and closing it drops the 4 and leaves the 9.
  edit(changed, [](Room& r) { r.Level = 9; });
  EXPECT_EQ(f->State(), TIvsFormState::OutOfSync);
  EXPECT_EQ(message(*f), kIvsFormChangedRemotelyMessage);
  EXPECT_TRUE(f->EditGroup()->IsHidden());
  closeQuery(*f);
  EXPECT_FALSE(isOpen(f)) << "an out-of-sync form closes without a question";
  EXPECT_THAT(dialogsShown, IsEmpty());
  EXPECT_EQ(changed->Level, 9);
}

// Follows a new door from its form's working copy into the store. Until it is applied there is no
// stored object to watch, so the form cannot be found through one.
TEST_F(FormsTest, NewObjectIsFoundOnlyOnceApplied) {
  openPane();
  Room* hall = ownRoom("hall");
  auto made = std::make_unique<Door>();
  made->Name = "front";
  made->Area = hall;
  Door* door = made.get();
  // The form takes over the door itself instead of copying it, so the pointer kept above is
  // compared with EditedObject().
  TIvsForm* f = open(made.release());
  EXPECT_TRUE(f->NewObject());
  EXPECT_TRUE(f->NewObjectPending());
  EXPECT_EQ(f->WatchedStoredObject(), nullptr);
  EXPECT_EQ(f->EditedObject(), door);
  // Left pointing at the stored hall, the door would tie the working copy to an object outside it.
  // Applying it turns the reference back.
  EXPECT_NE(door->Area, hall) << "the new door points at the working copy's room";
  EXPECT_EQ(f->State(), TIvsFormState::Unsaved);

  click(f->SubmitButton());
  EXPECT_FALSE(f->NewObjectPending());
  TObject* stored = f->WatchedStoredObject();
  ASSERT_NE(stored, nullptr);
  ASSERT_TRUE(domain.client.Contains(stored));
  EXPECT_EQ(static_cast<Door*>(stored)->Area, hall) << "applied, it points at the stored room";
  // Asking for the stored door must lead to the form that created it, not to a second one.
  EXPECT_EQ(open(stored), f);
}

TEST_F(FormsTest, DeleteRefusedByReferencesOffersAPlanThatCanBeCancelledOrPerformed) {
  openPane();
  Room* hall = ownRoom("hall");
  // The door is made through the user's client, so the user may delete it along with the room and
  // the plan can be performed.
  IvsChangeBlock(client(), [&] {
    auto door = std::make_unique<Door>();
    door->Name = "front";
    door->Area = hall;
    client().Insert(door.release());
  });
  pump();
  TIvsForm* f = open(hall);
  TIvsControl* editing = nullptr;
  serverChange([&] {
    // Stands in for the form's editing controls. The plain pointer is kept so that the test can
    // see them hidden while the plan is shown and back after Cancel.
    auto content = TIvsObject::Create<TIvsStaticText>(f->Application(), "editing", TIvpStaticTextType::Custom);
    editing = content.get();
    f->ContentSplitter().SetSecondControl(std::move(content));
  });

  click(f->DeleteButton());
  std::vector<std::string> texts;
  for (TIvpStaticText* text : liveOf<TIvpStaticText>()) texts.push_back(text->Text);
  // Both texts are live: the editing content is hidden, not destroyed, which is why Cancel can
  // bring it back.
  EXPECT_THAT(texts, ElementsAre("editing", kIvsFormReferencedMessage));
  ASSERT_EQ(liveOf<TIvpExplorerBarItem>().size(), 1u);
  EXPECT_EQ(liveOf<TIvpExplorerBarItem>()[0]->Caption, "Referencing items");
  EXPECT_TRUE(f->EditGroup()->IsHidden());
  EXPECT_TRUE(editing->IsHidden());
  TIvsTooledGridRemovalPlan* plan = planOf(*f);
  ASSERT_NE(plan, nullptr);

  // Cancelled: the editing content and the Submit/Delete group come back.
  click(&plan->CancelButton());
  EXPECT_EQ(f->MessageArea(), nullptr);
  EXPECT_FALSE(editing->IsHidden());
  EXPECT_FALSE(f->EditGroup()->IsHidden());
  EXPECT_TRUE(domain.client.Contains(hall));

  // Performed: the room and its door go in the working copy; the deletion
  // message replaces the plan once the plan is done, and Submit writes it.
  click(f->DeleteButton());
  // The plan is looked up again because Cancel removed the first one and the second Delete built
  // another.
  plan = planOf(*f);
  ASSERT_NE(plan, nullptr);
  click(&plan->PerformButton());
  EXPECT_EQ(message(*f), kIvsFormDeletedMessage);
  EXPECT_THAT(liveOf<TIvpExplorerBarItem>(), IsEmpty());
  EXPECT_FALSE(f->EditGroup()->IsHidden());
  // Performing the plan changes only the working copy, so the stored hall is there until Submit.
  EXPECT_TRUE(domain.client.Contains(hall));
  click(f->SubmitButton());
  EXPECT_THAT(rooms(), IsEmpty());
  EXPECT_THAT(TIvcQueryBuilder::Select(&Door::classRecord).From(&domain.client).ToArray(), IsEmpty());
}

// The plan would delete a door of another user's along with the room: the
// user may not, and nothing changes.
TEST_F(FormsTest, ARemovalPlanDeletesNothingTheUserMayNotDelete) {
  openPane();
  Room* hall = ownRoom("hall");
  auto made = std::make_unique<Door>();
  made->Name = "front";
  made->Area = hall;
  // Added through the domain and not the user's client, which makes it another user's door.
  Door* door = domain.add(std::move(made));
  pump();
  TIvsForm* f = open(hall);
  click(f->DeleteButton());
  TIvsTooledGridRemovalPlan* plan = planOf(*f);
  ASSERT_NE(plan, nullptr);
  try {
    click(&plan->PerformButton());
    ADD_FAILURE() << "deleted another user's door";
  } catch (const Exception& refused) {
    EXPECT_STREQ(refused.what(), kIvsDeleteDeniedMessage);
  }
  EXPECT_EQ(planOf(*f), plan) << "the plan stays on show";
  EXPECT_NE(f->EditedObject(), nullptr);
  // The refused plan must have left the working copy whole, so submitting now deletes neither the
  // room nor the door.
  click(f->SubmitButton());
  EXPECT_TRUE(domain.client.Contains(hall));
  EXPECT_TRUE(domain.client.Contains(door));
}

// Goes through pages opened by id, then highlights, then the close event, and finally the removal
// of the pane itself.
TEST_F(FormsTest, PagesByIdHighlightsAndTheDeletedPaneTakeTheirForms) {
  openPane();
  TIvsForm* first = nullptr;
  serverChange([&] { first = pane->FormManager().ShowFormById(4); });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->PageId, 4);
  TIvsForm* second = nullptr;
  serverChange([&] { second = pane->FormManager().ShowFormById(5); });
  EXPECT_EQ(pane->ActivePage(), pane->PageOf(*second));
  TIvsForm* again = nullptr;
  serverChange([&] { again = pane->FormManager().ShowFormById(4); });
  // The id is looked up among the open forms first, so the second request for 4 activates the
  // existing page instead of building another.
  EXPECT_EQ(again, first);
  EXPECT_EQ(pane->ActivePage(), pane->PageOf(*first));
  EXPECT_TRUE(isOpen(second)) << "pages by id leave the others open";
  // The manager's CreateFormById gives null for 0, and that must come back as null, not as an
  // exception.
  serverChange([&] { EXPECT_EQ(pane->FormManager().ShowFormById(0), nullptr); });

  // A highlight marks a page in the background only, and activation clears it.
  serverChange([&] {
    // The first form is on the active page and the second is in the background, so the same call
    // must mark only the second.
    first->OnHighlight(*first);
    second->OnHighlight(*second);
  });
  EXPECT_FALSE(pane->PageOf(*first)->Page()->Highlighted);
  EXPECT_TRUE(pane->PageOf(*second)->Page()->Highlighted);
  serverChange([&] { second->Activate(); });
  EXPECT_EQ(pane->ActivePage(), pane->PageOf(*second));
  EXPECT_FALSE(pane->PageOf(*second)->Page()->Highlighted);

  // Closing tells the pane's listener before the form goes.
  pane->OnFormClosed = TIvsFormClosedEvent::bind<&FormsTest::formClosed>(this);
  // Closes the form through the manager's handler. formClosed checks during the call that the form
  // is still listed, and the list is checked again afterwards.
  serverChange([&] { pane->FormManager().OnCloseForm(*second); });
  EXPECT_THAT(closed, ElementsAre(second));
  EXPECT_THAT(pane->FormManager().Forms(), ElementsAre(first));

  // The pane goes with its forms and pages; TearDown finds nothing left.
  serverChange([&] { form->SetContent(nullptr); });
  EXPECT_THAT(liveOf<TIvpPage>(), IsEmpty());
}

} // namespace
} // namespace Ivra::Testing
