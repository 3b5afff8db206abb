// The record and column indices of a shown grid: entry i of the items is
// record i (its grid item and its shared style), entry i of the fields is
// column i (null for a column that shows no field). Records and columns
// removed in the middle move the later ones down.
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
  [[nodiscard]] TIvpGridItem* ItemAt(int index) const;
  [[nodiscard]] bool StyleAt(int index, const TIvrStyle*& style) const;
  // Releases the item's style; later records move down. Answers the index it had.
  int RemoveItem(const TIvpGridItem* item);
  void ClearItems();
  // Makes room for this many records in all.
  void Reserve(int count);
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(items_.size()); }

private:
  std::vector<TItemData> items_;
  // Item to index: finding a record costs the same at any size.
  std::unordered_map<const TIvpGridItem*, int> indices_;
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
