// Every kind of renderer input whose handler frees the object that listens
// for it: a Close or Delete whose form goes with it, an action whose pane
// goes. The renderer's commit must go through, the handler must run once,
// and the freed object must leave nothing of its own behind (the harness
// also fails on a subscription or an event left over). Run under the address
// sanitizer, a handler that reads or writes its freed owner fails here too.
#include <gmock/gmock.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Frameworks/PresentationServer/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/ToolBars.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "PresentationServer/Support/FormFixture.h"

namespace Ivra::Testing {
namespace {

using Group = TIvsConfigurationExplorerBarItem;

// A case's listener lives either in owner or as the form's content, and freeOwner frees both
// kinds, so one handler body serves every row of the table. The counters and flags sit in the
// fixture, which outlives the listener, so the handler can still use them after the free.
class InputHandlersTest : public FormFixture {
public:
  // The user's handler, whatever its signature: it frees the listener.
  void freeOwner() {
    ++runs;
    // Does nothing in the cases that show a control in the form, because owner is empty there.
    owner.reset();
    if (freeContent) form->SetContent(nullptr);
  }
  // The adapters below differ only in the signature their event needs. They ignore the sender,
  // which may be the very object freeOwner destroys.
  void action(TIvsAction&) { freeOwner(); }
  void item(TIvsToolItem&) { freeOwner(); }
  void answer(TIvsDialogConfirmation&, TIvpDialogResult) { freeOwner(); }
  void saveFile(const std::string&, const std::string&) { freeOwner(); }
  // The bytes are filled in before the free, so that nothing handed over by the action is written
  // once the action is gone.
  void getData(const std::string&, TIvcByteDynArray& data) {
    data = {1, 2, 3};
    freeOwner();
  }
  void line(std::int32_t) { freeOwner(); }
  void gridSelection(TIvsGrid&) { freeOwner(); }
  void gridRow(TIvsGridItem&) { freeOwner(); }

protected:
  static TIvsAction::TAppearance place() { return {"Device", "Commands", 0, ""}; }
  static TIvsActionButton::TAppearance look() { return {"Close", "", "", 0, false}; }

  // Builds the action inside a server change and leaves it in owner. The returned reference is
  // good only until the handler runs, so the cases use it for setup and let the later step capture
  // the renderer model instead.
  template <class T, class... Args>
  T& makeAction(Args&&... args) {
    T* made = nullptr;
    serverChange([&] {
      auto action = std::make_unique<T>(app(), std::forward<Args>(args)...);
      made = action.get();
      owner = std::move(action);
    });
    return *made;
  }

  // A tooled control in the form with one group; freeing it frees its items.
  TIvsToolGroup& toolGroup() {
    // The control belongs to the form and owner stays empty, so without this flag the handler
    // would free nothing.
    freeContent = true;
    TIvsToolGroup* group = nullptr;
    show<TIvsTooledControl>([&] {
      auto tooled = std::make_unique<TIvsTooledControl>(app());
      // The group is noted before the control is handed over; the pointer stays good for as long
      // as the form keeps that control.
      group = &TIvsToolGroup::Create(tooled->Section());
      return tooled;
    });
    return *group;
  }

  template <class T>
  T& toolItem() {
    TIvsToolGroup& group = toolGroup();
    T* made = nullptr;
    serverChange([&] { made = &group.Add<T>("Close", nullptr, "hint", 0, true); });
    return *made;
  }

  void TearDown() override {
    std::filesystem::remove(chosen);
    FormFixture::TearDown();
  }

  // Empty when the listener is part of the form's content. After each case it must be empty again,
  // which shows that the handler really freed the listener.
  std::unique_ptr<TIvsObject> owner;
  // A file the user chose in an open dialog.
  const std::filesystem::path chosen = [] {
    // The process id keeps test processes running at the same time from sharing, and deleting, one
    // file.
    auto path = std::filesystem::temp_directory_path() / ("chosen-" + std::to_string(::getpid()) + ".tpl");
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << "settings";
    return path;
  }();
  // Set while a case is armed and cleared by the loop before the next one; a value left over would
  // make an action's handler empty the form as well.
  bool freeContent = false;
  int runs = 0;
};

TEST_F(InputHandlersTest, AHandlerMayFreeTheObjectThatListens) {
  // Arming and acting are two steps, so that the check for exceptions covers only the user's input
  // and not the setup.
  struct Case {
    const char* name;
    // Builds the listener with a handler that frees it and answers what the
    // user does, as the renderer commits it.
    std::function<std::function<void()>()> arm;
  };
  // The file cases hold this by reference, which works because it is declared before the table and
  // lives until the test ends.
  const std::vector<std::string> filters{"Templates|*.tpl"};
  const Case cases[] = {
      {"plain action",
       [this]() -> std::function<void()> {
         auto& action = makeAction<TIvsActionButton>(place(), look());
         action.OnExecute = TIvsActionExecuteEvent::bind<&InputHandlersTest::action>(this);
         // The model pointer is taken now, while the action is alive. The returned step must not
         // reach through the action, since its own event causes the action to be freed.
         return [this, model = action.Action()] { post<TIvpActionExecuteEvent>(model); };
       }},
      {"confirming action",
       [this]() -> std::function<void()> {
         auto& action = makeAction<TIvsActionButtonConfirmation>(place(), look(), "Close the pane?");
         action.OnExecute = TIvsActionExecuteEvent::bind<&InputHandlersTest::action>(this);
         // The answer is scripted while arming, so it is ready when the event makes the action
         // ask.
         scriptDialogs({TIvpDialogResult::Yes});
         return [this, model = action.Action()] { post<TIvpActionExecuteEvent>(model); };
       }},
      {"two-state action",
       [this]() -> std::function<void()> {
         const TIvsActionButtonBoolean::TAppearance looks{look(), look()};
         auto& action = makeAction<TIvsActionButtonBoolean>(place(), looks);
         action.OnExecute = TIvsActionExecuteEvent::bind<&InputHandlersTest::action>(this);
         return [this, model = action.Action()] { post<TIvpActionExecuteEvent>(model); };
       }},
      {"file open action",
       [this, &filters]() -> std::function<void()> {
         auto& action = makeAction<TIvsActionFileOpen>(filters, place(), look());
         action.OnExecute = TIvsActionExecuteEvent::bind<&InputHandlersTest::action>(this);
         // The order matters: the first event brings up the dialog, which only then can be found,
         // and the file name must be in the dialog's model before the Ok result is posted.
         return [this, model = action.Action()] {
           post<TIvpActionExecuteEvent>(model);
           TIvpDialogFileOpen* dialog = liveOf<TIvpDialogFileOpen>()[0];
           writeBack(dialog, [&](TIvpDialogFileOpen& d) { d.Filename = chosen.string(); });
           post<TIvpDialogOpenFileResultEvent>(dialog, TIvpDialogResult::Ok, nullptr);
         };
       }},
      {"file save action, saved by the program",
       [this, &filters]() -> std::function<void()> {
         auto& action = makeAction<TIvsActionFileSave>(filters, "settings.tpl", place(), look());
         // Only OnSaveFile is bound here and only OnGetData in the next case, so each of the two
         // ways of saving is driven by itself and must run its handler once.
         action.OnSaveFile = TIvsActionFileSave::TSaveFileEvent::bind<&InputHandlersTest::saveFile>(this);
         return [this, model = action.Action()] {
           post<TIvpActionExecuteEvent>(model);
           post<TIvpDialogResultEvent>(liveOf<TIvpDialogFileSave>()[0], TIvpDialogResult::Ok, nullptr);
         };
       }},
      {"file save action, written by the renderer",
       [this, &filters]() -> std::function<void()> {
         auto& action = makeAction<TIvsActionFileSave>(filters, "settings.tpl", place(), look());
         action.OnGetData = TIvsActionFileSave::TGetDataEvent::bind<&InputHandlersTest::getData>(this);
         return [this, model = action.Action()] {
           post<TIvpActionExecuteEvent>(model);
           post<TIvpDialogResultEvent>(liveOf<TIvpDialogFileSave>()[0], TIvpDialogResult::Ok, nullptr);
           // The renderer writes the file and is done with the command.
           for (TIvpDialogSaveExecute* command : liveOf<TIvpDialogSaveExecute>()) rendererDelete(command);
         };
       }},
      {"tool button",
       [this]() -> std::function<void()> {
         auto& button = toolItem<TIvsToolButton>();
         button.OnClick = TIvsToolItemEvent::bind<&InputHandlersTest::item>(this);
         return [this, model = button.Button()] { post<TIvpToolButtonClickEvent>(nullptr, model, nullptr); };
       }},
      {"tool button that asks first",
       [this]() -> std::function<void()> {
         auto& button = toolItem<TIvsToolButton>();
         button.OnClick = TIvsToolItemEvent::bind<&InputHandlersTest::item>(this);
         serverChange([&] { button.SetConfirmation("Close the page?"); });
         scriptDialogs({TIvpDialogResult::Yes});
         return [this, model = button.Button()] { post<TIvpToolButtonClickEvent>(nullptr, model, nullptr); };
       }},
      {"tool toggle",
       [this]() -> std::function<void()> {
         auto& toggle = toolItem<TIvsToolBoolean>();
         toggle.OnChange = TIvsToolItemEvent::bind<&InputHandlersTest::item>(this);
         // A toggle reports the user's input as a changed value in its model, not as a posted
         // event, so the step writes the model back. The tool editor below works the same way.
         return [this, model = toggle.Toggle()] { writeBack(model, [](TIvpToolBoolean& m) { m.Value = true; }); };
       }},
      {"tool editor",
       [this]() -> std::function<void()> {
         auto& editor = toolItem<TIvsToolEditor>();
         editor.OnChange = TIvsToolItemEvent::bind<&InputHandlersTest::item>(this);
         return [this, model = editor.ToolEditor()] {
           writeBack(model, [](TIvpToolEditor& m) { m.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("x"))); });
         };
       }},
      {"question kept by its caller",
       [this]() -> std::function<void()> {
         TIvsDialogConfirmation* made = nullptr;
         serverChange([&] {
           auto question = std::make_unique<TIvsDialogConfirmation>(
               app(), "Close?", TIvpDialogMessageType::Warning, TIvpDialogButtons::YesNo,
               TIvpDialogDefaultButton::No, TIvsDialogResultEvent::bind<&InputHandlersTest::answer>(this), false);
           made = question.get();
           owner = std::move(question);
         });
         scriptDialogs({TIvpDialogResult::Yes});
         // The answer's handler frees the question that made points to, so the pointer is not used
         // again after Execute.
         return [this, made] { serverChange([&] { made->Execute(); }); };
       }},
      {"clickable text",
       [this]() -> std::function<void()> {
         // Set by hand because this control does not come from toolGroup, which sets the flag for
         // the tool items.
         freeContent = true;
         TIvsStaticText* text = show<TIvsStaticText>([&] {
           auto made = std::make_unique<TIvsStaticText>(app(), "Open the log", TIvpStaticTextType::Information);
           made->SetOnClick(TIvsStaticTextClickEvent::bind<&InputHandlersTest::line>(this));
           return made;
         });
         return [this, model = text->StaticText()] { post<TIvpStaticTextClickEvent>(model, 0); };
       }},
      {"grid row double-clicked, freed when selected",
       [this]() -> std::function<void()> {
         freeContent = true;
         auto* bar = domain.add(std::make_unique<TIvsConfigurationExplorerBar>());
         // One group in the store gives the grid one row, the one the double click below picks as
         // the first live grid item.
         domain.add(std::make_unique<Group>(bar, "row", nullptr, nullptr, 1, true));
         TIvsGrid* grid = show<TIvsGrid>([&] {
           auto made = TIvsObject::Create<TIvsGrid>(app(), 0);
           made->SetRows(std::make_unique<TIvsItemManagerMonitored>(made.get(), &TIvsGridItem::classRecord,
                                                                    &Group::classRecord, nullptr, nullptr,
                                                                    TIvsItemEvent{}, made->RowManagerFlags()));
           TIvsGridColumnExpression::Create(*made, "$.[Caption]", "Caption");
           return made;
         });
         grid->OnSelectionChanged = TIvsGridEvent::bind<&InputHandlersTest::gridSelection>(this);
         // Both handlers free the grid and both count. Once the selection handler has freed it,
         // the double-click handler must not run as well, or runs would be 2.
         grid->OnDoubleClick = TIvsGridRowEvent::bind<&InputHandlersTest::gridRow>(this);
         return [this, model = grid->GridDefinition()] {
           post<TIvpGridDoubleClickEvent>(model, liveOf<TIvpGridItem>()[0]);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runs = 0;
    freeContent = false;
    // Counted before arming, so the listener's own models are not included and have to be gone
    // again by the end.
    const std::size_t before = stored<TIvpObject>().size();
    const std::function<void()> act = c.arm();
    EXPECT_NO_THROW(act());
    // Zero would mean that the input never reached the handler, two that it was delivered again
    // after the free.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(owner, nullptr);
    EXPECT_THAT(stored<TIvpEvent>(), testing::IsEmpty());
    // What the freed listener had made is gone with it, nothing put back.
    EXPECT_LE(stored<TIvpObject>().size(), before);
    // The checks above do not stop the loop, so this clears whatever a failed case left and lets
    // the next one start from an empty form. After a case that passed it finds nothing to free.
    serverChange([&] {
      owner.reset();
      form->SetContent(nullptr);
    });
  }
}

} // namespace
} // namespace Ivra::Testing
