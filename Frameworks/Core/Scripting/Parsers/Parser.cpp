/*
 * Parses a query text by recursive descent into a tree of predicates and expressions, looking
 * names up in the metadata as it meets them. Control runs from predicate through orTerm and
 * primary to comparison, which takes its sides from operand and the member chain behind it;
 * brackets and sub-queries lead back to predicate, call arguments to operand. The rules share the
 * lexer's tokens, the class that $ stands for and a nesting count that limits the recursion. An
 * error is thrown at once, and a tree is handed out only when the whole text has been used.
 */
#include "Frameworks/Core/Scripting/Parsers/Parser.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Text.h"
#include "Frameworks/Core/MetaContainers/Info.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Scripting/Predicates.h"
#include "Frameworks/Core/Scripting/SubQuery.h"
#include "Frameworks/Core/Scripting/Variables.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Script.Parsers";
} // namespace

// ---------------------------------------------------------------------------
// The function index

class TIvcScriptParser::TStaticFunctionIndex : public TIvcAvlTree {
public:
  class TNode : public TIvcAvlTreeNode {
  public:
    std::string Name;
    TIvcScriptFunctionFactory Factory = nullptr;
  };

  ~TStaticFunctionIndex() override = default;

  // The key is the address of a std::string_view, as Add and Find below pass it. Names that differ
  // only in case are one key, so [hasbit] calls HasBit.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override {
    return CompareTextIgnoringCase(*static_cast<const std::string_view*>(key), static_cast<const TNode*>(node)->Name);
  }
  // The factory comes through the tree's untyped data pointer and is cast back to the type Add was
  // given. The name is copied because the key is a view of text that belongs to the caller.
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override {
    auto node = MakeNode<TNode>();
    node->Name = std::string(*static_cast<const std::string_view*>(key));
    node->Factory = reinterpret_cast<TIvcScriptFunctionFactory>(data);
    return node;
  }

  void Add(std::string_view name, TIvcScriptFunctionFactory factory) {
    TIvcAvlTree::Add(&name, reinterpret_cast<void*>(factory));
  }
  [[nodiscard]] TIvcScriptFunctionFactory Find(std::string_view name) const {
    const auto* node = static_cast<const TNode*>(TIvcAvlTree::Find(&name));
    return node ? node->Factory : nullptr;
  }
};

namespace {

constinit TIvcModuleSingleton<TIvcScriptParser::TStaticFunctionIndex> functionIndex;

// Works by the order of the token kinds: the operators are the unbroken run from Equal (14) to
// NotTilde (21). A kind put between them would count as an operator here.
bool isOperator(TIvcScriptTokenKind kind) {
  return kind >= TIvcScriptTokenKind::Equal && kind <= TIvcScriptTokenKind::NotTilde;
}

// The default also catches ~ and !~, which would become Equal; comparison refuses those two before
// it asks for an operator.
TIvcCompareOp compareOperator(TIvcScriptTokenKind kind) {
  switch (kind) {
    case TIvcScriptTokenKind::NotEqual: return TIvcCompareOp::NotEqual;
    case TIvcScriptTokenKind::Less: return TIvcCompareOp::Less;
    case TIvcScriptTokenKind::Greater: return TIvcCompareOp::Greater;
    case TIvcScriptTokenKind::LessOrEqual: return TIvcCompareOp::LessOrEqual;
    case TIvcScriptTokenKind::GreaterOrEqual: return TIvcCompareOp::GreaterOrEqual;
    default: return TIvcCompareOp::Equal;
  }
}

// What a class test can look at: objects and classes, or a value whose kind
// varies.
bool classTestable(TIvcDataKind kind) {
  return kind == TIvcDataKind::Instance || kind == TIvcDataKind::InstanceClass || kind == TIvcDataKind::Empty;
}

// Literal nil does not come this way, since operand has no rule for it. What does is a constant
// that turned out nil, such as a constant variable's value or an attribute read from a constant
// object.
bool isNilConstant(const TIvcScriptExpression& expression) {
  if (expression.classType() != &TIvcScriptExpressionScalar::classRecord) return false;
  const TIvcDataContainer& value = static_cast<const TIvcScriptExpressionScalar&>(expression).Value;
  return value.Kind == TIvcDataKind::Instance && value.Get<TObject*>() == nullptr;
}

} // namespace

void TIvcScriptParser::RegisterFunction(std::string_view name, TIvcScriptFunctionFactory factory) {
  IVC_ASSERT(factory != nullptr);
  functionIndex.Instance().Add(name, factory);
}

void registerScriptFunctions() {
  TIvcScriptParser::RegisterFunction("HasBit", &TIvaScriptExpressionFunctionHasBit::New);
  TIvcScriptParser::RegisterFunction("StrToInt", &TIvaScriptExpressionFunctionStrToInt::New);
}

// ---------------------------------------------------------------------------
// Nesting: every production that may recur, and every link of a chain (and,
// or, members), counts one level while it is parsed. What the text builds
// is then no deeper than the bound, so evaluating and freeing it recur no
// deeper either.

class TIvcScriptParser::Nesting {
public:
  explicit Nesting(TIvcScriptParser& parser) : parser_(parser) {}
  ~Nesting() { parser_.depth_ -= levels_; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

  void Enter() {
    // Both counts go up before the test, so that the destructor takes back the right number when
    // the test fails.
    ++parser_.depth_;
    ++levels_;
    if (parser_.depth_ > kMaxNesting) parser_.fail("Expression nested too deeply");
  }

private:
  TIvcScriptParser& parser_;
  int levels_ = 0;
};

// ---------------------------------------------------------------------------
// The parser

IVRA_DEFINE_CLASS(TIvcScriptParser, TIvcScriptLexicalParser, ivraModule);

TIvcScriptParser::TIvcScriptParser(std::string_view text, TClass instanceClass, bool variablesAreConstants,
                                   TIvcScriptVariableList* variables, TObject* container)
    : TIvcScriptLexicalParser(text), Container(container), Variables(variables),
      VariablesAreConstants(variablesAreConstants) {
  Created.Init(256, 0, 2, 1);
  TIvcMetaContainerInfo* info = TIvcMetaContainerInfo::Find(container);
  IVC_ASSERT_MSG(info != nullptr, "Container does not support metadata");
  IVC_ASSERT(instanceClass != nullptr);
  currentClass_ = info->GetMetadata(container, instanceClass);
  Catalogue = &currentClass_->Catalogue();
}

TIvcScriptParser::~TIvcScriptParser() = default;

IntrusivePtr<TIvcScriptExpression> TIvcScriptParser::ParseExpression(std::string_view text, TClass instanceClass,
                                                                     bool variablesAreConstants,
                                                                     TIvcScriptVariableList* variables,
                                                                     TObject* container) {
  if (IsBlank(text)) return nullptr;
  TIvcScriptParser parser(text, instanceClass, variablesAreConstants, variables, container);
  IntrusivePtr<TIvcScriptExpression> result = parser.operand();
  // operand stops at the first token it has no use for, so the rest must be checked here: in $.[A]
  // = 1 the = is left over and is an error for an expression.
  if (const TIvcScriptToken& after = parser.Next(); after.Kind != TIvcScriptTokenKind::End) parser.unexpected(after);
  return result;
}

IntrusivePtr<TIvcScriptPredicate> TIvcScriptParser::ParsePredicate(std::string_view text, TClass instanceClass,
                                                                   bool variablesAreConstants,
                                                                   TIvcScriptVariableList* variables,
                                                                   TObject* container) {
  // A text of blanks and comments gives null rather than an error, so callers must be ready for
  // it.
  if (IsBlank(text)) return nullptr;
  TIvcScriptParser parser(text, instanceClass, variablesAreConstants, variables, container);
  IntrusivePtr<TIvcScriptPredicate> result = parser.predicate();
  if (const TIvcScriptToken& after = parser.Next(); after.Kind != TIvcScriptTokenKind::End) parser.unexpected(after);
  return result;
}

template <class T>
IntrusivePtr<T> TIvcScriptParser::made(IntrusivePtr<T> object) {
  Created.Add(IntrusivePtr<TIvcAutoObject>(object.get()));
  return object;
}

void TIvcScriptParser::unexpected(const TIvcScriptToken& token) const {
  fail(fmt::format("Unexpected token \"{}\"", TokenText(token)));
}

// The token is taken even when it is the wrong one. The reference is to the current token and
// shows another one after the next Next, so use or copy it before that.
const TIvcScriptToken& TIvcScriptParser::Expect(TIvcScriptTokenKind kind) {
  const TIvcScriptToken& token = Next();
  if (token.Kind != kind) unexpected(token);
  return token;
}

bool TIvcScriptParser::Accept(TIvcScriptTokenKind kind) {
  if (Peek().Kind != kind) return false;
  Next();
  return true;
}

const TIvcMetadataClass& TIvcScriptParser::className(const TIvcScriptToken& token) {
  const std::string_view name = TokenValue(token);
  TIvcMetadataClass* cls = nullptr;
  if (!Catalogue->TryGetMetadataByName(name, cls)) fail(fmt::format("Unknown class \"{}\"", name));
  return *cls;
}

// or binds weaker than and, because each side is a whole orTerm: a or b and c is a or (b and c).
// Chains lean to the left, a or b or c being (a or b) or c.
IntrusivePtr<TIvcScriptPredicate> TIvcScriptParser::predicate() {
  Nesting nesting(*this);
  nesting.Enter();
  IntrusivePtr<TIvcScriptPredicate> left = orTerm();
  while (Accept(TIvcScriptTokenKind::Or)) {
    // The tree gets one node deeper with each link, so the level is kept until the chain ends
    // instead of being given back after each term.
    nesting.Enter();
    IntrusivePtr<TIvcScriptPredicate> right = orTerm();
    left = made(makeIntrusive<TIvcScriptPredicateLogical>(std::move(left), TIvcScriptLogicalOperator::Or,
                                                          std::move(right)));
  }
  return left;
}

IntrusivePtr<TIvcScriptPredicate> TIvcScriptParser::orTerm() {
  // No level is entered for the rule itself: predicate, which calls it, has counted one already,
  // and only the links of the chain add to it.
  Nesting nesting(*this);
  IntrusivePtr<TIvcScriptPredicate> left = primary();
  while (Accept(TIvcScriptTokenKind::And)) {
    nesting.Enter();
    IntrusivePtr<TIvcScriptPredicate> right = primary();
    left = made(makeIntrusive<TIvcScriptPredicateLogical>(std::move(left), TIvcScriptLogicalOperator::And,
                                                          std::move(right)));
  }
  return left;
}

IntrusivePtr<TIvcScriptPredicate> TIvcScriptParser::primary() {
  // A bracket here opens a whole predicate, not an operand: ($.[A]) = 1 fails at the closing
  // bracket, where comparison looks for an operator.
  if (!Accept(TIvcScriptTokenKind::Open)) return comparison();
  IntrusivePtr<TIvcScriptPredicate> inner = predicate();
  Expect(TIvcScriptTokenKind::Close);
  return inner;
}

IntrusivePtr<TIvcScriptPredicate> TIvcScriptParser::comparison() {
  const std::size_t leftStart = Peek().Start;
  IntrusivePtr<TIvcScriptExpression> left = operand();
  // Cut from the first token to the end of the last one taken, without the look-ahead that members
  // has read: for $.[A] = 1 this is 0 to 5, the text $.[A]. Kept for messages.
  const std::string leftText(std::string_view(Text()).substr(leftStart, TakenEnd() - leftStart));

  const TIvcScriptToken op = Next();
  if (!isOperator(op.Kind)) unexpected(op);
  const std::string opText(TokenText(op));
  // The test forms take the operator as their sense only: = and == test,
  // any other operator tests the opposite.
  const bool negated = op.Kind != TIvcScriptTokenKind::Equal;
  const auto notApplicable = [&](std::string_view what) {
    fail(fmt::format("Operator \"{}\" is not applicable for \"{}\"", opText, what));
  };

  const TIvcScriptToken& next = Peek();
  switch (next.Kind) {
    case TIvcScriptTokenKind::Name: {
      TIvcMetadataClass* cls = nullptr;
      if (!Catalogue->TryGetMetadataByName(TokenValue(next), cls)) break;  // a function call follows
      Next();
      if (!classTestable(left->ResultKind)) notApplicable(leftText);
      return made(makeIntrusive<TIvcScriptPredicateIsClass>(std::move(left), negated, *cls));
    }
    case TIvcScriptTokenKind::Open: {
      Next();
      IntrusivePtr<TIvcScriptSubQuery> query = subQuery();
      Expect(TIvcScriptTokenKind::Close);
      if (!KindsComparable(left->ResultKind, query->ValueKind())) notApplicable(leftText);
      return made(makeIntrusive<TIvcScriptPredicateInSubQuery>(Container, std::move(left), negated, std::move(query)));
    }
    case TIvcScriptTokenKind::OpenSet:
      Next();
      return valueSet(std::move(left), negated, opText, leftText);
    case TIvcScriptTokenKind::Nil:
      Next();
      return made(makeIntrusive<TIvcScriptPredicateIsNil>(std::move(left), negated));
    default: break;
  }

  const std::size_t rightStart = Peek().Start;
  IntrusivePtr<TIvcScriptExpression> right = operand();
  // Has to come before the check for ~ and !~, since these do fit a nil test: with constant
  // variables, $.[A] ~ @[V] is taken when V holds nil and refused otherwise.
  if (isNilConstant(*right)) return made(makeIntrusive<TIvcScriptPredicateIsNil>(std::move(left), negated));
  if (op.Kind == TIvcScriptTokenKind::Tilde || op.Kind == TIvcScriptTokenKind::NotTilde)
    notApplicable(std::string_view(Text()).substr(rightStart, TakenEnd() - rightStart));
  return made(makeIntrusive<TIvcScriptPredicateCompare>(std::move(left), compareOperator(op.Kind), std::move(right)));
}

IntrusivePtr<TIvcScriptPredicate> TIvcScriptParser::valueSet(IntrusivePtr<TIvcScriptExpression> tested, bool negated,
                                                             std::string_view operatorText,
                                                             std::string_view testedText) {
  std::vector<TIvcDataContainer> values;
  // The first value fixes the kind of the whole set: {1, 2} is taken, {1, "a"} fails at "a", and
  // {} fails at the closing brace because a set needs a value.
  const TIvcScriptToken first = Next();
  const TIvcScriptTokenKind kind = first.Kind;
  if (kind != TIvcScriptTokenKind::String && kind != TIvcScriptTokenKind::Number) unexpected(first);
  const auto add = [&](const TIvcScriptToken& token) {
    if (token.Kind != kind) unexpected(token);
    if (kind == TIvcScriptTokenKind::String) {
      values.push_back(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(TokenValue(token))));
    } else {
      const std::string_view digits = TokenText(token);
      std::int32_t number = 0;
      // The lexer passes digits only, so what can fail is the range: 2147483647 is the largest
      // number taken, and 2147483648 is an error instead of wrapping round.
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (error != std::errc() || end != digits.data() + digits.size())
        fail(fmt::format("'{}' is not a valid integer value", digits));
      values.push_back(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(number));
    }
  };
  add(first);
  while (Accept(TIvcScriptTokenKind::Separator)) add(Next());
  Expect(TIvcScriptTokenKind::CloseSet);
  const TIvcDataKind setKind = kind == TIvcScriptTokenKind::String ? TIvcDataKind::String : TIvcDataKind::Ordinal32S;
  if (!KindsComparable(tested->ResultKind, setKind))
    fail(fmt::format("Operator \"{}\" is not applicable for \"{}\"", operatorText, testedText));
  return made(makeIntrusive<TIvcScriptPredicateInValues>(std::move(tested), negated, values));
}

IntrusivePtr<TIvcScriptSubQuery> TIvcScriptParser::subQuery() {
  Nesting nesting(*this);
  nesting.Enter();
  Expect(TIvcScriptTokenKind::Select);
  const TIvcMetadataClass& cls = className(Expect(TIvcScriptTokenKind::Name));
  const TIvcMetadataClass* outer = currentClass_;
  // Inside the query $ is an object of the queried class: in $.[A] = (select [C].[B] where $.[D] =
  // 1), D is looked up in C and A in the outer class.
  currentClass_ = &cls;
  IntrusivePtr<TIvcScriptExpression> collected;
  if (Peek().Kind == TIvcScriptTokenKind::Dot)
    collected = members(made(makeIntrusive<TIvcScriptExpressionInstance>(&cls)));
  IntrusivePtr<TIvcScriptPredicate> condition;
  if (Accept(TIvcScriptTokenKind::Where)) condition = predicate();
  // Put back before the text goes on, or a later $ in the outer condition would be resolved
  // against the queried class.
  currentClass_ = outer;
  auto query = made(makeIntrusive<TIvcScriptSubQuery>(cls.InstanceClass(), std::move(collected), std::move(condition)));
  query->Bind(Container, *Catalogue);
  return query;
}

TIvcScriptExpressionDynArray TIvcScriptParser::arguments() {
  TIvcScriptExpressionDynArray result;
  // The opening bracket has been taken by the caller. An empty list ends here; after a comma
  // operand needs a value, so (1,) is an error.
  if (Accept(TIvcScriptTokenKind::Close)) return result;
  do {
    result.push_back(operand());
  } while (Accept(TIvcScriptTokenKind::Separator));
  Expect(TIvcScriptTokenKind::Close);
  return result;
}

IntrusivePtr<TIvcScriptExpression> TIvcScriptParser::operand() {
  Nesting nesting(*this);
  nesting.Enter();
  const TIvcScriptToken token = Next();
  switch (token.Kind) {
    case TIvcScriptTokenKind::Number: {
      const std::string_view digits = TokenText(token);
      std::int32_t number = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (error != std::errc() || end != digits.data() + digits.size())
        fail(fmt::format("'{}' is not a valid integer value", digits));
      return made(makeIntrusive<TIvcScriptExpressionScalar>(
          TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(number), Catalogue));
    }
    case TIvcScriptTokenKind::String:
      return made(makeIntrusive<TIvcScriptExpressionScalar>(
          TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(TokenValue(token))), Catalogue));
    case TIvcScriptTokenKind::True:
    case TIvcScriptTokenKind::False:
      return made(makeIntrusive<TIvcScriptExpressionScalar>(
          TIvcDataContainer::Make<TIvcDataAccessorBoolean>(token.Kind == TIvcScriptTokenKind::True), Catalogue));
    case TIvcScriptTokenKind::Name: {
      const std::string name(TokenValue(token));
      Expect(TIvcScriptTokenKind::Open);
      TIvcScriptExpressionDynArray args = arguments();
      // Peek gives null when there is no index; the name is then as unknown as one missing from
      // it.
      const TIvcScriptParser::TStaticFunctionIndex* index = functionIndex.Peek();
      const TIvcScriptFunctionFactory factory = index ? index->Find(name) : nullptr;
      if (!factory) fail(fmt::format("Unknown function \"{}\"", name));
      return made(IntrusivePtr<TIvcScriptExpression>(factory(std::move(args))));
    }
    case TIvcScriptTokenKind::VariableName: {
      const std::string_view name = TokenValue(token);
      IntrusivePtr<TIvcScriptExpression> variable;
      // The value is taken as it is now, so a later change of the variable does not reach the
      // expression, and a name without a variable is an error.
      if (VariablesAreConstants) {
        TIvcScriptVariable* found = nullptr;
        if (!Variables || !Variables->TryGet(name, found)) fail(fmt::format("Unknown variable \"{}\"", name));
        variable = made(makeIntrusive<TIvcScriptExpressionScalar>(found->Value, Catalogue));
      } else {
        TIvcScriptVariableList* list = Variables;
        // Without a list from the caller the parser keeps one, so that a name used twice in the
        // text is one variable. The list goes with the parser, but the expression holds its own
        // reference.
        if (!list) {
          if (!ownVariables_) ownVariables_ = std::make_unique<TIvcScriptVariableList>();
          list = ownVariables_.get();
        }
        // A name not seen before is added to the list, the caller's too, instead of being an
        // error.
        variable = made(makeIntrusive<TIvcScriptExpressionVariable>(IntrusivePtr<TIvcScriptVariable>(&list->GetOrAdd(name))));
      }
      return members(std::move(variable));
    }
    case TIvcScriptTokenKind::Current:
      return members(made(makeIntrusive<TIvcScriptExpressionInstance>(currentClass_)));
    default: unexpected(token);
  }
}

IntrusivePtr<TIvcScriptExpression> TIvcScriptParser::members(IntrusivePtr<TIvcScriptExpression> left) {
  Nesting nesting(*this);
  while (Accept(TIvcScriptTokenKind::Dot)) {
    // The chain grows outwards: in $.[A].[B] the node for B holds the one for A, which holds $.
    // Each link makes the tree deeper and keeps its level to the end.
    nesting.Enter();
    left = member(std::move(left));
  }
  return left;
}

IntrusivePtr<TIvcScriptExpression> TIvcScriptParser::member(IntrusivePtr<TIvcScriptExpression> left) {
  const std::string name(TokenValue(Expect(TIvcScriptTokenKind::Name)));
  const TIvcMetadataClass* cls = left->ResultClass;
  // Only an object has members: a class value or a value of any other kind has none.
  if (!cls || left->ResultKind != TIvcDataKind::Instance)
    fail(fmt::format("Attribute \"{}\" is not applicable for non-class expression", name));

  // The bracket alone tells a method from an attribute, so the two can share a name in a class.
  if (Accept(TIvcScriptTokenKind::Open)) {
    TIvcScriptExpressionDynArray args = arguments();
    TIvcMetadataMethod* method = nullptr;
    if (!cls->TryGetMethodByName(name, method)) fail(fmt::format("Unknown method \"{}.{}\"", cls->Caption, name));
    return made(IntrusivePtr<TIvcScriptExpression>(
        makeIntrusive<TIvcScriptExpressionMethod>(std::move(left), *method, std::move(args))));
  }

  TIvcMetadataAttribute* attribute = nullptr;
  if (!cls->TryGetAttributeByName(name, attribute)) fail(fmt::format("Unknown attribute \"{}.{}\"", cls->Caption, name));
  const TIvcMetadataClass* cast = nullptr;
  if (Accept(TIvcScriptTokenKind::As)) {
    cast = &className(Expect(TIvcScriptTokenKind::Name));
    // Also guards the downcast below, which holds only for object attributes.
    if (!attribute->IsObjectAttribute())
      fail(fmt::format("Operator \"{}\" is not applicable for \"{}.{}\"", "as", attribute->Owner().Caption,
                       attribute->Caption));
    const TIvcMetadataClass& referenced = static_cast<const TIvcMetadataObjectAttribute*>(attribute)->ReferencedClass();
    // A cast may go down to a descendant or up to an ancestor of the referenced class; it is
    // refused when neither inherits from the other.
    if (!referenced.InheritsFrom(cast) && !cast->InheritsFrom(&referenced))
      fail(fmt::format("Class \"{}\" is not inherited from \"{}\"", referenced.Caption, cast->Caption));
  }

  if (left->classType() == &TIvcScriptExpressionScalar::classRecord) {
    // A constant object: the attribute is read from it now.
    auto constant = made(makeIntrusive<TIvcScriptExpressionScalar>(
        static_cast<const TIvcScriptExpressionScalar&>(*left).Value, Catalogue));
    // Overwrites the value in place, hence the new scalar, which leaves the node on the left as it
    // was. The result is a constant again, so a path such as @[V].[A].[B] on a constant variable
    // is read in full while parsing.
    constant->ReadMember(*attribute, Container);
    if (cast) {
      const TObject* object = constant->Value.Kind == TIvcDataKind::Instance ? constant->Value.Get<TObject*>() : nullptr;
      // The object is at hand, so a wrong class is an error of the text right away. A nil object
      // passes the cast.
      if (object && !object->inheritsFrom(cast->InstanceClass())) {
        const TIvcMetadataClass* objectClass = Catalogue->FindMetadataByInstanceClass(object->classType());
        fail(fmt::format("Class \"{}\" is not inherited from \"{}\"",
                         objectClass ? std::string_view(objectClass->Caption) : object->className(), cast->Caption));
      }
      // A nil object has no class to tell, so the cast gives the one in which a following member
      // is looked up.
      if (!object) constant->ResultClass = cast;
    }
    return constant;
  }
  return made(IntrusivePtr<TIvcScriptExpression>(makeIntrusive<TIvcScriptExpressionAttribute>(std::move(left), attribute, cast)));
}

} // namespace Ivra
