// A grid as objects: the grid control, its fields (columns), its items
// (rows), one item field (cell) per row and column holding the shown value,
// validation messages for a row or a cell, and the double-click event. The
// server makes rows and cells from domain objects and writes cell values;
// the renderer writes back edited values, the selected row, the cell being
// edited and the search text.
//
// Everything of a grid lies inside what its grid lies inside: the
// IsDescendantOf of a field, a row, a cell or a message answers what the
// owning grid answers.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Data/GridBehaviour.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpEditor;
class TIvpGridItem;
class TIvpGridItemField;

enum class TIvpGridFieldViewType : std::uint8_t {
  Undefined = 0,
  Color = 1,
  Icon = 2,
  Sound = 3,
  Progress = 4,
  Memo = 5,
  Password = 6,
  IPAddress = 7,
};
enum class TIvpGridFieldWidthType : std::uint8_t {
  Relative = 0,  // a share of the width left after the absolute columns
  Absolute = 1,  // pixels
};
enum class TIvpSortingDirection : std::uint8_t { Ascending = 0, Descending = 1 };

class TIvpGrid : public TIvpControl {
  IVRA_CLASS(TIvpGrid)

  TIvpGrid() = default;
  explicit TIvpGrid(bool readOnly) : ReadOnly(readOnly) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string SearchText;
  bool Ordered = false;
  bool ReadOnly = false;
  TIvpGridBehaviour Behaviour = TIvpGridBehaviour::Table;
  std::int32_t ItemTextMaxLineCount = 4;
  std::int32_t ItemsHeight = 0;
  TIvpGridItem* SelectedItem = nullptr;
  TIvpGridItemField* EditingItemField = nullptr;
  // The editor of the cell being edited, placed by the server.
  TIvpEditor* Editor = nullptr;
  bool Highlighted = false;
};

class TIvpGridField : public TIvpObject {
  IVRA_CLASS(TIvpGridField)

  // Visible, unsorted, ungrouped, edited with a string editor.
  TIvpGridField();
  TIvpGridField(TIvpGrid* grid, bool isSection);

  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpGrid* Grid = nullptr;
  std::string Caption;
  std::int32_t RowIndex = 0;
  std::int32_t ColIndex = 0;
  std::int32_t SortingIndex = -1;  // -1: not sorted
  TIvpSortingDirection SortingDirection = TIvpSortingDirection::Ascending;
  std::int32_t GroupingIndex = -1;  // -1: not grouped
  TIvpGridFieldWidthType WidthType = TIvpGridFieldWidthType::Relative;
  std::int32_t Width = 0;
  bool FullHeight = false;
  bool HideCaption = false;
  bool IsSection = false;
  // A TIvpEditor class: what the field's cells are edited with.
  TClass EditorClass;
  TIvpGridFieldViewType ViewType = TIvpGridFieldViewType::Undefined;
  bool Visible = true;
};

class TIvpGridItem : public TIvpObject {
  IVRA_CLASS(TIvpGridItem)

  TIvpGridItem() = default;
  explicit TIvpGridItem(TIvpGrid* grid) : Grid(grid) {}

  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpGrid* Grid = nullptr;
  std::uint32_t BackgroundColor = 0xFFFFFFu;
  std::uint32_t TextColor = 0;
  bool Highlighted = false;
  bool Italic = false;
  std::int32_t FontSize = 8;
  std::int32_t Order = 0;
};

class TIvpGridItemField : public TIvpObject {
  IVRA_CLASS(TIvpGridItemField)

  TIvpGridItemField() = default;
  TIvpGridItemField(TIvpGridItem* gridItem, TIvpGridField* gridField) : GridItem(gridItem), GridField(gridField) {}

  // Answers as its field does.
  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;
  // Copies the value; the copy shares its contents with `value`. The server's
  // columns and the renderer's cell editors write cells this way.
  void SetValue(const TIvcDataContainer& value) { Value = value; }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpGridItem* GridItem = nullptr;
  TIvpGridField* GridField = nullptr;
  TIvcDataContainer Value;
  std::string Hint;
};

// Declared for the catalogue only: nothing creates, reads or subscribes to
// grid validation messages.
class TIvpGridValidationMessage : public TIvpObject {
  IVRA_CLASS(TIvpGridValidationMessage)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Hint;
  std::uint8_t Severity = 0;
};

class TIvpGridItemValidationMessage : public TIvpGridValidationMessage {
  IVRA_CLASS(TIvpGridItemValidationMessage)

  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpGridItem* GridItem = nullptr;
};

class TIvpGridItemFieldValidationMessage : public TIvpGridValidationMessage {
  IVRA_CLASS(TIvpGridItemFieldValidationMessage)

  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpGridItemField* GridItemField = nullptr;
};

// A row double-clicked; the Sender is the grid.
class TIvpGridDoubleClickEvent : public TIvpEvent {
  IVRA_CLASS(TIvpGridDoubleClickEvent)

  TIvpGridDoubleClickEvent() = default;
  TIvpGridDoubleClickEvent(TIvpGrid* grid, TIvpGridItem* clickedGridItem)
      : TIvpEvent(grid), ClickedGridItem(clickedGridItem) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpGridItem* ClickedGridItem = nullptr;
};

} // namespace Ivra
