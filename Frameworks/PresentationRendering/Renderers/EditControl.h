// The stand-alone edit control of a form: a frame with a validation message
// bar over an inner renderer of the value, chosen by the edit control's
// editor (multi-line text, rich text, a list of pictures); and the renderer
// of multi-line plain text.
//
// Main thread only.
#pragma once

#include <cstdint>

#include <QColor>

#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

class QLabel;
class QPlainTextEdit;
class QKeyEvent;

namespace Ivra {

class TIvpEditControl;
class TIvpEditControlValidationMessage;
class TIvrContainer;

// The message bar's colour by the message's Severity (0 to 3).
[[nodiscard]] QColor ValidationColor(std::uint8_t severity);

class TIvrEditControlRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrEditControlRenderer)

  TIvrEditControlRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  ~TIvrEditControlRenderer() override;

  // Enters the renderer in the host's factory for TIvpEditControl.
  static void Register();

  [[nodiscard]] TIvpEditControl* EditControl() const noexcept { return editControl_; }
  [[nodiscard]] TIvrAbstractRenderer* ValueRenderer() const noexcept { return valueRenderer_; }
  [[nodiscard]] QWidget* MessagePanel() const noexcept { return messagePanel_; }
  [[nodiscard]] QLabel* MessageLabel() const noexcept { return messageLabel_; }

  [[nodiscard]] int PreferredHeight() const override;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;
  void ReleaseChildren() override;
  void ChildFreed(TIvrAbstractRenderer* child) override;

private:
  void ValidationCreated(TObject* sender, const TIvcNotification& notification);
  void ValidationDestroyed(TObject* sender, const TIvcNotification& notification);

  TIvpEditControl* editControl_ = nullptr;
  TIvrContainer* container_ = nullptr;
  // Not owned: released with this renderer, or on its own when the object goes.
  TIvrAbstractRenderer* valueRenderer_ = nullptr;
  QWidget* messagePanel_ = nullptr;
  QLabel* messageLabel_ = nullptr;
  TIvcSubscriptionId validationCreatedSubscription_;
  TIvcSubscriptionId validationDestroyedSubscription_;
};

class TIvrTextEditRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrTextEditRenderer)

  TIvrTextEditRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  ~TIvrTextEditRenderer() override;

  [[nodiscard]] QPlainTextEdit* Memo() const noexcept { return memo_; }
  [[nodiscard]] int PreferredHeight() const override;
  void Release() override;

  // The memo's text validated and, when it differs, written into Value.
  void Commit();

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  class TMemoWatch;
  // True when the key was taken (Ctrl+Enter, Ctrl+Space).
  bool KeyDown(const QKeyEvent& event);
  void ShowValue();

  TIvpEditControl* editControl_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  TMemoWatch* watch_ = nullptr;  // a child of the memo's
};

} // namespace Ivra
