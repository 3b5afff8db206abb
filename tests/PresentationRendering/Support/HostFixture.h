// A rendering host over a presentation store, on the offscreen platform,
// with small renderers of its own: a form renderer for the main form, a
// simple container renderer, a container renderer that shows the controls
// whose Parent it is, and a leaf. Every test renderer writes what happens to
// it into one journal, by address only, so that a call reaching a freed
// renderer shows there without reading freed memory. A renderer made after
// another was freed may take its address: tests clear the journal between.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/MainThread.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Definitions.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Renderers/Definitions.h"
#include "PresentationRendering/Support/UnexpectedErrors.h"

namespace Ivra::Testing {

struct JournalEntry {
  std::string what;  // "made", "update", "relayout", "changed", "forgot", "freed", "call", "call ends"
  const void* renderer;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

inline std::vector<JournalEntry>& journal() {
  static std::vector<JournalEntry> entries;
  return entries;
}
inline void note(std::string what, const void* renderer) { journal().push_back({std::move(what), renderer}); }
inline std::size_t noted(const std::string& what, const void* renderer) {
  return static_cast<std::size_t>(std::count(journal().begin(), journal().end(), JournalEntry{what, renderer}));
}

// A modal dialog's loop that ends by itself: the accept is posted behind
// whatever is posted already, so that runs inside the loop first.
inline void runModalLoop() {
  QDialog dialog;
  QMetaObject::invokeMethod(&dialog, &QDialog::accept, Qt::QueuedConnection);
  dialog.exec();
}

// For the life of this guard the main thread's queue is woken through Qt's
// loop, as the program wakes it: what a worker hands to the main thread runs
// while the test waits in that loop.
class MainThreadOnQt {
public:
  MainThreadOnQt() {
    TIvcMainThread::Instance().SetWakeMethod([](Delegate<void()> call) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [call] { call(); }, Qt::QueuedConnection);
    });
  }
  ~MainThreadOnQt() { TIvcMainThread::Instance().SetWakeMethod(nullptr); }
  MainThreadOnQt(const MainThreadOnQt&) = delete;
  MainThreadOnQt& operator=(const MainThreadOnQt&) = delete;
};

// What every test renderer does beside its kind's work.
template <class Base>
class Journaled : public Base {
public:
  Journaled(TIvrApplication& host, TIvpObject* definition, TIvrAbstractRenderer* parent)
      : Base(host, definition, parent) {
    note("made", this);
  }
  ~Journaled() override { note("freed", this); }

  void Relayout() override {
    note("relayout", this);
    Base::Relayout();
  }
  void ForgetControl() override {
    note("forgot", this);
    Base::ForgetControl();
  }
  // A call queued by the tests.
  void Call(TObject*) { note("call", this); }
  // A call that releases its own renderer, then runs a modal loop.
  void CallReleasingInLoop(TObject*) {
    note("call", this);
    this->Release();
    runModalLoop();
    note("call ends", this);
  }

  // Seen in the last change notification.
  bool outsideCommitWhenChanged = true;
  bool raiseOnChange = false;

protected:
  void CreateControl(TIvpObject*, QWidget*& control) override {
    auto* frame = new QFrame;
    frame->resize(40, 20);
    control = frame;
  }
  void PerformUpdate() override { note("update", this); }
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override {
    note("changed", this);
    outsideCommitWhenChanged = this->OutsideCommit();
    if (raiseOnChange) throw std::runtime_error("renderer failed");
    Base::DefinitionChanged(sender, notification);
  }
};

class TestLeafRenderer : public Journaled<TIvrAbstractRenderer> {
public:
  using Journaled::Journaled;
};

class TestSimpleRenderer : public Journaled<TIvrSimpleContainerRenderer> {
public:
  using Journaled::Journaled;
};

// Shows every control whose Parent is its container, those there at its
// making and those inserted later.
class TestContainerRenderer : public Journaled<TIvrContainerRenderer> {
public:
  using Journaled::Journaled;

protected:
  void InitializeControl() override {
    Journaled::InitializeControl();
    TIvcStorageClient& client = Application().Client();
    for (TObject* object : TIvcQueryBuilder::Select(&TIvpControl::classRecord).From(&client).ToArray())
      show(static_cast<TIvpControl*>(object));
  }
  void Subscribe() override {
    Journaled::Subscribe();
    TIvcSubscriptionBuilder::ForClass(&TIvpControl::classRecord)
        .On(&Application().Client())
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TestContainerRenderer::inserted>(this), children_);
  }
  void Unsubscribe() override {
    TIvcSubscriptionId::Unsubscribe(children_, &Application().Client());
    Journaled::Unsubscribe();
  }

private:
  void inserted(TObject*, const TIvcNotification& notification) {
    show(static_cast<TIvpControl*>(notification.Instance));
  }
  void show(TIvpControl* control) {
    TIvrAbstractRenderer* existing = nullptr;
    if (control->Parent == Definition() && !Application().InstanceMapper().TryGet(control, existing))
      Application().CreateRenderer(this, control);
  }

  TIvcSubscriptionId children_;
};

// The main form's renderer: a simple container whose control lies in the window.
class TestFormRenderer : public Journaled<TIvrSimpleContainerRenderer> {
public:
  using Journaled::Journaled;

  static TIvrAbstractRenderer* Make(TIvrApplication& host, TIvpForm& form) {
    return TIvrAbstractRenderer::Make<TestFormRenderer>(host, &form, nullptr);
  }

protected:
  void CreateControl(TIvpObject*, QWidget*& control) override { control = new QFrame(Application().window()); }
};

template <class T>
TIvrAbstractRenderer* makeRenderer(TIvrApplication& host, TIvpObject& definition, TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<T>(host, &definition, parent);
}

class HostFixture : public testing::Test {
protected:
  HostFixture() {
    journal().clear();
    TIvrApplication::RegisterApplicationRenderer(&TestFormRenderer::Make);
    TIvrApplication::RegisterRenderer(&TIvpSimpleContainer::classRecord, &makeRenderer<TestSimpleRenderer>);
    TIvrApplication::RegisterRenderer(&TIvpContainer::classRecord, &makeRenderer<TestContainerRenderer>);
    TIvrApplication::RegisterRenderer(&TIvpControl::classRecord, &makeRenderer<TestLeafRenderer>);
    window.resize(400, 300);
    host = std::make_unique<TIvrApplication>(&window, "Host", storage);
  }

  ~HostFixture() override {
    host.reset();
    for (TClass cls : {&TIvpSimpleContainer::classRecord, &TIvpContainer::classRecord, &TIvpControl::classRecord})
      TIvrApplication::RegisterRenderer(cls, nullptr);
    TIvrApplication::RegisterApplicationRenderer(nullptr);
    TIvrApplication::RegisterDialogExecutor(nullptr);
    TIvrApplication::RegisterImagePreview(nullptr);
    TIvrApplication::SetQuestion(nullptr);
    TIvrApplication::SetErrorBox(&unexpectedErrorBox);
  }

  // One change block of the server's client, then the host's posted work.
  template <class F>
  void serverChange(F&& f) {
    IvsChangeBlock(server, std::forward<F>(f));
    pump();
  }

  template <class T>
  T* insert(std::unique_ptr<T> object) {
    T* raw = object.get();
    server.Insert(object.release());
    return raw;
  }

  // Runs the host's posted events (its postponed work and the failures it
  // shows) until none is left.
  void pump() {
    for (int round = 0; round < 100; ++round) {
      QCoreApplication::sendPostedEvents(host.get());
      if (!host->MessagePosted() && !host->FailuresPending()) return;
    }
    ADD_FAILURE() << "the host's postponed work never ends";
  }

  template <class T = TIvrAbstractRenderer>
  T* rendererOf(const TIvpObject* definition) const {
    TIvrAbstractRenderer* renderer = nullptr;
    if (!host->InstanceMapper().TryGet(definition, renderer)) return nullptr;
    return dynamic_cast<T*>(renderer);
  }

  // A form whose content is a simple container holding `content`.
  struct Tree {
    TIvpForm* form;
    TIvpSimpleContainer* slot;
  };
  Tree insertForm(std::unique_ptr<TIvpControl> content) {
    auto* form = insert(std::make_unique<TIvpForm>());
    auto* slot = insert(std::make_unique<TIvpSimpleContainer>());
    form->SetControl(server, slot);
    if (content) slot->SetControl(server, insert(std::move(content)));
    return {form, slot};
  }

  QWidget window;
  TIvcStorage storage{BuildPresentationCatalogue()};
  TIvcStorageClient server{storage, TIvcStorageClientMode::Reactional, nullptr};
  std::unique_ptr<TIvrApplication> host;
};

} // namespace Ivra::Testing
