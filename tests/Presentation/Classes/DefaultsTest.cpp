// What every model class holds when its constructor returns: one row per
// class, made the way the server makes it, listing the attributes that are
// not the empty value of their kind. Every other stored attribute must be
// empty, so a default that drifts from the model's tables shows here.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Clocks.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/Plugins.h"
#include "Frameworks/Presentation/Classes/Printing.h"
#include "Frameworks/Presentation/Classes/Schedule.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/Presentation/Classes/Splitters.h"
#include "Frameworks/Presentation/Classes/Statistics.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/Presentation/Classes/Videos.h"

namespace Ivra {
namespace {

// Objects that constructors are given where they name one: each row shows
// the object landing in its own attribute.
struct Given {
  // Rows in the table below keep raw pointers to these members, so the one instance has to live as
  // long as the factories can run. It holds one object of each type and no type twice. That
  // matters because valueText reduces a referenced object to its class name, and with two objects
  // of one class a row could not show which of them landed. The members are not linked here: Row
  // and Field, for instance, are default constructed and are not given Grid.
  TIvpAction Action;
  TIvpDialogFileOpen Dialog;
  TIvpDialogFileFilter Filter;
  TIvpForm Form;
  TIvpPageList PageList;
  TIvpTree Tree;
  TIvpTreeNode Node;
  TIvpExplorerBar ExplorerBar;
  TIvpGrid Grid;
  TIvpGridField Field;
  TIvpGridItem Row;
  TIvpToolBar ToolBar;
  TIvpToolSection Section;
  TIvpToolGroup Group;
  TIvpToolButton Button;
  TIvpEditorLookup Lookup;
  TIvpEditorLookupItem LookupItem;
  TIvpEditorIntegerLine Line;
  TIvpEditorIcon IconEditor;
  TIvpEditorSound SoundEditor;
  TIvpEditControl EditControl;
  TIvpStaticText Text;
  TIvpImageList ImageList;
  TIvpImageListItem ImageListItem;
  TIvpExecuteProcess Process;
  TIvpPlugin Plugin;
  TIvpPluginCall Call;
  TIvpStatistics Chart;
  TIvpStatisticsItem Slice;
  TIvpSchedule Schedule;
} given;

// Name does three jobs in the test: it labels failures, it must equal the class name of the object
// that Make returns, and it marks the class as covered in the final check against the catalogue.
struct DefaultsRow {
  const char* Name;
  // A factory and not a finished object, so that construction happens inside the test, under the
  // row's trace, and a new object is made for each call.
  std::function<std::unique_ptr<TObject>()> Make;
  // "Attribute=value" pairs separated by "; ": colours (unsigned 32-bit) in
  // hexadecimal, other numbers in decimal, Booleans as true/false, classes
  // and referenced objects by class name.
  const char* Expected;
};

// Args are deduced from what the row writes and taken by value: string literals decay to const
// char pointers and nullptr stays nullptr_t, which still converts to a pointer parameter. A plain
// 0 would be deduced as int and would no longer convert, and small integers need their
// std::uint8_t spelled out in the row to keep that type.
template <class T, class... Args>
std::function<std::unique_ptr<TObject>()> make(Args... args) {
  // The copies live in the closure, so the factory can run long after make has returned. What a
  // pointer argument points to is not copied and has to outlive the factory. The explicit
  // conversion gives the lambda the base pointer type as its return type.
  return [=] { return std::unique_ptr<TObject>(std::make_unique<T>(args...)); };
}

// Pairs may stand in any order, since they are parsed into a map. A constructor argument that
// leaves its attribute empty is left out: the key press row passes true, false, true and lists two
// true flags, and the test then requires the remaining attributes to be empty. Arguments need not
// arrive unchanged: the tool section row passes false as its last argument and expects
// Hidden=true. A new catalogue class needs a row here, or the test's last loop reports it.
const DefaultsRow kDefaults[] = {
    {"TIvpObject", make<TIvpObject>(), ""},
    {"TIvpControl", make<TIvpControl>(), ""},
    {"TIvpContainer", make<TIvpContainer>(), ""},
    {"TIvpSimpleContainer", make<TIvpSimpleContainer>(), ""},
    {"TIvpEvent", make<TIvpEvent>(&given.Form), "Sender=TIvpForm"},
    {"TIvpKeyPressEvent", make<TIvpKeyPressEvent>(&given.EditControl, true, false, true, 13, "abc", 2),
     "Sender=TIvpEditControl; ShiftPressed=true; AltPressed=true; Key=13; CurrentText=abc; CurrentPosition=2"},
    {"TIvpExecuteProcess", make<TIvpExecuteProcess>(), ""},
    {"TIvpExecuteProcessResultEvent",
     make<TIvpExecuteProcessResultEvent>(&given.Process, TIvpExecuteProcessResult::AccessDenied),
     "Sender=TIvpExecuteProcess; Result=2"},
    {"TIvpDialog", make<TIvpDialog>(), ""},
    {"TIvpDialogFile", make<TIvpDialogFile>("Open"), "Caption=Open"},
    {"TIvpDialogFileOpen", make<TIvpDialogFileOpen>("Open"), "Caption=Open"},
    {"TIvpDialogFileSave", make<TIvpDialogFileSave>("Save"), "Caption=Save"},
    {"TIvpDialogFileFilter", make<TIvpDialogFileFilter>(&given.Dialog, "Firmware files (*.bin)|*.bin", 2),
     "DialogFile=TIvpDialogFileOpen; Caption=Firmware files (*.bin)|*.bin; Order=2"},
    // A warning with one OK button, OK the default.
    {"TIvpDialogConfirmation", make<TIvpDialogConfirmation>(), "MessageType=1; Buttons=3; DefaultButton=1"},
    {"TIvpDialogExecuteEvent", make<TIvpDialogExecuteEvent>(&given.Dialog), "Sender=TIvpDialogFileOpen"},
    {"TIvpDialogResultEvent", make<TIvpDialogResultEvent>(&given.Dialog, TIvpDialogResult::Cancel, &given.Filter),
     "Sender=TIvpDialogFileOpen; Filter=TIvpDialogFileFilter; Result=1"},
    {"TIvpDialogOpenFileResultEvent", make<TIvpDialogOpenFileResultEvent>(), ""},
    {"TIvpDialogSaveExecute", make<TIvpDialogSaveExecute>(), ""},
    {"TIvpCloseQueryEvent", make<TIvpCloseQueryEvent>(&given.Form), "Sender=TIvpForm"},
    {"TIvpForm", make<TIvpForm>(), ""},
    {"TIvpStatusItem", make<TIvpStatusItem>(3, std::uint8_t{2}, true), "Order=3; RightSnap=true; ViewType=2"},
    // PagesPosition 0 (top), no active page.
    {"TIvpPageList", make<TIvpPageList>(std::uint8_t{1}, true, false, true),
     "AllowMarkActivePage=true; AllowPagesReorder=true; Behaviour=1"},
    // The toolkit's default colour, no icon.
    {"TIvpPage", make<TIvpPage>(&given.PageList), "Parent=TIvpPageList; Color=0x20000000"},
    // Position 0, no controls.
    {"TIvpSplitter", make<TIvpSplitter>(std::uint8_t{1}, std::uint8_t{2}, true),
     "Orientation=1; Alignment=2; Resizable=true"},
    {"TIvpTree", make<TIvpTree>(), ""},
    {"TIvpTreeNode", make<TIvpTreeNode>(&given.Tree, &given.Node), "Tree=TIvpTree; Parent=TIvpTreeNode; Color=0xFFFFFF"},
    {"TIvpBarItem", make<TIvpBarItem>(), ""},
    {"TIvpExplorerBar", make<TIvpExplorerBar>(), ""},
    {"TIvpExplorerBarItem", make<TIvpExplorerBarItem>(&given.ExplorerBar), "Parent=TIvpExplorerBar; Collapsable=true"},
    {"TIvpNavigationBar", make<TIvpNavigationBar>(), ""},
    {"TIvpNavigationBarItem", make<TIvpNavigationBarItem>(), ""},
    {"TIvpGrid", make<TIvpGrid>(false), "ItemTextMaxLineCount=4"},
    // Visible, unsorted, ungrouped, with the string editor class.
    {"TIvpGridField", make<TIvpGridField>(&given.Grid, true),
     "Grid=TIvpGrid; IsSection=true; SortingIndex=-1; GroupingIndex=-1; EditorClass=TIvpEditorString; Visible=true"},
    // White with black text at font size 8.
    {"TIvpGridItem", make<TIvpGridItem>(&given.Grid), "Grid=TIvpGrid; BackgroundColor=0xFFFFFF; FontSize=8"},
    {"TIvpGridItemField", make<TIvpGridItemField>(&given.Row, &given.Field),
     "GridItem=TIvpGridItem; GridField=TIvpGridField"},
    {"TIvpGridValidationMessage", make<TIvpGridValidationMessage>(), ""},
    {"TIvpGridItemValidationMessage", make<TIvpGridItemValidationMessage>(), ""},
    {"TIvpGridItemFieldValidationMessage", make<TIvpGridItemFieldValidationMessage>(), ""},
    {"TIvpGridDoubleClickEvent", make<TIvpGridDoubleClickEvent>(&given.Grid, &given.Row),
     "Sender=TIvpGrid; ClickedGridItem=TIvpGridItem"},
    {"TIvpToolBar", make<TIvpToolBar>(), ""},
    {"TIvpToolSection", make<TIvpToolSection>(&given.ToolBar, 5, false), "Parent=TIvpToolBar; Hidden=true; Order=5"},
    {"TIvpToolGroup", make<TIvpToolGroup>(&given.Section, 6), "Parent=TIvpToolSection; Order=6"},
    {"TIvpToolItem", make<TIvpToolItem>(&given.Group), "Parent=TIvpToolGroup"},
    {"TIvpToolButton", make<TIvpToolButton>(&given.Group), "Parent=TIvpToolGroup"},
    {"TIvpToolBoolean", make<TIvpToolBoolean>(&given.Group), "Parent=TIvpToolGroup"},
    {"TIvpToolEditor", make<TIvpToolEditor>(&given.Group), "Parent=TIvpToolGroup"},
    // Disabled until it is given a control.
    {"TIvpToolButtonSaveAs", make<TIvpToolButtonSaveAs>(&given.Group), "Parent=TIvpToolGroup; Disabled=true"},
    {"TIvpRibbon", make<TIvpRibbon>(), ""},
    {"TIvpRibbonTab", make<TIvpRibbonTab>(), ""},
    {"TIvpToolButtonClickEvent", make<TIvpToolButtonClickEvent>(&given.Form, &given.Button, &given.LookupItem),
     "Sender=TIvpForm; Button=TIvpToolButton; Selected=TIvpEditorLookupItem"},
    {"TIvpAction", make<TIvpAction>("Device", std::uint8_t{7}, "Home", "File", true, false),
     "Category=Home; Group=Device; Menu=File; Order=7; Visible=true"},
    {"TIvpActionControl",
     make<TIvpActionControl>(&given.Action, "Read", &given.Lookup, "Read the settings", std::uint8_t{1}, std::uint8_t{255},
                             true, nullptr, 80, true, false),
     "Action=TIvpAction; Behaviour=1; Caption=Read; Editor=TIvpEditorLookup; Enabled=true; Hint=Read the settings; Order=255; Separated=true; "
     "Width=80"},
    {"TIvpActionExecuteEvent", make<TIvpActionExecuteEvent>(&given.Action), "Sender=TIvpAction"},
    {"TIvpEditor", make<TIvpEditor>(), ""},
    // No selection.
    {"TIvpEditorLookup", make<TIvpEditorLookup>(TIvpLookupOrderType::ByOrder), "OrderType=1"},
    {"TIvpEditorLookupItem", make<TIvpEditorLookupItem>(&given.Lookup), "Editor=TIvpEditorLookup"},
    {"TIvpEditorIntegerLine", make<TIvpEditorIntegerLine>(std::uint8_t{3}), "ValueType=3"},
    {"TIvpEditorIntegerInterval", make<TIvpEditorIntegerInterval>(&given.Line, -5, 9),
     "Editor=TIvpEditorIntegerLine; Start=-5; Finish=9"},
    {"TIvpEditorString", make<TIvpEditorString>(std::uint8_t{1}), "Emptyness=1"},
    {"TIvpEditorStringExtended", make<TIvpEditorStringExtended>(32, std::uint8_t{1}, std::uint8_t{2}),
     "Emptyness=2; StringType=1; MaxLength=32"},
    // An empty mask stays empty.
    {"TIvpEditorStringMasked", make<TIvpEditorStringMasked>("", std::uint8_t{0}, TIvpEchoMode::Password),
     "EchoMode=1"},
    // Bounds unset.
    {"TIvpEditorDateTime", make<TIvpEditorDateTime>(std::uint8_t{2}), "DateTimeType=2"},
    {"TIvpEditorDuration", make<TIvpEditorDuration>(), ""},
    {"TIvpEditorColor", make<TIvpEditorColor>(), ""},
    {"TIvpEditorIcon", make<TIvpEditorIcon>(), ""},
    {"TIvpEditorSound", make<TIvpEditorSound>(), ""},
    {"TIvpEditorShortCut", make<TIvpEditorShortCut>(), ""},
    {"TIvpEditorImageList", make<TIvpEditorImageList>(), ""},
    {"TIvpEditorIPAddress", make<TIvpEditorIPAddress>(), ""},
    {"TIvpEditorButton", make<TIvpEditorButton>(), ""},
    {"TIvpEditorBoolean", make<TIvpEditorBoolean>(), ""},
    {"TIvpEditControl", make<TIvpEditControl>(), ""},
    {"TIvpEditControlValidationMessage", make<TIvpEditControlValidationMessage>(), ""},
    {"TIvpStaticText", make<TIvpStaticText>(), ""},
    {"TIvpStaticTextClickEvent", make<TIvpStaticTextClickEvent>(&given.Text, 4), "Sender=TIvpStaticText; LineIndex=4"},
    {"TIvpIcon", make<TIvpIcon>(), ""},
    {"TIvpIconAddEvent", make<TIvpIconAddEvent>(), ""},
    {"TIvpIconRemoveEvent", make<TIvpIconRemoveEvent>(&given.EditControl, &given.IconEditor),
     "Sender=TIvpEditControl; Editor=TIvpEditorIcon"},
    {"TIvpSound", make<TIvpSound>(), ""},
    {"TIvpSoundPlay", make<TIvpSoundPlay>(), ""},
    {"TIvpSoundAddEvent", make<TIvpSoundAddEvent>(), ""},
    {"TIvpSoundRemoveEvent", make<TIvpSoundRemoveEvent>(&given.EditControl, &given.SoundEditor),
     "Sender=TIvpEditControl; Editor=TIvpEditorSound"},
    {"TIvpImage", make<TIvpImage>(), ""},
    {"TIvpImageList", make<TIvpImageList>(), ""},
    {"TIvpImageListItem", make<TIvpImageListItem>(), ""},
    {"TIvpImageListItemAddEvent", make<TIvpImageListItemAddEvent>(&given.ImageList, std::span<const std::uint8_t>()),
     "Sender=TIvpImageList"},
    {"TIvpImageListItemRemoveEvent", make<TIvpImageListItemRemoveEvent>(&given.ImageList, &given.ImageListItem),
     "Sender=TIvpImageList; ImageListItem=TIvpImageListItem"},
    {"TIvpImagePreview", make<TIvpImagePreview>(), ""},
    {"TIvpPlugin", make<TIvpPlugin>(), ""},
    {"TIvpPluginCall", make<TIvpPluginCall>(), ""},
    {"TIvpPluginCallResult", make<TIvpPluginCallResult>(&given.Call, true, "Done"),
     "Sender=TIvpPluginCall; Message=Done; Success=true"},
    {"TIvpPluginInitialization", make<TIvpPluginInitialization>(&given.Plugin, TIvpPluginInitializationStage::ContentNeeded),
     "Sender=TIvpPlugin; Stage=1"},
    {"TIvpStatistics", make<TIvpStatistics>(), ""},
    {"TIvpStatisticsItem", make<TIvpStatisticsItem>(), ""},
    {"TIvpStatisticsItemClickEvent", make<TIvpStatisticsItemClickEvent>(&given.Chart, &given.Slice),
     "Sender=TIvpStatistics; StatisticsItem=TIvpStatisticsItem"},
    {"TIvpClock", make<TIvpClock>(), ""},
    {"TIvpSchedule", make<TIvpSchedule>(), ""},
    {"TIvpScheduleInterval", make<TIvpScheduleInterval>(), ""},
    {"TIvpScheduleChangeEvent", make<TIvpScheduleChangeEvent>(&given.Schedule, std::uint8_t{2}, 1.25, 1.5, std::uint8_t{1}),
     "Sender=TIvpSchedule; Start=1.25; Finish=1.5; Mode=1; Action=2"},
    {"TIvpVideoLive", make<TIvpVideoLive>(), ""},
    {"TIvpVideoPlayer", make<TIvpVideoPlayer>(), ""},
    {"TIvpPrintControlEvent", make<TIvpPrintControlEvent>(&given.Grid), "Sender=TIvpGrid"},
};

// Turns an attribute's value into the notation of the Expected strings. The comparison is made on
// text, so a row has to match this formatting character for character. The kind itself is lost: a
// string holding "true" and a Boolean that is true read the same.
std::string valueText(const TIvcDataContainer& value) {
  switch (value.Kind) {
    case TIvcDataKind::Empty: return "empty";
    case TIvcDataKind::Boolean: return value.AsInteger() ? "true" : "false";
    // Applies to the whole kind, whether or not the attribute is a colour. Digits are upper case
    // and not padded: 16777215 becomes 0xFFFFFF, and a row with 0xffffff or 0x00FFFFFF would fail.
    case TIvcDataKind::Ordinal32U: return fmt::format("0x{:X}", value.AsInteger());
    // A date shares the branch for doubles and appears as its plain number, not as a calendar
    // date. The schedule change row's 1.25 and 1.5 are written in this same number form.
    case TIvcDataKind::DateTime:
    case TIvcDataKind::Double: return fmt::format("{}", value.Get<double>());
    case TIvcDataKind::String: return TIvcDataAccessorString::Text(value);
    case TIvcDataKind::InstanceClass: return value.ToText(TIvcTextMode::Plain);
    // Only the class of the referenced object is compared, not its identity. A null reference
    // gives "nil", so a row that expects an object fails with readable text and nothing is
    // dereferenced.
    case TIvcDataKind::Instance: {
      const TObject* object = value.Get<TObject*>();
      return object ? std::string(object->className()) : "nil";
    }
    // The remaining kinds are read as integers and printed in decimal with their sign.
    // Enumerations therefore appear in rows as numbers, such as Result=2 for AccessDenied, and an
    // index that is not set as -1.
    default: return fmt::format("{}", value.AsInteger());
  }
}

// "A=1; B=x y" -> {A: "1", B: "x y"}.
std::map<std::string, std::string> parseExpected(std::string_view text) {
  // Keyed by attribute name, so the test can look up and strike off entries in whatever order the
  // metadata yields them. If a name is listed twice, the later value replaces the earlier one.
  std::map<std::string, std::string> result;
  while (!text.empty()) {
    // The last pair has no separator after it: find then returns npos, and min turns that into the
    // length of the remaining text. In "A=1; B=x y" the first pass gets 3 and the second gets 5,
    // the whole of "B=x y". Since "; " always ends a pair, a value cannot contain it.
    const std::size_t end = std::min(text.find("; "), text.size());
    const std::string_view pair = text.substr(0, end);
    // The first equals sign divides the pair, so a value may contain further ones. Spaces, bars
    // and a semicolon without a space after it also stay part of the value.
    const std::size_t equals = pair.find('=');
    result[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
    // Skips the pair and its two separator characters. After the last pair end + 2 lies past the
    // text, and remove_prefix must not be given more than the size, hence the min: in the example
    // 5 of 10 characters go first, then min(7, 5) = 5, which leaves the text empty and ends the
    // loop.
    text.remove_prefix(std::min(end + 2, text.size()));
  }
  return result;
}

// Checks in both directions. Each row's object is compared with the stored attributes its class
// has in the catalogue, then the catalogue's classes are compared with the rows. Most checks are
// EXPECTs, so one run can report several drifted defaults.
TEST(PresentationDefaults, EveryClassHoldsTheModelsDefaults) {
  const auto catalogue = BuildPresentationCatalogue();
  // TObject has no row in the table. Entering its name beforehand keeps the last loop from
  // demanding one.
  std::set<std::string> covered{"TObject"};
  for (const DefaultsRow& row : kDefaults) {
    SCOPED_TRACE(row.Name);
    // Entered before the checks, so a row with wrong values is reported for those values and not
    // as a missing row too.
    covered.insert(row.Name);
    const std::unique_ptr<TObject> object = row.Make();
    // Catches a row whose Name and make type disagree, for example after copying a line. It is an
    // ASSERT because comparing another class's attributes would mean nothing; a failure here ends
    // the whole test, including later rows and the coverage check.
    ASSERT_EQ(object->className(), row.Name);
    // Looked up by the object's actual class and not by the row's name, so the attributes examined
    // belong to the object that was made.
    const TIvcMetadataClass& cls = catalogue->GetMetadataByInstanceClass(object->classType());
    // A working copy for this row that shrinks as attributes are matched.
    std::map<std::string, std::string> expected = parseExpected(row.Expected);
    for (const TIvcMetadataAttribute* attribute : cls.StoredAttributes()) {
      // Declared inside the loop, so no value carries over from the attribute before.
      TIvcDataContainer value, empty;
      attribute->GetValue(object.get(), value);
      const auto listed = expected.find(attribute->Name());
      if (listed != expected.end()) {
        EXPECT_EQ(valueText(value), listed->second) << attribute->Name();
        // Struck off only after the comparison, which still reads the text through the iterator. A
        // mismatch is struck off too, so it is not reported a second time as an unknown attribute.
        expected.erase(listed);
      } else {
        // An attribute the row does not mention is compared with the value its own type puts into
        // a container. The comparison is made on the containers and not on their text, and the
        // text serves only the failure message.
        attribute->ValueType()->InitContainer(empty);
        EXPECT_TRUE(ValuesIdentical(value, empty)) << attribute->Name() << " holds " << valueText(value);
      }
    }
    // What is left matched no stored attribute: a misspelt name, or an attribute that was renamed,
    // removed or is no longer stored. Without this step such a pair would go unnoticed.
    for (const auto& [name, text] : expected) ADD_FAILURE() << "no attribute " << name;
  }
  // The reverse check: a class added to the catalogue without a row fails here by name.
  for (const TIvcMetadataClass* cls : catalogue->Classes())
    EXPECT_TRUE(covered.contains(std::string(cls->Name()))) << cls->Name() << " has no row";
}

} // namespace
} // namespace Ivra
