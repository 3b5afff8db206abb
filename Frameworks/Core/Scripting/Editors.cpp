/*
 * Keeps the class that a script text is written against up to date and checks the text by parsing
 * it for that class. Start hooks up the monitor and evaluates the class expression, while the
 * dependency tree records under chain_ what that evaluation read. A change or destruction reported
 * by the monitor passes through reactTo, which evaluates again only when the tree names an
 * affected owner. A different class is stored and announced through Modified, and the Validate
 * methods use it on their next call.
 */
#include "Frameworks/Core/Scripting/Editors.h"

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Info.h"
#include "Frameworks/Core/Scripting/Expressions.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Predicates.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Script.Editors";
}

IVRA_DEFINE_CLASS(TIvcEditorScript, TIvcEditorStringExtended, "Ivra.Core.Script.Editors");
IVRA_DEFINE_CLASS(TIvcEditorScriptPredicate, TIvcEditorScript, "Ivra.Core.Script.Editors");
IVRA_DEFINE_CLASS(TIvcEditorScriptExpression, TIvcEditorScript, "Ivra.Core.Script.Editors");

TIvcEditorScript::TIvcEditorScript(TObject* client, TObject* instance,
                                   IntrusivePtr<TIvcScriptExpression> classExpression, std::uint8_t emptiness)
    : TIvcEditorStringExtended(emptiness, 2, 0, client, instance, false), ClassExpression(std::move(classExpression)) {
  IVC_ASSERT(ClassExpression && client && instance);
  TIvcMetaContainerInfo* info = TIvcMetaContainerInfo::Find(client);
  IVC_ASSERT(info != nullptr);
  if (!ClassExpression->Bound) ClassExpression->Bind(client, info->GetMetadata(client, instance->classType()));
  dependencies_ = std::make_unique<TIvcInstanceValueDependencyTree>(client);
}

TIvcEditorScript::~TIvcEditorScript() {
  monitor_.Finalize();
  if (dependencies_) dependencies_->RemoveChain(chain_);
}

// Runs from Create once an IntrusivePtr holds the editor, because evaluate goes on to call
// KeepAlive and Modified.
void TIvcEditorScript::Start() {
  monitor_.Init(Container(), &TObject::classRecord, ivcSourceOwnClient | ivcSourceOtherClients);
  monitor_.SetOnChanged(TIvcInstanceMonitor::TChangeEvent::bind<&TIvcEditorScript::objectChanged>(this));
  monitor_.SetOnDestroyed(TIvcInstanceMonitor::TInstanceEvent::bind<&TIvcEditorScript::objectDestroyed>(this));
  evaluate();
}

void TIvcEditorScript::evaluate() {
  if (!Instance()) return;
  // The old chain goes first, or objects read only by an earlier evaluation would keep triggering
  // new ones.
  dependencies_->RemoveChain(chain_);
  TIvcScriptEvaluationContext context;
  context.Init(Instance(), dependencies_.get(), this, chain_, false);
  ClassExpression->Evaluate(context);
  IVC_ASSERT_MSG(context.Value.Kind == TIvcDataKind::InstanceClass, "Class expression must yield a class");
  const TClass cls = context.Value.Get<TClass>();
  // A change that leads to the same class stays silent; otherwise class_ is set before Modified,
  // so listeners already see the new class.
  if (cls == class_) return;
  class_ = cls;
  const auto keep = KeepAlive();
  Modified();
}

void TIvcEditorScript::reactTo(TObject* instance, TIvcInstanceState state) {
  if (!Instance() || !chain_) return;
  TIvcInstanceDynArray owners;
  // This editor is the only owner it passes to its private tree, so a non-empty list means its own
  // chain is affected.
  dependencies_->GetAffectedOwners(instance, state, owners);
  if (!owners.empty()) evaluate();
}

void TIvcEditorScript::objectChanged(TObject* instance, TObject*) {
  reactTo(instance, TIvcInstanceState::ivcInstanceChanged);
}

void TIvcEditorScript::objectDestroyed(TObject* instance) {
  // The edited object itself going is the base class's business (Detach).
  if (instance == Instance()) return;
  reactTo(instance, TIvcInstanceState::ivcInstanceDestroyed);
}

void TIvcEditorScript::Reload(TObject*) { evaluate(); }

void TIvcEditorScript::Detach() {
  // The monitor stops first, so that no callback can evaluate again and rebuild the chain removed
  // next.
  monitor_.Finalize();
  dependencies_->RemoveChain(chain_);
  class_ = nullptr;
  TIvcEditorStringExtended::Detach();
}

std::string TIvcEditorScript::TextOf(const TIvcDataContainer& value) {
  if (value.Kind == TIvcDataKind::String) return value.IsEmpty() ? std::string() : TIvcDataAccessorString::Text(value);
  return value.ToText(TIvcTextMode::Plain);
}

void TIvcEditorScriptPredicate::Validate(const TIvcDataContainer& value, std::string& message) {
  message.clear();
  const std::string text = TextOf(value);
  // Without a class there is nothing to parse against, so the text passes. The parse result is
  // dropped; only the parser's exception counts.
  if (text.empty() || !CurrentClass()) return;
  try {
    (void)TIvcScriptParser::ParsePredicate(text, CurrentClass(), false, nullptr, Container());
  } catch (const EIvcScriptParser& error) {
    message = error.what();
  }
}

void TIvcEditorScriptExpression::Validate(const TIvcDataContainer& value, std::string& message) {
  TIvcEditorStringExtended::Validate(value, message);
  if (!message.empty()) return;
  const std::string text = TextOf(value);
  if (text.empty() || !CurrentClass()) return;
  try {
    (void)TIvcScriptParser::ParseExpression(text, CurrentClass(), false, nullptr, Container());
  } catch (const EIvcScriptParser& error) {
    message = error.what();
  }
}

} // namespace Ivra
