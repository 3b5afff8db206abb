// Renderer input: the one rule by which every handler of the server takes
// what the renderer commits (an event it posts, an answer to a question, a
// value it writes back).
//
// What a handler sets off may free the very object that listens: a Close or
// Delete whose form goes with it, an action whose pane goes, a question whose
// owner goes. So:
//  - the presentation client is taken before anything runs: it outlives
//    every server object;
//  - everything runs in one change block of it;
//  - the event (or the answer) is deleted first, while whatever it names
//    still stands. Deleted afterwards it may already have gone with its
//    sender, and the failed delete would undo all the handler did. The store
//    keeps a deleted object readable until the commit ends, so the event can
//    still be read;
//  - the listener does its own part next and the program's handler runs
//    last; where one handler follows another, the listener's life guard is
//    asked before the second. A handler delegate is copied before it is
//    called, since it may go with its owner while it runs;
//  - after the last handler nothing of the listener is read or written;
//  - should the block fail, the store rolls the renderer's commit back, the
//    event and all the handler changed with it. `undo` then gives the
//    listener back what it had let go in the block (an answered question
//    comes back with the rollback), only while the listener still stands.
#pragma once

#include <utility>

#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"

namespace Ivra {

template <class Work, class Undo>
void IvsTakeInput(const TIvsObject& listener, TObject* event, Work&& work, Undo&& undo) {
  TIvcStorageAbstractClient& client = listener.Application().PresentationClient();
  const TIvsLifeGuard guard = listener.LifeGuard();
  try {
    IvsChangeBlock(client, [&] {
      if (event) client.Delete(event);
      std::forward<Work>(work)();
    });
  } catch (...) {
    if (guard.Alive()) std::forward<Undo>(undo)();
    throw;
  }
}

// The same for a listener that lets nothing go before its handler runs.
template <class Work>
void IvsTakeInput(const TIvsObject& listener, TObject* event, Work&& work) {
  IvsTakeInput(listener, event, std::forward<Work>(work), [] {});
}

} // namespace Ivra
