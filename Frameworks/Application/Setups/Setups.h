// Setups fill a freshly made store with the fixed objects the rest of the
// model needs: a fixed list of items, each run once over one container, in
// the order given; an item may have another item run first.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

class TIvaSetup;

enum class TIvaSetupItemState : std::uint8_t { NotRun = 0, Running = 1, Done = 2 };

class TIvaSetupItem : public TObject {
  IVRA_CLASS(TIvaSetupItem)

  virtual void Execute() = 0;

  TIvaSetup* Setup = nullptr;
  TIvaSetupItemState State = TIvaSetupItemState::NotRun;
  TObject* Container = nullptr;  // not owned; for the state catalogue a store client
};

class TIvaSetup : public TObject {
  IVRA_CLASS(TIvaSetup)

  // One item of each class, in order. Each class must derive from
  // TIvaSetupItem directly and appear once; the first that does not fails
  // its assertion.
  TIvaSetup(TObject* container, std::span<const TClass> itemClasses);
  ~TIvaSetup() override;

  // Runs every item through RunItem, first to last.
  virtual void Execute();
  // Runs the item unless it has run. An item that is running is a cycle.
  // An item whose Execute raised is back to not run, so that running it
  // again reports its own failure again rather than a cycle.
  void RunItem(TIvaSetupItem& item);

  // The item of that class, or null.
  [[nodiscard]] TIvaSetupItem* Find(TClass cls) const;

  std::vector<std::unique_ptr<TIvaSetupItem>> Items;
};

} // namespace Ivra
