/*
 * Builds the metadata catalogue of the presentation layer. One function creates the catalogue with
 * its version, passes it to the static RegisterMetadata of each presentation class in a
 * handwritten list, prepares it and hands it to the caller. The classes describe themselves in
 * their own units, so this code decides only which of them take part. Each call makes a new,
 * separate catalogue.
 */
#include "Frameworks/Presentation/Classes/Catalogue.h"

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/Clocks.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Events.h"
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

// The order does not matter to the catalogue, which links every class to
// its parent when it is prepared.
std::unique_ptr<TIvcMetadataCatalogue> BuildPresentationCatalogue() {
  // The version is set at construction, parsed from the text constant, before any class is added.
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(StrToVersion(kIvpCatalogueVersion));
  // A shorthand for the calls below. It refers to the heap object and not to the pointer, so it
  // does not own anything and the catalogue stays in place when the pointer is returned.
  TIvcMetadataCatalogue& c = *catalogue;
  // The list is kept by hand: a new presentation class needs a line here, placed before Prepare,
  // and its header among the includes.
  TIvpForm::RegisterMetadata(c);
  TIvpClock::RegisterMetadata(c);
  TIvpCloseQueryEvent::RegisterMetadata(c);
  // The parent of both bar classes, which are registered much further down.
  TIvpContainer::RegisterMetadata(c);
  TIvpControl::RegisterMetadata(c);
  TIvpDialog::RegisterMetadata(c);
  TIvpDialogConfirmation::RegisterMetadata(c);
  TIvpDialogExecuteEvent::RegisterMetadata(c);
  TIvpDialogFile::RegisterMetadata(c);
  TIvpDialogFileFilter::RegisterMetadata(c);
  TIvpDialogFileOpen::RegisterMetadata(c);
  TIvpDialogFileSave::RegisterMetadata(c);
  TIvpDialogResultEvent::RegisterMetadata(c);
  TIvpDialogOpenFileResultEvent::RegisterMetadata(c);
  TIvpDialogSaveExecute::RegisterMetadata(c);
  TIvpEditControl::RegisterMetadata(c);
  TIvpEditControlValidationMessage::RegisterMetadata(c);
  // The class that the Editor link of TIvpActionControl points to.
  TIvpEditor::RegisterMetadata(c);
  TIvpEditorDateTime::RegisterMetadata(c);
  TIvpEditorDuration::RegisterMetadata(c);
  TIvpEditorIcon::RegisterMetadata(c);
  TIvpEditorImageList::RegisterMetadata(c);
  TIvpEditorIntegerInterval::RegisterMetadata(c);
  TIvpEditorIntegerLine::RegisterMetadata(c);
  TIvpEditorIPAddress::RegisterMetadata(c);
  TIvpEditorLookup::RegisterMetadata(c);
  TIvpEditorLookupItem::RegisterMetadata(c);
  TIvpEditorColor::RegisterMetadata(c);
  TIvpEditorShortCut::RegisterMetadata(c);
  TIvpEditorSound::RegisterMetadata(c);
  TIvpEditorString::RegisterMetadata(c);
  TIvpEditorStringExtended::RegisterMetadata(c);
  TIvpEditorStringMasked::RegisterMetadata(c);
  TIvpEditorButton::RegisterMetadata(c);
  TIvpEditorBoolean::RegisterMetadata(c);
  TIvpEvent::RegisterMetadata(c);
  TIvpGrid::RegisterMetadata(c);
  TIvpGridDoubleClickEvent::RegisterMetadata(c);
  TIvpGridField::RegisterMetadata(c);
  TIvpGridItem::RegisterMetadata(c);
  TIvpGridItemField::RegisterMetadata(c);
  TIvpGridItemFieldValidationMessage::RegisterMetadata(c);
  TIvpGridItemValidationMessage::RegisterMetadata(c);
  TIvpGridValidationMessage::RegisterMetadata(c);
  // Target of the Icon links of both TIvpActionControl and TIvpBarItem.
  TIvpIcon::RegisterMetadata(c);
  TIvpIconAddEvent::RegisterMetadata(c);
  TIvpIconRemoveEvent::RegisterMetadata(c);
  TIvpImage::RegisterMetadata(c);
  TIvpImageList::RegisterMetadata(c);
  TIvpImageListItem::RegisterMetadata(c);
  TIvpImageListItemAddEvent::RegisterMetadata(c);
  TIvpImageListItemRemoveEvent::RegisterMetadata(c);
  TIvpImagePreview::RegisterMetadata(c);
  TIvpKeyPressEvent::RegisterMetadata(c);
  TIvpExplorerBar::RegisterMetadata(c);
  // An example of a class registered before its parent: this call adds Collapsed and Collapsable,
  // the next one adds TIvpBarItem with Caption, Icon and Order, and Prepare then links the two.
  TIvpExplorerBarItem::RegisterMetadata(c);
  TIvpBarItem::RegisterMetadata(c);
  TIvpNavigationBar::RegisterMetadata(c);
  TIvpNavigationBarItem::RegisterMetadata(c);
  TIvpObject::RegisterMetadata(c);
  TIvpPage::RegisterMetadata(c);
  TIvpPageList::RegisterMetadata(c);
  TIvpPlugin::RegisterMetadata(c);
  TIvpPluginCall::RegisterMetadata(c);
  TIvpPluginCallResult::RegisterMetadata(c);
  TIvpPluginInitialization::RegisterMetadata(c);
  TIvpRibbon::RegisterMetadata(c);
  TIvpRibbonTab::RegisterMetadata(c);
  TIvpSchedule::RegisterMetadata(c);
  TIvpScheduleChangeEvent::RegisterMetadata(c);
  TIvpScheduleInterval::RegisterMetadata(c);
  // The parent of TIvpBarItem, so an explorer bar item's chain of parents runs through three
  // registrations in this list, none of them in parent-first order.
  TIvpSimpleContainer::RegisterMetadata(c);
  TIvpSound::RegisterMetadata(c);
  TIvpSoundAddEvent::RegisterMetadata(c);
  TIvpSoundPlay::RegisterMetadata(c);
  TIvpSoundRemoveEvent::RegisterMetadata(c);
  TIvpSplitter::RegisterMetadata(c);
  TIvpStaticText::RegisterMetadata(c);
  TIvpStaticTextClickEvent::RegisterMetadata(c);
  TIvpStatistics::RegisterMetadata(c);
  TIvpStatisticsItem::RegisterMetadata(c);
  TIvpStatisticsItemClickEvent::RegisterMetadata(c);
  TIvpStatusItem::RegisterMetadata(c);
  TIvpToolBar::RegisterMetadata(c);
  TIvpToolBoolean::RegisterMetadata(c);
  TIvpToolButton::RegisterMetadata(c);
  TIvpToolButtonClickEvent::RegisterMetadata(c);
  TIvpToolButtonSaveAs::RegisterMetadata(c);
  TIvpToolEditor::RegisterMetadata(c);
  TIvpToolGroup::RegisterMetadata(c);
  TIvpToolItem::RegisterMetadata(c);
  TIvpToolSection::RegisterMetadata(c);
  TIvpTree::RegisterMetadata(c);
  TIvpTreeNode::RegisterMetadata(c);
  TIvpVideoLive::RegisterMetadata(c);
  TIvpVideoPlayer::RegisterMetadata(c);
  TIvpAction::RegisterMetadata(c);
  TIvpActionControl::RegisterMetadata(c);
  // Registered like the others although it has no attributes of its own, so that the event class
  // is present in the catalogue under TIvpEvent.
  TIvpActionExecuteEvent::RegisterMetadata(c);
  TIvpPrintControlEvent::RegisterMetadata(c);
  TIvpExecuteProcess::RegisterMetadata(c);
  TIvpExecuteProcessResultEvent::RegisterMetadata(c);
  // Has to stay after the last registration, since this is the step that links classes to their
  // parents; a class added below it would miss that linking.
  c.Prepare();
  // Ownership passes to the caller, who receives the catalogue already prepared.
  return catalogue;
}

} // namespace Ivra
