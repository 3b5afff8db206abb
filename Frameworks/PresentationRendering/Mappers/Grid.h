// The record and column indices of a shown grid: entry i of the items is
// record i (its grid item and its shared style), entry i of the fields is
// column i (null for a column that shows no field). Records and columns
// removed in the middle move the later ones down. Many records go at the
// cost of one move: each is forgotten first (its item and style go at once,
// its place stays empty), then all are removed in one pass.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Ivra {

class TIvpGridField;
class TIvpGridItem;
class TIvrStyle;
class TIvrStyleMapper;
struct TIvrStyleKey;

class TIvrGridItemsMapper {
public:
  struct TItemData {
    TIvpGridItem* Item = nullptr;
    TIvrStyle* Style = nullptr;  // one user counted for this record
  };

  TIvrGridItemsMapper();
  virtual ~TIvrGridItemsMapper();
  TIvrGridItemsMapper(const TIvrGridItemsMapper&) = delete;
  TIvrGridItemsMapper& operator=(const TIvrGridItemsMapper&) = delete;

  // Appends the item with the shared style of `key`; answers its index.
  int Add(TIvpGridItem* item, TIvrStyleMapper& styles, const TIvrStyleKey& key);
  // The item's record takes the style of `key`; `changed` tells whether its
  // style object is another one now.
  int UpdateStyle(TIvpGridItem* item, TIvrStyleMapper& styles, bool& changed, const TIvrStyleKey& key);
  // The item must be mapped.
  [[nodiscard]] int IndexOf(const TIvpGridItem* item) const;
  // -1 for an item that is not mapped.
  [[nodiscard]] int Find(const TIvpGridItem* item) const;
  // Null for a forgotten record.
  [[nodiscard]] TIvpGridItem* ItemAt(int index) const;
  // The record's item's Order, also when the item is forgotten.
  [[nodiscard]] std::int32_t OrderAt(int index) const;
  [[nodiscard]] bool StyleAt(int index, const TIvrStyle*& style) const;
  // Releases the item's style; later records move down. Answers the index it had.
  int RemoveItem(const TIvpGridItem* item);
  // Releases the item's style and forgets the item (Find answers -1 from
  // now on, so another item may take its address); its record stays, with
  // no item, until RemoveForgotten. Answers its index.
  int Forget(const TIvpGridItem* item);
  // Removes the forgotten records in [first, first + count), which must all
  // be forgotten; later records move down.
  void RemoveForgotten(int first, int count);
  // Removes every forgotten record in one pass.
  void RemoveForgotten();
  void ClearItems();
  // Makes room for this many records in all.
  void Reserve(int count);
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(items_.size()); }

private:
  std::vector<TItemData> items_;
  // Item to index: finding a record costs the same at any size.
  std::unordered_map<const TIvpGridItem*, int> indices_;
  // The Order of each forgotten record's item, by index: few, and briefly.
  std::unordered_map<int, std::int32_t> forgottenOrders_;
};

class TIvrGridMapper : public TIvrGridItemsMapper {
public:
  void AddField(TIvpGridField* field);
  // Null beyond the end.
  [[nodiscard]] TIvpGridField* FieldAt(int index) const;
  bool IndexOfField(const TIvpGridField* field, int& index) const;
  // Later columns move down.
  bool RemoveField(const TIvpGridField* field, int& index);
  void ClearFields() { fields_.clear(); }
  [[nodiscard]] int FieldCount() const noexcept { return static_cast<int>(fields_.size()); }

private:
  std::vector<TIvpGridField*> fields_;
};

} // namespace Ivra
