// Editors that offer a list of choices: the lookup (keys with captions), the
// lookup that follows every object of a class in a container, and the
// integer-line editor (a set of integer intervals).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/IntegerLine.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Metadata/Editors.h"

namespace Ivra {

class TIvcEditorLookup;
class TIvcEditorLookupItem;
class TIvcEditorIntegerLine;
class TIvcEditorIntegerLineItem;

// A lookup key: a 32-bit integer (kept as its unsigned bits, so that keys sort
// unsigned), or an object or class reference (pointer-sized).
struct TIvcEditorLookupKey {
  std::uintptr_t Value = 0;

  constexpr TIvcEditorLookupKey() noexcept = default;
  constexpr TIvcEditorLookupKey(std::int32_t key) noexcept : Value(static_cast<std::uint32_t>(key)) {}
  TIvcEditorLookupKey(const TObject* object) noexcept : Value(reinterpret_cast<std::uintptr_t>(object)) {}
  TIvcEditorLookupKey(TClass cls) noexcept : Value(reinterpret_cast<std::uintptr_t>(cls)) {}

  [[nodiscard]] std::int32_t AsInteger() const noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Value));
  }
  [[nodiscard]] TObject* AsObject() const noexcept { return reinterpret_cast<TObject*>(Value); }
  [[nodiscard]] TClass AsClass() const noexcept { return reinterpret_cast<TClass>(Value); }

  friend bool operator==(const TIvcEditorLookupKey&, const TIvcEditorLookupKey&) = default;
};

// What a lookup's keys stand for, and so the kind of its default value.
enum class TIvcEditorLookupKeyKind : std::uint8_t { Integer = 0, Object = 1, Class = 2 };

using TIvcEditorLookupItemModifyEvent = Delegate<void(TIvcEditorLookupItem* item, TIvcInstanceState modification)>;
using TIvcEditorIntegerLineItemModifyEvent =
    Delegate<void(TIvcEditorIntegerLineItem* item, TIvcInstanceState modification)>;

class TIvcEditorLookupItem : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcEditorLookupItem)

  std::string Caption;
  TIvcEditorLookup* Lookup = nullptr;
  std::int32_t Order = 0;
  TIvcEditorLookupKey Key;
};

// The items of a lookup by key, unsigned.
class TIvcEditorLookupItems : public TIvcAvlTree {
  IVRA_CLASS(TIvcEditorLookupItems)

  // Key: a pointer to a TIvcEditorLookupKey.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;

  [[nodiscard]] TIvcEditorLookupItem* FindItem(TIvcEditorLookupKey key) const {
    return static_cast<TIvcEditorLookupItem*>(Find(&key));
  }
  [[nodiscard]] TIvcEditorLookupItem* FirstItem() const { return static_cast<TIvcEditorLookupItem*>(First()); }
  // Calls f(item) for every item in key order.
  template <class F>
  void ForEach(F&& f) const {
    for (auto walk = GetEnumerator(); walk->MoveNext();) f(static_cast<TIvcEditorLookupItem*>(walk->Current()));
  }
};

class TIvcEditorLookup : public TIvcEditor {
  IVRA_CLASS(TIvcEditorLookup)

  // orderType 1 orders the items by their Order, anything else by key.
  TIvcEditorLookup(std::uint8_t orderType, TObject* container, TObject* instance, bool monitorChanges);
  // One item per non-empty name, keys firstKey, firstKey + 1, ... (order =
  // key); the last key is firstKey + names.size() - 1. Takes no change subscription.
  TIvcEditorLookup(std::int32_t firstKey, std::span<const std::string_view> names, std::uint8_t orderType,
                   TObject* container, TObject* instance);
  ~TIvcEditorLookup() override;

  [[nodiscard]] static IntrusivePtr<TIvcEditorLookup> CreateFromNames(std::int32_t firstKey, std::int32_t lastKey,
                                                                     std::span<const std::string_view> names,
                                                                     std::uint8_t orderType, TObject* container,
                                                                     TObject* instance);

  void Detach() override;
  bool IsRestricting() override;
  // Removes every item.
  void Reload(TObject* oldValues) override;
  bool GetDefaultValue(TIvcDataContainer& value) override;
  bool ValueToDisplay(const TIvcDataContainer& value, TIvcDataContainer& display) override;
  bool DisplayToValue(const TIvcDataContainer& display, TIvcDataAccessorClass valueType,
                      TIvcDataContainer& value) override;
  void Validate(const TIvcDataContainer& value, std::string& message) override;

  // Adds the item (event 1) or updates its caption or order where either
  // differs (event 2); an unchanged item reports nothing. Captions compare
  // exactly: a caption that changed only in letter case is a change.
  void SetItem(TIvcEditorLookupKey key, std::string caption, std::int32_t order);
  // Event 3, when the item exists.
  void RemoveItem(TIvcEditorLookupKey key);
  // With OrderType 1 the item of the lowest Order (the first in key order
  // among equals), otherwise the lowest key; null when there is none.
  [[nodiscard]] TIvcEditorLookupItem* GetFirstItem();
  [[nodiscard]] TIvcEditorLookupItem* FindItem(TIvcEditorLookupKey key);
  // The first item in key order whose caption equals `caption`, ignoring case.
  [[nodiscard]] TIvcEditorLookupItem* FindItemByCaption(std::string_view caption);
  [[nodiscard]] const TIvcEditorLookupItems& Items();
  // Every caption in key order, joined by ", ".
  [[nodiscard]] std::string JoinedCaptions();

  void AddItemModifyHandler(TIvcEditorLookupItemModifyEvent handler);
  // Removes every entry equal to `handler`.
  void RemoveItemModifyHandler(TIvcEditorLookupItemModifyEvent handler);

  // The key a value stands for: an object or class for kinds 13 and 14, the
  // integer for ordinals and Boolean that fit 32 bits; false otherwise.
  [[nodiscard]] static bool KeyOfValue(const TIvcDataContainer& value, TIvcEditorLookupKey& key);
  // The key as a value of `valueType` (of KeyKind when valueType is the
  // varying kind or null); false when it does not convert.
  [[nodiscard]] bool KeyToValue(TIvcEditorLookupKey key, TIvcDataAccessorClass valueType,
                                TIvcDataContainer& value) const;

  std::uint8_t OrderType;
  TIvcEditorLookupKeyKind KeyKind = TIvcEditorLookupKeyKind::Integer;

protected:
  // Called before the items are read; a lookup that fills its items on
  // first use does it here.
  virtual void EnsureItems() {}
  // Adds an item without events, for filling.
  void AddItemSilently(TIvcEditorLookupKey key, std::string caption, std::int32_t order);
  void RemoveAllItems();
private:
  void setItem(TIvcEditorLookupKey key, std::string caption, std::int32_t order);
  void removeItem(TIvcEditorLookupKey key);
  void itemModified(TIvcEditorLookupItem* item, TIvcInstanceState modification);

  TIvcEditorLookupItems items_;
  TIvcGrowArray<TIvcEditorLookupItemModifyEvent> itemModifyHandlers_;
};

// A lookup over every object of a class in the container, kept up to date as
// objects are created, changed and destroyed. Subclasses choose the captions,
// orders and which objects to offer; make them with Create, which fills the
// lookup once the subclass exists.
class TIvcEditorLookupInstanceMonitored : public TIvcEditorLookup {
  IVRA_CLASS(TIvcEditorLookupInstanceMonitored)

  TIvcEditorLookupInstanceMonitored(TObject* container, TClass cls, std::string nilCaption, std::uint8_t orderType,
                                    TObject* instance, bool monitorChanges);

  // A new T (this class or a subclass) with its monitor started.
  template <class T = TIvcEditorLookupInstanceMonitored, class... Args>
  [[nodiscard]] static IntrusivePtr<T> Create(Args&&... args) {
    IntrusivePtr<T> editor(new T(std::forward<Args>(args)...));
    editor->Start();
    return editor;
  }

  [[nodiscard]] virtual std::string GetItemCaption(TObject* object);
  [[nodiscard]] virtual std::int32_t GetItemOrder(TObject* object);
  [[nodiscard]] virtual bool AcceptsInstance(TObject* object);

  void Detach() override;
  // Fills the items again from the container.
  void Reload(TObject* oldValues) override;
  void Validate(const TIvcDataContainer& value, std::string& message) override;

  [[nodiscard]] const std::string& NilCaption() const noexcept { return nilCaption_; }
  [[nodiscard]] TClass MonitoredClass() const noexcept { return class_; }
  [[nodiscard]] const TIvcInstanceMonitor& Monitor() const noexcept { return monitor_; }

protected:
  // Subscribes to the objects of the class. The items themselves are read
  // from the container when first needed, so that an editor made for one
  // check does not walk every object of the class.
  void Start();
  void EnsureItems() override;

private:
  void fill(bool notify);
  void created(TObject* object);
  void changed(TObject* object, TObject* oldValues);
  void destroyed(TObject* object);

  TIvcInstanceMonitor monitor_;
  TClass class_;
  std::string nilCaption_;
  bool filled_ = false;
};

class TIvcEditorIntegerLineItem : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcEditorIntegerLineItem)

  std::int32_t Start = 0;
  std::int32_t Finish = 0;
  TIvcEditorIntegerLine* Editor = nullptr;
};

// The items of an integer-line editor by Start, signed.
class TIvcEditorIntegerLineItems : public TIvcAvlTree {
  IVRA_CLASS(TIvcEditorIntegerLineItems)

  // Key: a pointer to an std::int32_t.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;

  [[nodiscard]] TIvcEditorIntegerLineItem* FindItem(std::int32_t start) const {
    return static_cast<TIvcEditorIntegerLineItem*>(Find(&start));
  }
};

// A set of integers, one item per interval of its line. Change the set
// through Line(); the items and their events follow.
class TIvcEditorIntegerLine : public TIvcEditor {
  IVRA_CLASS(TIvcEditorIntegerLine)

  // An empty line over the whole 32-bit range.
  TIvcEditorIntegerLine(TIvcDataAccessorClass valueType, TObject* container, TObject* instance, bool monitorChanges);
  // The line holding start..finish.
  TIvcEditorIntegerLine(std::int32_t start, std::int32_t finish, TIvcDataAccessorClass valueType,
                        TObject* container, TObject* instance, bool monitorChanges);
  ~TIvcEditorIntegerLine() override;

  [[nodiscard]] static IntrusivePtr<TIvcEditorIntegerLine> CreateRange(std::int32_t start, std::int32_t finish,
                                                                      TIvcDataAccessorClass valueType,
                                                                      TObject* container, TObject* instance,
                                                                      bool monitorChanges);

  void Detach() override;
  bool IsRestricting() override;
  // Clears the line.
  void Reload(TObject* oldValues) override;
  bool GetDefaultValue(TIvcDataContainer& value) override;
  void Validate(const TIvcDataContainer& value, std::string& message) override;

  void AddItemModifyHandler(TIvcEditorIntegerLineItemModifyEvent handler);
  void RemoveItemModifyHandler(TIvcEditorIntegerLineItemModifyEvent handler);

  [[nodiscard]] TIvcIntegerLine& Line() noexcept { return line_; }
  [[nodiscard]] const TIvcEditorIntegerLineItems& Items() const noexcept { return items_; }

  TIvcDataAccessorClass ValueType;

private:
  void clearLine();
  void lineChanged(const TIvcIntegerInterval& interval, void*& data, TIvcIntegerLineChange kind);
  void itemModified(TIvcEditorIntegerLineItem* item, TIvcInstanceState modification);

  TIvcEditorIntegerLineItems items_;
  TIvcIntegerLine line_;
  TIvcGrowArray<TIvcEditorIntegerLineItemModifyEvent> itemModifyHandlers_;
};

// The message for a value that is none of the choices, which `captions` lists.
[[nodiscard]] std::string ValueNotInListMessage(std::string_view captions);

} // namespace Ivra
