// The parser of the query language: recursive descent over the lexer's
// tokens, turning text into predicate and expression objects whose names are
// resolved against the metadata of the container the text is parsed for.
//
//   predicate   := or-term { (or | ||) or-term }             left-associative
//   or-term     := primary { (and | &&) primary }            binds tighter
//   primary     := ( predicate ) | comparison
//   comparison  := operand operator ( class-name | ( sub-query ) | { value-set } | nil | operand )
//   sub-query   := select class-name [ . member { . member } ] [ where predicate ]
//   value-set   := string { , string } | number { , number }
//   operand     := number | string | true | false | name ( [ operand { , operand } ] )
//                | @[variable] { . member } | $ { . member }
//   member      := name ( arguments ) | name [ as class-name ]
//
// Text comes from files and users: every fault in it is an EIvcScriptParser
// with a message, never an assertion, and nesting is bounded so that no text
// can exhaust the stack (here, nor in evaluating or freeing what it built).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Scripting/Expressions.h"
#include "Frameworks/Core/Scripting/Parsers/Lexical.h"

namespace Ivra {

class TIvcMetadataCatalogue;
class TIvcMetadataClass;
class TIvcScriptPredicate;
class TIvcScriptSubQuery;
class TIvcScriptVariableList;

class TIvcScriptParser : public TIvcScriptLexicalParser {
  IVRA_CLASS(TIvcScriptParser)

  // The process-wide index of script functions by name (ignoring case).
  class TStaticFunctionIndex;

  // How deep parentheses, sub-queries, calls, members and chains of and/or
  // may nest together.
  static constexpr int kMaxNesting = 256;

  // Null for a blank text. `instanceClass` is the class of $; `variables`
  // may be null. With `variablesAreConstants` each variable must exist and
  // stands for a copy of its value now. The container's class must be
  // described by a TIvcMetaContainerInfo with a get-metadata handler.
  [[nodiscard]] static IntrusivePtr<TIvcScriptExpression> ParseExpression(std::string_view text, TClass instanceClass,
                                                                         bool variablesAreConstants,
                                                                         TIvcScriptVariableList* variables,
                                                                         TObject* container);
  [[nodiscard]] static IntrusivePtr<TIvcScriptPredicate> ParsePredicate(std::string_view text, TClass instanceClass,
                                                                       bool variablesAreConstants,
                                                                       TIvcScriptVariableList* variables,
                                                                       TObject* container);
  // Called by the modules' registrations, before any text is parsed. A name
  // already present is a broken invariant.
  static void RegisterFunction(std::string_view name, TIvcScriptFunctionFactory factory);

  TIvcScriptParser(std::string_view text, TClass instanceClass, bool variablesAreConstants,
                   TIvcScriptVariableList* variables, TObject* container);
  ~TIvcScriptParser() override;

  TObject* const Container;
  const TIvcMetadataCatalogue* Catalogue = nullptr;
  TIvcScriptVariableList* Variables;
  const bool VariablesAreConstants;
  // Everything made while parsing, each with a reference held until the
  // parser goes.
  TIvcGrowArray<IntrusivePtr<TIvcAutoObject>> Created;

private:
  class Nesting;

  IntrusivePtr<TIvcScriptPredicate> predicate();
  IntrusivePtr<TIvcScriptPredicate> orTerm();
  IntrusivePtr<TIvcScriptPredicate> primary();
  IntrusivePtr<TIvcScriptPredicate> comparison();
  IntrusivePtr<TIvcScriptPredicate> valueSet(IntrusivePtr<TIvcScriptExpression> tested, bool negated,
                                             std::string_view operatorText, std::string_view testedText);
  IntrusivePtr<TIvcScriptSubQuery> subQuery();
  IntrusivePtr<TIvcScriptExpression> operand();
  IntrusivePtr<TIvcScriptExpression> members(IntrusivePtr<TIvcScriptExpression> left);
  IntrusivePtr<TIvcScriptExpression> member(IntrusivePtr<TIvcScriptExpression> left);
  TIvcScriptExpressionDynArray arguments();
  const TIvcMetadataClass& className(const TIvcScriptToken& token);

  const TIvcScriptToken& Expect(TIvcScriptTokenKind kind);
  bool Accept(TIvcScriptTokenKind kind);
  [[noreturn]] void unexpected(const TIvcScriptToken& token) const;
  template <class T>
  IntrusivePtr<T> made(IntrusivePtr<T> object);

  const TIvcMetadataClass* currentClass_ = nullptr;
  // The variables of a text parsed without a list: one per name.
  std::unique_ptr<TIvcScriptVariableList> ownVariables_;
  int depth_ = 0;
};

// Creates the function index and registers the core's script functions.
void registerScriptFunctions();

} // namespace Ivra
