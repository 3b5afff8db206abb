/*
 * Keeps the choices behind two kinds of value editor and answers default, display and validity
 * questions from them. A lookup stores captioned items in a tree ordered by key, and its read
 * methods first call EnsureItems, so a derived class can put off filling until somebody looks. The
 * monitored lookup fills itself from the objects of one class in a container and then follows
 * their creation, change and destruction. The integer line lets an interval set do the arithmetic
 * and mirrors each reported change into a tree of items. Item handlers hear about single items
 * first, and Modified follows, merged into one report while an update is open.
 */
#include "Frameworks/Core/Metadata/LookupEditors.h"

#include <climits>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Metadata/Text.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Containers.Editors";
constexpr std::string_view kUnit = "Ivra.Core.Containers.Editors";

bool isUnsignedOrdinal(TIvcDataKind kind) {
  return kind == TIvcDataKind::Ordinal8U || kind == TIvcDataKind::Ordinal16U || kind == TIvcDataKind::Ordinal32U ||
         kind == TIvcDataKind::Ordinal64U;
}

// Handlers may change the list they are called from: call them over a copy.
template <class Handler, class Item>
void notifyItemHandlers(const TIvcGrowArray<Handler>& handlers, Item* item, TIvcInstanceState modification) {
  // A handler removed during this pass is still called in it, and one added is first called for
  // the next event.
  const std::vector<Handler> copy(handlers.begin(), handlers.end());
  for (const Handler& handler : copy) handler(item, modification);
}

template <class Handler>
void removeHandler(TIvcGrowArray<Handler>& handlers, const Handler& handler) {
  // Walking down from the end keeps the indexes still to visit valid, since Delete shifts only the
  // entries behind the removed one. Equal handlers are all removed.
  for (std::int32_t i = handlers.Count - 1; i >= 0; --i)
    if (handlers[i] == handler) handlers.Delete(i);
}

} // namespace

IVRA_DEFINE_CLASS(TIvcEditorLookupItem, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorLookupItems, TIvcAvlTree, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorLookup, TIvcEditor, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorLookupInstanceMonitored, TIvcEditorLookup, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorIntegerLineItem, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorIntegerLineItems, TIvcAvlTree, kUnit);
IVRA_DEFINE_CLASS(TIvcEditorIntegerLine, TIvcEditor, kUnit);

std::string ValueNotInListMessage(std::string_view captions) {
  std::string message = "Value must be choosen from the list: ";
  message += captions;
  return message;
}

// ---------------------------------------------------------------------------
// Lookup items

int TIvcEditorLookupItems::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  // Keys are ordered as unsigned numbers: an integer key of -1 made by KeyOfValue is 4294967295
  // here and sorts after 5. Two comparisons are used because an unsigned difference cannot be
  // negative and could be too wide for int.
  const std::uintptr_t a = static_cast<const TIvcEditorLookupKey*>(key)->Value;
  const std::uintptr_t b = static_cast<const TIvcEditorLookupItem*>(node)->Key.Value;
  return (a > b) - (a < b);
}

// Sets only the key. AddItemSilently and setItem fill in the owner, caption and order right after
// FindOrAdd.
std::unique_ptr<TIvcAvlTreeNode> TIvcEditorLookupItems::CreateNode(const void* key, void*) {
  auto item = MakeNode<TIvcEditorLookupItem>();
  item->Key = *static_cast<const TIvcEditorLookupKey*>(key);
  return item;
}

// ---------------------------------------------------------------------------
// TIvcEditorLookup

TIvcEditorLookup::TIvcEditorLookup(std::uint8_t orderType, TObject* container, TObject* instance,
                                   bool monitorChanges)
    : TIvcEditor(container, instance, monitorChanges), OrderType(orderType) {
  itemModifyHandlers_.Init(4, 0, 2, 1);
}

// Numbers the names upward from firstKey and uses each key as the item's order too. No events are
// raised.
TIvcEditorLookup::TIvcEditorLookup(std::int32_t firstKey, std::span<const std::string_view> names,
                                   std::uint8_t orderType, TObject* container, TObject* instance)
    : TIvcEditorLookup(orderType, container, instance, false) {
  std::int32_t key = firstKey;
  for (const std::string_view name : names) {
    // An empty name leaves a gap but still uses up its number: firstKey 3 with "A", "" and "C"
    // gives the keys 3 and 5.
    if (!name.empty()) AddItemSilently(key, std::string(name), key);
    ++key;
  }
}

TIvcEditorLookup::~TIvcEditorLookup() = default;

IntrusivePtr<TIvcEditorLookup> TIvcEditorLookup::CreateFromNames(std::int32_t firstKey, std::int32_t lastKey,
                                                                 std::span<const std::string_view> names,
                                                                 std::uint8_t orderType, TObject* container,
                                                                 TObject* instance) {
  // Both ends are included, so keys 2 to 4 take three names, and a lastKey one below firstKey
  // gives an empty lookup. The sum is done in 64 bits because a wide range would overflow 32.
  // Names beyond the count are ignored.
  const std::int64_t count = std::int64_t{lastKey} - firstKey + 1;
  IVC_ASSERT(count >= 0 && static_cast<std::size_t>(count) <= names.size());
  return makeIntrusive<TIvcEditorLookup>(firstKey, names.first(static_cast<std::size_t>(count)), orderType,
                                         container, instance);
}

// The items go first, so handlers told of each removal can still ask the editor for its container
// and object, which the base Detach forgets.
void TIvcEditorLookup::Detach() {
  RemoveAllItems();
  TIvcEditor::Detach();
}

bool TIvcEditorLookup::IsRestricting() { return true; }

// There is no source to refill from at this level, so a reload leaves the list empty. A derived
// class that can rebuild its choices overrides this.
void TIvcEditorLookup::Reload(TObject*) { RemoveAllItems(); }

// Empties the tree one item at a time so that item handlers hear of each removal, while the update
// folds the Modified calls into one. It calls removeItem and not RemoveItem, because the latter
// would first fill a list that has not been read yet.
void TIvcEditorLookup::RemoveAllItems() {
  BeginUpdate();
  try {
    while (TIvcEditorLookupItem* item = items_.FirstItem()) removeItem(item->Key);
  } catch (...) {
    // The update has to be closed on failure too, or the lock count would stay raised and later
    // modifications would never be reported.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Adds or overwrites an item without telling any handler. It does not call EnsureItems either,
// which lets the first fill use it.
void TIvcEditorLookup::AddItemSilently(TIvcEditorLookupKey key, std::string caption, std::int32_t order) {
  bool created;
  auto* item = static_cast<TIvcEditorLookupItem*>(items_.FindOrAdd(&key, 1, created));
  item->Lookup = this;
  item->Caption = std::move(caption);
  item->Order = order;
}

// Filling comes first, so that the new caption and order are applied over the filled list and not
// overwritten by a later fill.
void TIvcEditorLookup::SetItem(TIvcEditorLookupKey key, std::string caption, std::int32_t order) {
  EnsureItems();
  setItem(key, std::move(caption), order);
}

void TIvcEditorLookup::setItem(TIvcEditorLookupKey key, std::string caption, std::int32_t order) {
  bool created;
  auto* item = static_cast<TIvcEditorLookupItem*>(items_.FindOrAdd(&key, 1, created));
  // Setting an item to what it already holds reports nothing, so repeating the same call is
  // harmless to listeners.
  if (!created && item->Caption == caption && item->Order == order) return;
  item->Lookup = this;
  item->Caption = std::move(caption);
  item->Order = order;
  // A handler may release the last outside reference to the editor, and Modified below still needs
  // it alive.
  const auto keep = KeepAlive();
  itemModified(item, created ? TIvcInstanceState::ivcInstanceCreated : TIvcInstanceState::ivcInstanceChanged);
  Modified();
}

void TIvcEditorLookup::RemoveItem(TIvcEditorLookupKey key) {
  EnsureItems();
  removeItem(key);
}

// Takes the item out of the tree before reporting it, so handlers that look it up no longer find
// it, while `node` keeps it alive until they have returned. A handler must not keep the pointer.
void TIvcEditorLookup::removeItem(TIvcEditorLookupKey key) {
  std::unique_ptr<TIvcAvlTreeNode> node;
  items_.Extract(&key, node);
  // Removing a key that is not listed is no error and raises no event.
  if (!node) return;
  const auto keep = KeepAlive();
  itemModified(static_cast<TIvcEditorLookupItem*>(node.get()), TIvcInstanceState::ivcInstanceDestroyed);
  Modified();
}

void TIvcEditorLookup::itemModified(TIvcEditorLookupItem* item, TIvcInstanceState modification) {
  notifyItemHandlers(itemModifyHandlers_, item, modification);
}

// With OrderType 1 the item with the smallest Order wins, otherwise the one with the lowest key in
// CompareKey's unsigned order. Null for an empty list.
TIvcEditorLookupItem* TIvcEditorLookup::GetFirstItem() {
  EnsureItems();
  if (OrderType != 1) return items_.FirstItem();
  TIvcEditorLookupItem* first = nullptr;
  items_.ForEach([&](TIvcEditorLookupItem* item) {
    // The strict comparison lets the item met first win a tie: of two items with Order 0, the
    // later one does not replace the earlier.
    if (!first || item->Order < first->Order) first = item;
  });
  return first;
}

TIvcEditorLookupItem* TIvcEditorLookup::FindItem(TIvcEditorLookupKey key) {
  EnsureItems();
  return items_.FindItem(key);
}

// Captions are not indexed, so this walks the items and costs time in proportion to the list. When
// captions differ only in case or are equal, the first one walked is returned.
TIvcEditorLookupItem* TIvcEditorLookup::FindItemByCaption(std::string_view caption) {
  EnsureItems();
  for (auto walk = items_.GetEnumerator(); walk->MoveNext();) {
    auto* item = static_cast<TIvcEditorLookupItem*>(walk->Current());
    if (SameTextIgnoringCase(item->Caption, caption)) return item;
  }
  return nullptr;
}

const TIvcEditorLookupItems& TIvcEditorLookup::Items() {
  EnsureItems();
  return items_;
}

std::string TIvcEditorLookup::JoinedCaptions() {
  EnsureItems();
  std::string captions;
  // A flag is needed because the text so far may be empty although an item was added: captions ""
  // and "B" join to ", B".
  bool first = true;
  items_.ForEach([&](TIvcEditorLookupItem* item) {
    if (!first) captions += ", ";
    captions += item->Caption;
    first = false;
  });
  return captions;
}

bool TIvcEditorLookup::GetDefaultValue(TIvcDataContainer& value) {
  const TIvcEditorLookupItem* first = GetFirstItem();
  if (!first) {
    value.Init();
    return false;
  }
  // With no value type given, KeyToValue picks the kind from KeyKind. In an object lookup whose
  // first item is the nil item, the default is therefore a null reference.
  return KeyToValue(first->Key, nullptr, value);
}

// Reduces a value to the key it would be listed under, or returns false with `key` untouched when
// it can have none, as for text or an empty value.
bool TIvcEditorLookup::KeyOfValue(const TIvcDataContainer& value, TIvcEditorLookupKey& key) {
  switch (value.Kind) {
    case TIvcDataKind::Instance: key = TIvcEditorLookupKey(value.Get<TObject*>()); return true;
    case TIvcDataKind::InstanceClass: key = TIvcEditorLookupKey(value.Get<TClass>()); return true;
    case TIvcDataKind::Ordinal64U:
      // Tested as unsigned and apart from the other integers, because values from 2^63 up do not
      // fit the signed 64-bit number used for those.
      if (value.Get<std::uint64_t>() > UINT32_MAX) return false;
      key.Value = static_cast<std::uint32_t>(value.Get<std::uint64_t>());
      return true;
    case TIvcDataKind::Ordinal8U:
    case TIvcDataKind::Ordinal8S:
    case TIvcDataKind::Ordinal16U:
    case TIvcDataKind::Ordinal16S:
    case TIvcDataKind::Ordinal32U:
    case TIvcDataKind::Ordinal32S:
    case TIvcDataKind::Ordinal64S:
    case TIvcDataKind::Boolean: {
      const std::int64_t v = value.AsInteger();
      // Accepts everything that fits 32 bits either as signed or as unsigned, from -2147483648 to
      // 4294967295.
      if (v < INT32_MIN || v > std::int64_t{UINT32_MAX}) return false;
      // The cast to 32 unsigned bits keeps the upper half of a 64-bit key zero. So a signed -1 and
      // an unsigned 4294967295 both become 0xFFFFFFFF and find the same item.
      key.Value = static_cast<std::uint32_t>(v);
      return true;
    }
    default: return false;
  }
}

// Integer keys are 32 bits: an unsigned kind reads them as unsigned, any
// other as signed, so that a key written from a value reads back as it.
bool TIvcEditorLookup::KeyToValue(TIvcEditorLookupKey key, TIvcDataAccessorClass valueType,
                                  TIvcDataContainer& value) const {
  // A missing value type, or one of kind Empty, leaves the choice to KeyKind. A definite kind is
  // followed even if KeyKind says otherwise.
  TIvcDataKind kind = valueType ? valueType->Kind() : TIvcDataKind::Empty;
  if (kind == TIvcDataKind::Empty) {
    switch (KeyKind) {
      case TIvcEditorLookupKeyKind::Object: kind = TIvcDataKind::Instance; break;
      case TIvcEditorLookupKeyKind::Class: kind = TIvcDataKind::InstanceClass; break;
      case TIvcEditorLookupKeyKind::Integer:
        // Without a wanted type the sign decides the kind: key -5 becomes a signed 32-bit value
        // and key 7 an unsigned one.
        value = key.AsInteger() < 0 ? TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(key.AsInteger())
                                    : TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(key.AsInteger());
        return true;
    }
  }
  if (kind == TIvcDataKind::Instance) {
    value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(key.AsObject());
    return true;
  }
  if (kind == TIvcDataKind::InstanceClass) {
    value = TIvcDataContainer::Make<TIvcDataAccessorInstanceClass>(key.AsClass());
    return true;
  }
  // The starting kind decides how the bits are read before widening: key 0xFFFFFFFF becomes
  // 4294967295 for an Ordinal64U and -1 for an Ordinal64S.
  TIvcDataContainer converted =
      isUnsignedOrdinal(kind)
          ? TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(static_cast<std::uint32_t>(key.AsInteger()))
          : TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(key.AsInteger());
  // The conversion works on a local value, so the caller's `value` is unchanged when it fails.
  if (converted.ConvertTo(kind) != TIvcConvertResult::Done) return false;
  value = std::move(converted);
  return true;
}

// False, with `display` left alone, when the value has no key or the key is not listed.
bool TIvcEditorLookup::ValueToDisplay(const TIvcDataContainer& value, TIvcDataContainer& display) {
  TIvcEditorLookupKey key;
  if (!KeyOfValue(value, key)) return false;
  const TIvcEditorLookupItem* item = FindItem(key);
  if (!item) return false;
  display = TIvcDataContainer::Make<TIvcDataAccessorString>(item->Caption);
  return true;
}

bool TIvcEditorLookup::DisplayToValue(const TIvcDataContainer& display, TIvcDataAccessorClass valueType,
                                      TIvcDataContainer& value) {
  // Only text can be matched against captions; a display value of another kind is refused, not
  // converted.
  if (display.Kind != TIvcDataKind::String) return false;
  const TIvcEditorLookupItem* item = FindItemByCaption(TIvcDataAccessorString::Text(display));
  return item && KeyToValue(item->Key, valueType, value);
}

// Only references, integers and Boolean can be keys; a lookup asked about a
// value of another kind was put on an attribute it cannot serve.
void TIvcEditorLookup::Validate(const TIvcDataContainer& value, std::string& message) {
  message.clear();
  const TIvcDataKind kind = value.Kind;
  // The range test relies on the integer kinds and Boolean lying together in the enumeration, from
  // Ordinal8U to Boolean. A kind inserted between them would be let through here. Empty passes
  // this check but has no key, so it ends in the list message below.
  const bool keyKind = kind == TIvcDataKind::Empty || (kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::Boolean) ||
                       kind == TIvcDataKind::Instance || kind == TIvcDataKind::InstanceClass;
  IVC_ASSERT_MSG(keyKind, "Invalid value type");
  TIvcEditorLookupKey key;
  if (KeyOfValue(value, key) && FindItem(key)) return;
  message = ValueNotInListMessage(JoinedCaptions());
}

void TIvcEditorLookup::AddItemModifyHandler(TIvcEditorLookupItemModifyEvent handler) {
  itemModifyHandlers_.Add(handler);
}

void TIvcEditorLookup::RemoveItemModifyHandler(TIvcEditorLookupItemModifyEvent handler) {
  removeHandler(itemModifyHandlers_, handler);
}

// ---------------------------------------------------------------------------
// TIvcEditorLookupInstanceMonitored

TIvcEditorLookupInstanceMonitored::TIvcEditorLookupInstanceMonitored(TObject* container, TClass cls,
                                                                     std::string nilCaption, std::uint8_t orderType,
                                                                     TObject* instance, bool monitorChanges)
    : TIvcEditorLookup(orderType, container, instance, monitorChanges), class_(cls),
      nilCaption_(std::move(nilCaption)) {
  // Makes a default or converted value without a stated type come out as an object reference.
  KeyKind = TIvcEditorLookupKeyKind::Object;
}

// Connects the lookup to its container. fill reads the container through monitor_, so this has to
// run before the items are first read, because that read marks the list as filled.
void TIvcEditorLookupInstanceMonitored::Start() {
  monitor_.Init(Container(), class_, 3);
  monitor_.SetOnCreated(TIvcInstanceMonitor::TInstanceEvent::bind<&TIvcEditorLookupInstanceMonitored::created>(this));
  monitor_.SetOnChanged(TIvcInstanceMonitor::TChangeEvent::bind<&TIvcEditorLookupInstanceMonitored::changed>(this));
  monitor_.SetOnDestroyed(
      TIvcInstanceMonitor::TInstanceEvent::bind<&TIvcEditorLookupInstanceMonitored::destroyed>(this));
}

std::string TIvcEditorLookupInstanceMonitored::GetItemCaption(TObject* object) { return object->ToString(); }

std::int32_t TIvcEditorLookupInstanceMonitored::GetItemOrder(TObject*) { return 0; }

bool TIvcEditorLookupInstanceMonitored::AcceptsInstance(TObject*) { return true; }

void TIvcEditorLookupInstanceMonitored::EnsureItems() {
  if (filled_) return;
  // Set before filling, because code called during the fill may come back here, as SetItem and the
  // other read methods do. With the flag still false that would start a second fill inside the
  // first.
  filled_ = true;
  fill(false);
}

// The nil item, then every accepted object of the class in the container.
// Before the first fill nobody has seen an item, so the first one adds them
// without events; a reload reports each.
void TIvcEditorLookupInstanceMonitored::fill(bool notify) {
  // One loop serves both cases: SetItem reports each item to handlers, AddItemSilently does not.
  const auto add = [&](TIvcEditorLookupKey key, std::string caption, std::int32_t order) {
    if (notify)
      SetItem(key, std::move(caption), order);
    else
      AddItemSilently(key, std::move(caption), order);
  };
  // Key 0 is also the key of a null reference, so KeyOfValue leads a null value to this item. An
  // empty nilCaption_ means that null is not offered as a choice.
  if (!nilCaption_.empty()) add(std::int32_t{0}, nilCaption_, 0);
  // A container that cannot enumerate its objects leaves the list with the nil item at most.
  if (!monitor_.Info || !monitor_.Info->Enumerate) return;
  TIvcEnumerationRequest request;
  request.Init(monitor_.Container, class_, nullptr, nullptr, nullptr, 0, {});
  for (auto objects = monitor_.Info->Enumerate(request); objects->MoveNext();) {
    TObject* object = objects->Current();
    if (AcceptsInstance(object)) add(object, GetItemCaption(object), GetItemOrder(object));
  }
}

void TIvcEditorLookupInstanceMonitored::Reload(TObject*) {
  if (!filled_) return;  // nothing was read yet: the first read fills from the container as it is
  // RemoveAllItems opens an update of its own inside this one. The outer one keeps the count above
  // zero, so emptying and refilling lead to one Modified report at the end and not one for each
  // step.
  BeginUpdate();
  try {
    RemoveAllItems();
    fill(true);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TIvcEditorLookupInstanceMonitored::Detach() {
  // The monitor is stopped first, so that no object event can add an item while the list is being
  // emptied.
  monitor_.Finalize();
  filled_ = true;  // a detached lookup stays empty
  TIvcEditorLookup::Detach();
}

// Before the items are read, a reference is answered without reading them: an
// object held by an attribute of a stored object lives in the same container,
// so it is listed exactly when it is of the class and accepted. This keeps an
// editor made for one check from walking every object of the class.
void TIvcEditorLookupInstanceMonitored::Validate(const TIvcDataContainer& value, std::string& message) {
  if (!filled_ && value.Kind == TIvcDataKind::Instance) {
    TObject* object = value.Get<TObject*>();
    // inheritsFrom is asked first, so AcceptsInstance sees only objects of the class. A null
    // reference is valid exactly when there is a nil caption.
    const bool listed = object ? object->inheritsFrom(class_) && AcceptsInstance(object) : !nilCaption_.empty();
    if (listed) {
      message.clear();
      return;
    }
  }
  // Anything not accepted above goes the long way: the base fills the list and builds the message
  // from its captions. After Detach the shortcut is off, because filled_ is set, and values are
  // checked against the empty list.
  TIvcEditorLookup::Validate(value, message);
}

void TIvcEditorLookupInstanceMonitored::created(TObject* object) {
  // Before the first read the event can be dropped, since the fill will find the object in the
  // container.
  if (filled_ && AcceptsInstance(object)) SetItem(object, GetItemCaption(object), GetItemOrder(object));
}

// A change can move an object in or out of the list. SetItem adds one that has become acceptable
// and stays silent if caption and order are the same; RemoveItem does nothing for one that was not
// listed.
void TIvcEditorLookupInstanceMonitored::changed(TObject* object, TObject*) {
  if (!filled_) return;
  if (AcceptsInstance(object))
    SetItem(object, GetItemCaption(object), GetItemOrder(object));
  else
    RemoveItem(object);
}

void TIvcEditorLookupInstanceMonitored::destroyed(TObject* object) {
  // The pointer serves only as a key here; the object itself is not asked anything. Without this
  // the list would keep a key to an object that is gone.
  if (filled_) RemoveItem(object);
}

// ---------------------------------------------------------------------------
// Integer line

int TIvcEditorIntegerLineItems::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  // Interval starts are compared as signed numbers, unlike lookup keys. A subtraction would
  // overflow for starts far apart, such as -2147483648 and 1.
  const std::int32_t a = *static_cast<const std::int32_t*>(key);
  const std::int32_t b = static_cast<const TIvcEditorIntegerLineItem*>(node)->Start;
  return (a > b) - (a < b);
}

// Sets the start only; lineChanged adds the end and the owner when it handles the new interval.
std::unique_ptr<TIvcAvlTreeNode> TIvcEditorIntegerLineItems::CreateNode(const void* key, void*) {
  auto item = MakeNode<TIvcEditorIntegerLineItem>();
  item->Start = *static_cast<const std::int32_t*>(key);
  return item;
}

TIvcEditorIntegerLine::TIvcEditorIntegerLine(TIvcDataAccessorClass valueType, TObject* container,
                                             TObject* instance, bool monitorChanges)
    : TIvcEditor(container, instance, monitorChanges), ValueType(valueType) {
  itemModifyHandlers_.Init(4, 0, 2, 1);
  // The line may cover the whole signed 32-bit range. The handler is set before anything is
  // included, so that the first interval gets its item as well.
  line_.Init(INT32_MIN, INT32_MAX);
  line_.OnChange = TIvcIntegerLineChangeEvent::bind<&TIvcEditorIntegerLine::lineChanged>(this);
}

TIvcEditorIntegerLine::TIvcEditorIntegerLine(std::int32_t start, std::int32_t finish,
                                             TIvcDataAccessorClass valueType, TObject* container,
                                             TObject* instance, bool monitorChanges)
    : TIvcEditorIntegerLine(valueType, container, instance, monitorChanges) {
  // This already calls lineChanged, although nobody holds the editor yet. KeepAlive takes no
  // reference in that case, so releasing one cannot destroy the object under construction.
  line_.Include(start, finish);
}

TIvcEditorIntegerLine::~TIvcEditorIntegerLine() {
  // Unhooked first, so that no change of the line can call into an editor that is being destroyed.
  line_.OnChange = {};
}

IntrusivePtr<TIvcEditorIntegerLine> TIvcEditorIntegerLine::CreateRange(std::int32_t start, std::int32_t finish,
                                                                       TIvcDataAccessorClass valueType,
                                                                       TObject* container, TObject* instance,
                                                                       bool monitorChanges) {
  return makeIntrusive<TIvcEditorIntegerLine>(start, finish, valueType, container, instance, monitorChanges);
}

// Keeps items_ in step with the intervals of line_. The line carries one `data` slot for an
// interval: Added stores the item there, and Changed and Removed get it back without a search.
void TIvcEditorIntegerLine::lineChanged(const TIvcIntegerInterval& interval, void*& data,
                                        TIvcIntegerLineChange kind) {
  const auto keep = KeepAlive();
  switch (kind) {
    case TIvcIntegerLineChange::Added: {
      bool created;
      std::int32_t start = interval.Start;
      auto* item = static_cast<TIvcEditorIntegerLineItem*>(items_.FindOrAdd(&start, 1, created));
      // An item already standing at this start would mean that the tree and the line have drifted
      // apart.
      IVC_ASSERT(created);
      item->Finish = interval.Finish;
      item->Editor = this;
      data = item;
      itemModified(item, TIvcInstanceState::ivcInstanceCreated);
      break;
    }
    case TIvcIntegerLineChange::Changed: {
      auto* item = static_cast<TIvcEditorIntegerLineItem*>(data);
      // Start is the tree key, so it must not change while the item is in the tree. When 5..9
      // grows to 3..9, the item is taken out under 5 and put back under 3; when it grows to 5..12,
      // it stays in place and only Finish changes.
      if (item->Start != interval.Start) {
        const std::int32_t oldStart = item->Start;
        std::unique_ptr<TIvcAvlTreeNode> node;
        items_.Extract(&item->Start, node);
        item->Start = interval.Start;
        // On failure the node is still held here, which is what makes putting it back possible.
        if (!items_.TryInsertNode(&item->Start, node, 1)) {
          // The item stays, under its old start, before the failure is raised.
          item->Start = oldStart;
          items_.InsertNode(&item->Start, std::move(node), 1);
          throw Exception("Node with specified key already exists");
        }
      }
      item->Finish = interval.Finish;
      itemModified(item, TIvcInstanceState::ivcInstanceChanged);
      break;
    }
    case TIvcIntegerLineChange::Removed: {
      auto* item = static_cast<TIvcEditorIntegerLineItem*>(data);
      std::unique_ptr<TIvcAvlTreeNode> node;
      // Out of the tree before the handlers run, yet alive until the end of this case, so they can
      // still read its bounds.
      items_.Extract(&item->Start, node);
      itemModified(item, TIvcInstanceState::ivcInstanceDestroyed);
      break;  // the item goes with `node`
    }
  }
  Modified();
}

void TIvcEditorIntegerLine::itemModified(TIvcEditorIntegerLineItem* item, TIvcInstanceState modification) {
  notifyItemHandlers(itemModifyHandlers_, item, modification);
}

// The update merges the Modified calls for the removed intervals into one, while item handlers
// still hear of each removal. It is closed on failure as well, to keep the lock count balanced.
void TIvcEditorIntegerLine::clearLine() {
  BeginUpdate();
  try {
    line_.Clear();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Intervals go before the base forgets container and object, as in the lookup.
void TIvcEditorIntegerLine::Detach() {
  clearLine();
  TIvcEditor::Detach();
}

bool TIvcEditorIntegerLine::IsRestricting() { return true; }

// Leaves the line empty; its intervals have to be included again from outside or by a derived
// class.
void TIvcEditorIntegerLine::Reload(TObject*) { clearLine(); }

bool TIvcEditorIntegerLine::GetDefaultValue(TIvcDataContainer& value) {
  if (line_.Count() == 0) {
    value.Init();
    return false;
  }
  // The default is the start of the first interval, so a line holding 10..20 gives 10. It is made
  // as a signed 32-bit value whatever ValueType is.
  value = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(line_.Intervals.front().Start);
  return true;
}

// A value that is no integer lies in no interval.
void TIvcEditorIntegerLine::Validate(const TIvcDataContainer& value, std::string& message) {
  message.clear();
  // Converted on a copy, because ConvertTo changes the container it is called on and the caller's
  // value must stay as it is.
  TIvcDataContainer number = value;
  const bool integer = number.Kind != TIvcDataKind::Empty &&
                       number.ConvertTo(TIvcDataKind::Ordinal32S) == TIvcConvertResult::Done;
  // The order of the test matters: the number is read only after the conversion has succeeded. An
  // empty line refuses every value.
  if (!integer || !line_.Contains(number.Get<std::int32_t>())) message = kValueOutOfBounds;
}

void TIvcEditorIntegerLine::AddItemModifyHandler(TIvcEditorIntegerLineItemModifyEvent handler) {
  itemModifyHandlers_.Add(handler);
}

void TIvcEditorIntegerLine::RemoveItemModifyHandler(TIvcEditorIntegerLineItemModifyEvent handler) {
  removeHandler(itemModifyHandlers_, handler);
}

} // namespace Ivra
