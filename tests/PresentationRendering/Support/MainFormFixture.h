// The host on a real main window (a TIvrFormApplication, never started),
// with the application renderer in the factory: a form inserted by the
// server becomes the window's ribbon, status bar and content. Helpers make
// actions, their controls and editors straight in the store, and icons
// whose images are one colour each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QColor>

#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/PresentationRendering/Renderers/Actions.h"
#include "Frameworks/PresentationRendering/Renderers/ApplicationRenderer.h"
#include "Frameworks/PresentationRendering/Widgets/Ribbon.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {

// An .ico file of 16, 24 and 32 pixel images of one opaque colour.
inline std::vector<std::uint8_t> oneColourIcon(QColor color) {
  auto put16 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  auto put32 = [&](std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
  };
  const std::vector<std::uint32_t> sides{16, 24, 32};
  std::vector<std::uint8_t> directory, bodies;
  put16(directory, 0);
  put16(directory, 1);
  put16(directory, static_cast<std::uint32_t>(sides.size()));
  const auto firstOffset = static_cast<std::uint32_t>(6 + 16 * sides.size());
  for (const std::uint32_t side : sides) {
    const std::uint32_t maskRow = (side + 31) / 32 * 4;
    directory.insert(directory.end(), {static_cast<std::uint8_t>(side), static_cast<std::uint8_t>(side), 0, 0});
    put16(directory, 1);
    put16(directory, 32);
    put32(directory, 40 + side * side * 4 + maskRow * side);
    put32(directory, firstOffset + static_cast<std::uint32_t>(bodies.size()));
    // Bitmap-info header: its height counts the mask too.
    put32(bodies, 40);
    put32(bodies, side);
    put32(bodies, side * 2);
    put16(bodies, 1);
    put16(bodies, 32);
    for (int i = 0; i < 6; ++i) put32(bodies, 0);
    for (std::uint32_t i = 0; i < side * side; ++i)
      bodies.insert(bodies.end(), {static_cast<std::uint8_t>(color.blue()), static_cast<std::uint8_t>(color.green()),
                                   static_cast<std::uint8_t>(color.red()), 0xFF});
    bodies.insert(bodies.end(), maskRow * side, 0);
  }
  directory.insert(directory.end(), bodies.begin(), bodies.end());
  return directory;
}

// Counts the execute events other clients post for actions.
class ExecuteEvents {
public:
  explicit ExecuteEvents(TIvcStorageClient& server) : server_(server) {
    TIvcSubscriptionBuilder::ForClass(&TIvpActionExecuteEvent::classRecord)
        .On(&server)
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&ExecuteEvents::posted>(this), id_);
  }
  ~ExecuteEvents() { TIvcSubscriptionId::Unsubscribe(id_, &server_); }
  ExecuteEvents(const ExecuteEvents&) = delete;
  ExecuteEvents& operator=(const ExecuteEvents&) = delete;

  std::vector<TIvpObject*> senders;

private:
  void posted(TObject*, const TIvcNotification& notification) {
    senders.push_back(static_cast<TIvpActionExecuteEvent*>(notification.Instance)->Sender);
  }

  TIvcStorageClient& server_;
  TIvcSubscriptionId id_;
};

class MainFormFixture : public PaneFixture {
protected:
  MainFormFixture() {
    // The host lives on the main window, as in the program.
    host.reset();
    host = std::make_unique<TIvrApplication>(&mainForm, "Host", storage);
    registerApplicationRenderer();
    mainForm.resize(800, 600);
    mainForm.show();
  }
  // The host is a child of the main window, which goes first.
  ~MainFormFixture() override { host.reset(); }

  void TearDown() override {
    if (form) serverChange([&] { server.Delete(form); });
    EXPECT_THAT(host->Renderers(), testing::IsEmpty());
    EXPECT_EQ(TIvrRibbon::Of(&mainForm), nullptr) << "the ribbon outlived its form";
  }

  void insertMainForm(std::string caption = "Main") {
    serverChange([&] {
      form = insert(std::make_unique<TIvpForm>());
      form->Caption = std::move(caption);
      server.Update(form);
    });
  }

  [[nodiscard]] TIvrApplicationRenderer* renderer() const {
    return dynamic_cast<TIvrApplicationRenderer*>(host->ApplicationRenderer());
  }
  [[nodiscard]] TIvrRibbon* ribbon() const {
    return renderer() && renderer()->ActionManager() ? renderer()->ActionManager()->Ribbon() : nullptr;
  }
  [[nodiscard]] TIvrRibbonItem* itemOf(const TIvpActionControl* control) const {
    return renderer()->ActionManager()->ItemOf(control);
  }

  // Inside a server change.
  TIvpAction* action(std::string menu, std::string group, std::uint8_t order, std::string category = {}) {
    return insert(std::make_unique<TIvpAction>(std::move(group), order, std::move(category), std::move(menu), true,
                                               true));
  }
  template <class Editor = TIvpEditorButton>
  TIvpActionControl* control(TIvpAction* owner, std::string caption, std::uint8_t order,
                             std::unique_ptr<TIvpEditor> editor = std::make_unique<Editor>(),
                             std::uint8_t behaviour = 1) {
    TIvpEditor* made = insert(std::move(editor));
    return insert(std::make_unique<TIvpActionControl>(owner, std::move(caption), made, "", behaviour, order, false,
                                                      nullptr, 120, true, true));
  }
  TIvpIcon* icon(QColor color) {
    auto made = std::make_unique<TIvpIcon>();
    made->Data = oneColourIcon(color);
    return insert(std::move(made));
  }

  TIvpForm* form = nullptr;
};

// What the ribbon shows, page by page: each shown group with its visible
// entries in order, "|" for a separator, a drop-down as Caption{entries}.
inline std::string describe(const TIvrRibbon& ribbon) {
  auto entries = [](const std::vector<TIvrRibbonLink>& links, const char* between) {
    std::string text;
    for (const TIvrRibbonLink& link : links) {
      if (!link.Visible) continue;
      if (!text.empty()) text += between;
      // A separator shows only between entries.
      if (link.BeginGroup && !text.empty()) text += "| ";
      text += link.Item->Caption().toStdString();
    }
    return text;
  };
  std::string out;
  for (int i = 0; i < ribbon.TabCount(); ++i) {
    const TIvrRibbonTab* tab = ribbon.Tab(i);
    if (!out.empty()) out += "; ";
    out += tab->Caption().toStdString() + ":";
    for (const TIvrRibbonGroup* group : tab->Groups()) {
      if (group->isHidden() || !group->ToolBar()) continue;
      std::string shown;
      for (const TIvrRibbonLink& link : group->ToolBar()->Links()) {
        if (!link.Visible) continue;
        if (!shown.empty()) shown += " ";
        if (link.BeginGroup && !shown.empty()) shown += "| ";
        shown += link.Item->Caption().toStdString();
        if (link.Item->Kind() == TIvrRibbonItemKind::SubItem)
          shown += "{" + entries(static_cast<const TIvrRibbonSubItem*>(link.Item)->Links(), ",") + "}";
      }
      out += " " + group->Caption().toStdString() + "[" + shown + "]";
    }
  }
  return out;
}

} // namespace Ivra::Testing
