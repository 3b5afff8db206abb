// Renderers with a tool bar of their own, and the rich text editor: RTF
// from the edit control's value shown formatted, with tools for bold,
// italic, underline, alignment, font size and colour, and the text written
// back as RTF.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <QMetaObject>
#include <QPixmap>

#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

class QComboBox;
class QTextEdit;
class QToolButton;
class QVBoxLayout;

namespace Ivra {

class TIvpEditControl;
class TIvrContainer;
class TIvrToolBar;

class TIvrTooledRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrTooledRenderer)

  [[nodiscard]] TIvrToolBar* ToolBar() const noexcept { return toolBar_; }
  [[nodiscard]] bool ReadOnly() const noexcept { return readOnly_; }
  [[nodiscard]] int PreferredHeight() const override;

  // The icons manager's 16-pixel glyph; none when read-only.
  [[nodiscard]] QPixmap ToolGlyph(std::string_view name) const;

protected:
  using TIvrAbstractRenderer::TIvrAbstractRenderer;

  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;

  // What the container holds below the tool bar.
  void AddContent(QWidget* content);

  bool readOnly_ = false;
  TIvrContainer* container_ = nullptr;

private:
  TIvrToolBar* toolBar_ = nullptr;
};

class TIvrRichEditRenderer : public TIvrTooledRenderer {
  IVRA_CLASS(TIvrRichEditRenderer)

  // The format tools, by tag.
  enum class TTool : std::uint8_t { Bold = 0, Italic = 1, Underline = 2, AlignLeft = 3, Center = 4, AlignRight = 5 };
  static constexpr int kToolCount = 6;

  TIvrRichEditRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  ~TIvrRichEditRenderer() override;

  [[nodiscard]] TIvpEditControl* EditControl() const noexcept { return editControl_; }
  [[nodiscard]] QTextEdit* RichEdit() const noexcept { return richEdit_; }
  [[nodiscard]] QComboBox* FontSizeCombo() const noexcept { return fontSizeCombo_; }
  [[nodiscard]] QComboBox* ColorCombo() const noexcept { return colorCombo_; }
  [[nodiscard]] QToolButton* ToolButton(TTool tool) const noexcept { return tools_[static_cast<int>(tool)]; }
  [[nodiscard]] int PreferredHeight() const override;
  void Release() override;

  // What a tool does when clicked.
  void ToolClicked(TTool tool);
  // The size typed or chosen in the size combo.
  void FontSizeChanged();
  void ColorChanged();
  // The buttons and combos show the selection's formats.
  void RefreshTools();
  // Writes the text back as RTF: always, or only when changed and not empty.
  void WriteBack(bool unconditionally);

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  class TEditWatch;
  void LoadValue();
  void makeTools();

  TIvpEditControl* editControl_ = nullptr;
  QTextEdit* richEdit_ = nullptr;
  QComboBox* fontSizeCombo_ = nullptr;
  QComboBox* colorCombo_ = nullptr;
  QToolButton* tools_[kToolCount] = {};
  TEditWatch* watch_ = nullptr;  // a child of the rich edit's
  // The handlers of the rich edit and the combos, detached on release.
  std::vector<QMetaObject::Connection> connections_;
  // Set while the renderer itself changes the text or the tools.
  bool loading_ = false;
};

} // namespace Ivra
