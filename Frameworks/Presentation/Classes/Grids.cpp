/*
 * Describes grids, their fields, items, cells, validation messages and double clicks to the
 * metadata catalogue, and works out whether a part of a grid lies within a given container. The
 * parts point towards their grid, so IsDescendantOf follows those pointers: a cell message asks
 * its cell, the cell asks its field, and the field asks the grid, whose own answer decides. A null
 * pointer on the way gives false. Nothing is cached, so an answer follows the pointers as they
 * stand at the time of the call.
 */
#include "Frameworks/Presentation/Classes/Grids.h"

#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Editors.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Grids";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

// Shared last step for fields, items and item messages. The null test comes first because a part
// made by default may have no grid yet; such a part belongs to no container.
bool gridAnswers(const TIvpGrid* grid, const TIvpObject* container) {
  return grid && grid->IsDescendantOf(container);
}

// Starts the longer path for cell messages: the call lands in TIvpGridItemField::IsDescendantOf,
// which goes on to the field and from there to gridAnswers.
bool cellAnswers(const TIvpGridItemField* cell, const TIvpObject* container) {
  return cell && cell->IsDescendantOf(container);
}

void gridAttributes(TIvcMetadataClass& cls) {
  Field(cls, "SearchText", &TIvpGrid::SearchText);
  Field(cls, "Ordered", &TIvpGrid::Ordered);
  Field(cls, "ReadOnly", &TIvpGrid::ReadOnly);
  Field(cls, "Behaviour", &TIvpGrid::Behaviour);
  Field(cls, "ItemTextMaxLineCount", &TIvpGrid::ItemTextMaxLineCount);
  Field(cls, "ItemsHeight", &TIvpGrid::ItemsHeight);
  Link(cls, "SelectedItem", &TIvpGrid::SelectedItem);
  Link(cls, "EditingItemField", &TIvpGrid::EditingItemField);
  // Registered as a Child of the grid, unlike SelectedItem and EditingItemField, which are mere
  // links to objects that hang from the grid by their own references.
  Reference(cls, "Editor", &TIvpGrid::Editor, TIvcReferenceKind::Child);
  Field(cls, "Highlighted", &TIvpGrid::Highlighted);
}

// Registered in this order, not in the order of the fields.
void fieldAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "Grid", &TIvpGridField::Grid, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "IsSection", &TIvpGridField::IsSection);
  Field(cls, "Caption", &TIvpGridField::Caption);
  Field(cls, "RowIndex", &TIvpGridField::RowIndex);
  Field(cls, "ColIndex", &TIvpGridField::ColIndex);
  Field(cls, "SortingIndex", &TIvpGridField::SortingIndex);
  Field(cls, "SortingDirection", &TIvpGridField::SortingDirection);
  Field(cls, "GroupingIndex", &TIvpGridField::GroupingIndex);
  Field(cls, "WidthType", &TIvpGridField::WidthType);
  Field(cls, "Width", &TIvpGridField::Width);
  Field(cls, "FullHeight", &TIvpGridField::FullHeight);
  Field(cls, "HideCaption", &TIvpGridField::HideCaption);
  // Holds a pointer to a class record, not an editor object: it names the kind of editor, and the
  // constructor presets it to TIvpEditorString.
  Field(cls, "EditorClass", &TIvpGridField::EditorClass);
  Field(cls, "ViewType", &TIvpGridField::ViewType);
  Field(cls, "Visible", &TIvpGridField::Visible);
}

void itemAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "Grid", &TIvpGridItem::Grid, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "BackgroundColor", &TIvpGridItem::BackgroundColor);
  Field(cls, "TextColor", &TIvpGridItem::TextColor);
  Field(cls, "Highlighted", &TIvpGridItem::Highlighted);
  Field(cls, "Italic", &TIvpGridItem::Italic);
  Field(cls, "FontSize", &TIvpGridItem::FontSize);
  Field(cls, "Order", &TIvpGridItem::Order);
}

void cellAttributes(TIvcMetadataClass& cls) {
  // A cell sits where an item and a field cross, so it has two owner-side references and both are
  // Required.
  Reference(cls, "GridItem", &TIvpGridItemField::GridItem, TIvcReferenceKind::OwnerSide, Presence::Required);
  Reference(cls, "GridField", &TIvpGridItemField::GridField, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "Value", &TIvpGridItemField::Value);
  Field(cls, "Hint", &TIvpGridItemField::Hint);
}

void messageAttributes(TIvcMetadataClass& cls) {
  // Hint and Severity are registered once for both kinds of message; the two derived classes add
  // only the reference to the item or cell concerned.
  Field(cls, "Hint", &TIvpGridValidationMessage::Hint);
  Field(cls, "Severity", &TIvpGridValidationMessage::Severity);
}

void itemMessageAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "GridItem", &TIvpGridItemValidationMessage::GridItem, TIvcReferenceKind::OwnerSide,
            Presence::Required);
}

void cellMessageAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "GridItemField", &TIvpGridItemFieldValidationMessage::GridItemField, TIvcReferenceKind::OwnerSide,
            Presence::Required);
}

void doubleClickAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "ClickedGridItem", &TIvpGridDoubleClickEvent::ClickedGridItem, TIvcReferenceKind::OwnerSide,
            Presence::Required);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpGrid, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpGridField, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpGridItem, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpGridItemField, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpGridValidationMessage, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpGridItemValidationMessage, TIvpGridValidationMessage, kUnit);
IVRA_DEFINE_CLASS(TIvpGridItemFieldValidationMessage, TIvpGridValidationMessage, kUnit);
IVRA_DEFINE_CLASS(TIvpGridDoubleClickEvent, TIvpEvent, kUnit);

// The default is set here and not in a member initialiser of the class, as it needs Editors.h for
// TIvpEditorString. Only the address of the class record is stored.
TIvpGridField::TIvpGridField() : EditorClass(&TIvpEditorString::classRecord) {}

// Delegates to the default constructor so that EditorClass gets its preset here too. A delegating
// constructor cannot have member initialisers, hence the assignments in the body.
TIvpGridField::TIvpGridField(TIvpGrid* grid, bool isSection) : TIvpGridField() {
  Grid = grid;
  IsSection = isSection;
}

bool TIvpGridField::IsDescendantOf(const TIvpObject* container) const {
  return gridAnswers(Grid, container);
}

bool TIvpGridItem::IsDescendantOf(const TIvpObject* container) const {
  return gridAnswers(Grid, container);
}

// Goes through the field, not the item: a cell whose GridField is null answers false even when its
// GridItem is set.
bool TIvpGridItemField::IsDescendantOf(const TIvpObject* container) const {
  return GridField && GridField->IsDescendantOf(container);
}

// Reads the item's Grid directly, which gives the same answer as asking the item. GridItem is
// tested first because it is dereferenced to get at Grid, and gridAnswers then covers a null Grid.
bool TIvpGridItemValidationMessage::IsDescendantOf(const TIvpObject* container) const {
  return GridItem && gridAnswers(GridItem->Grid, container);
}

bool TIvpGridItemFieldValidationMessage::IsDescendantOf(const TIvpObject* container) const {
  return cellAnswers(GridItemField, container);
}

void TIvpGrid::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpGrid>(catalogue, TRegister::bind<&gridAttributes>());
}

void TIvpGridField::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpGridField>(catalogue, TRegister::bind<&fieldAttributes>());
}

void TIvpGridItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpGridItem>(catalogue, TRegister::bind<&itemAttributes>());
}

void TIvpGridItemField::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpGridItemField>(catalogue, TRegister::bind<&cellAttributes>());
}

void TIvpGridValidationMessage::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpGridValidationMessage>(catalogue, TRegister::bind<&messageAttributes>());
}

void TIvpGridItemValidationMessage::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpGridItemValidationMessage>(catalogue, TRegister::bind<&itemMessageAttributes>());
}

void TIvpGridItemFieldValidationMessage::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpGridItemFieldValidationMessage>(catalogue, TRegister::bind<&cellMessageAttributes>());
}

void TIvpGridDoubleClickEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpGridDoubleClickEvent>(catalogue, TRegister::bind<&doubleClickAttributes>());
}

} // namespace Ivra
