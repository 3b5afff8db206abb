// Stored filters: a predicate of the query language over a chosen class,
// and the script function "IsInstanceAcceptable" that applies one.
#pragma once

#include <span>
#include <string>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Core/Scripting/Expressions.h"

namespace Ivra {

class TIvaFilter : public TIvaDomainObject {
  IVRA_CLASS(TIvaFilter)

  using TIvaDomainObject::TIvaDomainObject;
  TIvaFilter() = default;
  TIvaFilter(std::string caption, TClass targetClass, std::string predicateText)
      : TIvaDomainObject(std::move(caption)), PredicateText(std::move(predicateText)), TargetClass(targetClass) {}

  // "Filter".
  void DefaultCaption(std::string& caption) const override;

  // Keeps the classes a filter may target (process-wide, replaced by each
  // call) and describes "Filter".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue, std::span<const TClass> targetClasses = {});
  [[nodiscard]] static std::span<const TClass> TargetClasses();

  std::string PredicateText;
  TClass TargetClass = nullptr;
};

// IsInstanceAcceptable(Filter, Instance). The parsed predicate is kept with
// what it was parsed from (text, target class, container), so it is parsed
// again only when one of them differs. A stored text that no longer parses
// makes the filter refuse every object; the reason is logged once per text.
class TIvaScriptExpressionFunctionIsInstanceAcceptable : public TIvcScriptExpressionFunction {
  IVRA_CLASS(TIvaScriptExpressionFunctionIsInstanceAcceptable)

  explicit TIvaScriptExpressionFunctionIsInstanceAcceptable(TIvcScriptExpressionDynArray arguments);
  ~TIvaScriptExpressionFunctionIsInstanceAcceptable() override;
  static IntrusivePtr<TIvcScriptExpressionFunction> New(TIvcScriptExpressionDynArray arguments);

  [[nodiscard]] IntrusivePtr<TIvcScriptExpressionFunction> Create(
      TIvcScriptExpressionDynArray arguments) const override;
  void Compute(TObject* container, TObject* instance, std::span<const TIvcDataContainer> arguments,
               TIvcDataContainer& result) override;

  // How many times a text was parsed (tests).
  [[nodiscard]] int ParseCount() const noexcept { return parseCount_; }

private:
  bool accepts(TObject* container, const TIvaFilter& filter, TObject* instance);

  std::string text_;
  TClass class_ = nullptr;
  TObject* container_ = nullptr;
  bool cached_ = false;
  bool broken_ = false;
  IntrusivePtr<TIvcScriptPredicate> predicate_;
  int parseCount_ = 0;
};

// Registers "IsInstanceAcceptable" with the parser.
void registerFilterScriptFunctions();

} // namespace Ivra
