// The presentation catalogue against the model's tables: every class with
// its parent and its own attributes (name, kind, reference kind, whether a
// reference may be nil), in registration order; the catalogue sealed.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Forms.h"

namespace Ivra {
namespace {

// One expected class, written as text so that a mismatch shows up as two readable strings. The
// rows hold pointers to literals, and the comparisons go by content.
struct ClassRow {
  // Serves twice: as the key for the lookup in the catalogue and as the caption the class is
  // expected to have.
  const char* Name;
  // The direct parent, not the top of the hierarchy. Two rows name TObject here: TIvpObject and
  // TIvpEditControlValidationMessage, which stands outside the TIvpObject tree.
  const char* Parent;
  // Own attributes in registration order, "Name:kind"; references are
  // "Name:link>Target", "child>", "owned>", "owner>" (required) or "owner?>".
  const char* Attributes;
};

// Inherited attributes are not repeated: TIvpForm lists Caption and Icon but not the Control it
// gets from TIvpSimpleContainer. The order within a row matters, since its attributes are compared
// as one string, while the order of the rows does not, since classes are looked up by name. Where
// a row is split over several literals, the compiler joins them as they are, so the space before
// the closing quote is what separates the last attribute of one line from the first of the next. A
// new class needs a row here and a higher count in the test below.
const ClassRow kClasses[] = {
    // Roots, events and commands
    {"TIvpObject", "TObject", ""},
    {"TIvpControl", "TIvpObject", "Parent:owner?>TIvpContainer OccupyRestSpace:bool Hidden:bool Locked:bool Disabled:bool"},
    {"TIvpContainer", "TIvpControl", ""},
    {"TIvpSimpleContainer", "TIvpContainer", "Control:child>TIvpControl"},
    {"TIvpEvent", "TIvpObject", "Sender:owner>TIvpObject"},
    {"TIvpKeyPressEvent", "TIvpEvent",
     "ShiftPressed:bool CtrlPressed:bool AltPressed:bool Key:u16 CurrentText:text CurrentPosition:i32"},
    {"TIvpExecuteProcess", "TIvpObject", "ExecutableFilePath:text Parameters:text"},
    {"TIvpExecuteProcessResultEvent", "TIvpEvent", "Result:u8"},
    // Dialogs
    {"TIvpDialog", "TIvpObject", "Caption:text"},
    {"TIvpDialogFile", "TIvpDialog", "Filename:text Filter:link>TIvpDialogFileFilter"},
    {"TIvpDialogFileOpen", "TIvpDialogFile", ""},
    {"TIvpDialogFileSave", "TIvpDialogFile", ""},
    {"TIvpDialogFileFilter", "TIvpObject", "DialogFile:owner>TIvpDialogFile Caption:text Order:i32"},
    {"TIvpDialogConfirmation", "TIvpDialog", "Message:text MessageType:u8 Buttons:u8 DefaultButton:u8"},
    {"TIvpDialogExecuteEvent", "TIvpEvent", ""},
    {"TIvpDialogResultEvent", "TIvpEvent", "Filter:link>TIvpDialogFileFilter Result:u8"},
    {"TIvpDialogOpenFileResultEvent", "TIvpDialogResultEvent", "Data:bytes Error:text"},
    {"TIvpDialogSaveExecute", "TIvpObject", "Data:bytes Filename:text Mode:u8"},
    {"TIvpCloseQueryEvent", "TIvpEvent", ""},
    // Forms, pages, splitters, trees, bars
    {"TIvpForm", "TIvpSimpleContainer", "Caption:text Icon:link>TIvpIcon"},
    {"TIvpStatusItem", "TIvpControl", "Order:i32 RightSnap:bool Value:value ViewType:u8"},
    {"TIvpPageList", "TIvpContainer",
     "ActivePage:link>TIvpPage AllowMarkActivePage:bool AllowPagesAutoActivate:bool AllowPagesReorder:bool "
     "Behaviour:u8 PagesPosition:u8"},
    {"TIvpPage", "TIvpSimpleContainer", "Caption:text Color:u32 Highlighted:bool Icon:link>TIvpIcon Order:i32"},
    {"TIvpSplitter", "TIvpContainer",
     "FirstControl:child>TIvpControl SecondControl:child>TIvpControl Orientation:u8 Alignment:u8 Resizable:bool "
     "Position:double"},
    {"TIvpTree", "TIvpControl", "SelectedNode:link>TIvpTreeNode Ordered:bool"},
    {"TIvpTreeNode", "TIvpObject",
     "Tree:owner>TIvpTree Parent:owner?>TIvpTreeNode Caption:text Icon:link>TIvpIcon Color:u32 Highlighted:bool "
     "Expanded:bool Order:i32"},
    {"TIvpBarItem", "TIvpSimpleContainer", "Caption:text Icon:link>TIvpIcon Order:i32"},
    {"TIvpExplorerBar", "TIvpContainer", ""},
    {"TIvpExplorerBarItem", "TIvpBarItem", "Collapsed:bool Collapsable:bool"},
    {"TIvpNavigationBar", "TIvpContainer",
     "Behaviour:u8 Collapsable:bool Collapsed:bool SelectedItem:link>TIvpBarItem"},
    {"TIvpNavigationBarItem", "TIvpBarItem", ""},
    // Grids
    {"TIvpGrid", "TIvpControl",
     "SearchText:text Ordered:bool ReadOnly:bool Behaviour:u8 ItemTextMaxLineCount:i32 ItemsHeight:i32 "
     "SelectedItem:link>TIvpGridItem EditingItemField:link>TIvpGridItemField Editor:child>TIvpEditor "
     "Highlighted:bool"},
    {"TIvpGridField", "TIvpObject",
     "Grid:owner>TIvpGrid IsSection:bool Caption:text RowIndex:i32 ColIndex:i32 SortingIndex:i32 "
     "SortingDirection:u8 GroupingIndex:i32 WidthType:u8 Width:i32 FullHeight:bool HideCaption:bool "
     "EditorClass:class ViewType:u8 Visible:bool"},
    {"TIvpGridItem", "TIvpObject",
     "Grid:owner>TIvpGrid BackgroundColor:u32 TextColor:u32 Highlighted:bool Italic:bool FontSize:i32 Order:i32"},
    {"TIvpGridItemField", "TIvpObject",
     "GridItem:owner>TIvpGridItem GridField:owner>TIvpGridField Value:value Hint:text"},
    {"TIvpGridValidationMessage", "TIvpObject", "Hint:text Severity:u8"},
    {"TIvpGridItemValidationMessage", "TIvpGridValidationMessage", "GridItem:owner>TIvpGridItem"},
    {"TIvpGridItemFieldValidationMessage", "TIvpGridValidationMessage", "GridItemField:owner>TIvpGridItemField"},
    {"TIvpGridDoubleClickEvent", "TIvpEvent", "ClickedGridItem:owner>TIvpGridItem"},
    // Toolbars and actions
    {"TIvpToolBar", "TIvpContainer", "Caption:text"},
    {"TIvpToolSection", "TIvpContainer", "Caption:text Order:i32"},
    {"TIvpToolGroup", "TIvpContainer", "Order:i32"},
    {"TIvpToolItem", "TIvpControl",
     "Caption:text ShowCaption:bool Hint:text Icon:link>TIvpIcon Order:i32 ShortCut:text"},
    {"TIvpToolButton", "TIvpToolItem", "Lookup:child>TIvpEditorLookup"},
    {"TIvpToolBoolean", "TIvpToolItem", "Value:bool"},
    {"TIvpToolEditor", "TIvpToolItem", "Editor:link>TIvpEditor ReadOnly:bool Size:u8 Value:value"},
    {"TIvpToolButtonSaveAs", "TIvpToolItem", "Control:link>TIvpControl FileName:text"},
    {"TIvpRibbon", "TIvpContainer", ""},
    {"TIvpRibbonTab", "TIvpToolBar", "Order:i32"},
    {"TIvpToolButtonClickEvent", "TIvpEvent",
     "Button:owner>TIvpToolButton Selected:owner?>TIvpEditorLookupItem"},
    {"TIvpAction", "TIvpObject", "Category:text Enabled:bool Group:text Menu:text Order:u8 Visible:bool"},
    {"TIvpActionControl", "TIvpObject",
     "Action:owner>TIvpAction Behaviour:u8 Caption:text Editor:link>TIvpEditor Enabled:bool Hint:text "
     "Icon:link>TIvpIcon Order:u8 Separated:bool Value:value Visible:bool Width:i32"},
    {"TIvpActionExecuteEvent", "TIvpEvent", ""},
    // Editors and edit controls
    {"TIvpEditor", "TIvpObject", ""},
    {"TIvpEditorLookup", "TIvpEditor", "OrderType:u8 SelectedItem:link>TIvpEditorLookupItem"},
    {"TIvpEditorLookupItem", "TIvpObject", "Editor:owner>TIvpEditorLookup Caption:text Order:i32"},
    {"TIvpEditorIntegerLine", "TIvpEditor", "ValueType:u8"},
    {"TIvpEditorIntegerInterval", "TIvpObject", "Editor:owner>TIvpEditorIntegerLine Start:i32 Finish:i32"},
    {"TIvpEditorString", "TIvpEditor", "Emptyness:u8"},
    {"TIvpEditorStringExtended", "TIvpEditorString", "StringType:u8 MaxLength:i32"},
    {"TIvpEditorStringMasked", "TIvpEditorString", "EchoMode:u8 Mask:text"},
    {"TIvpEditorDateTime", "TIvpEditor",
     "DateTimeType:u8 MinBoundType:u8 MinValue:datetime MaxBoundType:u8 MaxValue:datetime"},
    {"TIvpEditorDuration", "TIvpEditor", "MinBoundType:u8 MinValue:duration MaxBoundType:u8 MaxValue:duration"},
    {"TIvpEditorColor", "TIvpEditor", ""},
    {"TIvpEditorIcon", "TIvpEditor", ""},
    {"TIvpEditorSound", "TIvpEditor", ""},
    {"TIvpEditorShortCut", "TIvpEditor", ""},
    {"TIvpEditorImageList", "TIvpEditor", ""},
    {"TIvpEditorIPAddress", "TIvpEditor", ""},
    {"TIvpEditorButton", "TIvpEditor", ""},
    {"TIvpEditorBoolean", "TIvpEditor", ""},
    {"TIvpEditControl", "TIvpControl", "Editor:link>TIvpEditor ReadOnly:bool Value:value"},
    {"TIvpEditControlValidationMessage", "TObject", "EditControl:owner>TIvpEditControl Severity:u8 Hint:text"},
    {"TIvpStaticText", "TIvpControl",
     "Text:text TextType:u8 CustomColorTop:u32 CustomColorBottom:u32 CustomIcon:link>TIvpIcon ReadOnly:bool"},
    {"TIvpStaticTextClickEvent", "TIvpEvent", "LineIndex:i32"},
    // Icons, sounds and images
    {"TIvpIcon", "TIvpObject", "Data:bytes"},
    {"TIvpIconAddEvent", "TIvpEvent", "Data:bytes Editor:link>TIvpEditor"},
    {"TIvpIconRemoveEvent", "TIvpEvent", "Editor:link>TIvpEditor"},
    {"TIvpSound", "TIvpObject", "Data:bytes"},
    {"TIvpSoundPlay", "TIvpObject", "PlayType:u8 Sound:owner>TIvpSound QueueId:i32"},
    {"TIvpSoundAddEvent", "TIvpEvent", "Data:bytes Editor:link>TIvpEditor"},
    {"TIvpSoundRemoveEvent", "TIvpEvent", "Editor:link>TIvpEditor"},
    {"TIvpImage", "TIvpObject", "Data:bytes Description:text"},
    {"TIvpImageList", "TIvpControl", "ReadOnly:bool"},
    {"TIvpImageListItem", "TIvpObject", "ImageList:owner>TIvpImageList Image:owned>TIvpImage Order:i32"},
    {"TIvpImageListItemAddEvent", "TIvpEvent", "Data:bytes"},
    {"TIvpImageListItemRemoveEvent", "TIvpEvent", "ImageListItem:owner>TIvpImageListItem"},
    {"TIvpImagePreview", "TIvpObject", "Image:owned>TIvpImage"},
    // Plugins, statistics, clock, schedule, video, printing
    {"TIvpPlugin", "TIvpObject", "Data:bytes HashLo:i64 HashHi:i64 Name:text"},
    {"TIvpPluginCall", "TIvpObject", "Data:bytes Name:text Plugin:owner>TIvpPlugin Prototype:u8"},
    {"TIvpPluginCallResult", "TIvpEvent", "Data:bytes Message:text Success:bool"},
    {"TIvpPluginInitialization", "TIvpEvent", "Stage:u8"},
    {"TIvpStatistics", "TIvpControl", "ChartType:u8 Caption:text"},
    {"TIvpStatisticsItem", "TIvpObject",
     "Statistics:owner>TIvpStatistics Caption:text Value:i32 BackgroundColor:u32 TextColor:u32 Order:i32"},
    {"TIvpStatisticsItemClickEvent", "TIvpEvent", "StatisticsItem:owner>TIvpStatisticsItem"},
    {"TIvpClock", "TIvpControl", "ShowTime:bool ShowDate:bool Highlighted:bool"},
    {"TIvpSchedule", "TIvpControl", "ReadOnly:bool Period:i32 ScheduleType:u8"},
    {"TIvpScheduleInterval", "TIvpObject", "Schedule:owner>TIvpSchedule Start:datetime Finish:datetime"},
    {"TIvpScheduleChangeEvent", "TIvpEvent", "Start:datetime Finish:datetime Mode:u8 Action:u8"},
    {"TIvpVideoLive", "TIvpControl", "Vendor:text IPAddress:text IPPort:i32 Login:text Password:text"},
    {"TIvpVideoPlayer", "TIvpControl", "Vendor:text StartTime:datetime Path:text Serial:text"},
    {"TIvpPrintControlEvent", "TIvpEvent", ""},
};

// Gives the part after the colon in a row. References are sorted out first, then varying values,
// and what remains is named by its data kind. The Filter of TIvpDialogFile becomes
// "link>TIvpDialogFileFilter", its Filename plain "text".
std::string kindText(const TIvcMetadataAttribute& attribute) {
  if (attribute.IsObjectAttribute()) {
    // The cast relies on the check just above: reference kind, optionality and target class are
    // read through the object attribute type.
    const auto& reference = static_cast<const TIvcMetadataObjectAttribute&>(attribute);
    // Indexed by the numeric value of TIvcReferenceKind, so the words must stay in the order of
    // that enumeration, and a kind added there needs a word here, or the lookup runs past the five
    // entries.
    static const char* const kinds[] = {"reference", "link", "owner", "owned", "child"};
    std::string kind = kinds[static_cast<int>(reference.ReferenceKind())];
    // Optionality is spelled out for owners alone: the Parent of TIvpControl gives
    // "owner?>TIvpContainer", the Sender of TIvpEvent "owner>TIvpObject". An optional link reads
    // the same as a required one.
    if (reference.ReferenceKind() == TIvcReferenceKind::OwnerSide && reference.Optional()) kind += "?";
    return kind + ">" + std::string(reference.ReferencedClass().Name());
  }
  // Has to come before the switch, so that an attribute of varying type reads "value" whatever
  // data kind it reports.
  if (attribute.IsVarying()) return "value";
  switch (attribute.DataKind()) {
    case TIvcDataKind::Boolean: return "bool";
    case TIvcDataKind::String: return "text";
    // For ordinals the letter tells the sign and the number the width in bits, so a change of
    // either shows: Order is u8 in TIvpAction but i32 in TIvpPage.
    case TIvcDataKind::Ordinal8U: return "u8";
    case TIvcDataKind::Ordinal16U: return "u16";
    case TIvcDataKind::Ordinal32S: return "i32";
    case TIvcDataKind::Ordinal32U: return "u32";
    case TIvcDataKind::Ordinal64S: return "i64";
    case TIvcDataKind::ByteDynArray: return "bytes";
    case TIvcDataKind::DateTime: return "datetime";
    case TIvcDataKind::Double: return "double";
    case TIvcDataKind::Duration: return "duration";
    case TIvcDataKind::InstanceClass: return "class";
    // A data kind without a word still gives a text, its number after "kind", such as "kind9" for
    // 9. No row contains such a text, so the comparison fails and its message shows which number
    // turned up.
    default: return fmt::format("kind{}", static_cast<int>(attribute.DataKind()));
  }
}

// Builds the same text as a row's Attributes from the catalogue's side, in the order in which
// OwnAttributes yields them. For TIvpDialogSaveExecute that is "Data:bytes Filename:text Mode:u8".
std::string ownAttributes(const TIvcMetadataClass& cls) {
  std::string text;
  for (const auto& attribute : cls.OwnAttributes()) {
    // The space goes in front of every attribute but the first, so none is left over at either end
    // to spoil the exact comparison.
    if (!text.empty()) text += ' ';
    text += attribute->Name() + ":" + kindText(*attribute);
  }
  return text;
}

// The test framework creates a new fixture for each test, so every test has a freshly built
// catalogue, and the attempts to add to it in the last one cannot affect the others.
class PresentationCatalogue : public testing::Test {
protected:
  // The fixture owns the catalogue for the length of the test; the class pointers and references
  // taken in the tests are used within that time.
  std::unique_ptr<TIvcMetadataCatalogue> catalogue = BuildPresentationCatalogue();
};

// Works in both directions: each row must be found in the catalogue and match it, and at the end
// the catalogue must hold no class that lacks a row.
TEST_F(PresentationCatalogue, DescribesEveryModelClassWithItsAttributes) {
  EXPECT_EQ(catalogue->Version(), (TIvcVersion{3, 25, 5074}));
  // TObject has no row but is in the catalogue, so it is entered beforehand; otherwise the two
  // sets compared at the end would differ by it.
  std::set<std::string> listed{"TObject"};
  for (const ClassRow& row : kClasses) {
    // Adds the class name to any failure in this round, since the compared texts often do not tell
    // which class they belong to.
    SCOPED_TRACE(row.Name);
    listed.insert(row.Name);
    TIvcMetadataClass* cls = nullptr;
    // A missing class ends the test here, because the pointer is dereferenced from the next line
    // on. Differences in parent, attributes or caption are only noted, so one run reports them for
    // all the rows.
    ASSERT_TRUE(catalogue->TryGetMetadataByName(row.Name, cls));
    // Holds for TIvpObject too: it is a hierarchy root and yet has TObject as its parent.
    ASSERT_NE(cls->Parent(), nullptr);
    EXPECT_EQ(cls->Parent()->Name(), row.Parent);
    EXPECT_EQ(ownAttributes(*cls), row.Attributes);
    EXPECT_EQ(cls->Caption, row.Name);
  }
  // The model has 102 classes; the catalogue adds TObject, which describes
  // itself.
  EXPECT_EQ(std::size(kClasses), 102u);
  // A set drops repeated names, so a row entered twice would go unnoticed here; the count above
  // catches that, as it would come to 103.
  std::set<std::string> described;
  for (const TIvcMetadataClass* cls : catalogue->Classes()) described.insert(std::string(cls->Name()));
  // Both sets should hold 103 names, the 102 rows and TObject. A class on one side alone makes
  // them differ, and the failure prints both.
  EXPECT_EQ(described, listed);
}

// Being a root and carrying the option bit are separate matters: TIvpObject has both, the three
// container classes below it just the bit.
TEST_F(PresentationCatalogue, ModelRootIsAHierarchyRootAndControlsCarryOptionBit) {
  const auto& object = catalogue->GetMetadataByName("TIvpObject");
  EXPECT_TRUE(object.HierarchyRoot());
  EXPECT_TRUE(object.Option1());
  for (const char* name : {"TIvpControl", "TIvpContainer", "TIvpSimpleContainer"}) {
    const auto& cls = catalogue->GetMetadataByName(name);
    EXPECT_FALSE(cls.HierarchyRoot()) << name;
    EXPECT_TRUE(cls.Option1()) << name;
    // Compared by address, so it must be the very description looked up above. From
    // TIvpSimpleContainer the way leads over TIvpContainer and TIvpControl to TIvpObject and stops
    // there, although TObject lies above it.
    EXPECT_EQ(cls.Root(), &object) << name;
  }
  // TIvpGrid derives from TIvpControl, which has the bit, and is still without it: the bit is set
  // class by class and not inherited. The root, in contrast, is found through the parents.
  const auto& grid = catalogue->GetMetadataByName("TIvpGrid");
  EXPECT_FALSE(grid.Option1());
  EXPECT_EQ(grid.Root(), &object);
}

// Nothing here seals the catalogue; it has to come out of BuildPresentationCatalogue that way.
TEST_F(PresentationCatalogue, IsSealedOnceBuilt) {
  EXPECT_TRUE(catalogue->Prepared());
  // Taken before the two refused attempts, so that the last check can show that neither left a
  // class behind when it threw.
  const std::size_t count = catalogue->ClassCount();
  // A class described again, or a class the catalogue never had, is refused.
  EXPECT_THROW(TIvpForm::RegisterMetadata(*catalogue), EAssertionFailed);
  EXPECT_THROW(TIvcMetadataClass::Create<TIvcMetadataCatalogue>(*catalogue, {}, 0), EAssertionFailed);
  EXPECT_EQ(catalogue->ClassCount(), count);
}

} // namespace
} // namespace Ivra
