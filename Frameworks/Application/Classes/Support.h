// Small helpers the application classes share in their metadata code.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

class TIvcEditor;
class TIvcEditorLookup;
class TIvcStorageClient;

namespace ApplicationDetail {

// The container a callback or setter was handed, which must be a store
// client (a broken invariant otherwise, reported for `module`).
TIvcStorageClient& storageClient(TObject* container, std::string_view module);

// A lookup of classes: key the class, caption its metadata caption in the
// container's catalogue, order its position in `classes`.
IntrusivePtr<TIvcEditorLookup> classLookup(TObject* container, TObject* instance, std::span<const TClass> classes);

// Whether the text is blank or parses, as a predicate or as an expression,
// for the class in the container. Parser errors answer false; nothing else
// is caught.
bool predicateParses(std::string_view text, TClass cls, TObject* container);
bool expressionParses(std::string_view text, TClass cls, TObject* container);

} // namespace ApplicationDetail
} // namespace Ivra
