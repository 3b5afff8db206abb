// The host fixture with the pane renderers entered in the factory and the
// window shown (hidden widgets get no resize events), and a watcher of what
// the host writes back into the store. The icons manager has its main form.
#pragma once

#include <QApplication>
#include <QMouseEvent>

#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/Splitters.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/PresentationRendering/Renderers/Panes.h"
#include "Frameworks/PresentationRendering/Widgets/FormApplication.h"
#include "PresentationRendering/Support/HostFixture.h"

namespace Ivra::Testing {

// Counts the changes of objects of one class that other clients (the host)
// committed, as the server sees them.
class WrittenBack {
public:
  WrittenBack(TIvcStorageClient& server, TClass cls) : server_(server) {
    TIvcSubscriptionBuilder::ForClass(cls)
        .On(&server)
        .When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&WrittenBack::changed>(this), id_);
  }
  ~WrittenBack() { TIvcSubscriptionId::Unsubscribe(id_, &server_); }
  WrittenBack(const WrittenBack&) = delete;
  WrittenBack& operator=(const WrittenBack&) = delete;

  std::vector<TObject*> objects;

private:
  void changed(TObject*, const TIvcNotification& notification) { objects.push_back(notification.Instance); }

  TIvcStorageClient& server_;
  TIvcSubscriptionId id_;
};

class PaneFixture : public HostFixture {
protected:
  PaneFixture() {
    registerPaneRenderers();
    window.show();
  }
  ~PaneFixture() override {
    for (TClass cls : {&TIvpSplitter::classRecord, &TIvpPageList::classRecord, &TIvpNavigationBar::classRecord,
                       &TIvpExplorerBar::classRecord, &TIvpNavigationBarItem::classRecord,
                       &TIvpExplorerBarItem::classRecord, &TIvpTree::classRecord, &TIvpStaticText::classRecord})
      TIvrApplication::RegisterRenderer(cls, nullptr);
  }

  void TearDown() override {
    if (tree.form) serverChange([&] { server.Delete(tree.form); });
    EXPECT_THAT(host->Renderers(), testing::IsEmpty());
  }

  // A form showing `content` in its slot; answers the content.
  template <class T>
  T* show(std::unique_ptr<T> content) {
    T* raw = content.get();
    serverChange([&] { tree = insertForm(std::move(content)); });
    reveal();
    return raw;
  }
  // The test form and its slot show nothing by themselves: shown here, so
  // that what they hold is visible and gets its resize events.
  void reveal() {
    for (const TIvpObject* object : {static_cast<TIvpObject*>(tree.form), static_cast<TIvpObject*>(tree.slot)})
      if (TIvrAbstractRenderer* renderer = rendererOf(object)) renderer->Control()->show();
  }

  static void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    mouseAtScreen(widget, type, widget->mapToGlobal(at), button);
  }
  // At a point of the screen: for a widget that moves under the mouse.
  static void mouseAtScreen(QWidget* widget, QEvent::Type type, QPoint global,
                            Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, widget->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }

  Tree tree{};
  // The icons manager's owner; never started, so the registry stays untouched.
  TIvrFormApplication mainForm;
};

} // namespace Ivra::Testing
