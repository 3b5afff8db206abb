// The renderer's side of the presentation store, played headless for tests of
// the server. A fixture holds the presentation store with the server's client
// (reactional, as the program's) and a renderer client (ordinary, as the
// rendering host's). The renderer records every presentation object it is
// told of, and answers as a renderer would: it posts events with their
// Sender, writes attributes back, answers dialogs from a script and takes the
// server's close answers.
//
// An ordinary client may not write while a commit is delivered, so, as the
// real host does, the renderer defers its answers; pump() runs them until
// nothing is left. TearDown pumps once more and fails the test when an event
// is left that nobody took, when the server's client still has
// subscriptions, or when presentation objects outlive the server objects
// that made them (the test frees its server objects first).
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra::Testing {

class RendererHarness : public testing::Test {
protected:
  // What the renderer was told, in order. The object may be freed since:
  // compare it, never read it.
  struct Seen {
    const TObject* Object;
    TClass Class;
    TIvcInstanceState State;
  };

  RendererHarness() {
    constexpr TIvcInstanceState states[] = {TIvcInstanceState::ivcInstanceCreated,
                                            TIvcInstanceState::ivcInstanceChanged,
                                            TIvcInstanceState::ivcInstanceDestroyed};
    for (int i = 0; i < 3; ++i)
      TIvcSubscriptionBuilder::ForClass(&TIvpObject::classRecord)
          .On(&renderer)
          .When(states[i])
          .Sources(ivcSourceOtherClients)
          .Subscribe(TIvcNotificationHandler::bind<&RendererHarness::notified>(this), rendererSubscriptions_[i]);
  }

  ~RendererHarness() override {
    for (TIvcSubscriptionId& id : rendererSubscriptions_) TIvcSubscriptionId::Unsubscribe(id, &renderer);
  }

  void TearDown() override {
    pump();
    EXPECT_THAT(stored<TIvpEvent>(), testing::IsEmpty()) << "events nobody took";
    EXPECT_EQ(server.Notifier().Count(), 0u) << "subscriptions left open on the server's client";
    for (const auto& [client, count] : watched_)
      EXPECT_EQ(client->Notifier().Count(), count) << "subscriptions left open on a domain client";
    EXPECT_EQ(storage.Master().Vault().Count(), 0u) << "presentation objects left behind";
    EXPECT_EQ(server.Depth(), 0) << "a change block left open";
  }

  // --- the server's side ---

  // Runs f inside one change block of the server's client.
  template <class F>
  void serverChange(F&& f) {
    IvsChangeBlock(server, std::forward<F>(f));
    pump();
  }

  // TearDown also fails when the client ends with more subscriptions than it
  // has now.
  void watchSubscriptions(TIvcStorageAbstractClient& client) { watched_.push_back({&client, client.Notifier().Count()}); }

  // --- what the renderer knows ---

  [[nodiscard]] bool live(const TObject* object) const { return live_.contains(object); }

  // What the store holds of the class, whoever put it there.
  template <class T>
  [[nodiscard]] TIvcInstanceDynArray stored() {
    return TIvcQueryBuilder::Select(&T::classRecord).From(&renderer).ToArray();
  }

  // The live objects of the class (and its descendants), in order of creation.
  template <class T>
  [[nodiscard]] std::vector<T*> liveOf() const {
    std::vector<T*> result;
    for (const TObject* object : order_)
      if (live_.contains(object) && object->inheritsFrom(&T::classRecord))
        result.push_back(static_cast<T*>(const_cast<TObject*>(object)));
    return result;
  }

  // How many notifications of that state the renderer had for objects of the class.
  [[nodiscard]] std::size_t told(TClass cls, TIvcInstanceState state) const {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& seen) {
      return seen.State == state && seen.Class->inheritsFrom(cls);
    }));
  }

  // --- the renderer's answers ---

  // Posts an event (or any object) in one change block of the renderer's
  // client, then pumps.
  template <class T, class... Args>
  void post(Args&&... args) {
    postMade(std::make_unique<T>(std::forward<Args>(args)...));
  }
  // The same for an object made already.
  template <class T>
  void postMade(std::unique_ptr<T> object) {
    rendererChange([&] { renderer.Insert(object.release()); });
  }

  // Changes attributes of a stored object as a control would, and posts it.
  template <class T, class F>
  void writeBack(T* object, F&& change) {
    rendererChange([&] {
      change(*object);
      renderer.Update(object);
    });
  }

  // Deletes an object as the renderer does with a command it has carried out.
  void rendererDelete(TObject* object) {
    // The renderer hears nothing of its own changes: it forgets the object
    // here, or liveOf would walk over a freed one.
    live_.erase(object);
    std::erase(order_, object);
    rendererChange([&] { renderer.Delete(object); });
  }

  // Answers to the dialogs the server executes, in order; nullopt leaves
  // that dialog unanswered (the user never closes it).
  void scriptDialogs(std::vector<std::optional<TIvpDialogResult>> answers) {
    dialogAnswers_.assign(answers.begin(), answers.end());
  }

  // Runs the renderer's deferred work until none is left.
  void pump() {
    while (!deferred_.empty()) {
      auto work = std::move(deferred_.front());
      deferred_.pop_front();
      work();
    }
  }

  TIvcStorage storage{BuildPresentationCatalogue()};
  TIvcStorageClient server{storage, TIvcStorageClientMode::Reactional, nullptr};
  TIvcStorageClient renderer{storage, TIvcStorageClientMode::Ordinary, nullptr};

  std::vector<Seen> log;
  // Close answers the renderer took.
  int closeAnswers = 0;
  // Dialogs shown, in order.
  std::vector<const TObject*> dialogsShown;

private:
  template <class F>
  void rendererChange(F&& f) {
    renderer.BeginUpdate();
    try {
      f();
      renderer.EndUpdate();
    } catch (...) {
      renderer.CancelUpdate();
      throw;
    }
    pump();
  }

  void notified(TObject*, const TIvcNotification& notification) {
    TObject* object = notification.Instance;
    log.push_back({object, object->classType(), notification.State});
    switch (notification.State) {
    case TIvcInstanceState::ivcInstanceCreated:
      if (live_.insert(object).second) order_.push_back(object);
      answer(object);
      break;
    case TIvcInstanceState::ivcInstanceDestroyed:
      live_.erase(object);
      std::erase(order_, object);
      break;
    default:
      break;
    }
  }

  // What a renderer does with a command the server inserted.
  void answer(TObject* object) {
    if (object->classType() == &TIvpDialogExecuteEvent::classRecord) {
      TIvpObject* dialog = static_cast<TIvpDialogExecuteEvent*>(object)->Sender;
      dialogsShown.push_back(dialog);
      if (dialogAnswers_.empty()) return;
      const std::optional<TIvpDialogResult> result = dialogAnswers_.front();
      dialogAnswers_.pop_front();
      if (!result) return;
      deferred_.push_back([this, dialog, result] {
        if (live(dialog)) post<TIvpDialogResultEvent>(dialog, *result, nullptr);
      });
    } else if (object->classType() == &TIvpCloseQueryEvent::classRecord) {
      // The server's answer: taken once, then gone.
      ++closeAnswers;
      deferred_.push_back([this, object] {
        if (live(object)) rendererChange([&] { renderer.Delete(object); });
      });
    }
  }

  std::set<const TObject*> live_;
  std::vector<const TObject*> order_;
  std::deque<std::function<void()>> deferred_;
  std::deque<std::optional<TIvpDialogResult>> dialogAnswers_;
  TIvcSubscriptionId rendererSubscriptions_[3];
  std::vector<std::pair<TIvcStorageAbstractClient*, std::size_t>> watched_;
};

} // namespace Ivra::Testing
