// One change block of a store client around a piece of work: cancelled and
// raised again when the work raises, so that no block is ever left open. The
// close is inside too: a close whose commit fails leaves the block open for
// the caller to cancel.
#pragma once

#include <utility>

#include "Frameworks/Core/MetaContainers/Storage.h"

namespace Ivra {

template <class F>
void IvsChangeBlock(TIvcStorageAbstractClient& client, F&& work) {
  client.BeginUpdate();
  try {
    std::forward<F>(work)();
    client.EndUpdate();
  } catch (...) {
    client.CancelUpdate();
    throw;
  }
}

} // namespace Ivra
