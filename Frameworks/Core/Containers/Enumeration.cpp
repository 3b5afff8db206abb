/*
 * Hands out the objects of a container or an array one at a time, applying whichever of class
 * test, filter and transformer the request calls for. The step that does this is chosen at
 * construction and kept in pipeline_; MoveNext, NextOrNil and ToArray pull through that pointer
 * and share one position, so they can be mixed. With an orderer, the first of these calls drains
 * the source into items_, sorts it, and later calls read from there. lastResult_ remembers whether
 * the end was met, for the report made on destruction.
 */
#include "Frameworks/Core/Containers/Enumeration.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvcObjectEnumerationClass, TObject, "Ivra.Core.Containers.Enumeration");

void TIvcEnumerationRequest::Init(TObject* context, TClass cls, IntrusivePtr<TIvcInstanceFilter> filter,
                                  IntrusivePtr<TIvcInstanceTransformer> transformer,
                                  IntrusivePtr<TIvcInstanceOrderer> orderer, std::uint8_t options,
                                  TIvcEnumerationFinish onFinish) {
  Context = context;
  Class = cls;
  Filter = std::move(filter);
  Transformer = std::move(transformer);
  Orderer = std::move(orderer);
  Options = options;
  OnFinish = onFinish;
}

// Leaves pipeline_ at emptyStep, so the result yields nothing until choosePipeline has run.
TIvcObjectEnumerationClass::TIvcObjectEnumerationClass(const TIvcEnumerationRequest& request) : request_(request) {}

TIvcObjectEnumerationClass::TIvcObjectEnumerationClass(TClass sourceClass, const TIvcEnumerationRequest& request,
                                                       TIvcEnumerationStep sourceStep)
    : request_(request), source_(sourceStep) {
  choosePipeline(sourceClass);
}

TIvcObjectEnumerationClass::~TIvcObjectEnumerationClass() {
  // lastResult_ starts out true, so an enumeration freed before its first step, or after a step
  // that still found an object, reports not completed.
  if (request_.OnFinish) request_.OnFinish(this, !lastResult_);
}

std::unique_ptr<TIvcObjectEnumerationClass> TIvcObjectEnumerationClass::CreateEmpty() {
  return std::unique_ptr<TIvcObjectEnumerationClass>(new TIvcObjectEnumerationClass(TIvcEnumerationRequest{}));
}

std::unique_ptr<TIvcObjectEnumerationClass> TIvcObjectEnumerationClass::CreateFromArray(
    TIvcInstanceDynArray array, const TIvcEnumerationRequest& request) {
  std::unique_ptr<TIvcObjectEnumerationClass> result(new TIvcObjectEnumerationClass(request));
  result->items_ = std::move(array);
  result->fromItems_ = true;
  // The array's elements are known only to be TObjects, so a request for a narrower class gets the
  // per-object test.
  result->choosePipeline(&TObject::classRecord);
  return result;
}

void TIvcObjectEnumerationClass::choosePipeline(TClass sourceClass) {
  if (!sourceClass) sourceClass = &TObject::classRecord;
  const TClass wanted = request_.Class;
  // Neither class descends from the other, so no object can match. Returning here also leaves
  // sortPending_ false, and the source is never asked.
  if (wanted && !wanted->inheritsFrom(sourceClass) && !sourceClass->inheritsFrom(wanted)) {
    pipeline_ = &TIvcObjectEnumerationClass::emptyStep;
    return;
  }
  // The test is needed only when the wanted class is a strict descendant of the source's; for the
  // same class or an ancestor every object qualifies already.
  classTest_ = wanted && wanted != sourceClass && wanted->inheritsFrom(sourceClass);
  // One step per combination of tests, chosen once, so that no object pays
  // for a test that does not apply.
  static constexpr Pipeline steps[8] = {
      &TIvcObjectEnumerationClass::pipelineStep<false, false, false>,
      &TIvcObjectEnumerationClass::pipelineStep<false, false, true>,
      &TIvcObjectEnumerationClass::pipelineStep<false, true, false>,
      &TIvcObjectEnumerationClass::pipelineStep<false, true, true>,
      &TIvcObjectEnumerationClass::pipelineStep<true, false, false>,
      &TIvcObjectEnumerationClass::pipelineStep<true, false, true>,
      &TIvcObjectEnumerationClass::pipelineStep<true, true, false>,
      &TIvcObjectEnumerationClass::pipelineStep<true, true, true>,
  };
  // The weights 4, 2 and 1 follow the order of the template arguments: a class test and a
  // transformer without a filter give 4 + 0 + 1 = 5, the entry <true, false, true>. The table and
  // this sum must change together.
  pipeline_ = steps[(classTest_ ? 4 : 0) + (request_.Filter ? 2 : 0) + (request_.Transformer ? 1 : 0)];
  sortPending_ = request_.Orderer != nullptr;
}

bool TIvcObjectEnumerationClass::nextFromSource(TObject*& object) {
  return fromItems_ ? itemsStep(object) : source_(object);
}

// Loops until one candidate passes everything, writing `object` only then. The class test and the
// filter see the object as the source gave it; the transformer comes last, so its result is not
// tested again, and a null from it drops the object.
template <bool TestClass, bool Filter, bool Transform>
bool TIvcObjectEnumerationClass::pipelineStep(TObject*& object) {
  TObject* candidate;
  while (nextFromSource(candidate)) {
    if constexpr (TestClass)
      if (!candidate->inheritsFrom(request_.Class)) continue;
    if constexpr (Filter)
      if (!(*request_.Filter)(request_.Context, candidate)) continue;
    if constexpr (Transform) {
      candidate = request_.Transformer->Method(candidate);
      if (!candidate) continue;
    }
    object = candidate;
    return true;
  }
  return false;
}

bool TIvcObjectEnumerationClass::emptyStep(TObject*&) {
  return false;
}

bool TIvcObjectEnumerationClass::itemsStep(TObject*& object) {
  if (index_ >= items_.size()) return false;
  object = items_[index_++];
  return true;
}

void TIvcObjectEnumerationClass::collectAndSort() {
  // Cleared first, so that the sort happens once even when the source turns out empty.
  sortPending_ = false;
  TIvcInstanceGrowArray collected;
  collected.Init(1024, 0, 2, 1);
  TObject* object;
  while ((this->*pipeline_)(object)) collected.Add(object);
  collected.Trim();
  // Replaced only after the loop, because for an array source the pipeline was still reading
  // items_; index_ then stands at the old end and has to go back to 0.
  items_ = std::move(collected.Items);
  index_ = 0;
  fromItems_ = true;
  SortInstances(items_, request_.Orderer->Method);
  // The collected objects have passed every test already; going through the old pipeline again
  // would transform them twice.
  pipeline_ = &TIvcObjectEnumerationClass::itemsStep;
}

bool TIvcObjectEnumerationClass::MoveNext() {
  if (sortPending_) collectAndSort();
  TObject* object = nullptr;
  lastResult_ = (this->*pipeline_)(object);
  current_ = lastResult_ ? object : nullptr;
  return lastResult_;
}

// Advances the same position as MoveNext but does not touch current_; an object fetched here is
// not seen by a later MoveNext.
TObject* TIvcObjectEnumerationClass::NextOrNil() {
  if (sortPending_) collectAndSort();
  TObject* object = nullptr;
  lastResult_ = (this->*pipeline_)(object);
  return lastResult_ ? object : nullptr;
}

void TIvcObjectEnumerationClass::ToArray(TIvcInstanceDynArray& array) {
  if (sortPending_) collectAndSort();
  // Reached after the sort, when pipeline_ is itemsStep, or for an array with no test to apply.
  // With 5 items and index_ at 2 the last 3 are copied; with index_ at 0 the whole array is moved
  // out.
  if (pipeline_ == &TIvcObjectEnumerationClass::itemsStep ||
      (fromItems_ && pipeline_ == &TIvcObjectEnumerationClass::pipelineStep<false, false, false>)) {
    // Nothing left to test: the array itself, or what remains of it.
    if (index_ == 0)
      array = std::move(items_);
    else
      array.assign(items_.begin() + static_cast<std::ptrdiff_t>(index_), items_.end());
    // A moved-from vector has no promised content, so it is emptied explicitly; further steps then
    // find the end at once.
    items_.clear();
    index_ = 0;
  } else {
    TIvcInstanceGrowArray collected;
    // Each object in the array yields at most one result, so what remains of it bounds the number
    // collected; a container's step gives no such figure.
    collected.Init(fromItems_ ? static_cast<std::int32_t>(items_.size() - index_) : 1024, 0, 2, 1);
    TObject* object;
    while ((this->*pipeline_)(object)) collected.Add(object);
    collected.Trim();
    array = std::move(collected.Items);
  }
  // Everything has been handed over, so OnFinish will report a completed enumeration.
  lastResult_ = false;
}

} // namespace Ivra
