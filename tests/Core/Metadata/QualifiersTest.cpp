/*
 * Checks how restrictions, editors and validations attached to an attribute for a certain class
 * are found and combined along the inheritance chain, and how a validation tree stores, reports
 * and formats messages. The fixture builds a catalogue of four classes and prepares it; the tests
 * then add their qualifiers, often descendants first, to show that the order between classes does
 * not come from registration. Probes write their names to one shared log, which makes the order of
 * execution comparable. The tests of the tree mostly call SetMessage directly and compare the
 * change events or the formatted text.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "Core/Metadata/TestStore.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {

using Testing::TestStore;
using C = TIvcDataContainer;
using State = TIvcInstanceState;
using testing::ElementsAre;

class Base : public TObject {
  IVRA_CLASS(Base)
  explicit Base(std::string name = {}) : Name(std::move(name)) {}
  // An unnamed object answers with its class name. FormatMessages leaves out the brackets for such
  // a text, so the unnamed object appears as "Mid" and not "Mid[Mid]".
  std::string ToString() const override { return Name.empty() ? std::string(className()) : Name; }
  std::string Name;
  std::int32_t Value = 0;
  std::uint8_t Level = 0;
};
// Base, Mid and Leaf form a chain of three levels, and Sibling branches off at Base, so it must
// not see what is registered for Mid or Leaf.
class Mid : public Base {
  IVRA_CLASS(Mid)
  using Base::Base;
};
class Leaf : public Mid {
  IVRA_CLASS(Leaf)
  using Mid::Mid;
};
class Sibling : public Base {
  IVRA_CLASS(Sibling)
  using Base::Base;
};
// Context objects by whose class editors are chosen.
class ContextA : public TObject {
  IVRA_CLASS(ContextA)
};
// An object of this class fits editors meant for ContextA as well, so the lookup has to prefer the
// nearer class.
class ContextB : public ContextA {
  IVRA_CLASS(ContextB)
};
IVRA_DEFINE_CLASS(Base, TObject, "Ivra.Tests.Qualifiers");
IVRA_DEFINE_CLASS(Mid, Base, "Ivra.Tests.Qualifiers");
IVRA_DEFINE_CLASS(Leaf, Mid, "Ivra.Tests.Qualifiers");
IVRA_DEFINE_CLASS(Sibling, Base, "Ivra.Tests.Qualifiers");
IVRA_DEFINE_CLASS(ContextA, TObject, "Ivra.Tests.Qualifiers");
IVRA_DEFINE_CLASS(ContextB, ContextA, "Ivra.Tests.Qualifiers");

const std::string_view kLevels[] = {"Low", "High"};

// Bound as the register method of Base only. The other classes get an empty one and work with the
// attributes declared here.
void registerBase(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", TIvcMetadataAttributeAccessorDirect::Create(&Base::Name),
                                &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Value", TIvcMetadataAttributeAccessorDirect::Create(&Base::Value),
                                &TIvcDataAccessorOrdinal32S::Instance);
  // Level holds a number from 0 to 1 that is shown by its name in kLevels, so a stored 1 reads
  // "High" in a formatted message.
  TIvcMetadataAttribute::CreateEnumeration(cls, "Level", TIvcMetadataAttributeAccessorDirect::Create(&Base::Level), 1,
                                           0, 1, kLevels, ivcAttributeNoStandardEditor);
}

// Writes its name to a shared log when it runs.
struct Probe {
  std::string name;
  // Not owned: points to the log of the fixture, which its probes share.
  std::vector<std::string>* log;
  std::string message;  // what it reports as a validation

  // Serves as a restriction that leaves the new value alone and only records that it ran.
  void check(TObject*, TObject*, TIvcDataContainer&) { log->push_back(name); }
  void validate(TObject*, TObject*, std::string& text) {
    log->push_back(name);
    // Assigned even when message is empty; an empty text means no objection.
    text = message;
  }
};

class Qualifiers : public testing::Test {
protected:
  Qualifiers() {
    base = &TIvcMetadataClass::Create<Base>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerBase>(), 0);
    mid = &TIvcMetadataClass::Create<Mid>(catalogue, {}, 0);
    leaf = &TIvcMetadataClass::Create<Leaf>(catalogue, {}, 0);
    sibling = &TIvcMetadataClass::Create<Sibling>(catalogue, {}, 0);
    // Only Base gets a caption. Messages name it "Base object", while Mid and Leaf appear under
    // their class names.
    base->Caption = "Base object";
    catalogue.Prepare();
    value = &base->GetAttributeByName("Value");
  }

  // Each probe has its own heap allocation because its address is bound into qualifiers. The
  // vector may reallocate as probes are added, which would move probes stored by value and leave
  // those bindings dangling.
  Probe& probe(const std::string& name, std::string message = {}) {
    return *probes.emplace_back(std::make_unique<Probe>(Probe{name, &log, std::move(message)}));
  }
  // Attaches a restriction to Value for the given class. It is called after Prepare, so qualifiers
  // added this late must still take effect.
  void restrict(TIvcMetadataClass* cls, const std::string& name) {
    TIvcMetadataAttributeRestriction::Create(*value, *cls,
                                             TIvcMetadataAttributeRestriction::TCheck::bind<&Probe::check>(&probe(name)));
  }
  // Triggers the restrictions by a real write and returns a copy of what that one write logged.
  // The counter is raised first, so the number written differs from the one the instance holds.
  std::vector<std::string> checksFor(TObject* instance) {
    log.clear();
    value->SetValue(nullptr, instance, C::Make<TIvcDataAccessorOrdinal32S>(++next));
    return log;
  }

  TIvcMetadataCatalogue catalogue{{1, 0, 0}};
  // The references returned by Create, kept as pointers and not deleted here.
  TIvcMetadataClass *base, *mid, *leaf, *sibling;
  TIvcMetadataAttribute* value;
  std::vector<std::unique_ptr<Probe>> probes;
  std::vector<std::string> log;
  std::int32_t next = 0;
};

TEST_F(Qualifiers, AncestorsRestrictionsRunFirstWhateverTheOrderOfRegistration) {
  restrict(mid, "mid 1");
  restrict(leaf, "leaf");
  restrict(base, "base");
  restrict(mid, "mid 2");
  Base b;
  Mid m;
  Leaf l;
  Sibling s;
  // Between classes the ancestor goes first; within one class the order of registration stays, so
  // "mid 1" precedes "mid 2" although "leaf" and "base" were added in between. The class of the
  // instance decides how far down the chain goes.
  EXPECT_THAT(checksFor(&l), ElementsAre("base", "mid 1", "mid 2", "leaf"));
  EXPECT_THAT(checksFor(&m), ElementsAre("base", "mid 1", "mid 2"));
  EXPECT_THAT(checksFor(&b), ElementsAre("base"));
  EXPECT_THAT(checksFor(&s), ElementsAre("base"));
  EXPECT_EQ(mid->FindQualifiers(*value)->Class, mid);
  // Sibling has no qualifiers of its own, so the very same entry comes back, not a copy of it.
  EXPECT_EQ(sibling->FindQualifiers(*value), base->FindQualifiers(*value));  // shares its ancestor's entry

  // The attribute is Base's: a qualifier for a class above it is a broken invariant.
  TIvcMetadataAttribute& leafOnly = TIvcMetadataAttribute::Create(
      *leaf, "Extra", TIvcMetadataAttributeAccessorDirect::Create(&Base::Value), &TIvcDataAccessorOrdinal32S::Instance);
  // Extra is declared on Leaf, below Mid. The mismatch is caught when the qualifier is created and
  // not when it is first used.
  EXPECT_THROW(TIvcMetadataAttributeRestriction::Create(leafOnly, *mid, {}), EAssertionFailed);
}

// Emptiness only carries the marker letter here, which is then read back by markerOf().
IntrusivePtr<TIvcEditor> named(const char* marker) {
  auto editor = makeIntrusive<TIvcEditorString>(0, nullptr, nullptr, false);
  editor->Emptiness = static_cast<std::uint8_t>(marker[0]);  // tells the editors apart
  return editor;
}
// The cast holds only for editors made by named(); '-' stands for no editor at all.
char markerOf(const IntrusivePtr<TIvcEditor>& editor) {
  return editor ? static_cast<char>(static_cast<TIvcEditorString*>(editor.get())->Emptiness) : '-';
}

// Keeps its value from one test to the next, so a test must set it before it asks for an editor
// through contextOf.
TObject* currentContext = nullptr;
TObject* contextOf(TObject*, TObject*) { return currentContext; }
IntrusivePtr<TIvcEditor> noEditor(TObject*, TObject*, TObject*, const TIvcMetadataAttribute&) { return nullptr; }

TEST_F(Qualifiers, ContextEditorsMostSpecificFirst) {
  TIvcMetadataAttributeEditorStatic::Create(*value, *base, named("a"), &ContextA::classRecord);
  TIvcMetadataAttributeEditorStatic::Create(*value, *base, named("b"), &ContextB::classRecord);
  // Both editors are tied to a context class, and such editors do not count as the default.
  EXPECT_FALSE(value->DefaultEditor());
  // Set on Base alone, while the lookups below go through Leaf: the context function is inherited.
  base->EditorContext = TIvcMetadataClass::TEditorContext::bind<&contextOf>();

  ContextA a;
  ContextB b;
  TObject other;
  Leaf l;
  const auto editorIn = [&](TObject* context) {
    currentContext = context;
    return markerOf(leaf->CreateAttributeEditor(*value, nullptr, &l));
  };
  // Both editors fit a ContextB object and the nearer class wins. A plain TObject or a nil context
  // fits neither, which gives no editor until a default is added.
  EXPECT_EQ(editorIn(&b), 'b');
  EXPECT_EQ(editorIn(&a), 'a');
  EXPECT_EQ(editorIn(&other), '-');
  EXPECT_EQ(editorIn(nullptr), '-');
  // A null context class makes this the default editor, used when no context class fits.
  TIvcMetadataAttributeEditorStatic::Create(*value, *base, named("d"), nullptr);
  EXPECT_EQ(editorIn(&other), 'd');

  // A factory that answers nothing passes to the next editor that fits.
  TIvcMetadataAttributeEditor::Create(*value, *mid, TIvcMetadataAttributeEditor::TFactory::bind<&noEditor>(),
                                      &ContextB::classRecord);
  // Seen from Leaf, the editor of Mid for ContextB takes the place of the one Base has for the
  // same context. When its factory returns null, the next fit is therefore 'a' for ContextA and
  // not 'b'. Seen from Base, the one for Mid does not count and 'b' is found.
  EXPECT_EQ(editorIn(&b), 'a');
  EXPECT_EQ(markerOf(base->CreateAttributeEditor(*value, nullptr, &l)), 'b');
  EXPECT_EQ(base->CreateAttributeEditor(base->GetAttributeByName("Name"), nullptr, &l), nullptr);
}

TEST_F(Qualifiers, TheMoreDerivedClassesEditorWins) {
  base->EditorContext = TIvcMetadataClass::TEditorContext::bind<&contextOf>();
  ContextA a;
  currentContext = &a;
  Base b;
  // Mid is registered before Base, so a rule that let the latest registration win would give 'b'
  // for Leaf.
  TIvcMetadataAttributeEditorStatic::Create(*value, *mid, named("m"), &ContextA::classRecord);
  TIvcMetadataAttributeEditorStatic::Create(*value, *base, named("b"), &ContextA::classRecord);
  // The class asked for the editor decides, not the instance: b is a plain Base object in each of
  // these calls.
  EXPECT_EQ(markerOf(base->CreateAttributeEditor(*value, nullptr, &b)), 'b');
  EXPECT_EQ(markerOf(mid->CreateAttributeEditor(*value, nullptr, &b)), 'm');
  EXPECT_EQ(markerOf(leaf->CreateAttributeEditor(*value, nullptr, &b)), 'm');
  EXPECT_EQ(markerOf(sibling->CreateAttributeEditor(*value, nullptr, &b)), 'b');
  // Added after Leaf was already asked once, so the earlier answer 'm' must not stick. Mid is not
  // affected by an editor of its descendant.
  TIvcMetadataAttributeEditorStatic::Create(*value, *leaf, named("l"), &ContextA::classRecord);
  EXPECT_EQ(markerOf(leaf->CreateAttributeEditor(*value, nullptr, &b)), 'l');
  EXPECT_EQ(markerOf(mid->CreateAttributeEditor(*value, nullptr, &b)), 'm');

  // Default editors alike.
  const TIvcMetadataAttribute& name = base->GetAttributeByName("Name");
  TIvcMetadataAttributeEditorStatic::Create(base->GetAttributeByName("Name"), *mid, named("M"), nullptr);
  TIvcMetadataAttributeEditorStatic::Create(base->GetAttributeByName("Name"), *base, named("B"), nullptr);
  EXPECT_EQ(markerOf(leaf->CreateAttributeEditor(name, nullptr, &b)), 'M');
  EXPECT_EQ(markerOf(sibling->CreateAttributeEditor(name, nullptr, &b)), 'B');
}

// ---------------------------------------------------------------------------
// Validation

struct ChangeLog {
  std::vector<std::pair<std::string, State>> events;
  // A destroyed message still arrives with its attribute and its last text, so both can be read
  // here for each of the states.
  void changed(TIvcMetadataValidationTree&, const TIvcMetadataValidationMessage& message, State kind) {
    events.emplace_back(message.Attribute->Name() + ": " + message.Text, kind);
  }
};
using Events = std::vector<std::pair<std::string, State>>;

IntrusivePtr<TIvcEditor> oneToTen(TObject*, TObject*, TObject*, const TIvcMetadataAttribute&) {
  return TIvcEditorIntegerLine::CreateRange(1, 10, &TIvcDataAccessorOrdinal32S::Instance, nullptr, nullptr, false);
}

TEST_F(Qualifiers, ValidateInstanceJoinsEditorAndValidationMessages) {
  TIvcMetadataAttributeEditor::Create(*value, *base, TIvcMetadataAttributeEditor::TFactory::bind<&oneToTen>(), nullptr);
  Probe& leafCheck = probe("leaf check", "leaf says no");
  Probe& baseCheck = probe("base check", "base says no");
  TIvcMetadataAttributeValidation::Create(*value, *leaf,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&Probe::validate>(&leafCheck));
  TIvcMetadataAttributeValidation::Create(*value, *base,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&Probe::validate>(&baseCheck));
  ChangeLog changes;
  TIvcMetadataValidationTree tree(nullptr, TIvcMetadataValidationTree::TOnChange::bind<&ChangeLog::changed>(&changes));
  Leaf l("gate");
  l.Value = 0;

  leaf->ValidateInstance(nullptr, &l, tree);
  // The check for Leaf was registered first, yet the one for Base runs before it, as with
  // restrictions.
  EXPECT_THAT(log, ElementsAre("base check", "leaf check"));
  ASSERT_EQ(tree.MessageCount(), 1u);
  // There is one message for each pair of instance and attribute. The editor speaks first, as 0
  // lies outside 1 to 10, then the validations from ancestor to descendant, separated by a
  // carriage return.
  EXPECT_EQ(tree.FindMessage(&l, value)->Text, "Value is out of bounds\rbase says no\rleaf says no");

  l.Value = 5;
  // 5 satisfies the editor and the base check now has nothing to say, so only the text of the leaf
  // check remains. A message already exists, hence a change and not a creation.
  baseCheck.message.clear();
  leaf->ValidateInstance(nullptr, &l, tree);
  leaf->ValidateInstance(nullptr, &l, tree);  // unchanged: nothing
  leafCheck.message.clear();
  leaf->ValidateInstance(nullptr, &l, tree);
  // Four validations give three events, since the repeated one finds the same text.
  EXPECT_EQ(changes.events, (Events{{"Value: Value is out of bounds\rbase says no\rleaf says no", State::ivcInstanceCreated},
                                    {"Value: leaf says no", State::ivcInstanceChanged},
                                    {"Value: leaf says no", State::ivcInstanceDestroyed}}));
  EXPECT_EQ(tree.MessageCount(), 0u);
}

TEST(ValidationTree, ReportsOnlyRealChanges) {
  ChangeLog changes;
  TIvcMetadataValidationTree tree(nullptr, TIvcMetadataValidationTree::TOnChange::bind<&ChangeLog::changed>(&changes));
  TIvcMetadataCatalogue catalogue({1, 0, 0});
  auto& cls = TIvcMetadataClass::Create<Base>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerBase>(), 0);
  catalogue.Prepare();
  const TIvcMetadataAttribute& name = cls.GetAttributeByName("Name");
  Base object;
  TIvcMetadataValidationMessage message{&object, &name, "Too short", C::Make<TIvcDataAccessorString>("ab")};
  tree.SetMessage(message);
  tree.SetMessage(message);
  message.Value = C::Make<TIvcDataAccessorString>("AB");  // the value shown changed
  // A message counts as changed when its value differs even if its text does not, and "ab" against
  // "AB" shows that case matters in that comparison.
  tree.SetMessage(message);
  // An empty text removes the message. The event reports the stored text "Too short" and not the
  // empty one passed in.
  message.Text.clear();
  tree.SetMessage(message);
  tree.SetMessage(message);  // nothing left to clear
  EXPECT_EQ(changes.events, (Events{{"Name: Too short", State::ivcInstanceCreated},
                                    {"Name: Too short", State::ivcInstanceChanged},
                                    {"Name: Too short", State::ivcInstanceDestroyed}}));

  // Removing an instance's messages goes from its last key to its first.
  changes.events.clear();
  Base other;
  // Gives each of the three attributes a message for both objects, six in all.
  for (const TIvcMetadataAttribute* attribute : cls.Attributes())
    for (Base* instance : {&object, &other})
      tree.SetMessage({instance, attribute, attribute->Name(), C()});
  tree.RemoveInstance(&object);
  std::vector<const TIvcMetadataAttribute*> expected(cls.Attributes().begin(), cls.Attributes().end());
  // The messages of an instance are ordered by the address of the attribute and not by its name or
  // registration, so the expected order is worked out from the pointers, highest first.
  std::sort(expected.begin(), expected.end(), std::greater<>());
  std::vector<std::string> removed;
  // Skips the six creations above and looks only at what RemoveInstance reported.
  for (std::size_t i = 6; i < changes.events.size(); ++i) {
    EXPECT_EQ(changes.events[i].second, State::ivcInstanceDestroyed);
    removed.push_back(changes.events[i].first);
  }
  std::vector<std::string> expectedNames;
  for (const TIvcMetadataAttribute* attribute : expected) expectedNames.push_back(attribute->Name() + ": " + attribute->Name());
  EXPECT_EQ(removed, expectedNames);
  // The three messages of the other object stay.
  EXPECT_EQ(tree.MessageCount(), 3u);
  EXPECT_EQ(tree.FindMessage(&object, &name), nullptr);
}

TEST_F(Qualifiers, FormatMessagesShowsTheFirstAndCountsTheRest) {
  TIvcMetadataValidationTree tree(nullptr, {});
  EXPECT_EQ(tree.FormatMessages(3), "");
  std::vector<std::unique_ptr<Base>> objects;
  for (const char* name : {"one", "two", "three", "four", "five"}) objects.push_back(std::make_unique<Leaf>(name));
  for (auto& object : objects)
    tree.SetMessage({object.get(), value, "Out of range", C::Make<TIvcDataAccessorOrdinal32S>(42)});

  const std::string text = tree.FormatMessages(3);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    // The separator has two characters, hence the step of 2. For the last piece end is npos, and
    // the oversized length makes substr take all that is left.
    const std::size_t end = text.find("\n\r", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 4u) << text;
  // Five messages less the three shown leave two.
  EXPECT_EQ(lines[3], "... (2)");
  // Which three of the five objects come first is not settled by the test, so the name is matched
  // by a pattern.
  for (int i = 0; i < 3; ++i) EXPECT_THAT(lines[i], testing::MatchesRegex("Leaf\\[[a-z]+\\]\\.Value\\[42\\]: Out of range"));

  // All shown: no count line; the class caption, the value through the
  // visualizer, and no brackets for a text that is only the class name.
  TIvcMetadataValidationTree small(nullptr, {});
  Mid anonymous;
  anonymous.Level = 1;
  small.SetMessage({&anonymous, &base->GetAttributeByName("Level"), "Too high", C::Make<TIvcDataAccessorOrdinal8U>(1)});
  Base named("door");
  // An empty value leaves out the brackets after the attribute.
  small.SetMessage({&named, &base->GetAttributeByName("Name"), "Taken", C()});
  EXPECT_THAT(small.FormatMessages(5), testing::AnyOf("Mid.Level[High]: Too high\n\rBase object[door].Name: Taken",
                                                      "Base object[door].Name: Taken\n\rMid.Level[High]: Too high"));
}

} // namespace
} // namespace Ivra
