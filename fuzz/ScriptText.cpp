// The query language's lexer and parser on any text, and what it builds:
// every text either parses or raises EIvcScriptParser (no other exception,
// no assertion, no sanitizer report, whatever its nesting), and a predicate
// or expression that parses is tested, evaluated with dependency tracking,
// simplified and split over a small store without raising anything.
//
// Input: a byte of options (bit 0: variables are constants; bit 1: an
// expression rather than a predicate; bit 2: parsed for the holder class
// rather than the card class), then the text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/InstanceValueDependencies.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Variables.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

// The class a text is parsed for when option bit 2 is set, and the target of a card's Owner. It
// has just two attributes, so most names a card text can use don't exist here.
class Holder : public TObject {
  IVRA_CLASS(Holder)
  std::string Name;
  std::int32_t Rank = 0;
};

// Its fields differ in width, signedness and kind so that comparisons and arithmetic in a text
// meet mixed operands. A field is visible to a text only through its entry in registerCard.
class Card : public TObject {
  IVRA_CLASS(Card)
  std::string Name;
  std::int32_t Number = 0;
  std::int8_t Small = 0;
  std::int64_t Big = 0;
  std::uint32_t Flags = 0;
  double Ratio = 0;
  bool Enabled = false;
  // Points to the card made before this one and is null in the first, so a path of Next steps from
  // the last card reaches null after six steps and never loops.
  Card* Next = nullptr;
  Holder* Owner = nullptr;
  // Holds a string in card 1, a class in card 3 and the holder in card 4. In the others it is left
  // as constructed, so one attribute gives values of different types from object to object.
  TIvcDataContainer Extra;
};

// Adds nothing to Card; it exists so that a card's actual class can differ from the class the text
// is parsed for.
class Badge : public Card {
  IVRA_CLASS(Badge)
};

IVRA_DEFINE_CLASS(Holder, TObject, "Ivra.Fuzz.ScriptText");
IVRA_DEFINE_CLASS(Card, TObject, "Ivra.Fuzz.ScriptText");
IVRA_DEFINE_CLASS(Badge, Card, "Ivra.Fuzz.ScriptText");

template <class C, class F>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F C::*member) {
  return TIvcMetadataAttributeAccessorDirect::Create(member);
}

// The cast is unchecked, so this may be registered for Card and its descendants only. The value is
// built at each call: card 1, named "a", gives "a!".
void label(TObject*, TObject* instance, TIvcDataContainer& value) {
  value = TIvcDataContainer::Make<TIvcDataAccessorString>(static_cast<Card*>(instance)->Name + "!");
}

// The remainder keeps the factor within -999 to 999, so the product can't overflow whatever number
// the text passes: the largest Number, 25, gives at most 24,975. Without arguments the factor is
// 2. The instance must be a Card, as in label.
void twice(TObject*, TObject* instance, std::span<const TIvcDataContainer> arguments, TIvcDataContainer& result) {
  const std::int64_t factor = arguments.empty() ? 2 : arguments[0].AsInteger() % 1000;
  result = TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(static_cast<Card*>(instance)->Number * factor);
}

void registerHolder(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Holder::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Rank", field(&Holder::Rank), &TIvcDataAccessorOrdinal32S::Instance);
}

void registerCard(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Card::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Number", field(&Card::Number), &TIvcDataAccessorOrdinal32S::Instance);
  TIvcMetadataAttribute::Create(cls, "Small", field(&Card::Small), &TIvcDataAccessorOrdinal8S::Instance);
  TIvcMetadataAttribute::Create(cls, "Big", field(&Card::Big), &TIvcDataAccessorOrdinal64S::Instance);
  TIvcMetadataAttribute::Create(cls, "Flags", field(&Card::Flags), &TIvcDataAccessorOrdinal32U::Instance);
  TIvcMetadataAttribute::Create(cls, "Ratio", field(&Card::Ratio), &TIvcDataAccessorDouble::Instance);
  TIvcMetadataAttribute::CreateBoolean(cls, "Enabled", field(&Card::Enabled));
  TIvcMetadataObjectAttribute::Create(cls, "Next", field(&Card::Next), &Card::classRecord, TIvcReferenceKind::Link);
  TIvcMetadataObjectAttribute::Create(cls, "Owner", field(&Card::Owner), &Holder::classRecord, TIvcReferenceKind::Link);
  TIvcMetadataAttribute::Create(cls, "Extra", field(&Card::Extra), &TIvcDataAccessorContainer::Instance);
  TIvcMetadataAttribute::Create(
      cls, "Label", TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&label>()),
      &TIvcDataAccessorString::Instance);
  TIvcMetadataMethod::Create(cls, "Twice", TIvcMetadataMethod::THandler::bind<&twice>(),
                             &TIvcDataAccessorOrdinal64S::Instance);
}

std::unique_ptr<TIvcMetadataCatalogue> makeCatalogue() {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  registerCoreMetadata(*catalogue);
  TIvcMetadataClass::Create<Holder>(*catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerHolder>(),
                                    ivcClassHierarchyRoot);
  TIvcMetadataClass::Create<Card>(*catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerCard>(),
                                  ivcClassHierarchyRoot);
  // An empty register method, as Badge has no attributes of its own. Its base Card is registered
  // before it, and Prepare follows once every class is in.
  TIvcMetadataClass::Create<Badge>(*catalogue, {}, 0);
  catalogue->Prepare();
  return catalogue;
}

// A few objects with values of every sort, references among them, and
// variables of several kinds, made once for the process.
struct World {
  World() : storage(makeCatalogue()), client(storage, TIvcStorageClientMode::Ordinary, nullptr) {
    client.BeginUpdate();
    auto* holder = new Holder;
    holder->Name = "h";
    holder->Rank = 3;
    client.Insert(holder);
    Card* previous = nullptr;
    for (int i = 0; i < 6; ++i) {
      // Cards 2 and 5 are badges, the other four plain cards.
      Card* card = i % 3 == 2 ? new Badge : new Card;
      // The name is as long as the index: empty, "a", "BB", "aaa", "BBBB", "aaaaa". This gives an
      // empty string, both letter cases and names that are prefixes of others.
      card->Name = std::string(static_cast<std::size_t>(i), static_cast<char>(i % 2 ? 'a' : 'B'));
      // Runs -10, -3, 4, 11, 18, 25, so both signs occur and card 3 equals the variable "n".
      card->Number = i * 7 - 10;
      // Leaves the 8-bit range from card 4 on and wraps: -160 becomes 96 and -200 becomes 56.
      card->Small = static_cast<std::int8_t>(-i * 40);
      // From card 1 on the value needs more than 32 bits and its low 32 bits are zero, so a
      // narrowing to 32 bits would make all six equal.
      card->Big = std::int64_t{i} << 40;
      // Card 0 has the top bit set, which read as signed would be negative; the shift drops the
      // low bit, so card 1 has 0x40000000.
      card->Flags = 0x80000001u >> i;
      card->Ratio = i / 3.0;
      card->Enabled = i % 2 == 0;
      card->Next = previous;
      card->Owner = i % 2 ? holder : nullptr;
      if (i == 1) card->Extra = TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("x"));
      if (i == 3) card->Extra = TIvcDataContainer::Make<TIvcDataAccessorInstanceClass>(&Badge::classRecord);
      if (i == 4) card->Extra = TIvcDataContainer::Make<TIvcDataAccessorInstance>(holder);
      client.Insert(card);
      cards.push_back(card);
      previous = card;
    }
    client.EndUpdate();
    holders.push_back(holder);
    // This is the card that map() replaces by cards[1], so a variable's value can be subject to
    // the mapping too.
    variables.GetOrAdd("card").SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(cards[2]));
    variables.GetOrAdd("none").SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(nullptr));
    variables.GetOrAdd("cls").SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstanceClass>(&Card::classRecord));
    variables.GetOrAdd("n").SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(11));
    variables.GetOrAdd("s").SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("aa")));
    variables.GetOrAdd("d").SetValue(TIvcDataContainer::Make<TIvcDataAccessorDouble>(0.5));
    // Added without a value, unlike "none", which holds a null instance.
    variables.GetOrAdd("e");
  }

  // Maps one card to another and one to nothing, as a translation between
  // clients would for objects the other side lacks.
  TObject* map(TObject* object) {
    if (object == cards[2]) return cards[1];
    if (object == cards[4]) return nullptr;
    return object;
  }

  // Must stay declared before the client, which is constructed from it and destroyed ahead of it.
  TIvcStorage storage;
  TIvcStorageClient client;
  TIvcScriptVariableList variables;
  std::vector<TObject*> cards;
  std::vector<TObject*> holders;
};

// Set once at start and shared by all inputs, so nothing run for one input may change its objects
// or variables, or a failure would depend on the inputs before it.
World* world = nullptr;

void exercise(TIvcScriptPredicate& predicate, const std::vector<TObject*>& objects) {
  for (TObject* object : objects) (void)predicate.Test(&world->client, object);
  (void)predicate.DependencyFlags();
  TIvcDataContainer constant;
  IntrusivePtr<TIvcInstanceFilter> simplified =
      predicate.Simplify(&world->client, constant, TIvcInstanceMapping::bind<&World::map>(world));
  if (simplified)
    for (TObject* object : objects) (void)(*simplified)(&world->client, object);
  // Declared afresh for each mask below, both halves start null. After a successful split the
  // first is used without a test, while the second may be missing.
  for (const std::uint8_t mask : {std::uint8_t{1}, std::uint8_t{16}, std::uint8_t{35}}) {
    IntrusivePtr<TIvcInstanceFilter> part, rest;
    if (predicate.Split(mask, part, rest))
      for (TObject* object : objects) {
        (void)(*part)(&world->client, object);
        if (rest) (void)(*rest)(&world->client, object);
      }
  }
}

// Evaluates each object plainly, then twice with dependency tracking, once per display setting.
// The tree and the owner outlive all the chains made here.
void exercise(TIvcScriptExpression& expression, const std::vector<TObject*>& objects) {
  TIvcInstanceValueDependencyTree tree(&world->client);
  TObject owner;
  for (TObject* object : objects) {
    TIvcDataContainer value;
    expression.Eval(&world->client, object, value);
    (void)value.ToText(TIvcTextMode::Display);
    for (const bool display : {false, true}) {
      TIvcInstanceValueDependency* chain = nullptr;
      TIvcScriptEvaluationContext context;
      context.Init(object, &tree, &owner, chain, display);
      expression.Evaluate(context);
      TIvcInstanceDynArray owners;
      // Nothing has touched the object since it was evaluated, so comparing it with what the tree
      // recorded must find no owner to update.
      tree.GetAffectedOwners(object, TIvcInstanceState::ivcInstanceChanged, owners);
      Check(owners.empty(), "an unchanged object reports the values computed from it");
      // Taken out before the next round, so that each evaluation starts with an empty tree and the
      // count below can be zero.
      tree.RemoveChain(chain);
    }
  }
  Check(tree.Count() == 0, "removed chains left dependencies behind");
  (void)expression.Substitute(TIvcInstanceMapping::bind<&World::map>(world));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Has to come before the World, whose constructor builds the catalogue and fills the store.
  registerCoreModules();
  world = new World;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t options = in.Byte();
  // For example, 5 sets bits 0 and 2: a predicate for the holder class with variables as
  // constants.
  const bool constants = options & 1, expression = options & 2, holder = options & 4;
  const std::string text(FuzzInput::Text(in.Rest()));
  // The class and the objects must follow the same flag: label and twice cast to Card unchecked,
  // so a card text run on a holder would read memory that isn't a card's.
  const TClass cls = holder ? &Holder::classRecord : &Card::classRecord;
  const std::vector<TObject*>& objects = holder ? world->holders : world->cards;
  try {
    if (expression) {
      IntrusivePtr<TIvcScriptExpression> parsed =
          TIvcScriptParser::ParseExpression(text, cls, constants, &world->variables, &world->client);
      // A null result is accepted and skipped. Otherwise the count must be 1, as a higher one
      // would mean that something still refers to the result after parsing.
      Check(!parsed || parsed->RefCount() == 1, "a parsed expression has holders besides its caller");
      if (parsed) exercise(*parsed, objects);
    } else {
      IntrusivePtr<TIvcScriptPredicate> parsed =
          TIvcScriptParser::ParsePredicate(text, cls, constants, &world->variables, &world->client);
      Check(!parsed || parsed->RefCount() == 1, "a parsed predicate has holders besides its caller");
      if (parsed) exercise(*parsed, objects);
    }
  } catch (const EIvcScriptParser&) {
  } catch (const std::exception& e) {
    // Evaluation runs inside the same try, so a standard exception from it that is no parser error
    // ends here as well.
    Fail(std::string("a text raised something else than a parser error: ") + e.what());
  }
  return 0;
}
