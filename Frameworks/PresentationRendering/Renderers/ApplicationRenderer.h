// The application renderer: the main form shown on the program's main
// window. It sets the window's caption and icon, shows the status items as
// panels of a status bar (text, or a progress bar for a long job), the
// actions as the ribbon (through the action manager) and the form's content
// as the window's central part. A turned mouse wheel gives the focus to
// the control under the pointer that scrolls, so the wheel scrolls that.
//
// The main window is not the renderer's: it stays when the renderer goes.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include <QPointer>
#include <QString>

#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

class QProgressBar;
class QStatusBar;

namespace Ivra {

class TIvpForm;
class TIvpStatusItem;
class TIvrActionManager;
struct TIvrMouseEvent;

class TIvrApplicationRenderer : public TIvrSimpleContainerRenderer {
  IVRA_CLASS(TIvrApplicationRenderer)

  // The width of a panel that shows progress.
  static constexpr int kProgressPanelWidth = 200;

  TIvrApplicationRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  // Frees the status bar.
  ~TIvrApplicationRenderer() override;

  // Makes the renderer of the main form, as the host's factory asks.
  static TIvrAbstractRenderer* Make(TIvrApplication& host, TIvpForm& form);

  [[nodiscard]] TIvrActionManager* ActionManager() const noexcept { return actionManager_.get(); }
  [[nodiscard]] QWidget* Form() const noexcept { return form_; }
  [[nodiscard]] TIvpForm* FormDefinition() const noexcept { return formDefinition_; }
  [[nodiscard]] QStatusBar* StatusBar() const noexcept;
  // The status bar's panels, left to right.
  [[nodiscard]] const std::vector<QWidget*>& Panels() const noexcept { return panels_; }
  // The panel of a status item; null when it has none.
  [[nodiscard]] QWidget* PanelOf(const TIvpStatusItem* item) const;
  // The progress bar of a panel; null when it shows none.
  [[nodiscard]] static QProgressBar* ProgressBarOf(const QWidget* panel);
  // The text of a panel; empty when it shows none.
  [[nodiscard]] static QString TextOf(const QWidget* panel);

  void Release() override;
  // The content fills the window between the ribbon and the status bar.
  void Relayout() override;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  void AddStatusItem(TIvpStatusItem* item);
  void UpdatePanel(const TIvpStatusItem& item, QWidget* panel);
  void applyIcon();
  void statusItemCreated(TObject* sender, const TIvcNotification& notification);
  void statusItemChanged(TObject* sender, const TIvcNotification& notification);
  void statusItemDestroyed(TObject* sender, const TIvcNotification& notification);
  void mouseWheel(const TIvrMouseEvent& event);

  std::unique_ptr<TIvrActionManager> actionManager_;
  QPointer<QWidget> form_;
  TIvpForm* formDefinition_ = nullptr;
  QPointer<QStatusBar> statusBar_;
  std::vector<QWidget*> panels_;
  bool wheelSubscribed_ = false;
  TIvcSubscriptionId statusItemCreatedSubscription_;
  TIvcSubscriptionId statusItemChangedSubscription_;
  TIvcSubscriptionId statusItemDestroyedSubscription_;
};

// The text the printer prints for a static text control; the control must
// be a TIvrStaticText.
class TIvrStaticTextReportLink {
public:
  [[nodiscard]] static QString GetText(const QWidget* component);
};

// Enters the application renderer in the host's factory, for the main form.
void registerApplicationRenderer();

} // namespace Ivra
