/*
 * Describes grids and their columns to the metadata catalogue and supplies the editors and setters
 * that act when a definition is changed. A write through the metadata reaches a setter, which
 * updates dependent texts or captions and then reports the object to the storage client as
 * modified; a direct write to a field skips all that. Columns point to their grid and the grid
 * keeps no list of them, so code that needs them queries the store. The behaviour editor starts
 * from such a query and then follows column events, while the two index editors compare a column
 * with its neighbours in the same grid. The classes a grid may list sit in one process-wide
 * vector, filled at registration and read when a class editor is built.
 */
#include "Frameworks/Application/Classes/Grids.h"

#include <array>
#include <climits>
#include <vector>

#include "Frameworks/Application/Classes/Support.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Text.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Editors.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Application.Grids";

// The position of a name is the numeric value of the behaviour: the attribute runs from 0 to 3
// over this array, and the behaviour editor uses 0, 1 and 2 both as item value and as index here.
// Reordering the names would relabel grids that are already stored.
constexpr std::array<std::string_view, 4> kBehaviourNames{"Table", "Single card", "Multiple cards",
                                                          "Table as single card"};

// A local static is built on first use, so the list is usable whatever the initialization order of
// other translation units.
std::vector<TClass>& instanceClasses() {
  static std::vector<TClass> classes;
  return classes;
}

TIvcStorageClient& client(TObject* container) { return ApplicationDetail::storageClient(container, ivraModule); }

// Finds the columns through their Grid reference. The result is an array of its own, so callers
// can change and report columns while they walk it.
TIvcInstanceDynArray columnsOf(TIvcStorageClient& store, TIvaGrid* grid) {
  return TIvcQueryBuilder::Select(&TIvaGridColumn::classRecord)
      .From(&store)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Grid").EqualsInstance(grid))
      .ToArray();
}

// Blank is wider than empty: a text holding only whitespace or comments counts as blank too. The
// behaviour editor relies on this, whereas setInstanceClass tests for truly empty texts.
bool isBlank(const std::string& text) { return TIvcScriptLexicalParser::IsBlank(text); }

// ---------------------------------------------------------------- grid

// Texts written for the old class that do not parse for the new one are
// cleared, the grid's and then its columns'.
void setInstanceClass(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  TIvcStorageClient& store = client(container);
  auto* grid = static_cast<TIvaGrid*>(instance);
  const TClass cls = value.IsEmpty() ? nullptr : value.Get<TClass>();
  // Setting the same class again must leave the texts alone and report no modification.
  if (cls == grid->InstanceClass) return;
  grid->InstanceClass = cls;
  // Without a class there is nothing to parse against, so setting an empty value clears each
  // non-empty text of the grid and its columns.
  const auto parses = [&](const std::string& text, bool predicate) {
    if (!cls) return false;
    return predicate ? ApplicationDetail::predicateParses(text, cls, &store)
                     : ApplicationDetail::expressionParses(text, cls, &store);
  };
  if (!grid->PredicateText.empty() && !parses(grid->PredicateText, true)) grid->PredicateText.clear();
  if (!grid->OrderExpressionText.empty() && !parses(grid->OrderExpressionText, false))
    grid->OrderExpressionText.clear();
  // Reported once, after the class and both texts have reached their final state, and even when no
  // text had to be cleared.
  store.Modified(grid);
  for (TObject* object : columnsOf(store, grid)) {
    auto* column = static_cast<TIvaGridColumn*>(object);
    // Only columns that lose their text are reported as modified. For example, a column reading
    // "Name" stays untouched when the new class also has an attribute Name, and is emptied when it
    // has none.
    if (column->ExpressionText.empty() || parses(column->ExpressionText, false)) continue;
    column->ExpressionText.clear();
    store.Modified(column);
  }
}

IntrusivePtr<TIvcEditor> behaviourEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return TIvaEditorGridBehaviour::Create(container, static_cast<TIvaGrid*>(instance));
}

// The system's own grids keep the class they were made for. A grid not
// stored yet (the prototype of an instance factory) has no owner yet: it will
// be the user's.
IntrusivePtr<TIvcEditor> instanceClassEditor(TObject*, TObject* container, TObject* instance,
                                             const TIvcMetadataAttribute&) {
  const TIvcUser* owner = client(container).FindInstanceOwner(instance);
  if (owner && owner->IsSystem()) return nullptr;
  return ApplicationDetail::classLookup(container, instance, instanceClasses());
}

// The class is handed to the text editors as an expression relative to the edited object, not as a
// fixed class. For a grid that is InstanceClass; a column reaches the same value through Grid and
// then InstanceClass, as expressionEditor does.
IntrusivePtr<TIvcScriptExpression> gridClass() {
  return TIvcScriptExpressionBuilder::Instance().Attribute("InstanceClass").Expression;
}

IntrusivePtr<TIvcEditor> orderEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return TIvcEditorScript::Create<TIvcEditorScriptExpression>(container, instance, gridClass(), 0);
}

IntrusivePtr<TIvcEditor> predicateEditor(TObject*, TObject* container, TObject* instance,
                                         const TIvcMetadataAttribute&) {
  return TIvcEditorScript::Create<TIvcEditorScriptPredicate>(container, instance, gridClass(), 0);
}

void registerGridAttributes(TIvcMetadataClass& cls) {
  // The standard editor is switched off because the one attached below offers a list that depends
  // on the grid's columns. The bounds 0 and 3 are the first and last index of kBehaviourNames and
  // must change together with it.
  auto& behaviour = TIvcMetadataAttribute::CreateEnumeration(
      cls, "Behaviour", TIvcMetadataAttributeAccessorDirect::Create(&TIvaGrid::Behaviour), 1, 0, 3, kBehaviourNames,
      ivcAttributeNoStandardEditor);
  behaviour.Caption = "Behaviour";
  TIvcMetadataAttributeEditor::Create(behaviour, cls, TIvcMetadataAttributeEditor::TFactory::bind<&behaviourEditor>(),
                                      nullptr);
  // This is the one grid attribute with its own setter. The setter has to store the value itself
  // and also clears texts the new class can't parse, so code that assigns the field directly gets
  // no such cleaning.
  auto& instanceClass = TIvcMetadataAttribute::Create(
      cls, "InstanceClass",
      TIvcMetadataAttributeAccessorDirect::Create(&TIvaGrid::InstanceClass,
                                                  TIvcMetadataAttributeSetter::bind<&setInstanceClass>()),
      &TIvcDataAccessorInstanceClass::Instance, 0, std::make_unique<TIvcMetadataAttributeVisualizerInstanceClass>());
  instanceClass.Caption = "Item's class";
  TIvcMetadataAttributeEditor::Create(instanceClass, cls,
                                      TIvcMetadataAttributeEditor::TFactory::bind<&instanceClassEditor>(), nullptr);
  auto& order = TIvcMetadataAttribute::Create(cls, "OrderExpressionText",
                                              TIvcMetadataAttributeAccessorDirect::Create(&TIvaGrid::OrderExpressionText),
                                              &TIvcDataAccessorString::Instance);
  order.Caption = "Order expression";
  TIvcMetadataAttributeEditor::Create(order, cls, TIvcMetadataAttributeEditor::TFactory::bind<&orderEditor>(), nullptr);
  auto& predicate = TIvcMetadataAttribute::Create(cls, "PredicateText",
                                                  TIvcMetadataAttributeAccessorDirect::Create(&TIvaGrid::PredicateText),
                                                  &TIvcDataAccessorString::Instance);
  predicate.Caption = "Predicate";
  TIvcMetadataAttributeEditor::Create(predicate, cls, TIvcMetadataAttributeEditor::TFactory::bind<&predicateEditor>(),
                                      nullptr);
}

// ---------------------------------------------------------------- column

void initializeColumn(TObject*, TObject* instance, std::uint8_t flag) {
  // Only flag 0 applies the defaults; with another value the instance keeps the fields it already
  // has.
  if (flag == 0) static_cast<TIvaGridColumn*>(instance)->ApplyDefaults();
}

// Bound as validator of a column's Caption. It empties whatever message it is given, so an empty
// caption, which a new column starts with, draws no complaint from it.
void noMessage(TObject*, TObject*, std::string& message) { message.clear(); }

// A caption that followed the old expression's attribute follows the new
// one; a caption the user chose stays.
void setExpressionText(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  TIvcStorageClient& store = client(container);
  auto* column = static_cast<TIvaGridColumn*>(instance);
  std::string text = value.IsEmpty() ? std::string() : TIvcDataAccessorString::Text(value);
  // An unchanged text ends here, before the caption is touched or a modification is reported.
  if (text == column->ExpressionText) return;
  // Must be computed before ExpressionText is replaced, because AttributeCaption reads that field.
  // An empty caption also counts as following when the old text yields no attribute caption, so a
  // new column takes its caption from the first attribute chosen.
  const bool followed = SameTextIgnoringCase(column->Caption, column->AttributeCaption(&store));
  column->ExpressionText = std::move(text);
  // Say the caption is "name" and the old attribute's caption "Name": they match regardless of
  // case, so choosing an attribute captioned "Price" makes the caption "Price". Changing on to a
  // compound expression yields an empty caption, which again counts as following at the next
  // change. A caption such as "My price" would have stayed throughout.
  if (followed) column->Caption = column->AttributeCaption(&store);
  store.Modified(column);
}

IntrusivePtr<TIvcEditor> expressionEditor(TObject*, TObject* container, TObject* instance,
                                          const TIvcMetadataAttribute&) {
  const TIvaGrid* grid = static_cast<TIvaGridColumn*>(instance)->Grid;
  // Only the two card behaviours count as cards. A table, a table shown as single card and a
  // column without a grid all take the other branch and pass 1 as the last argument.
  const bool cards = grid && (grid->Behaviour == TIvpGridBehaviour::SingleCard ||
                              grid->Behaviour == TIvpGridBehaviour::MultipleCards);
  return TIvcEditorScript::Create<TIvcEditorScriptExpression>(
      container, instance, TIvcScriptExpressionBuilder::Instance().Attribute("Grid").Attribute("InstanceClass").Expression,
      cards ? 0 : 1);
}

IntrusivePtr<TIvcEditor> colIndexEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return TIvcEditorIntegerAttributeExclusive::Create<TIvaEditorGridColumnColIndex>(
      container, static_cast<TIvaGridColumn*>(instance));
}

IntrusivePtr<TIvcEditor> rowIndexEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return TIvcEditorIntegerAttributeExclusive::Create<TIvaEditorGridColumnRowIndex>(
      container, static_cast<TIvaGridColumn*>(instance));
}

// Registers a number edited within min and INT32_MAX. The sorting and grouping indexes pass -1 as
// min, since that is their value for "not used"; Width passes 0.
void integer(TIvcMetadataClass& cls, const char* name, const char* caption, std::int32_t TIvaGridColumn::*member,
             std::int32_t min) {
  auto& attribute = TIvcMetadataAttribute::Create(cls, name, TIvcMetadataAttributeAccessorDirect::Create(member),
                                                  &TIvcDataAccessorOrdinal32S::Instance);
  attribute.Caption = caption;
  TIvcMetadataAttributeEditorStatic::Create(
      attribute, cls, TIvcEditorIntegerLine::CreateRange(min, INT32_MAX, &TIvcDataAccessorOrdinal32S::Instance, nullptr,
                                                         nullptr, false),
      nullptr);
}

void boolean(TIvcMetadataClass& cls, const char* name, const char* caption, bool TIvaGridColumn::*member) {
  TIvcMetadataAttribute::CreateBoolean(cls, name, TIvcMetadataAttributeAccessorDirect::Create(member)).Caption = caption;
}

// The highest allowed value follows from the number of names: two names give 0 to 1, eight give 0
// to 7. Names therefore have to stand in the order of the stored values, and a new one belongs at
// the end.
template <std::size_t N>
void enumeration(TIvcMetadataClass& cls, const char* name, const char* caption, std::uint8_t TIvaGridColumn::*member,
                 const std::array<std::string_view, N>& names) {
  TIvcMetadataAttribute::CreateEnumeration(cls, name, TIvcMetadataAttributeAccessorDirect::Create(member), 1, 0,
                                           static_cast<std::int32_t>(N) - 1, names)
      .Caption = caption;
}

// Expects Caption to be present already on the class, since it is looked up rather than created
// here. ColIndex and RowIndex get editors that know about neighbouring columns, instead of the
// plain range the integer helper would give them.
void registerColumnAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttributeValidation::Create(cls.GetAttributeByName("Caption"), cls,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&noMessage>());
  auto& colIndex = TIvcMetadataAttribute::Create(cls, "ColIndex", TIvcMetadataAttributeAccessorDirect::Create(&TIvaGridColumn::ColIndex),
                                                 &TIvcDataAccessorOrdinal32S::Instance);
  colIndex.Caption = "Column index";
  TIvcMetadataAttributeEditor::Create(colIndex, cls, TIvcMetadataAttributeEditor::TFactory::bind<&colIndexEditor>(), nullptr);
  auto& expression = TIvcMetadataAttribute::Create(
      cls, "ExpressionText",
      TIvcMetadataAttributeAccessorDirect::Create(&TIvaGridColumn::ExpressionText,
                                                  TIvcMetadataAttributeSetter::bind<&setExpressionText>()),
      &TIvcDataAccessorString::Instance);
  expression.Caption = "Expression";
  TIvcMetadataAttributeEditor::Create(expression, cls, TIvcMetadataAttributeEditor::TFactory::bind<&expressionEditor>(),
                                      nullptr);
  boolean(cls, "FullHeight", "Full height", &TIvaGridColumn::FullHeight);
  // The owner side of the reference ties a column's life to its grid. This is also the attribute
  // that columnsOf queries by and storedGrid reads, both by the name "Grid".
  TIvcMetadataObjectAttribute::Create(cls, "Grid", TIvcMetadataAttributeAccessorDirect::Create(&TIvaGridColumn::Grid),
                                      &TIvaGrid::classRecord, TIvcReferenceKind::OwnerSide)
      .Caption = "Grid";
  integer(cls, "GroupingIndex", "Grouping index", &TIvaGridColumn::GroupingIndex, -1);
  boolean(cls, "HideCaption", "Hide caption", &TIvaGridColumn::HideCaption);
  boolean(cls, "ReadOnly", "Readonly", &TIvaGridColumn::ReadOnly);
  auto& rowIndex = TIvcMetadataAttribute::Create(cls, "RowIndex", TIvcMetadataAttributeAccessorDirect::Create(&TIvaGridColumn::RowIndex),
                                                 &TIvcDataAccessorOrdinal32S::Instance);
  rowIndex.Caption = "Row index";
  TIvcMetadataAttributeEditor::Create(rowIndex, cls, TIvcMetadataAttributeEditor::TFactory::bind<&rowIndexEditor>(), nullptr);
  enumeration(cls, "SortingDirection", "Sorting direction", &TIvaGridColumn::SortingDirection,
              std::array<std::string_view, 2>{"Ascending", "Descending"});
  integer(cls, "SortingIndex", "Sorting index", &TIvaGridColumn::SortingIndex, -1);
  enumeration(cls, "ViewType", "View type", &TIvaGridColumn::ViewType,
              std::array<std::string_view, 8>{"Undefined", "Color", "Icon", "Sound", "Progress", "Memo", "Password",
                                              "IP address"});
  boolean(cls, "Visible", "Visible", &TIvaGridColumn::Visible);
  integer(cls, "Width", "Width", &TIvaGridColumn::Width, 0);
  enumeration(cls, "WidthType", "Width type", &TIvaGridColumn::WidthType,
              std::array<std::string_view, 2>{"Relative", "Absolute"});
}

// Gives the value an attribute had before a change. If oldValues is null or not a snapshot, the
// current value comes back, so a caller comparing the two sees no change.
std::int32_t storedInteger(TObject* oldValues, TObject* current, const char* name, std::int32_t now) {
  const auto* snapshot = dynamic_cast<const TIvcMetadataSnapshot*>(oldValues);
  if (!snapshot || !current) return now;
  return static_cast<std::int32_t>(snapshot->GetValue(snapshot->Class->GetAttributeByName(name)).AsInteger());
}

// Works like storedInteger, with one more case: an empty stored value means the column had no grid
// and gives null, which differs from the current grid once the column has been assigned to one.
TObject* storedGrid(TObject* oldValues, TObject* now) {
  const auto* snapshot = dynamic_cast<const TIvcMetadataSnapshot*>(oldValues);
  if (!snapshot) return now;
  const TIvcDataContainer& value = snapshot->GetValue(snapshot->Class->GetAttributeByName("Grid"));
  return value.IsEmpty() ? nullptr : value.Get<TObject*>();
}

// Resolves the attribute in the catalogue of the container's own storage client, so TIvaGridColumn
// has to be registered there before an index editor is constructed.
const TIvcMetadataAttribute& columnAttribute(TObject* container, const char* name) {
  return client(container).Catalogue().GetMetadataByInstanceClass(&TIvaGridColumn::classRecord).GetAttributeByName(name);
}

} // namespace

IVRA_DEFINE_CLASS(TIvaGrid, TIvaObject, "Ivra.Application.Grids");
IVRA_DEFINE_CLASS(TIvaGridColumn, TIvaDomainObject, "Ivra.Application.Grids");
IVRA_DEFINE_CLASS(TIvaEditorGridBehaviour, TIvcEditorLookup, "Ivra.Application.Grids");
IVRA_DEFINE_CLASS(TIvaEditorGridColumnColIndex, TIvcEditorIntegerAttributeExclusive, "Ivra.Application.Grids");
IVRA_DEFINE_CLASS(TIvaEditorGridColumnRowIndex, TIvcEditorIntegerAttributeExclusive, "Ivra.Application.Grids");

// Replaces the whole list, so a call that leaves out the classes empties it. The span passed in
// must not be the one InstanceClasses returns, because assign would then read from the vector it
// is overwriting.
void TIvaGrid::RegisterMetadata(TIvcMetadataCatalogue& catalogue, std::span<const TClass> classes) {
  instanceClasses().assign(classes.begin(), classes.end());
  TIvcMetadataClass::Create<TIvaGrid>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerGridAttributes>(), 0)
      .Caption = "Grid";
}

// The span looks into the shared vector and doesn't copy it; take it afresh after another
// RegisterMetadata call, which may move or shrink the storage.
std::span<const TClass> TIvaGrid::InstanceClasses() { return instanceClasses(); }

// Runs from the constructors and again from initializeColumn. It leaves the grid, expression, row
// and column indexes and the remaining fields as they are, so calling it on a filled column resets
// only these five.
void TIvaGridColumn::ApplyDefaults() {
  Visible = true;
  SortingIndex = -1;
  GroupingIndex = -1;
  Width = 0;
  HideCaption = false;
}

std::string TIvaGridColumn::AttributeCaption(TObject* store) const {
  return AttributeCaption(ExpressionText, Grid ? Grid->InstanceClass : nullptr, store);
}

// Needs no column, so a caption can be worked out for a text that isn't stored in one. The
// overload above passes a null class for a column without a grid and so gets an empty caption.
std::string TIvaGridColumn::AttributeCaption(std::string_view text, TClass cls, TObject* store) {
  if (!cls) return {};
  IntrusivePtr<TIvcScriptExpression> expression;
  // A text that doesn't parse is an ordinary case here, for example one still empty or half
  // written. Only parser errors are turned into an empty caption; other exceptions reach the
  // caller.
  try {
    expression = TIvcScriptParser::ParseExpression(text, cls, false, nullptr, store);
  } catch (const EIvcScriptParser&) {
    return {};
  }
  // Three tests narrow the result to a plain attribute of the listed object. "Name" passes and
  // gives its caption; "Owner.Name" is an attribute but not on the current object, and "Price * 2"
  // is no attribute expression at all, so both give an empty caption.
  const auto* attribute = dynamic_cast<const TIvcScriptExpressionAttribute*>(expression.get());
  if (!attribute || !attribute->OnCurrentObject() || !attribute->Attribute) return {};
  return attribute->Attribute->Caption;
}

void TIvaGridColumn::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = TIvcMetadataClass::Create<TIvaGridColumn>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerColumnAttributes>(), 0);
  cls.Caption = "Column";
  cls.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&initializeColumn>();
}

// ---------------------------------------------------------------- TIvaEditorGridBehaviour

TIvaEditorGridBehaviour::TIvaEditorGridBehaviour(TObject* container, TIvaGrid* grid)
    : TIvcEditorLookup(0, container, grid, false) {
  (void)client(container);
}

// The monitor's handlers point to this object and use blank_, which is declared after monitor_ and
// so destroyed before it. Finalizing here ends the monitoring while the set still exists. After a
// Detach this is a second Finalize on the same monitor.
TIvaEditorGridBehaviour::~TIvaEditorGridBehaviour() { monitor_.Finalize(); }

// Construction takes two steps: start runs only once the editor is held by a counted pointer. An
// editor built through the constructor alone has no items and follows no columns.
IntrusivePtr<TIvaEditorGridBehaviour> TIvaEditorGridBehaviour::Create(TObject* container, TIvaGrid* grid) {
  auto editor = makeIntrusive<TIvaEditorGridBehaviour>(container, grid);
  editor->start();
  return editor;
}

// Covers changes made by this client and by others. Created and changed columns lead to the same
// test in follow, destroyed ones to forget.
void TIvaEditorGridBehaviour::start() {
  monitor_.Init(Container(), &TIvaGridColumn::classRecord, ivcSourceOwnClient | ivcSourceOtherClients);
  using Self = TIvaEditorGridBehaviour;
  monitor_.SetOnCreated(TIvcInstanceMonitor::TInstanceEvent::bind<&Self::follow>(this));
  monitor_.SetOnChanged(TIvcInstanceMonitor::TChangeEvent::bind<&Self::followChange>(this));
  monitor_.SetOnDestroyed(TIvcInstanceMonitor::TInstanceEvent::bind<&Self::forget>(this));
  // Takes in the columns that exist already. A column that is also announced through an event does
  // no harm, because a set holds it once.
  for (TObject* column : columnsOf(client(Container()), static_cast<TIvaGrid*>(Instance())))
    if (isBlank(static_cast<TIvaGridColumn*>(column)->ExpressionText)) blank_.insert(column);
  // A grid with no columns has no blank ones either, so it is offered "Table". The fourth
  // behaviour is left out in every case.
  if (blank_.empty()) AddItemSilently(std::int32_t{0}, std::string(kBehaviourNames[0]), 0);
  AddItemSilently(std::int32_t{1}, std::string(kBehaviourNames[1]), 1);
  AddItemSilently(std::int32_t{2}, std::string(kBehaviourNames[2]), 2);
}

// Acts only when the count crosses zero. From 0 to 1 blank columns "Table" goes, from 1 to 0 it
// returns, and from 2 to 1 nothing happens, so the item is neither removed nor added twice. The
// extra reference keeps the editor alive until the end, even if a reaction to the item change
// releases it.
void TIvaEditorGridBehaviour::updateTable(std::size_t before) {
  const auto keep = KeepAlive();
  if (before == 0 && !blank_.empty())
    RemoveItem(std::int32_t{0});
  else if (before != 0 && blank_.empty())
    SetItem(std::int32_t{0}, std::string(kBehaviourNames[0]), 0);
}

// Judges the column by its present state, whatever event brought it here. The erase branch covers
// a column that got an expression, one that moved to another grid and one that never belonged to
// this grid, where erasing finds nothing.
void TIvaEditorGridBehaviour::follow(TObject* object) {
  if (!Instance()) return;
  const auto* column = static_cast<TIvaGridColumn*>(object);
  // Taken before the set changes, because updateTable needs both counts to see a crossing of zero.
  const std::size_t before = blank_.size();
  if (column->Grid == Instance() && isBlank(column->ExpressionText))
    blank_.insert(object);
  else
    blank_.erase(object);
  updateTable(before);
}

// The old values aren't needed, since blank_ already records what the column was before.
void TIvaEditorGridBehaviour::followChange(TObject* object, TObject*) { follow(object); }

// Uses the object only as a key and reads none of its fields, unlike follow, so it doesn't depend
// on the state of a column being destroyed.
void TIvaEditorGridBehaviour::forget(TObject* object) {
  const std::size_t before = blank_.size();
  blank_.erase(object);
  updateTable(before);
}

// Monitoring stops first, so no event can refill the set or alter the items while the editor is
// taken apart. The set is cleared without updateTable, which leaves the item list as it is for the
// base class.
void TIvaEditorGridBehaviour::Detach() {
  monitor_.Finalize();
  blank_.clear();
  TIvcEditorLookup::Detach();
}

// ---------------------------------------------------------------- index editors

TIvaEditorGridColumnColIndex::TIvaEditorGridColumnColIndex(TObject* container, TIvaGridColumn* column)
    : TIvcEditorIntegerAttributeExclusive(container, column, columnAttribute(container, "ColIndex"), 0, INT32_MAX,
                                          &TIvaGridColumn::classRecord, &TIvcDataAccessorOrdinal32S::Instance, true) {}

// Column indexes compete only within one row of one grid: with the edited column in row 2, index 0
// used in row 1 remains available. Without an edited column nothing is a sibling.
bool TIvaEditorGridColumnColIndex::IsSibling(TObject* instance) {
  const auto* self = static_cast<TIvaGridColumn*>(Instance());
  const auto* other = static_cast<TIvaGridColumn*>(instance);
  return self && other->Grid == self->Grid && other->RowIndex == self->RowIndex;
}

// The siblings change only when the edited column changes row or grid, so other edits, such as a
// new width, return early. Null oldValues means nothing can be compared and leads to a full
// reload.
void TIvaEditorGridColumnColIndex::Reload(TObject* oldValues) {
  const auto* self = static_cast<TIvaGridColumn*>(Instance());
  if (oldValues && self && storedInteger(oldValues, Instance(), "RowIndex", self->RowIndex) == self->RowIndex &&
      storedGrid(oldValues, self->Grid) == self->Grid)
    return;
  TIvcEditorIntegerAttributeExclusive::Reload(oldValues);
}

TIvaEditorGridColumnRowIndex::TIvaEditorGridColumnRowIndex(TObject* container, TIvaGridColumn* column)
    : TIvcEditorIntegerAttributeExclusive(container, column, columnAttribute(container, "RowIndex"), 0, INT32_MAX,
                                          &TIvaGridColumn::classRecord, &TIvcDataAccessorOrdinal32S::Instance, true) {}

// The same rule with the axes swapped: siblings share the grid and the column index, and their row
// indexes are the ones taken.
bool TIvaEditorGridColumnRowIndex::IsSibling(TObject* instance) {
  const auto* self = static_cast<TIvaGridColumn*>(Instance());
  const auto* other = static_cast<TIvaGridColumn*>(instance);
  return self && other->Grid == self->Grid && other->ColIndex == self->ColIndex;
}

// Here a change of ColIndex or Grid brings in other siblings. A change of RowIndex alone leaves
// them the same and needs no reload.
void TIvaEditorGridColumnRowIndex::Reload(TObject* oldValues) {
  const auto* self = static_cast<TIvaGridColumn*>(Instance());
  if (oldValues && self && storedInteger(oldValues, Instance(), "ColIndex", self->ColIndex) == self->ColIndex &&
      storedGrid(oldValues, self->Grid) == self->Grid)
    return;
  TIvcEditorIntegerAttributeExclusive::Reload(oldValues);
}

} // namespace Ivra
