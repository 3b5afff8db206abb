/*
 * Puts tool bars, sections, groups, the kinds of tool item, the ribbon and the button click event
 * into the metadata catalogue, and gives groups and items their containment test. Each
 * RegisterMetadata passes Describe a helper that lists what its own class adds; the ribbon adds
 * nothing and passes none. Groups and items share one helper that sends the containment question
 * up to the Parent, so the answer is found by climbing the tree.
 */
#include "Frameworks/Presentation/Classes/ToolBars.h"

#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.ToolBars";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void toolBarAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Caption", &TIvpToolBar::Caption);
}

void sectionAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Caption", &TIvpToolSection::Caption);
  Field(cls, "Order", &TIvpToolSection::Order);
}

void groupAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Order", &TIvpToolGroup::Order);
}

// Registered in this order, not in the order of the fields.
void itemAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Caption", &TIvpToolItem::Caption);
  Field(cls, "ShowCaption", &TIvpToolItem::ShowCaption);
  Field(cls, "Hint", &TIvpToolItem::Hint);
  // The icon is a Link, like the icon of a page, and not an owned part.
  Link(cls, "Icon", &TIvpToolItem::Icon);
  Field(cls, "Order", &TIvpToolItem::Order);
  Field(cls, "ShortCut", &TIvpToolItem::ShortCut);
}

void buttonAttributes(TIvcMetadataClass& cls) {
  // Lookup is a Child reference with no presence stated, whereas the editor and save-as items
  // below point to other controls by Link.
  Reference(cls, "Lookup", &TIvpToolButton::Lookup, TIvcReferenceKind::Child);
}

void booleanAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Value", &TIvpToolBoolean::Value);
}

void editorAttributes(TIvcMetadataClass& cls) {
  // The editor is linked, not held as a child; the item has a Value and a ReadOnly attribute of
  // its own beside it.
  Link(cls, "Editor", &TIvpToolEditor::Editor);
  Field(cls, "ReadOnly", &TIvpToolEditor::ReadOnly);
  Field(cls, "Size", &TIvpToolEditor::Size);
  Field(cls, "Value", &TIvpToolEditor::Value);
}

void saveAsAttributes(TIvcMetadataClass& cls) {
  // Control is a Link, so the item points to the control without declaring it a child.
  Link(cls, "Control", &TIvpToolButtonSaveAs::Control);
  Field(cls, "FileName", &TIvpToolButtonSaveAs::FileName);
}

void ribbonTabAttributes(TIvcMetadataClass& cls) {
  // Only Order is listed, since Caption is already among the attributes of the base, TIvpToolBar.
  Field(cls, "Order", &TIvpRibbonTab::Order);
}

void clickAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "Button", &TIvpToolButtonClickEvent::Button, TIvcReferenceKind::OwnerSide, Presence::Required);
  // Button must be present, but Selected may be absent, so a reader of the event has to allow for
  // a null Selected.
  Reference(cls, "Selected", &TIvpToolButtonClickEvent::Selected, TIvcReferenceKind::OwnerSide, Presence::Optional);
}

// Leaves the control itself out of the test: it asks the Parent and never compares the control
// with the container. A control without a Parent gives false. For an item in a group in a section,
// the item asks the group, the group asks the section, and the section's own rule decides.
bool parentAnswers(const TIvpControl& control, const TIvpObject* container) {
  return control.Parent && control.Parent->IsDescendantOf(container);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpToolBar, TIvpContainer, kUnit);
IVRA_DEFINE_CLASS(TIvpToolSection, TIvpContainer, kUnit);
IVRA_DEFINE_CLASS(TIvpToolGroup, TIvpContainer, kUnit);
IVRA_DEFINE_CLASS(TIvpToolItem, TIvpControl, kUnit);
// The button, boolean, editor and save-as classes all name TIvpToolItem as their base, so what is
// registered for an item is kept in one place and their own helpers list just the additions.
IVRA_DEFINE_CLASS(TIvpToolButton, TIvpToolItem, kUnit);
IVRA_DEFINE_CLASS(TIvpToolBoolean, TIvpToolItem, kUnit);
IVRA_DEFINE_CLASS(TIvpToolEditor, TIvpToolItem, kUnit);
IVRA_DEFINE_CLASS(TIvpToolButtonSaveAs, TIvpToolItem, kUnit);
IVRA_DEFINE_CLASS(TIvpRibbon, TIvpContainer, kUnit);
// A ribbon tab is a kind of tool bar, while the ribbon itself is a plain container.
IVRA_DEFINE_CLASS(TIvpRibbonTab, TIvpToolBar, kUnit);
IVRA_DEFINE_CLASS(TIvpToolButtonClickEvent, TIvpEvent, kUnit);

// Replaces the inherited rule with the Parent's answer; asked about itself, a group still passes
// the question up.
bool TIvpToolGroup::IsDescendantOf(const TIvpObject* container) const {
  return parentAnswers(*this, container);
}

// The same rule as for a group. Classes derived from TIvpToolItem get it too unless they override
// it.
bool TIvpToolItem::IsDescendantOf(const TIvpObject* container) const {
  return parentAnswers(*this, container);
}

void TIvpToolBar::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolBar>(catalogue, TRegister::bind<&toolBarAttributes>());
}

void TIvpToolSection::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolSection>(catalogue, TRegister::bind<&sectionAttributes>());
}

void TIvpToolGroup::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolGroup>(catalogue, TRegister::bind<&groupAttributes>());
}

void TIvpToolItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolItem>(catalogue, TRegister::bind<&itemAttributes>());
}

void TIvpToolButton::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolButton>(catalogue, TRegister::bind<&buttonAttributes>());
}

void TIvpToolBoolean::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolBoolean>(catalogue, TRegister::bind<&booleanAttributes>());
}

void TIvpToolEditor::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolEditor>(catalogue, TRegister::bind<&editorAttributes>());
}

void TIvpToolButtonSaveAs::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolButtonSaveAs>(catalogue, TRegister::bind<&saveAsAttributes>());
}

void TIvpRibbon::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  // No helper is passed because the ribbon has no attributes of its own; one is needed here as
  // soon as it gets a field to register.
  Describe<TIvpRibbon>(catalogue);
}

void TIvpRibbonTab::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpRibbonTab>(catalogue, TRegister::bind<&ribbonTabAttributes>());
}

void TIvpToolButtonClickEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpToolButtonClickEvent>(catalogue, TRegister::bind<&clickAttributes>());
}

} // namespace Ivra
