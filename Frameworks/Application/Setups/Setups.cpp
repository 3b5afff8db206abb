/*
 * Builds one item object per listed class and runs them in order, with a state on each item that
 * both prevents a second run and exposes cycles. An item reaches its siblings through its Setup
 * pointer: Find gives the other item, and RunItem runs it first if it has not run yet.
 */
#include "Frameworks/Application/Setups/Setups.h"

#include <string>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Application.Setups";
}

IVRA_DEFINE_CLASS(TIvaSetupItem, TObject, "Ivra.Application.Setups");
IVRA_DEFINE_CLASS(TIvaSetup, TObject, "Ivra.Application.Setups");

TIvaSetup::TIvaSetup(TObject* container, std::span<const TClass> itemClasses) {
  Items.reserve(itemClasses.size());
  for (TClass cls : itemClasses) {
    IVC_ASSERT(cls != nullptr);
    IVC_ASSERT_MSG(cls->parent == &TIvaSetupItem::classRecord,
                   "Inheritance does not accepted: " + std::string(cls->name));
    IVC_ASSERT_MSG(Find(cls) == nullptr, "Class already exists: " + std::string(cls->name));
    std::unique_ptr<TObject> object = cls->create();
    // The downcast relies on the parent check above, and ownership passes straight from one
    // pointer to the other.
    std::unique_ptr<TIvaSetupItem> item(static_cast<TIvaSetupItem*>(object.release()));
    item->Setup = this;
    item->Container = container;
    Items.push_back(std::move(item));
  }
}

// First to last, as made.
TIvaSetup::~TIvaSetup() {
  // Reset explicitly because the vector's own destructor does not promise an element order.
  for (auto& item : Items) item.reset();
}

TIvaSetupItem* TIvaSetup::Find(TClass cls) const {
  for (const auto& item : Items)
    if (item->classType() == cls) return item.get();
  return nullptr;
}

void TIvaSetup::Execute() {
  for (auto& item : Items) RunItem(*item);
}

void TIvaSetup::RunItem(TIvaSetupItem& item) {
  IVC_ASSERT_MSG(item.State != TIvaSetupItemState::Running, "Circular dependencies detected");
  if (item.State == TIvaSetupItemState::Done) return;
  item.State = TIvaSetupItemState::Running;
  try {
    item.Execute();
  } catch (...) {
    item.State = TIvaSetupItemState::NotRun;
    throw;
  }
  item.State = TIvaSetupItemState::Done;
}

} // namespace Ivra
