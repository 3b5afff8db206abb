/*
 * Shows rows about domain objects in a presentation grid and builds on it a plan for deleting
 * objects that others still refer to. Create registers a row with the item manager and an address
 * index, then fills its cells; domain notifications use that index to refresh or delete rows.
 * Edits from the presentation side reach GridUpdated and CellUpdated, where the plan offers a
 * lookup and records the chosen action. Perform reads those actions, clears links and deletes
 * instances in one block, and shows a new plan if references still stand in the way.
 */
#include "Frameworks/PresentationServer/Classes/SystemMessages.h"

#include <algorithm>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Input.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvsGridSystemItem, TIvsItem, "Ivra.PresentationServer.SystemMessages");
IVRA_DEFINE_CLASS(TIvsGridSystem, TIvsControl, "Ivra.PresentationServer.SystemMessages");
IVRA_DEFINE_CLASS(TIvsGridRemovalPlanItem, TIvsGridSystemItem, "Ivra.PresentationServer.SystemMessages");
IVRA_DEFINE_CLASS(TIvsGridRemovalPlan, TIvsGridSystem, "Ivra.PresentationServer.SystemMessages");
IVRA_DEFINE_CLASS(TIvsTooledGridRemovalPlan, TIvsTooledControl, "Ivra.PresentationServer.SystemMessages");

namespace {

constexpr const char* ivraModule = "Ivra.PresentationServer.SystemMessages";

constexpr const char* kApplyIcon = "Ivra.PresentationServer.RemovalPlan.ButtonApply";
constexpr const char* kCancelIcon = "Ivra.PresentationServer.RemovalPlan.ButtonCancel";

// As integers, addresses compare numerically inside the index tuples, and 0 can serve as the
// lowest bound in RowsOf.
std::uintptr_t address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Folds ASCII letters only, so "DELETE" equals "Delete"; other bytes must match exactly, and texts
// of different length never match.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

TIvcDataContainer text(const std::string& value) { return TIvcDataContainer::Make<TIvcDataAccessorString>(value); }

} // namespace

// ---------------------------------------------------------------- TIvsGridSystemItem

TIvsGridSystemItem& TIvsGridSystemItem::Create(TIvsGridSystem& grid, TObject* object,
                                               const TIvcMetadataAttribute* attribute, std::string text,
                                               std::uint32_t backgroundColor) {
  std::unique_ptr<TIvsGridSystemItem> item = grid.Rows().NewItem<TIvsGridSystemItem>();
  // The reference is taken first because construct receives the owning pointer, and the row is
  // still needed afterwards to fill its cells.
  TIvsGridSystemItem& made = *item;
  made.construct(std::move(item), grid, object, attribute, std::move(text), backgroundColor);
  made.FillCells();
  return made;
}

void TIvsGridSystemItem::construct(std::unique_ptr<TIvsGridSystemItem> self, TIvsGridSystem& grid, TObject* object, const TIvcMetadataAttribute* attribute,
                                   std::string text, std::uint32_t backgroundColor) {
  grid_ = &grid;
  attribute_ = attribute;
  text_ = std::move(text);
  backgroundColor_ = backgroundColor;
  auto row = std::make_unique<TIvpGridItem>(grid.grid_);
  row->BackgroundColor = backgroundColor;
  // A borrowed pointer: the definition is handed to the store on the next line, and the destructor
  // later asks the store to delete it.
  row_ = row.get();
  grid.Application().PresentationClient().Insert(row.release());
  KeyObject = object;
  TIvsItem::Init(std::move(self), *grid.rows_, row_, 0);
  // A row without an object is left out, so no domain notification finds it. The row's own address
  // is part of the entry, which lets several rows show the same object and attribute.
  if (object) grid.index_.insert({address(object), address(attribute), address(this)});
}

TIvsGridSystemItem::~TIvsGridSystemItem() {
  // Without a grid, construct never ran and there is nothing to undo.
  if (!grid_) return;
  if (KeyObject) grid_->index_.erase({address(KeyObject), address(attribute_), address(this)});
  // When the whole grid is going, single deletes are skipped. A row leaving a living grid deletes
  // its cells first and then the row they belong to.
  if (grid_->LifeState() == TIvsLifeState::Destroying || !row_) return;
  TIvcStorageAbstractClient& client = grid_->Application().PresentationClient();
  for (TIvpGridItemField* cell : cells_) client.Delete(cell);
  client.Delete(row_);
}

TIvpGridItemField* TIvsGridSystemItem::CellOf(const TIvpGridField* field) const {
  for (TIvpGridItemField* cell : cells_)
    if (cell->GridField == field) return cell;
  return nullptr;
}

// Reads the attribute from the domain object, lets its visualizer turn the value into display form
// in place, then takes the text. Both the attribute and the object must be set, which the callers
// see to.
std::string TIvsGridSystemItem::valueText() const {
  TIvcDataContainer value;
  TObject* client = grid_->Application().DomainClient();
  attribute_->GetValue(client, KeyObject, value);
  attribute_->Visualizer().ToText(value);
  return value.ToText(TIvcTextMode{});
}

void TIvsGridSystemItem::addCell(TIvpGridField* field, const std::string& value) {
  auto cell = std::make_unique<TIvpGridItemField>(row_, field);
  cell->SetValue(text(value));
  cells_.push_back(cell.get());
  grid_->Application().PresentationClient().Insert(cell.release());
}

// A row without an object gets at most the text cell. The Field and Value columns are created
// together, so testing for the first covers both.
void TIvsGridSystemItem::FillCells() {
  if (KeyObject) {
    const TIvcMetadataClass& cls =
        grid_->Application().DomainClient()->Catalogue().GetMetadataByInstanceClass(KeyObject->classType());
    addCell(grid_->itemClassField_, cls.Caption);
    addCell(grid_->itemField_, KeyObject->ToString());
    if (attribute_ && grid_->fieldField_) {
      addCell(grid_->fieldField_, attribute_->Caption);
      addCell(grid_->valueField_, valueText());
    }
  }
  if (grid_->textField_) addCell(grid_->textField_, text_);
}

void TIvsGridSystemItem::SetCell(TIvpGridField* field, const std::string& value) {
  TIvpGridItemField* cell = CellOf(field);
  // The row must already have a cell in this column; SetCell changes cells and never adds one.
  IVC_ASSERT(cell);
  const TIvcDataContainer wanted = text(value);
  // An unchanged text posts nothing, so a domain change that alters no shown value causes no
  // update of the cell.
  if (ValuesIdentical(cell->Value, wanted)) return;
  cell->SetValue(wanted);
  grid_->Application().PresentationClient().Update(cell);
}

void TIvsGridSystemItem::ObjectUpdated() {
  // Puts back the colour the row was created with, if it has been changed since.
  if (row_->BackgroundColor == backgroundColor_) return;
  row_->BackgroundColor = backgroundColor_;
  grid_->Application().PresentationClient().Update(row_);
}

// ---------------------------------------------------------------- TIvsGridSystem

TIvsGridSystem::TIvsGridSystem(TIvsApplication& application, std::int32_t flags, std::vector<std::int32_t> widths)
    : TIvsControl(&application) {
  // Brings the list to exactly five entries, so each index used below exists. Four widths of 20
  // become 20, 20, 20, 20, 0.
  widths.resize(5, 0);
  auto grid = std::make_unique<TIvpGrid>((flags & ivsGridSystemReadOnly) != 0);
  grid_ = grid.get();
  setDefinition(grid_);
  TIvcStorageAbstractClient& client = application.PresentationClient();
  // The grid goes in before its columns, which are built with a pointer to it.
  client.Insert(grid.release());
  itemClassField_ = addField("Item class", 0, 0, widths[0]);
  itemField_ = addField("Item", 1, 1, widths[1]);
  if (flags & ivsGridSystemFieldAndValue) {
    fieldField_ = addField("Field", 2, 2, widths[2]);
    valueField_ = addField("Value", 3, -1, widths[3]);
  }
  if (flags & ivsGridSystemText) {
    // Text follows the last column present: with Field and Value it sits at 4 and uses widths[4],
    // without them it sits at 2 and uses widths[2].
    const std::int32_t at = (flags & ivsGridSystemFieldAndValue) ? 4 : 2;
    textField_ = addField("Text", at, -1, widths[at]);
  }
  // Made before the subscriptions, so a handler never meets a missing row manager.
  rows_ = std::make_unique<TIvsItemManagerWrapper>(this, &TIvsGridSystemItem::classRecord, 0);

  // A double click arrives as a newly created event object; the filter keeps only those sent by
  // this grid.
  TIvcSubscriptionBuilder::ForClass(&TIvpGridDoubleClickEvent::classRecord)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(grid_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsGridSystem::doubleClicked>(this), doubleClickSubscription_);
  TIvcSubscriptionBuilder::ForInstance(grid_)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsGridSystem::gridChanged>(this), gridUpdateSubscription_);
  // This covers the cells of every grid in the store, so cellChanged has to pick out its own.
  TIvcSubscriptionBuilder::ForClass(&TIvpGridItemField::classRecord)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsGridSystem::cellChanged>(this), cellEditSubscription_);
  // One pair of subscriptions serves all rows: the handlers look the object up in the index, and
  // rows need none of their own.
  const auto domain = TIvcSubscriptionBuilder::ForClass(&TObject::classRecord).On(application.DomainClient());
  domain.When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsGridSystem::objectChanged>(this), domainChangeSubscription_);
  domain.When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsGridSystem::objectDestroyed>(this), domainDeletionSubscription_);
}

TIvsGridSystem::~TIvsGridSystem() {
  BeforeDestruction();
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // All subscriptions end before the rows are freed, so no handler can reach a row that is going.
  TIvcSubscriptionId::Unsubscribe(doubleClickSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(gridUpdateSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(cellEditSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(domainChangeSubscription_, Application().DomainClient());
  TIvcSubscriptionId::Unsubscribe(domainDeletionSubscription_, Application().DomainClient());
  // The rows go while the index still exists, because a row's destructor erases its own entry
  // there.
  rows_.reset();
  index_.clear();
}

TIvpGridField* TIvsGridSystem::addField(std::string caption, std::int32_t colIndex, std::int32_t sortingIndex,
                                        std::int32_t width) {
  auto field = std::make_unique<TIvpGridField>(grid_, false);
  field->Caption = std::move(caption);
  field->ColIndex = colIndex;
  field->SortingIndex = sortingIndex;
  field->Width = width;
  TIvpGridField* made = field.get();
  Application().PresentationClient().Insert(field.release());
  return made;
}

// Neither does anything for a plain grid; the removal plan has its own versions.
void TIvsGridSystem::GridUpdated(TObject*, const TIvcNotification&) {}
void TIvsGridSystem::CellUpdated(TObject*, const TIvcNotification&) {}

void TIvsGridSystem::gridChanged(TObject* sender, const TIvcNotification& notification) {
  IvsTakeInput(*this, nullptr, [&] { GridUpdated(sender, notification); });
}

void TIvsGridSystem::cellChanged(TObject* sender, const TIvcNotification& notification) {
  auto* cell = static_cast<TIvpGridItemField*>(notification.Instance);
  // Passes over a cell without a row and the cells of other grids.
  if (!cell->GridItem || cell->GridItem->Grid != grid_) return;
  IvsTakeInput(*this, nullptr, [&] { CellUpdated(sender, notification); });
}

TIvsGridSystemItem* TIvsGridSystem::FindRow(const TIvpGridItem* item) const {
  TIvsItem* row = nullptr;
  // A null item, or one that is not a row of this grid, gives null.
  return item && rows_->FindItem(item, row) ? static_cast<TIvsGridSystemItem*>(row) : nullptr;
}

std::vector<TIvsGridSystemItem*> TIvsGridSystem::RowsOf(const TObject* object) const {
  std::vector<TIvsGridSystemItem*> rows;
  // Entries sort by object, attribute and row, so {object, 0, 0} lies at or before the object's
  // first entry. With (5,0,9), (5,7,3) and (8,0,1), a search for 5 collects rows 9 and 3 and stops
  // at 8.
  for (auto it = index_.lower_bound({address(object), 0, 0}); it != index_.end() && std::get<0>(*it) == address(object);
       ++it)
    rows.push_back(reinterpret_cast<TIvsGridSystemItem*>(std::get<2>(*it)));
  return rows;
}

void TIvsGridSystem::objectChanged(TObject*, const TIvcNotification& notification) {
  const std::vector<TIvsGridSystemItem*> rows = RowsOf(notification.Instance);
  // An object that has no row here costs only the lookup and opens no change block.
  if (rows.empty()) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    for (TIvsGridSystemItem* row : rows) {
      row->SetCell(itemField_, notification.Instance->ToString());
      // The same condition under which FillCells made the value cell, so SetCell finds it.
      if (row->Attribute() && valueField_) row->SetCell(valueField_, row->valueText());
      row->ObjectUpdated();
    }
  });
}

void TIvsGridSystem::objectDestroyed(TObject*, const TIvcNotification& notification) {
  // The list is a copy, so the deletes below can erase index entries without disturbing the loop.
  // The object's address serves here only as a search key.
  const std::vector<TIvsGridSystemItem*> rows = RowsOf(notification.Instance);
  if (rows.empty()) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    for (TIvsGridSystemItem* row : rows) delete row;
  });
}

void TIvsGridSystem::doubleClicked(TObject*, const TIvcNotification& notification) {
  // Read out beforehand, so the lambda works from this pointer and not from the event object.
  const TIvpGridItem* const clicked = static_cast<TIvpGridDoubleClickEvent*>(notification.Instance)->ClickedGridItem;
  IvsTakeInput(*this, notification.Instance, [&] {
    TIvsGridSystemItem* row = FindRow(clicked);
    // The handler is copied before the call, so one that reassigns OnDoubleClick does not disturb
    // the call under way.
    if (const TIvsGridSystemRowEvent handler = OnDoubleClick; row && handler) handler(*row);
  });
}

// ---------------------------------------------------------------- TIvsGridRemovalPlanItem

TIvsGridRemovalPlanItem& TIvsGridRemovalPlanItem::Create(TIvsGridRemovalPlan& plan, const TIvcReference& reference) {
  std::unique_ptr<TIvsGridRemovalPlanItem> item = plan.Rows().NewItem<TIvsGridRemovalPlanItem>();
  TIvsGridRemovalPlanItem& made = *item;
  // The reference comes first because Mandatory reads it, and the action before FillCells, which
  // writes it into a cell. A link that may be empty starts as ClearLink, a required one as
  // DeleteItem.
  made.reference_ = reference;
  made.action_ = made.Mandatory() ? TIvsRemovalAction::DeleteItem : TIvsRemovalAction::ClearLink;
  made.construct(std::move(item), plan, reference.Holder, reference.Attribute, std::string(), 0xFFFFFFu);
  made.FillCells();
  return made;
}

// A reference without an attribute has nothing to clear and counts as mandatory. Perform relies on
// this: a row set to ClearLink has an attribute to write through.
bool TIvsGridRemovalPlanItem::Mandatory() const { return !reference_.Attribute || !reference_.Attribute->Optional(); }

void TIvsGridRemovalPlanItem::FillCells() {
  TIvsGridSystemItem::FillCells();
  addCell(static_cast<TIvsGridRemovalPlan&>(Grid()).ActionField(),
          action_ == TIvsRemovalAction::ClearLink ? kIvsRemovalPlanClearLink : kIvsRemovalPlanDeleteItem);
}

void TIvsGridRemovalPlanItem::SetAction(TIvsRemovalAction action) {
  // Clearing a link the store requires would only be refused at commit.
  if (action == TIvsRemovalAction::ClearLink && Mandatory()) return;
  action_ = action;
}

// ---------------------------------------------------------------- TIvsGridRemovalPlan

TIvsGridRemovalPlan::TIvsGridRemovalPlan(TIvsApplication& application, const TIvcReferenceDynArray& references)
    : TIvsGridSystem(application, ivsGridSystemFieldAndValue, {20, 20, 20, 20}) {
  // The column must exist before the first row is made, as FillCells gives every plan row a cell
  // in it.
  actionField_ = addField("Action", 4, -1, 20);
  for (const TIvcReference& reference : references) TIvsGridRemovalPlanItem::Create(*this, reference);
}

TIvsGridRemovalPlan::~TIvsGridRemovalPlan() {
  BeforeDestruction();
  // The lookup is the grid's editor only by link: it goes with the grid's
  // definition, which the control's own teardown deletes.
}

std::vector<TIvsGridRemovalPlanItem*> TIvsGridRemovalPlan::PlanRows() const {
  std::vector<TIvsGridRemovalPlanItem*> rows;
  auto walk = Rows().GetEnumerator();
  while (walk->MoveNext()) rows.push_back(static_cast<TIvsGridRemovalPlanItem*>(walk->Current()));
  // In the order they were shown.
  std::sort(rows.begin(), rows.end(), [](const TIvsGridRemovalPlanItem* a, const TIvsGridRemovalPlanItem* b) {
    // Rows with equal Order are told apart by address, so the comparison stays a strict order.
    return a->Row()->Order != b->Row()->Order ? a->Row()->Order < b->Row()->Order : a < b;
  });
  return rows;
}

void TIvsGridRemovalPlan::GridUpdated(TObject*, const TIvcNotification&) {
  TIvpGrid* grid = GridDefinition();
  TIvpGridItemField* editing = grid->EditingItemField;
  // Only an Action cell under edit that belongs to a known row gets a lookup. Any other cell, or
  // the end of editing, leaves found null and takes the editor away.
  TIvsGridSystemItem* found =
      editing && editing->GridField == actionField_ ? FindRow(editing->GridItem) : nullptr;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  std::unique_ptr<TIvpEditorLookup> lookup;
  std::vector<std::unique_ptr<TIvpEditorLookupItem>> items;
  if (found) {
    auto& row = static_cast<TIvsGridRemovalPlanItem&>(*found);
    lookup = std::make_unique<TIvpEditorLookup>(TIvpLookupOrderType::ByCaption);
    auto add = [&](const char* caption, TIvsRemovalAction action) {
      auto item = std::make_unique<TIvpEditorLookupItem>(lookup.get());
      item->Caption = caption;
      // The count so far is the position: an optional link offers ClearLink at 0 and DeleteItem at
      // 1, a mandatory one only DeleteItem at 0.
      item->Order = static_cast<std::int32_t>(items.size());
      if (row.Action() == action) lookup->SelectedItem = item.get();
      items.push_back(std::move(item));
    };
    if (!row.Mandatory()) add(kIvsRemovalPlanClearLink, TIvsRemovalAction::ClearLink);
    add(kIvsRemovalPlanDeleteItem, TIvsRemovalAction::DeleteItem);
  }
  // No editor before and none wanted now, so there is nothing to post.
  if (!lookup && !grid->Editor) return;
  IvsChangeBlock(client, [&] {
    TIvpEditor* previous = grid->Editor;
    // Linked before the release, after which lookup.get() would be null. The lookup is inserted
    // before its items, which point to it, and the old editor is deleted last, once the grid no
    // longer refers to it.
    grid->Editor = lookup.get();
    if (lookup) client.Insert(lookup.release());
    for (auto& item : items) client.Insert(item.release());
    client.Update(grid);
    if (previous) {
      // No pointers to the old items are kept, so they are found by the editor they belong to and
      // deleted before it.
      for (TObject* item : TIvcQueryBuilder::Select(&TIvpEditorLookupItem::classRecord)
                               .From(&client)
                               .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Editor").EqualsInstance(previous))
                               .ToArray())
        client.Delete(item);
      client.Delete(previous);
    }
  });
}

void TIvsGridRemovalPlan::CellUpdated(TObject*, const TIvcNotification& notification) {
  auto* cell = static_cast<TIvpGridItemField*>(notification.Instance);
  // Edits in other columns, and changes to an Action cell that is not being edited, leave the plan
  // alone.
  if (cell->GridField != actionField_ || cell != GridDefinition()->EditingItemField) return;
  TIvsGridSystemItem* found = FindRow(cell->GridItem);
  if (!found || cell->Value.Kind != TIvcDataKind::String) return;
  auto& row = static_cast<TIvsGridRemovalPlanItem&>(*found);
  const std::string chosen = cell->Value.ToText(TIvcTextMode{});
  // A text that matches neither caption leaves the action as it was, and SetAction still refuses
  // ClearLink on a mandatory row.
  if (sameText(chosen, kIvsRemovalPlanClearLink)) row.SetAction(TIvsRemovalAction::ClearLink);
  else if (sameText(chosen, kIvsRemovalPlanDeleteItem)) row.SetAction(TIvsRemovalAction::DeleteItem);
}

// ---------------------------------------------------------------- TIvsTooledGridRemovalPlan

TIvsTooledGridRemovalPlan::TIvsTooledGridRemovalPlan(TIvsApplication& application,
                                                     std::span<TObject* const> instances,
                                                     TIvcReferenceDynArray references)
    : TIvsTooledControl(application) {
  IVC_ASSERT(!instances.empty() && instances.size() <= 0x7FFFFFFFu);
  // Copied, so the caller's array need not outlive the constructor.
  instances_.assign(instances.begin(), instances.end());
  showPlan(std::move(references));
  TIvsResourceIconManager& icons = application.ResourceIconManager();
  group_ = &TIvsToolGroup::Create(Section());
  group_->SetOrder(1);
  perform_ = &group_->Add<TIvsToolButton>("Perform deleting", icons.GetIcon(kApplyIcon, false),
                                          "Perform deleting according to the selected actions", 0, true);
  cancel_ = &group_->Add<TIvsToolButton>("Cancel", icons.GetIcon(kCancelIcon, false), "", 0, true);
  perform_->OnClick = TIvsToolItemEvent::bind<&TIvsTooledGridRemovalPlan::performClicked>(this);
  cancel_->OnClick = TIvsToolItemEvent::bind<&TIvsTooledGridRemovalPlan::cancelClicked>(this);
}

void TIvsTooledGridRemovalPlan::showPlan(TIvcReferenceDynArray references) {
  // Sorted before the plan is built, because its rows are created in the order of this list.
  TIvcReferenceRemovalPlan::SortReferences(references);
  auto plan = TIvsObject::Create<TIvsGridRemovalPlan>(Application(), references);
  // A borrowed pointer, taken before SetContent receives the plan; it has to change whenever the
  // content does.
  plan_ = plan.get();
  SetContent(std::move(plan));
}

void TIvsTooledGridRemovalPlan::Perform() {
  TIvcReferenceDynArray links;
  TIvcInstanceDynArray instances = instances_;
  for (TIvsGridRemovalPlanItem* row : plan_->PlanRows()) {
    if (row->Action() == TIvsRemovalAction::DeleteItem) {
      TObject* holder = row->Reference().Holder;
      // A holder may appear in several rows or be on the list already, and is added once. With A
      // on the list and DeleteItem rows for B, B and A, the result is A, B.
      if (std::find(instances.begin(), instances.end(), holder) == instances.end()) instances.push_back(holder);
    } else {
      links.push_back(row->Reference());
    }
  }
  // The plan deletes for the user: a holder the user may not delete is
  // refused before anything changes, the plan's own list included.
  Application().CheckDeleteRights(instances);
  // The chosen holders stay on the list even if the deletion is refused, so the next Perform
  // deletes them without needing their rows again.
  instances_ = std::move(instances);
  TIvcStorageAbstractClient& domain = *Application().DomainClient();
  try {
    // A reference restriction is the only exception caught here; any other passes to the caller
    // with the plan still on show.
    IvsChangeBlock(domain, [&] {
      // All links are cleared and their holders reported as modified before the deletion, which
      // those references would otherwise still block.
      for (const TIvcReference& link : links)
        link.Attribute->SetValue(&domain, link.Holder, TIvcDataContainer::Make<TIvcDataAccessorInstance>(
                                                           static_cast<TObject*>(nullptr)));
      for (const TIvcReference& link : links) domain.Modified(link.Holder);
      TIvcInstanceDynArray deleted;
      domain.DeleteInstances(instances_, deleted);
    });
  } catch (const EIvcReferenceRestriction& refused) {
    // Still blocked: the earlier link choices and the new blockers, on a
    // new plan. The plan stays on show until a deletion succeeds.
    TIvcReferenceDynArray references = links;
    // A blocker may repeat a link already carried over: links L1 and blockers L1, L2 give L1, L2,
    // one row each.
    for (const TIvcReference& reference : refused.References)
      if (std::find(references.begin(), references.end(), reference) == references.end())
        references.push_back(reference);
    // Carried-over links were optional, so their new rows start as ClearLink again and the user's
    // choice survives. OnFinished is not raised on this path.
    showPlan(std::move(references));
    return;
  }
  SetContent(nullptr);
  plan_ = nullptr;
  // Raised last, when the deletion is done and the plan has been taken down.
  if (OnFinished) OnFinished(*this, true);
}

void TIvsTooledGridRemovalPlan::Cancel() {
  // Only reports the outcome: the domain store and the plan on show stay as they are.
  if (OnFinished) OnFinished(*this, false);
}

void TIvsTooledGridRemovalPlan::performClicked(TIvsToolItem&) { Perform(); }
void TIvsTooledGridRemovalPlan::cancelClicked(TIvsToolItem&) { Cancel(); }

} // namespace Ivra
