// Grid definitions as stored objects: which class of objects a grid lists,
// in which order, filtered how, shown how (table or cards), and its columns
// with their expressions and layout. The editors keep a definition
// consistent: a column's row and column indexes are exclusive within its
// grid, texts are edited against the grid's item class, and "Table" is
// offered only while every column has an expression.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Data/GridBehaviour.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/MetaContainers/Editors.h"

namespace Ivra {

class TIvcStorageClient;

class TIvaGrid : public TIvaObject {
  IVRA_CLASS(TIvaGrid)
  TIvaGrid() = default;
  TIvaGrid(TClass instanceClass, TIvpGridBehaviour behaviour, std::string orderExpressionText,
           std::string predicateText)
      : Behaviour(behaviour), InstanceClass(instanceClass), OrderExpressionText(std::move(orderExpressionText)),
        PredicateText(std::move(predicateText)) {}

  // Keeps the classes a grid may list (process-wide, replaced by each call)
  // and describes "Grid".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue, std::span<const TClass> instanceClasses = {});
  [[nodiscard]] static std::span<const TClass> InstanceClasses();

  TIvpGridBehaviour Behaviour = TIvpGridBehaviour::Table;
  TClass InstanceClass = nullptr;
  std::string OrderExpressionText;
  std::string PredicateText;
};

class TIvaGridColumn : public TIvaDomainObject {
  IVRA_CLASS(TIvaGridColumn)
  TIvaGridColumn() { ApplyDefaults(); }
  // An empty caption, the grid, then the defaults.
  explicit TIvaGridColumn(TIvaGrid* grid) : Grid(grid) { ApplyDefaults(); }

  // Visible, no sorting or grouping (-1), width 0, caption shown.
  void ApplyDefaults();
  // The caption of the attribute ExpressionText names, when it parses for
  // the grid's class to a plain attribute of the listed object; empty
  // otherwise, parse errors included.
  [[nodiscard]] std::string AttributeCaption(TObject* client) const;
  [[nodiscard]] static std::string AttributeCaption(std::string_view expressionText, TClass cls, TObject* client);

  // "Column".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t ColIndex = 0;
  std::string ExpressionText;
  bool FullHeight = false;
  TIvaGrid* Grid = nullptr;  // the owner side: the column goes with its grid
  std::int32_t GroupingIndex = -1;
  bool HideCaption = false;
  bool ReadOnly = false;
  std::int32_t RowIndex = 0;
  std::uint8_t SortingDirection = 0;
  std::int32_t SortingIndex = -1;
  std::uint8_t ViewType = 0;
  bool Visible = true;
  std::int32_t Width = 0;
  std::uint8_t WidthType = 0;
};

// The behaviours a grid may take: "Table" only while none of its columns
// has a blank expression (blank as the query language's lexer reads it:
// nothing but whitespace and comments), then "Single card" and "Multiple
// cards"; "Table as single card" is never offered.
class TIvaEditorGridBehaviour : public TIvcEditorLookup {
  IVRA_CLASS(TIvaEditorGridBehaviour)

  TIvaEditorGridBehaviour(TObject* client, TIvaGrid* grid);
  ~TIvaEditorGridBehaviour() override;

  [[nodiscard]] static IntrusivePtr<TIvaEditorGridBehaviour> Create(TObject* client, TIvaGrid* grid);

  void Detach() override;

  // The grid's columns whose expression is blank, as followed so far.
  [[nodiscard]] std::int32_t BlankCount() const noexcept { return static_cast<std::int32_t>(blank_.size()); }

private:
  void start();
  void follow(TObject* column);
  void followChange(TObject* column, TObject* oldValues);
  void forget(TObject* column);
  void updateTable(std::size_t before);

  TIvcInstanceMonitor monitor_;
  std::unordered_set<TObject*> blank_;
};

// The column or row indexes a column may take: those no other column of
// the same grid uses in the same row (respectively column). Reloads when the
// edited column moves to another row (respectively column).
class TIvaEditorGridColumnColIndex : public TIvcEditorIntegerAttributeExclusive {
  IVRA_CLASS(TIvaEditorGridColumnColIndex)
  TIvaEditorGridColumnColIndex(TObject* client, TIvaGridColumn* column);
  bool IsSibling(TObject* instance) override;
  void Reload(TObject* oldValues) override;
};

class TIvaEditorGridColumnRowIndex : public TIvcEditorIntegerAttributeExclusive {
  IVRA_CLASS(TIvaEditorGridColumnRowIndex)
  TIvaEditorGridColumnRowIndex(TObject* client, TIvaGridColumn* column);
  bool IsSibling(TObject* instance) override;
  void Reload(TObject* oldValues) override;
};

} // namespace Ivra
