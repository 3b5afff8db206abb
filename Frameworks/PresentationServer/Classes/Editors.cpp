/*
 * Builds the server side of editors and passes values between the domain and the presentation
 * model. A registry maps each core editor class to a factory; CreateForAttribute asks the metadata
 * for the attribute's core editor, and CreateFor picks the factory. The editor made inserts a
 * model definition and keeps it in step with the core editor's settings and items through modify
 * handlers. Input comes back by subscription: lookups follow the selection, media editors turn add
 * and remove events into ApplyValue. ApplyValue checks a value against the attribute and the core
 * editor and reports a refusal as a validation error.
 */
#include "Frameworks/PresentationServer/Classes/Editors.h"

#include <map>

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Images.h"
#include "Frameworks/Application/Classes/Sounds.h"
#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Input.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Editors";

struct TRegistration {
  TClass ServerClass;
  TIvsEditorFactory Factory;
};

// Made by the first registration, freed with the program.
std::unique_ptr<std::map<TClass, TRegistration>>& registry() {
  // A function-local static is built on first use, so registration does not depend on the order in
  // which globals start. The pointer stays null until RegisterEditorClass fills it, and CreateFor
  // asserts on that.
  static std::unique_ptr<std::map<TClass, TRegistration>> map;
  return map;
}

// Shared body of most CreateForCoreEditor factories. AfterConstruction is called on the finished
// T, when every constructor in the chain has run.
template <class T>
std::unique_ptr<TIvsEditor> make(TIvsControl& owner, TIvcEditor& coreEditor) {
  auto editor = std::make_unique<T>(owner, coreEditor);
  editor->AfterConstruction();
  return editor;
}

// Only 1 gives ByOrder; 0 and every other value fall back to ByCaption.
TIvpLookupOrderType lookupOrderType(std::uint8_t coreOrderType) {
  return coreOrderType == 1 ? TIvpLookupOrderType::ByOrder : TIvpLookupOrderType::ByCaption;
}

// Tells which kinds ApplyValue may hand to a lookup's validation; other kinds are refused there as
// not in the list. The range test depends on the order of the enumerators, so a kind placed
// between Ordinal8U and Boolean is accepted here without further change.
bool isLookupKeyKind(TIvcDataKind kind) {
  return kind == TIvcDataKind::Empty || (kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::Boolean) ||
         kind == TIvcDataKind::Instance || kind == TIvcDataKind::InstanceClass;
}

// Gives ApplyValue a single exception type for its own refusals. Being noreturn, it ends the path
// where it is called, so the code after a call can rely on the condition having been false.
[[noreturn]] void refuse(std::string message) { throw EIvcMetadataAttributeValidationError(std::move(message)); }

// A core editor's item created, changed or destroyed, mirrored in the server editor's item manager.
void mirrorItem(TIvcStorageAbstractClient& client, TIvsItemManagerApplication& items, TObject* item,
                TIvcInstanceState modification) {
  // The item manager posts model inserts, updates and deletes while it handles the item, so the
  // whole reaction sits in one change block of the presentation client.
  IvsChangeBlock(client, [&] {
    switch (modification) {
    case TIvcInstanceState::ivcInstanceCreated: {
      bool added = false;
      items.AddObject(item, 0, added);
      break;
    }
    case TIvcInstanceState::ivcInstanceChanged:
      // An item that has no mirror is skipped, so a change notice for an unknown item has no
      // effect.
      if (TIvsItem* mirrored = items.FindItemByObject(item)) mirrored->ObjectUpdated();
      break;
    case TIvcInstanceState::ivcInstanceDestroyed:
      items.RemoveObject(item, 0);
      break;
    default:
      break;
    }
  });
}

} // namespace

IVRA_DEFINE_CLASS(TIvsEditor, TIvsObject, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorLookupItem, TIvsItem, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorLookup, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorIntegerLineItem, TIvsItem, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorIntegerLine, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorString, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorStringExtended, TIvsEditorString, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorStringMasked, TIvsEditorString, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorDateTime, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorDuration, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorColor, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorShortCut, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorImageList, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorIPAddress, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorBoolean, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorMedia, TIvsEditor, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorSound, TIvsEditorMedia, "Ivra.PresentationServer.Editors");
IVRA_DEFINE_CLASS(TIvsEditorIcon, TIvsEditorMedia, "Ivra.PresentationServer.Editors");

// ---------------------------------------------------------------------------
// The registry

void TIvsEditor::RegisterEditorClass(TClass coreClass, TClass serverClass, TIvsEditorFactory factory) {
  auto& map = registry();
  if (!map) map = std::make_unique<std::map<TClass, TRegistration>>();
  // A duplicate has to be caught here, because emplace would silently keep the first entry and
  // drop the new one.
  IVC_ASSERT_MSG(coreClass && factory && !map->contains(coreClass), "Editor class registered twice");
  map->emplace(coreClass, TRegistration{serverClass, factory});
}

// Gives null for a null core editor, so callers may pass on whatever the metadata returned. A
// class without an entry of its own gets the editor of its closest registered base; a class with
// no registered base at all trips the assertion.
std::unique_ptr<TIvsEditor> TIvsEditor::CreateFor(TIvsControl& owner, TIvcEditor* coreEditor) {
  const auto& map = registry();
  IVC_ASSERT(map);
  if (!coreEditor) return nullptr;
  // The nearest registered ancestor is the most derived registration.
  for (TClass cls = coreEditor->classType(); cls; cls = cls->parent)
    if (auto found = map->find(cls); found != map->end()) return found->second.Factory(owner, *coreEditor);
  IVC_ASSERT_MSG(false, "No server editor for the editor class");
  return nullptr;
}

std::unique_ptr<TIvsEditor> TIvsEditor::CreateForAttribute(TIvsControl& owner, TObject* instance,
                                                           const TIvcMetadataAttribute& attribute) {
  // Both a domain client and an instance are required here, unlike the core editor, which may be
  // missing and then yields a null result.
  TIvcStorageAbstractClient* domain = owner.Application().DomainClient();
  IVC_ASSERT(domain && instance);
  const TIvcMetadataClass& cls = domain->Catalogue().GetMetadataByInstanceClass(instance->classType());
  // This reference holds the core editor while the factory runs and the server editor attaches
  // itself to it.
  const IntrusivePtr<TIvcEditor> core = cls.CreateAttributeEditor(attribute, domain, instance);
  std::unique_ptr<TIvsEditor> editor = CreateFor(owner, core.get());
  if (editor) {
    // Filled in only after the factory has returned, so constructors cannot count on the instance
    // or the attribute. An editor made by CreateFor alone never gets them here, and its ApplyValue
    // then writes nothing.
    editor->instance_ = instance;
    editor->attribute_ = &attribute;
  }
  return editor;
}

// The order of these calls does not matter: CreateFor looks for the exact class first and only
// then climbs to the parents, so a derived class finds its own entry whether it was registered
// before or after its base.
void registerServerEditors() {
  TIvsEditor::RegisterEditorClass<TIvcEditorLookup, TIvsEditorLookup>();
  TIvsEditor::RegisterEditorClass<TIvcEditorIntegerLine, TIvsEditorIntegerLine>();
  TIvsEditor::RegisterEditorClass<TIvcEditorStringExtended, TIvsEditorStringExtended>();
  TIvsEditor::RegisterEditorClass<TIvcEditorStringMasked, TIvsEditorStringMasked>();
  TIvsEditor::RegisterEditorClass<TIvcEditorString, TIvsEditorString>();
  TIvsEditor::RegisterEditorClass<TIvcEditorBoolean, TIvsEditorBoolean>();
  TIvsEditor::RegisterEditorClass<TIvcEditorColor, TIvsEditorColor>();
  TIvsEditor::RegisterEditorClass<TIvcEditorDateTime, TIvsEditorDateTime>();
  TIvsEditor::RegisterEditorClass<TIvcEditorDuration, TIvsEditorDuration>();
  TIvsEditor::RegisterEditorClass<TIvcEditorShortCut, TIvsEditorShortCut>();
  TIvsEditor::RegisterEditorClass<TIvcEditorIPAddress, TIvsEditorIPAddress>();
  TIvsEditor::RegisterEditorClass<TIvaEditorSound, TIvsEditorSound>();
  TIvsEditor::RegisterEditorClass<TIvaEditorIcon, TIvsEditorIcon>();
  TIvsEditor::RegisterEditorClass<TIvaEditorImageList, TIvsEditorImageList>();
}

// ---------------------------------------------------------------------------
// TIvsEditor

TIvsEditor::TIvsEditor(TIvsControl& owner) : TIvsObject(&owner.Application()), owner_(&owner) {}

TIvsEditor::TIvsEditor(TIvsControl& owner, TIvcEditor& coreEditor)
    : TIvsObject(&owner.Application()), owner_(&owner), coreEditor_(&coreEditor) {
  // The handler is bound to this object; the destructor removes it with an identical bind
  // expression, and the two must stay the same for the removal to match.
  coreEditor.AddModifyHandler(TIvcEditorModifyEvent::bind<&TIvsEditor::coreEditorModified>(this));
}

TIvsEditor::~TIvsEditor() {
  BeforeDestruction();
  if (coreEditor_)
    coreEditor_->RemoveModifyHandler(TIvcEditorModifyEvent::bind<&TIvsEditor::coreEditorModified>(this));
  // The definition is deleted one by one only when the editor goes alone. While the owning control
  // is itself being destroyed, no separate delete is posted.
  if (definition_ && owner_->LifeState() != TIvsLifeState::Destroying) presentationClient().Delete(definition_);
}

// Does nothing by default, which suits editors that copy no settings. Those that do override it,
// compare with the model and post an update only on a difference.
void TIvsEditor::CoreEditorChanged(TIvcEditor*) {}

TIvcStorageAbstractClient& TIvsEditor::presentationClient() const { return Application().PresentationClient(); }

// Item destructors ask this before deleting their model objects. It is true when either the editor
// or its control is being destroyed, and then the items post no deletes of their own.
bool TIvsEditor::ownerGoing() const noexcept {
  return LifeState() == TIvsLifeState::Destroying || owner_->LifeState() == TIvsLifeState::Destroying;
}

// An editor has one definition, set once. The address is taken before release(), since the client
// receives the object and definition_ is from then on a plain pointer to it.
void TIvsEditor::insertDefinitionObject(std::unique_ptr<TIvpEditor> definition) {
  IVC_ASSERT(!definition_);
  definition_ = definition.get();
  presentationClient().Insert(definition.release());
}

// What the user typed is checked by the core editor and the attribute before
// anything is written, and every refusal is a validation error with their
// message: a typed value never reaches an assertion of the checks below it
// (the text visualizers and the lookup's validation assert the kinds they
// are handed).
void TIvsEditor::ApplyValue(const TIvcDataContainer& value) {
  // Without an instance and an attribute there is nothing to write to, so the value is dropped
  // without an error.
  if (!instance_ || !attribute_) return;
  TIvcStorageAbstractClient* domain = Application().DomainClient();
  TIvcMetadataAttributeVisualizer& visualizer = attribute_->Visualizer();
  TIvcEditor* core = coreEditor_.get();
  auto* lookup = core && core->inheritsFrom(&TIvcEditorLookup::classRecord) ? static_cast<TIvcEditorLookup*>(core)
                                                                           : nullptr;
  // The exact class is compared, not inheritance: any derived visualizer is taken to read text in
  // its own way and goes down the SetText path, while the plain one leaves text to the conversion
  // further below.
  const bool plainVisualizer = visualizer.classType() == &TIvcMetadataAttributeVisualizer::classRecord;

  if (value.Kind == TIvcDataKind::String && !plainVisualizer) {
    // Names, numbers and captions read their own text; a reference is read
    // back through its lookup only.
    if (visualizer.inheritsFrom(&TIvcMetadataAttributeVisualizerPointer::classRecord) && !lookup)
      refuse("Value cannot be entered as text");
    // SetText writes straight to the instance, so the old value has to be read first or a refusal
    // could not be undone.
    TIvcDataContainer before;
    attribute_->GetValue(instance_, before);
    visualizer.SetText(domain, instance_, core, value);
    // The visualizer knows the attribute's kind and restrictions, not the
    // editor's limits: those are checked on what it wrote, and a refused
    // value is taken back. A lookup's text is one of its own captions.
    if (!core || lookup) return;
    // Suppose the core editor accepts 1 to 10 and the attribute holds 7. Typing 50 makes SetText
    // store 50, Validate fills message, restore puts 7 back and refuse throws. An empty message
    // means the value was accepted and stays.
    TIvcDataContainer written;
    attribute_->GetValue(instance_, written);
    std::string message;
    core->Validate(written, message);
    if (message.empty()) return;
    // Must come before refuse, which throws and would leave the refused value stored.
    restore(before);
    refuse(std::move(message));
  }

  TIvcDataContainer checked = value;
  // Text meant for an attribute of another kind is converted by the core editor. When that fails,
  // a lookup refuses at once and names its captions; with other editors the text goes on unchanged
  // and CheckValue decides about it.
  if (core && value.Kind == TIvcDataKind::String && attribute_->DataKind() != TIvcDataKind::String) {
    TIvcDataContainer converted;
    if (core->DisplayToValue(value, attribute_->ValueType(), converted))
      checked = converted;
    else if (lookup)
      refuse(ValueNotInListMessage(lookup->JoinedCaptions()));
  }
  if (!attribute_->IsVarying() && checked.Kind != attribute_->DataKind() && core && core->IsRestricting()) {
    // A number beyond the kind's range is out of the editor's bounds too.
    TIvcDataContainer converted = checked;
    // The conversion is only a probe and its result is discarded; checked keeps its own kind. If
    // the attribute's kind holds 0 to 255, a value of 300 gives AboveRange and the user reads that
    // it is out of bounds instead of a complaint about its kind. Other failures are left to
    // CheckValue.
    const TIvcConvertResult result = converted.ConvertTo(attribute_->DataKind());
    if (result == TIvcConvertResult::BelowRange || result == TIvcConvertResult::AboveRange) refuse(kValueOutOfBounds);
  }
  attribute_->CheckValue(domain, instance_, checked);  // the kind, then the attribute's restrictions
  // A lookup's validation accepts key kinds only, so another kind goes to the branch below and
  // gets the same message as a value missing from the list. Without a core editor neither branch
  // runs and CheckValue alone decides.
  if (core && (!lookup || isLookupKeyKind(checked.Kind))) {
    std::string message;
    core->Validate(checked, message);
    if (!message.empty()) refuse(std::move(message));
  } else if (lookup) {
    refuse(ValueNotInListMessage(lookup->JoinedCaptions()));
  }
  // On this path the write comes last, so a refusal raised above leaves the stored value untouched
  // and needs no restore.
  attribute_->SetValue(domain, instance_, checked);
}

// Puts back the value ApplyValue read before SetText. The normal setter is tried first; it can
// refuse the old value too, and the fallback then writes through the accessor, past the
// attribute's checks.
void TIvsEditor::restore(const TIvcDataContainer& before) {
  TIvcStorageAbstractClient* domain = Application().DomainClient();
  try {
    attribute_->SetValue(domain, instance_, before);
  } catch (const EIvcMetadataAttributeValidationError&) {
    // A value stored before a rule that now refuses it: put back as it was.
    attribute_->Accessor().SetValue(instance_, before);
    // The accessor writes into the instance without going through the attribute, so the container
    // is told of the change by hand. A container type with no registered info or no ApplyChange
    // gets no notice.
    if (TIvcContainerInfo* info = TIvcContainerInfoRepository::Find(domain->classType()); info && info->ApplyChange)
      info->ApplyChange(domain, instance_, TIvcInstanceState::ivcInstanceChanged);
  }
}

// ---------------------------------------------------------------------------
// Lookups

TIvsEditorLookup& TIvsEditorLookupItem::Editor() const { return static_cast<TIvsEditorLookup&>(Manager->Owner()); }

TIvpEditorLookupItem* TIvsEditorLookupItem::Item() const { return static_cast<TIvpEditorLookupItem*>(Definition); }

TIvsEditorLookupItem::~TIvsEditorLookupItem() {
  if (!Manager) return;
  TIvsEditorLookup& editor = Editor();
  if (editor.LifeState() == TIvsLifeState::Destroying) return;
  // The selection is cleared before the model item is deleted, so the model lookup does not go on
  // pointing at it. SetSelection falls back to the none item, if there is one, and reports the
  // change.
  if (editor.selected_ == this) editor.SetSelection(nullptr);
  if (Definition && !editor.ownerGoing()) Manager->PresentationClient().Delete(Definition);
}

// Definition is set before derive(), which writes the caption and order through it. The insert
// comes after both are filled in, so the item enters the client complete and needs no update.
void TIvsEditorLookupItem::CreateDefinition(TIvpObject*& definition) {
  TIvsEditorLookup& editor = Editor();
  auto item = std::make_unique<TIvpEditorLookupItem>(editor.lookup_);
  Definition = item.get();
  derive();
  if (editor.OverCoreEditor()) {
    auto* core = static_cast<TIvcEditorLookup*>(editor.CoreEditor());
    const auto* coreItem = static_cast<const TIvcEditorLookupItem*>(KeyObject);
    const TIvcDataAccessorClass valueType = editor.Attribute() ? editor.Attribute()->ValueType() : nullptr;
    // The value is worked out once from the core key. A key that cannot be converted resets Value,
    // so no partly converted content stays behind.
    if (!core->KeyToValue(coreItem->Key, valueType, Value)) Value.Init();
  }
  Manager->PresentationClient().Insert(item.release());
  definition = Definition;
}

// Brings the model item's caption and order in line with their source: the core item over a core
// editor, otherwise ItemCaption and the position in the manager. The result tells whether anything
// changed, and callers post an update only then.
bool TIvsEditorLookupItem::derive() {
  TIvsEditorLookup& editor = Editor();
  std::string caption;
  std::int32_t order;
  if (editor.OverCoreEditor()) {
    IVC_ASSERT(KeyObject && KeyObject->inheritsFrom(&TIvcEditorLookupItem::classRecord));
    const auto* coreItem = static_cast<const TIvcEditorLookupItem*>(KeyObject);
    caption = coreItem->Caption;
    order = coreItem->Order;
  } else {
    caption = editor.ItemCaption(KeyObject);
    order = Position;
  }
  TIvpEditorLookupItem& item = *Item();
  if (item.Caption == caption && item.Order == order) return false;
  item.Caption = std::move(caption);
  item.Order = order;
  return true;
}

// Over a core editor the order comes from the core item, so a move within the manager changes
// nothing shown. Before the definition exists there is nothing to update.
void TIvsEditorLookupItem::PositionChanged() {
  if (Definition && !Editor().OverCoreEditor() && derive()) Manager->PresentationClient().Update(Definition);
}

void TIvsEditorLookupItem::ObjectUpdated() {
  if (Definition && derive()) Manager->PresentationClient().Update(Definition);
}

// The model lookup is inserted before any item is added, because each item's CreateDefinition
// builds its model item on lookup_. Existing core items are copied first and the item handler is
// attached last, so later changes arrive through coreItemModified.
TIvsEditorLookup::TIvsEditorLookup(TIvsControl& owner, TIvcEditor& coreEditor) : TIvsEditor(owner, coreEditor) {
  IVC_ASSERT(coreEditor.inheritsFrom(&TIvcEditorLookup::classRecord));
  auto& core = static_cast<TIvcEditorLookup&>(coreEditor);
  lookup_ = insertDefinition(std::make_unique<TIvpEditorLookup>(lookupOrderType(core.OrderType)));
  followRenderer();
  items_ = std::make_unique<TIvsItemManagerManual>(this, &TIvsEditorLookupItem::classRecord,
                                                   &TIvcEditorLookupItem::classRecord, nullptr, 0);
  core.Items().ForEach([&](TIvcEditorLookupItem* item) {
    bool added = false;
    items_->AddObject(item, 0, added);
  });
  core.AddItemModifyHandler(TIvcEditorLookupItemModifyEvent::bind<&TIvsEditorLookup::coreItemModified>(this));
}

// Builds a lookup over instances instead of a core editor: the monitored manager supplies the
// items from itemClass, filter and order expression. CoreEditor() stays null, which is how the
// other methods tell the two forms apart.
TIvsEditorLookup::TIvsEditorLookup(TIvsControl& owner, TIvpLookupOrderType orderType, TClass itemClass,
                                   IntrusivePtr<TIvcInstanceFilter> filter,
                                   IntrusivePtr<TIvcScriptExpression> orderExpression, const std::string& noneCaption)
    : TIvsEditor(owner) {
  lookup_ = insertDefinition(std::make_unique<TIvpEditorLookup>(orderType));
  if (!noneCaption.empty()) {
    auto none = std::make_unique<TIvpEditorLookupItem>(lookup_);
    none->Caption = noneCaption;
    none->Order = -1;  // before every choice, whichever way the lookup is ordered
    // Kept apart from items_, so it has no server item behind it: FindItem answers null for it,
    // and a null selection is shown as this item.
    noneItem_ = none.get();
    presentationClient().Insert(none.release());
    // Set after the none item is inserted. The lookup itself went in earlier, so the new selection
    // needs an update of its own.
    lookup_->SelectedItem = noneItem_;
    presentationClient().Update(lookup_);
  }
  followRenderer();
  items_ = std::make_unique<TIvsItemManagerMonitored>(this, &TIvsEditorLookupItem::classRecord, itemClass,
                                                      std::move(filter), std::move(orderExpression), TIvsItemEvent{},
                                                      0);
}

// Both sources of calls are cut off before the items go, so no notification can reach a
// half-destroyed lookup. The items are released inside the body because their destructors look
// back at the editor, which must still be whole then.
TIvsEditorLookup::~TIvsEditorLookup() {
  BeforeDestruction();
  TIvcSubscriptionId::Unsubscribe(lookupSubscription_, &presentationClient());
  if (CoreEditor())
    static_cast<TIvcEditorLookup*>(CoreEditor())
        ->RemoveItemModifyHandler(TIvcEditorLookupItemModifyEvent::bind<&TIvsEditorLookup::coreItemModified>(this));
  // The model items go with the model lookup.
  items_.reset();
}

std::unique_ptr<TIvsEditor> TIvsEditorLookup::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorLookup>(owner, coreEditor);
}

// Listens only to changes made by other clients, so updates that SetSelection posts through this
// client do not come back as user input.
void TIvsEditorLookup::followRenderer() {
  TIvcSubscriptionBuilder::ForInstance(lookup_)
      .On(&presentationClient())
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsEditorLookup::lookupUpdated>(this), lookupSubscription_);
}

// Searches all items for the one showing the given model item, in time linear in their number.
// Null, the none item and an unknown item all give null, which callers treat as no selection.
TIvsEditorLookupItem* TIvsEditorLookup::FindItem(const TIvpEditorLookupItem* item) const {
  if (!item || item == noneItem_) return nullptr;
  TIvcInstanceDynArray all;
  items_->GetItems(all);
  for (TObject* object : all)
    if (static_cast<TIvsEditorLookupItem*>(object)->Definition == item) return static_cast<TIvsEditorLookupItem*>(object);
  return nullptr;
}

// Runs after the model lookup has already changed. If selected_ is A and the renderer picks B,
// chosen is B and SetSelection finds the model at B, so it posts nothing and only reports the
// change. A notification that leaves the selection alone ends at the comparison. No event object
// comes with this input, hence the null.
void TIvsEditorLookup::lookupUpdated(TObject*, const TIvcNotification&) {
  TIvsEditorLookupItem* chosen = FindItem(lookup_->SelectedItem);
  if (chosen == selected_) return;
  IvsTakeInput(*this, nullptr, [&] { SetSelection(chosen); });
}

// Serves both the program and the renderer: the model is updated only when it does not yet show
// the choice. selected_ is set before the handler runs, so a handler that selects the same item
// again returns at the first line instead of recursing.
void TIvsEditorLookup::SetSelection(TIvsEditorLookupItem* item) {
  if (item == selected_) return;
  selected_ = item;
  TIvpEditorLookupItem* model = item ? item->Item() : noneItem_;
  if (lookup_->SelectedItem != model) {
    lookup_->SelectedItem = model;
    IvsChangeBlock(presentationClient(), [&] { presentationClient().Update(lookup_); });
  }
  SelectionChanged();
}

void TIvsEditorLookup::SelectionChanged() {
  // The local copy lets the handler replace or clear OnSelectionChanged while it runs.
  if (const TSelectionChangedEvent handler = OnSelectionChanged) handler(*this);
}

// Caption for items made from instances; over a core editor derive() takes the core item's caption
// and does not come here. It must accept any object the manager delivers, and uses the object's
// own text.
std::string TIvsEditorLookup::ItemCaption(TObject* object) { return object->ToString(); }

void TIvsEditorLookup::coreItemModified(TIvcEditorLookupItem* item, TIvcInstanceState modification) {
  mirrorItem(presentationClient(), *items_, item, modification);
}

// ---------------------------------------------------------------------------
// Integer lines

TIvpEditorIntegerInterval* TIvsEditorIntegerLineItem::Interval() const {
  return static_cast<TIvpEditorIntegerInterval*>(Definition);
}

// An item without a manager or definition has nothing to withdraw. The model interval is deleted
// only when the item goes alone, not when the editor or its control is being destroyed.
TIvsEditorIntegerLineItem::~TIvsEditorIntegerLineItem() {
  if (!Manager || !Definition) return;
  auto& editor = static_cast<TIvsEditorIntegerLine&>(Manager->Owner());
  if (!editor.ownerGoing()) Manager->PresentationClient().Delete(Definition);
}

void TIvsEditorIntegerLineItem::CreateDefinition(TIvpObject*& definition) {
  // The key is cast without a check from here on, in ObjectUpdated as well, so its class is
  // asserted once when the item gets its definition.
  IVC_ASSERT(KeyObject && KeyObject->inheritsFrom(&TIvcEditorIntegerLineItem::classRecord));
  const auto* interval = static_cast<const TIvcEditorIntegerLineItem*>(KeyObject);
  auto& editor = static_cast<TIvsEditorIntegerLine&>(Manager->Owner());
  auto made = std::make_unique<TIvpEditorIntegerInterval>(editor.line_, interval->Start, interval->Finish);
  definition = made.get();
  Manager->PresentationClient().Insert(made.release());
}

void TIvsEditorIntegerLineItem::ObjectUpdated() {
  const auto* interval = static_cast<const TIvcEditorIntegerLineItem*>(KeyObject);
  TIvpEditorIntegerInterval& shown = *Interval();
  // An unchanged interval posts nothing. Going from 1 to 5 into 1 to 8 changes Finish only, but
  // both ends are copied and sent in one update.
  if (shown.Start == interval->Start && shown.Finish == interval->Finish) return;
  shown.Start = interval->Start;
  shown.Finish = interval->Finish;
  Manager->PresentationClient().Update(&shown);
}

TIvsEditorIntegerLine::TIvsEditorIntegerLine(TIvsControl& owner, TIvcEditor& coreEditor)
    : TIvsEditor(owner, coreEditor) {
  IVC_ASSERT(coreEditor.inheritsFrom(&TIvcEditorIntegerLine::classRecord));
  auto& core = static_cast<TIvcEditorIntegerLine&>(coreEditor);
  // Numbers are typed in decimal: the model's hexadecimal forms are for
  // editors that say so, and the core line does not.
  line_ = insertDefinition(std::make_unique<TIvpEditorIntegerLine>(std::uint8_t{0}));
  // The manual manager holds just what is added to it: the intervals the core line has now, in the
  // loop below, and later ones through coreItemModified. line_ has to exist already, as each
  // interval is built on it.
  items_ = std::make_unique<TIvsItemManagerManual>(this, &TIvsEditorIntegerLineItem::classRecord,
                                                   &TIvcEditorIntegerLineItem::classRecord, nullptr, 0);
  for (auto walk = core.Items().GetEnumerator(); walk->MoveNext();) {
    bool added = false;
    items_->AddObject(walk->Current(), 0, added);
  }
  core.AddItemModifyHandler(
      TIvcEditorIntegerLineItemModifyEvent::bind<&TIvsEditorIntegerLine::coreItemModified>(this));
}

TIvsEditorIntegerLine::~TIvsEditorIntegerLine() {
  BeforeDestruction();
  // No null test is needed, because this class is built only over a core editor. The handler goes
  // before the items, so a core change cannot reach a manager that is already gone.
  static_cast<TIvcEditorIntegerLine*>(CoreEditor())
      ->RemoveItemModifyHandler(
          TIvcEditorIntegerLineItemModifyEvent::bind<&TIvsEditorIntegerLine::coreItemModified>(this));
  // Released here and not with the members, since the item destructors ask the editor through
  // ownerGoing().
  items_.reset();
}

std::unique_ptr<TIvsEditor> TIvsEditorIntegerLine::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorIntegerLine>(owner, coreEditor);
}

void TIvsEditorIntegerLine::coreItemModified(TIvcEditorIntegerLineItem* item, TIvcInstanceState modification) {
  mirrorItem(presentationClient(), *items_, item, modification);
}

// ---------------------------------------------------------------------------
// Text

TIvsEditorString::TIvsEditorString(TIvsControl& owner, TIvcEditor& coreEditor) : TIvsEditor(owner, coreEditor) {
  insertDefinition(std::make_unique<TIvpEditorString>());
  mirror();
}

// This form has no core editor, so the emptyness is fixed by the caller. mirror() is not called,
// as it reads CoreEditor() without a null test.
TIvsEditorString::TIvsEditorString(TIvsControl& owner, std::uint8_t emptyness) : TIvsEditor(owner) {
  insertDefinition(std::make_unique<TIvpEditorString>(emptyness));
}

std::unique_ptr<TIvsEditor> TIvsEditorString::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorString>(owner, coreEditor);
}

// Copies the core setting onto the model and answers whether it differed. Derived editors repeat
// this with their own fields added, so each version must also cover the emptyness.
bool TIvsEditorString::mirror() {
  const auto& core = static_cast<const TIvcEditorString&>(*CoreEditor());
  auto& model = static_cast<TIvpEditorString&>(*Definition());
  if (model.Emptyness == core.Emptiness) return false;
  model.Emptyness = core.Emptiness;
  return true;
}

void TIvsEditorString::postMirrored() {
  IvsChangeBlock(presentationClient(), [&] { presentationClient().Update(Definition()); });
}

// Posts only when mirror() found a difference, so a core notice that touches none of the copied
// settings causes no traffic.
void TIvsEditorString::CoreEditorChanged(TIvcEditor*) {
  if (mirror()) postMirrored();
}

// TNoDefinition keeps the base from inserting a plain string definition; insertDefinitionObject
// asserts that there is only one. mirror() is called here again for the same reason: in a
// constructor the call resolves to the class being built, so the base could not reach this
// version.
TIvsEditorStringExtended::TIvsEditorStringExtended(TIvsControl& owner, TIvcEditor& coreEditor)
    : TIvsEditorString(owner, coreEditor, TNoDefinition{}) {
  insertDefinition(std::make_unique<TIvpEditorStringExtended>());
  mirror();
}

std::unique_ptr<TIvsEditor> TIvsEditorStringExtended::CreateForCoreEditor(TIvsControl& owner,
                                                                          TIvcEditor& coreEditor) {
  return make<TIvsEditorStringExtended>(owner, coreEditor);
}

bool TIvsEditorStringExtended::mirror() {
  const auto& core = static_cast<const TIvcEditorStringExtended&>(*CoreEditor());
  auto& model = static_cast<TIvpEditorStringExtended&>(*Definition());
  // The model keeps the type as a plain byte, so the core enumeration's numbers are passed on
  // unchanged and its reader has to use the same numbering.
  const auto stringType = static_cast<std::uint8_t>(core.StringType);
  // All three settings are compared before any is written; a new field must be added both to this
  // test and to the copies below, or its changes would go unnoticed.
  if (model.Emptyness == core.Emptiness && model.StringType == stringType && model.MaxLength == core.MaxLength)
    return false;
  model.Emptyness = core.Emptiness;
  model.StringType = stringType;
  model.MaxLength = core.MaxLength;
  return true;
}

TIvsEditorStringMasked::TIvsEditorStringMasked(TIvsControl& owner, TIvcEditor& coreEditor)
    : TIvsEditorString(owner, coreEditor, TNoDefinition{}) {
  insertDefinition(std::make_unique<TIvpEditorStringMasked>());
  mirror();
}

std::unique_ptr<TIvsEditor> TIvsEditorStringMasked::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorStringMasked>(owner, coreEditor);
}

bool TIvsEditorStringMasked::mirror() {
  const auto& core = static_cast<const TIvcEditorStringMasked&>(*CoreEditor());
  auto& model = static_cast<TIvpEditorStringMasked&>(*Definition());
  // The cast carries the number over, so the core and model echo modes must keep the same
  // numbering.
  const auto echoMode = static_cast<TIvpEchoMode>(core.EchoMode);
  if (model.Emptyness == core.Emptiness && model.EchoMode == echoMode && model.Mask == core.EditMask) return false;
  model.Emptyness = core.Emptiness;
  model.EchoMode = echoMode;
  model.Mask = core.EditMask;
  return true;
}

// ---------------------------------------------------------------------------
// Bounded values

namespace {

// Copies a core editor's bounds onto its model editor when any differs; answers whether it did.
template <class Core, class Model>
bool mirrorBounds(const Core& core, Model& model) {
  // A bound is a kind and a value, and both are compared: a minimum that stays 10 but changes its
  // kind still counts as different and returns true. The kinds are stored in the model as bytes
  // with the core's numbering.
  const auto minType = static_cast<std::uint8_t>(core.MinKind);
  const auto maxType = static_cast<std::uint8_t>(core.MaxKind);
  if (model.MinBoundType == minType && model.MinValue == core.Min && model.MaxBoundType == maxType &&
      model.MaxValue == core.Max)
    return false;
  model.MinBoundType = minType;
  model.MinValue = core.Min;
  model.MaxBoundType = maxType;
  model.MaxValue = core.Max;
  return true;
}

} // namespace

TIvsEditorDateTime::TIvsEditorDateTime(TIvsControl& owner, TIvcEditor& coreEditor) : TIvsEditor(owner, coreEditor) {
  const auto& core = static_cast<const TIvcEditorDateTime&>(coreEditor);
  // Only the date is edited for an editor that keeps to whole days.
  insertDefinition(std::make_unique<TIvpEditorDateTime>(static_cast<std::uint8_t>(core.DateOnly ? 1 : 0)));
  mirror();
}

std::unique_ptr<TIvsEditor> TIvsEditorDateTime::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorDateTime>(owner, coreEditor);
}

// Compares and copies the bounds only. The date-only choice is passed to the model when it is
// constructed and plays no part here.
bool TIvsEditorDateTime::mirror() {
  return mirrorBounds(static_cast<const TIvcEditorDateTime&>(*CoreEditor()),
                      static_cast<TIvpEditorDateTime&>(*Definition()));
}

// Opens its own change block for the update, and only when a bound really differs.
void TIvsEditorDateTime::CoreEditorChanged(TIvcEditor*) {
  if (mirror()) IvsChangeBlock(presentationClient(), [&] { presentationClient().Update(Definition()); });
}

TIvsEditorDuration::TIvsEditorDuration(TIvsControl& owner, TIvcEditor& coreEditor) : TIvsEditor(owner, coreEditor) {
  insertDefinition(std::make_unique<TIvpEditorDuration>());
  mirror();
}

std::unique_ptr<TIvsEditor> TIvsEditorDuration::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorDuration>(owner, coreEditor);
}

// Uses the same bounds comparison as the date editor, with the duration types; both pairs of
// classes have to offer the same field names for the template to compile.
bool TIvsEditorDuration::mirror() {
  return mirrorBounds(static_cast<const TIvcEditorDuration&>(*CoreEditor()),
                      static_cast<TIvpEditorDuration&>(*Definition()));
}

void TIvsEditorDuration::CoreEditorChanged(TIvcEditor*) {
  if (mirror()) IvsChangeBlock(presentationClient(), [&] { presentationClient().Update(Definition()); });
}

// ---------------------------------------------------------------------------
// Editors without settings

std::unique_ptr<TIvsEditor> TIvsEditorColor::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorColor>(owner, coreEditor);
}
std::unique_ptr<TIvsEditor> TIvsEditorShortCut::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorShortCut>(owner, coreEditor);
}
std::unique_ptr<TIvsEditor> TIvsEditorImageList::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorImageList>(owner, coreEditor);
}
std::unique_ptr<TIvsEditor> TIvsEditorIPAddress::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorIPAddress>(owner, coreEditor);
}

TIvsEditorBoolean::TIvsEditorBoolean(TIvsControl& owner) : TIvsEditor(owner) {
  insertDefinition(std::make_unique<TIvpEditorBoolean>());
}

// The core editor is left unused, so no modify handler is attached and ApplyValue later runs
// without a core editor, leaving the checks to the attribute and its visualizer. The constructor
// takes only the owner, which is why make() cannot be used.
std::unique_ptr<TIvsEditor> TIvsEditorBoolean::CreateForCoreEditor(TIvsControl& owner, TIvcEditor&) {
  auto editor = std::make_unique<TIvsEditorBoolean>(owner);
  editor->AfterConstruction();
  return editor;
}

// ---------------------------------------------------------------------------
// Sounds and icons

TIvsEditorMedia::TIvsEditorMedia(TIvsControl& owner, TIvcEditor& coreEditor, std::unique_ptr<TIvpEditor> definition,
                                 TClass addEventClass, TClass removeEventClass, TClass objectClass)
    : TIvsEditor(owner, coreEditor), objectClass_(objectClass) {
  // Inserted first, because the filters below compare each event's Editor with this model object.
  // Without that filter, every media editor would react to events meant for the others.
  TIvpEditor* model = insertDefinition(std::move(definition));
  TIvcStorageAbstractClient& client = presentationClient();
  // The two subscriptions differ only in event class, handler and id. Events are watched for
  // creation, since each one is a new object posted by another client.
  const auto subscribe = [&](TClass eventClass, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(eventClass)
        .On(&client)
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Editor").EqualsInstance(model))
        .Subscribe(handler, id);
  };
  subscribe(addEventClass, TIvcNotificationHandler::bind<&TIvsEditorMedia::added>(this), addSubscription_);
  subscribe(removeEventClass, TIvcNotificationHandler::bind<&TIvsEditorMedia::removed>(this), removeSubscription_);
}

// Both handlers are bound to this object and filtered on its definition, so they are removed here,
// before the base destructor deletes that definition.
TIvsEditorMedia::~TIvsEditorMedia() {
  BeforeDestruction();
  TIvcSubscriptionId::Unsubscribe(addSubscription_, &presentationClient());
  TIvcSubscriptionId::Unsubscribe(removeSubscription_, &presentationClient());
}

void TIvsEditorMedia::added(TObject*, const TIvcNotification& notification) {
  std::unique_ptr<TObject> made = objectClass_->create();
  // An event that is not a sound event is cast to an icon event without a check. This holds
  // because the sound and icon editors are the ones that choose the subscribed classes; a third
  // kind of media needs its own branch. objectClass_ must likewise derive from TIvaBinaryObject.
  static_cast<TIvaBinaryObject&>(*made).Data =
      notification.Instance->inheritsFrom(&TIvpSoundAddEvent::classRecord)
          ? static_cast<TIvpSoundAddEvent*>(notification.Instance)->Data
          : static_cast<TIvpIconAddEvent*>(notification.Instance)->Data;
  IvsTakeInput(*this, notification.Instance, [&] {
    TIvcStorageAbstractClient& domain = *Application().DomainClient();
    // The insert and the change of the attribute share one domain change block. The object goes in
    // first, so the attribute is given an instance the domain already holds.
    IvsChangeBlock(domain, [&] {
      // Taken before release(), after which made is empty and could no longer supply the pointer.
      TObject* object = made.get();
      domain.Insert(made.release());
      ApplyValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(object));
    });
  });
}

void TIvsEditorMedia::removed(TObject*, const TIvcNotification& notification) {
  IvsTakeInput(*this, notification.Instance, [&] {
    TIvcStorageAbstractClient& domain = *Application().DomainClient();
    IvsChangeBlock(domain, [&] {
      // Removing writes a null reference through the same checks as any other value, so an
      // attribute that demands a value can refuse it. The media object itself is not deleted here.
      ApplyValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr)));
    });
  });
}

// The event classes and the object class must belong together: added() recognises
// TIvpSoundAddEvent by class and copies its data into a new TIvaSound.
TIvsEditorSound::TIvsEditorSound(TIvsControl& owner, TIvcEditor& coreEditor)
    : TIvsEditorMedia(owner, coreEditor, std::make_unique<TIvpEditorSound>(), &TIvpSoundAddEvent::classRecord,
                      &TIvpSoundRemoveEvent::classRecord, &TIvaSound::classRecord) {}

std::unique_ptr<TIvsEditor> TIvsEditorSound::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorSound>(owner, coreEditor);
}

// The same wiring for icons. TIvpIconAddEvent takes the second branch in added(), and its data
// ends up in a new TIvaIcon.
TIvsEditorIcon::TIvsEditorIcon(TIvsControl& owner, TIvcEditor& coreEditor)
    : TIvsEditorMedia(owner, coreEditor, std::make_unique<TIvpEditorIcon>(), &TIvpIconAddEvent::classRecord,
                      &TIvpIconRemoveEvent::classRecord, &TIvaIcon::classRecord) {}

std::unique_ptr<TIvsEditor> TIvsEditorIcon::CreateForCoreEditor(TIvsControl& owner, TIvcEditor& coreEditor) {
  return make<TIvsEditorIcon>(owner, coreEditor);
}

} // namespace Ivra
