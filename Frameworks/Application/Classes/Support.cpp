/*
 * Gives the application's metadata code checked access to the store client, a lookup of classes,
 * and yes-or-no answers on whether script text parses. The functions keep no state and work only
 * on the container and arguments passed in.
 */
#include "Frameworks/Application/Classes/Support.h"

#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Predicates.h"

namespace Ivra::ApplicationDetail {

TIvcStorageClient& storageClient(TObject* container, std::string_view module) {
  // The type is tested first because the static_cast below verifies nothing by itself.
  if (!container || !container->inheritsFrom(&TIvcStorageClient::classRecord))
    assertionFailed(module, __LINE__, "Assertion failure");
  return *static_cast<TIvcStorageClient*>(container);
}

IntrusivePtr<TIvcEditorLookup> classLookup(TObject* container, TObject* instance, std::span<const TClass> classes) {
  auto lookup = makeIntrusive<TIvcEditorLookup>(1, container, instance, false);
  lookup->KeyKind = TIvcEditorLookupKeyKind::Class;
  // Unlike storageClient, this accepts a container that is null or of another type: the lookup is
  // still built, with class names as captions.
  const auto* client = dynamic_cast<TIvcStorageAbstractClient*>(container);
  std::int32_t order = 0;
  for (TClass cls : classes) {
    const TIvcMetadataClass* metadata = client ? client->Catalogue().FindMetadataByInstanceClass(cls) : nullptr;
    // The order counts from 0, so three classes get 0, 1 and 2 in the sequence of the span.
    lookup->SetItem(cls, metadata ? metadata->Caption : std::string(cls->name), order++);
  }
  return lookup;
}

bool predicateParses(std::string_view text, TClass cls, TObject* container) {
  // The parsed result is dropped; only whether EIvcScriptParser is thrown decides the answer.
  try {
    (void)TIvcScriptParser::ParsePredicate(text, cls, false, nullptr, container);
    return true;
  } catch (const EIvcScriptParser&) {
    return false;
  }
}

bool expressionParses(std::string_view text, TClass cls, TObject* container) {
  try {
    (void)TIvcScriptParser::ParseExpression(text, cls, false, nullptr, container);
    return true;
  } catch (const EIvcScriptParser&) {
    return false;
  }
}

} // namespace Ivra::ApplicationDetail
