/*
 * Keeps the grid's rows and fields in vectors by index, with a hash map leading from an item back
 * to its row. Each live record holds one acquired reference to a shared style, given back when the
 * record is restyled, removed, forgotten or cleared. Records leave in one of two ways: at once
 * with RemoveItem, or in two steps, where Forget blanks the record but keeps its place and
 * RemoveForgotten later closes the gap.
 */
#include "Frameworks/PresentationRendering/Mappers/Grid.h"

#include <algorithm>
#include <string_view>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationRendering/Mappers/Style.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Mappers.Grid.Item";
// Records are made room for in this many at first, doubling after.
constexpr std::size_t kInitialRecords = 1024;
} // namespace

TIvrGridItemsMapper::TIvrGridItemsMapper() { items_.reserve(kInitialRecords); }

// The styles belong to the host's style mapper, which may be gone by now:
// their owner releases the records with ClearItems while it lives.
TIvrGridItemsMapper::~TIvrGridItemsMapper() = default;

int TIvrGridItemsMapper::Add(TIvpGridItem* item, TIvrStyleMapper& styles, const TIvrStyleKey& key) {
  IVC_ASSERT_MSG(item && !indices_.contains(item), "A grid item is mapped once");
  const int index = Count();
  items_.push_back({item, &styles.Acquire(key)});
  indices_.emplace(item, index);
  return index;
}

int TIvrGridItemsMapper::UpdateStyle(TIvpGridItem* item, TIvrStyleMapper& styles, bool& changed,
                                     const TIvrStyleKey& key) {
  const int index = IndexOf(item);
  TItemData& data = items_[static_cast<std::size_t>(index)];
  // Acquired before the old one is released, so a style this record alone
  // used is found again rather than made anew when the look is the same.
  TIvrStyle* style = &styles.Acquire(key);
  // Equal addresses mean the same shared style, so the row's look has not changed.
  changed = style != data.Style;
  data.Style->Release();
  data.Style = style;
  return index;
}

int TIvrGridItemsMapper::Find(const TIvpGridItem* item) const {
  const auto found = indices_.find(item);
  return found == indices_.end() ? -1 : found->second;
}

int TIvrGridItemsMapper::IndexOf(const TIvpGridItem* item) const {
  const int index = Find(item);
  IVC_ASSERT_MSG(index >= 0, "The grid item has no record");
  return index;
}

TIvpGridItem* TIvrGridItemsMapper::ItemAt(int index) const {
  IVC_ASSERT_MSG(index >= 0 && index < Count(), "No record at the index");
  return items_[static_cast<std::size_t>(index)].Item;
}

// Answers false and leaves `style` alone for an index out of range; a forgotten record also
// answers false, with `style` set to null.
bool TIvrGridItemsMapper::StyleAt(int index, const TIvrStyle*& style) const {
  if (index < 0 || index >= Count()) return false;
  style = items_[static_cast<std::size_t>(index)].Style;
  return style != nullptr;
}

// The later records move down one place, so indices taken before the call are stale from here on;
// the answer is the item's place before the removal.
int TIvrGridItemsMapper::RemoveItem(const TIvpGridItem* item) {
  const int index = IndexOf(item);
  items_[static_cast<std::size_t>(index)].Style->Release();
  items_.erase(items_.begin() + index);
  indices_.erase(item);
  for (std::size_t i = static_cast<std::size_t>(index); i < items_.size(); ++i) --indices_[items_[i].Item];
  return index;
}

// Blanks the record without shifting the others, so their indices stay valid until
// RemoveForgotten. The item must still be alive, as its order is read here.
int TIvrGridItemsMapper::Forget(const TIvpGridItem* item) {
  const int index = IndexOf(item);
  TItemData& data = items_[static_cast<std::size_t>(index)];
  data.Style->Release();
  data = {};
  // Sorting by Order still reads the record until it goes.
  forgottenOrders_[index] = item->Order;
  indices_.erase(item);
  return index;
}

std::int32_t TIvrGridItemsMapper::OrderAt(int index) const {
  IVC_ASSERT_MSG(index >= 0 && index < Count(), "No record at the index");
  if (const TIvpGridItem* item = items_[static_cast<std::size_t>(index)].Item) return item->Order;
  const auto found = forgottenOrders_.find(index);
  return found == forgottenOrders_.end() ? 0 : found->second;
}

// Takes out one run of blanked records. With records 2, 3 and 7 forgotten, RemoveForgotten(2, 2)
// drops the saved orders of 2 and 3 and moves that of 7 to 5.
void TIvrGridItemsMapper::RemoveForgotten(int first, int count) {
  IVC_ASSERT_MSG(first >= 0 && count >= 0 && first + count <= Count(), "No such records");
  const auto begin = items_.begin() + first;
  IVC_ASSERT_MSG(std::all_of(begin, begin + count, [](const TItemData& data) { return !data.Item; }),
                 "Only forgotten records are removed");
  items_.erase(begin, begin + count);
  for (std::size_t i = static_cast<std::size_t>(first); i < items_.size(); ++i)
    if (items_[i].Item) indices_[items_[i].Item] = static_cast<int>(i);
  // The forgotten records left behind this run move down too.
  std::unordered_map<int, std::int32_t> moved;
  for (const auto& [index, order] : forgottenOrders_)
    if (index < first) moved.emplace(index, order);
    else if (index >= first + count) moved.emplace(index - count, order);
  forgottenOrders_.swap(moved);
}

// Closes all gaps in one pass and keeps the order: `kept` is the next free place and never runs
// ahead of `i`. For A, blank, B, the B is copied from 2 to 1 and the size becomes 2.
void TIvrGridItemsMapper::RemoveForgotten() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].Item) continue;
    if (kept != i) {
      items_[kept] = items_[i];
      indices_[items_[kept].Item] = static_cast<int>(kept);
    }
    ++kept;
  }
  // The cut tail holds only blanks and records already copied down, so no style reference is
  // released here.
  items_.resize(kept);
  forgottenOrders_.clear();
}

// Room only grows: from a room of 1024, a count of 3000 gives 4096, and a smaller count later
// changes nothing.
void TIvrGridItemsMapper::Reserve(int count) {
  if (count <= 0) return;
  // Doubling from the initial room, as the records grow.
  std::size_t room = std::max(items_.capacity(), kInitialRecords);
  while (room < static_cast<std::size_t>(count)) room *= 2;
  items_.reserve(room);
  indices_.reserve(room);
}

void TIvrGridItemsMapper::ClearItems() {
  for (TItemData& data : items_)
    if (data.Style) data.Style->Release();
  items_.clear();
  indices_.clear();
  forgottenOrders_.clear();
}

void TIvrGridMapper::AddField(TIvpGridField* field) { fields_.push_back(field); }

TIvpGridField* TIvrGridMapper::FieldAt(int index) const {
  if (index < 0 || index >= FieldCount()) return nullptr;
  return fields_[static_cast<std::size_t>(index)];
}

// `index` is written only when the field is found; null is never found.
bool TIvrGridMapper::IndexOfField(const TIvpGridField* field, int& index) const {
  const auto found = std::find(fields_.begin(), fields_.end(), field);
  if (found == fields_.end() || !field) return false;
  index = static_cast<int>(found - fields_.begin());
  return true;
}

bool TIvrGridMapper::RemoveField(const TIvpGridField* field, int& index) {
  if (!IndexOfField(field, index)) return false;
  fields_.erase(fields_.begin() + index);
  return true;
}

} // namespace Ivra
