// Editors of query-language text: a predicate or an expression written
// against a class that another attribute of the edited object names (a
// filter's target class, a grid's item class). The class is found by
// evaluating a class expression on the edited object, and found again
// whenever an object that evaluation read from changes; the text is
// validated by parsing it for that class.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/MetaContainers/InstanceValueDependencies.h"

namespace Ivra {

class TIvcScriptExpression;

class TIvcEditorScript : public TIvcEditorStringExtended {
  IVRA_CLASS(TIvcEditorScript)

  // String type 2, no length limit. The class expression is bound to the
  // client's metadata of the instance's class.
  TIvcEditorScript(TObject* client, TObject* instance, IntrusivePtr<TIvcScriptExpression> classExpression,
                   std::uint8_t emptiness);
  ~TIvcEditorScript() override;

  // A new editor with its class evaluated and its objects followed.
  template <class T, class... Args>
  [[nodiscard]] static IntrusivePtr<T> Create(Args&&... args) {
    IntrusivePtr<T> editor(new T(std::forward<Args>(args)...));
    editor->Start();
    return editor;
  }

  void Detach() override;
  // Evaluates the class again.
  void Reload(TObject* oldValues) override;

  // The class the text is written against; null when none is known.
  [[nodiscard]] TClass CurrentClass() const noexcept { return class_; }

  const IntrusivePtr<TIvcScriptExpression> ClassExpression;

protected:
  void Start();
  // The text of a value given to Validate.
  [[nodiscard]] static std::string TextOf(const TIvcDataContainer& value);

private:
  void evaluate();
  void objectChanged(TObject* instance, TObject* oldValues);
  void objectDestroyed(TObject* instance);
  void reactTo(TObject* instance, TIvcInstanceState state);

  TClass class_ = nullptr;
  std::unique_ptr<TIvcInstanceValueDependencyTree> dependencies_;
  TIvcInstanceValueDependency* chain_ = nullptr;
  TIvcInstanceMonitor monitor_;
};

class TIvcEditorScriptPredicate : public TIvcEditorScript {
  IVRA_CLASS(TIvcEditorScriptPredicate)
  using TIvcEditorScript::TIvcEditorScript;

  // Empty text or no class is valid; otherwise the parser's message.
  void Validate(const TIvcDataContainer& value, std::string& message) override;
};

class TIvcEditorScriptExpression : public TIvcEditorScript {
  IVRA_CLASS(TIvcEditorScriptExpression)
  using TIvcEditorScript::TIvcEditorScript;

  // The string rules first (a required value), then the parser's message.
  void Validate(const TIvcDataContainer& value, std::string& message) override;
};

} // namespace Ivra
