/*
 * Registers the stored filter, a target class with a predicate text, and the script function
 * IsInstanceAcceptable that applies one to an object. While a filter is edited, setTargetClass
 * keeps class and text consistent by dropping a text that no longer parses. While a query runs,
 * Compute checks the arguments and the class, and accepts parses the text once and reuses the
 * result until text, class or container changes. A text that does not parse makes the filter
 * refuse objects rather than end the query.
 */
#include "Frameworks/Application/Classes/Filters.h"

#include <vector>

#include <fmt/format.h>

#include "Frameworks/Application/Classes/Support.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Editors.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Predicates.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Application.Filters";

// RegisterMetadata fills this list, and the target class editor and TargetClasses() read it.
std::vector<TClass>& targetClasses() {
  static std::vector<TClass> classes;
  return classes;
}

void validateCaption(TObject* container, TObject* instance, std::string& message) {
  // A clash within the store reads "Filter with specified caption already exists".
  static_cast<TIvaFilter*>(instance)->ValidateCaptionUnique(ApplicationDetail::storageClient(container, ivraModule),
                                                            &TIvaFilter::classRecord, message);
}

IntrusivePtr<TIvcEditor> predicateEditor(TObject*, TObject* container, TObject* instance,
                                         const TIvcMetadataAttribute&) {
  // Hands over an expression that reads "TargetClass" instead of a fixed class, since the class
  // belongs to the filter being edited.
  return TIvcEditorScript::Create<TIvcEditorScriptPredicate>(
      container, instance, TIvcScriptExpressionBuilder::Instance().Attribute("TargetClass").Expression, 0);
}

IntrusivePtr<TIvcEditor> targetClassEditor(TObject*, TObject* container, TObject* instance,
                                           const TIvcMetadataAttribute&) {
  return ApplicationDetail::classLookup(container, instance, targetClasses());
}

// A predicate written for the old class that does not parse for the new one
// would refuse everything; it is cleared instead.
void setTargetClass(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  TIvcStorageClient& client = ApplicationDetail::storageClient(container, ivraModule);
  auto* filter = static_cast<TIvaFilter*>(instance);
  // An empty value means no target class.
  const TClass cls = value.IsEmpty() ? nullptr : value.Get<TClass>();
  // Choosing the same class again neither parses the text nor reports a change.
  if (cls == filter->TargetClass) return;
  filter->TargetClass = cls;
  // With no class there is nothing to parse against, so any text is cleared. A text using an
  // attribute that the new class also has can survive the switch.
  if (!filter->PredicateText.empty() &&
      !(cls && ApplicationDetail::predicateParses(filter->PredicateText, cls, &client)))
    filter->PredicateText.clear();
  // Reported after both fields are settled, so one notice covers the class and the cleared text.
  client.Modified(filter);
}

void registerFilterAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttributeValidation::Create(cls.GetAttributeByName("Caption"), cls,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&validateCaption>());
  auto& predicate = TIvcMetadataAttribute::Create(
      cls, "PredicateText", TIvcMetadataAttributeAccessorDirect::Create(&TIvaFilter::PredicateText),
      &TIvcDataAccessorString::Instance);
  predicate.Caption = "Predicate";
  TIvcMetadataAttributeEditor::Create(predicate, cls, TIvcMetadataAttributeEditor::TFactory::bind<&predicateEditor>(),
                                      nullptr);
  // Writes through this attribute run setTargetClass; code that assigns the TargetClass field
  // directly bypasses it and has to keep the text in step itself.
  auto& target = TIvcMetadataAttribute::Create(
      cls, "TargetClass",
      TIvcMetadataAttributeAccessorDirect::Create(&TIvaFilter::TargetClass,
                                                  TIvcMetadataAttributeSetter::bind<&setTargetClass>()),
      &TIvcDataAccessorInstanceClass::Instance, 0, std::make_unique<TIvcMetadataAttributeVisualizerInstanceClass>());
  target.Caption = "Target class";
  TIvcMetadataAttributeEditor::Create(target, cls, TIvcMetadataAttributeEditor::TFactory::bind<&targetClassEditor>(),
                                      nullptr);
}

} // namespace

IVRA_DEFINE_CLASS(TIvaFilter, TIvaDomainObject, "Ivra.Application.Filters");
IVRA_DEFINE_CLASS(TIvaScriptExpressionFunctionIsInstanceAcceptable, TIvcScriptExpressionFunction,
                  "Ivra.Application.Filters");

void TIvaFilter::DefaultCaption(std::string& caption) const { caption = "Filter"; }

void TIvaFilter::RegisterMetadata(TIvcMetadataCatalogue& catalogue, std::span<const TClass> classes) {
  // Replaces the former list, so a span obtained earlier from TargetClasses() must not be used
  // after another registration.
  targetClasses().assign(classes.begin(), classes.end());
  TIvcMetadataClass::Create<TIvaFilter>(catalogue,
                                        TIvcMetadataClass::TRegisterMethod::bind<&registerFilterAttributes>(), 0)
      .Caption = "Filter";
}

std::span<const TClass> TIvaFilter::TargetClasses() { return targetClasses(); }

// ---------------------------------------------------------------- IsInstanceAcceptable

TIvaScriptExpressionFunctionIsInstanceAcceptable::TIvaScriptExpressionFunctionIsInstanceAcceptable(
    TIvcScriptExpressionDynArray arguments)
    : TIvcScriptExpressionFunction(std::move(arguments), TIvcDataKind::Boolean) {}

TIvaScriptExpressionFunctionIsInstanceAcceptable::~TIvaScriptExpressionFunctionIsInstanceAcceptable() = default;

IntrusivePtr<TIvcScriptExpressionFunction> TIvaScriptExpressionFunctionIsInstanceAcceptable::New(
    TIvcScriptExpressionDynArray arguments) {
  // Passes on the arguments alone, so each function object starts with a cache of its own.
  return makeIntrusive<TIvaScriptExpressionFunctionIsInstanceAcceptable>(std::move(arguments));
}

IntrusivePtr<TIvcScriptExpressionFunction> TIvaScriptExpressionFunctionIsInstanceAcceptable::Create(
    TIvcScriptExpressionDynArray arguments) const {
  return New(std::move(arguments));
}

void TIvaScriptExpressionFunctionIsInstanceAcceptable::Compute(TObject* container, TObject*,
                                                               std::span<const TIvcDataContainer> arguments,
                                                               TIvcDataContainer& result) {
  // Stays false for a wrong number or kind of arguments, for a null instance, and for an object
  // outside the filter's class; the script gets a Boolean in these cases, not an error.
  bool accepted = false;
  if (arguments.size() == 2 && arguments[0].Kind == TIvcDataKind::Instance &&
      arguments[1].Kind == TIvcDataKind::Instance) {
    // The filter comes first and the object second.
    TObject* filterObject = arguments[0].Get<TObject*>();
    TObject* instance = arguments[1].Get<TObject*>();
    if (instance) {
      if (!filterObject) {
        // No filter means no restriction, so any existing object is accepted.
        accepted = true;
      } else if (const auto* filter = dynamic_cast<const TIvaFilter*>(filterObject);
                 filter && filter->TargetClass && instance->inheritsFrom(filter->TargetClass)) {
        accepted = accepts(container, *filter, instance);
      }
    }
  }
  result = TIvcDataContainer::Make<TIvcDataAccessorBoolean>(accepted);
}

// Called once per object, so parsing is kept apart from testing: 1000 objects against one
// unchanged filter in one container cost one parse and 1000 tests.
bool TIvaScriptExpressionFunctionIsInstanceAcceptable::accepts(TObject* container, const TIvaFilter& filter,
                                                               TObject* instance) {
  // The same text means another predicate for another class or in another
  // store, so all three key the cache.
  if (!cached_ || text_ != filter.PredicateText || class_ != filter.TargetClass || container_ != container) {
    // The old result is dropped before parsing, so a failure cannot leave the predicate of another
    // filter in use.
    predicate_.reset();
    broken_ = false;
    text_ = filter.PredicateText;
    class_ = filter.TargetClass;
    container_ = container;
    // Set before the parse so that a broken text is remembered as well: it is logged once, not
    // again for each object.
    cached_ = true;
    ++parseCount_;
    try {
      predicate_ = TIvcScriptParser::ParsePredicate(text_, class_, false, nullptr, container);
    } catch (const EAssertionFailed&) {
      // A failed assertion is passed on and not remembered as a broken filter; the next call
      // parses again. This handler has to stay ahead of the general one, because the first match
      // is taken.
      cached_ = false;
      throw;
    } catch (const Exception& error) {
      // A query over the filter must go on; the filter refuses instead.
      broken_ = true;
      TIvcLog::Instance().WriteWarning(fmt::format(
          "Filter \"{}\" refuses every object: its predicate does not parse: {}", filter.Caption, error.what()));
    }
  }
  if (broken_) return false;
  // When parsing yields no predicate, the class test already made in Compute decides alone.
  return !predicate_ || predicate_->Test(container, instance);
}

void registerFilterScriptFunctions() {
  // Scripts call the function by this name, so filters and queries that use it parse only after
  // this has run.
  TIvcScriptParser::RegisterFunction("IsInstanceAcceptable", &TIvaScriptExpressionFunctionIsInstanceAcceptable::New);
}

} // namespace Ivra
