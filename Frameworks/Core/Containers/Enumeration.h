// How every container of objects is enumerated: the caller describes what it
// wants (class restriction, filter, transformer, orderer) and the container
// answers an enumeration built over its own step.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

// Called when an enumeration is freed; `completed` when it had run to its end.
using TIvcEnumerationFinish = Delegate<void(TObject* sender, bool completed)>;

struct TIvcEnumerationRequest {
  TObject* Context = nullptr;  // handed to the filter
  TClass Class = nullptr;      // only objects of this class (null: any)
  IntrusivePtr<TIvcInstanceFilter> Filter;
  IntrusivePtr<TIvcInstanceTransformer> Transformer;
  IntrusivePtr<TIvcInstanceOrderer> Orderer;
  std::uint8_t Options = 0;  // bit 0 is read by the stateful containers
  TIvcEnumerationFinish OnFinish;

  void Init(TObject* context, TClass cls, IntrusivePtr<TIvcInstanceFilter> filter,
            IntrusivePtr<TIvcInstanceTransformer> transformer, IntrusivePtr<TIvcInstanceOrderer> orderer,
            std::uint8_t options, TIvcEnumerationFinish onFinish);
};

// A container's step: the next object, or false at the end.
using TIvcEnumerationStep = Delegate<bool(TObject*& object)>;

class TIvcObjectEnumerationClass : public TObject {
  IVRA_CLASS(TIvcObjectEnumerationClass)

  // `sourceClass` is the class of every object the source yields. A request
  // for a class unrelated to it yields nothing.
  TIvcObjectEnumerationClass(TClass sourceClass, const TIvcEnumerationRequest& request,
                             TIvcEnumerationStep sourceStep);
  TIvcObjectEnumerationClass(const TIvcObjectEnumerationClass&) = delete;
  TIvcObjectEnumerationClass& operator=(const TIvcObjectEnumerationClass&) = delete;
  // Reports through OnFinish whether the enumeration ran to its end.
  ~TIvcObjectEnumerationClass() override;

  [[nodiscard]] static std::unique_ptr<TIvcObjectEnumerationClass> CreateEmpty();
  [[nodiscard]] static std::unique_ptr<TIvcObjectEnumerationClass> CreateFromArray(TIvcInstanceDynArray array,
                                                                                  const TIvcEnumerationRequest& request);

  bool MoveNext();
  [[nodiscard]] TObject* Current() const noexcept { return current_; }
  // The next object, or null at the end, leaving Current as it is.
  TObject* NextOrNil();
  // Everything still to come, in order (sorted when there is an orderer).
  void ToArray(TIvcInstanceDynArray& array);

  [[nodiscard]] bool ClassTest() const noexcept { return classTest_; }
  [[nodiscard]] const TIvcEnumerationRequest& Request() const noexcept { return request_; }

private:
  using Pipeline = bool (TIvcObjectEnumerationClass::*)(TObject*&);

  TIvcObjectEnumerationClass(const TIvcEnumerationRequest& request);
  void choosePipeline(TClass sourceClass);
  bool nextFromSource(TObject*& object);
  template <bool TestClass, bool Filter, bool Transform>
  bool pipelineStep(TObject*& object);
  bool emptyStep(TObject*& object);
  bool itemsStep(TObject*& object);
  void collectAndSort();

  TIvcEnumerationRequest request_;
  TIvcEnumerationStep source_;
  Pipeline pipeline_ = &TIvcObjectEnumerationClass::emptyStep;
  bool classTest_ = false;
  bool fromItems_ = false;      // the source is Items
  bool sortPending_ = false;    // an orderer is set and nothing was collected yet
  TIvcInstanceDynArray items_;
  std::size_t index_ = 0;
  TObject* current_ = nullptr;
  bool lastResult_ = true;
};

} // namespace Ivra
