/*
 * Shows a clock object as a widget whose preferred height follows its fonts. The host's factory
 * calls makeClockRenderer, and Make then runs CreateControl before InitializeControl, so the time
 * font is set on a widget that already exists. PreferredHeight measures the widget's current fonts
 * each time it is asked.
 */
#include "Frameworks/PresentationRendering/Renderers/Clock.h"

#include <QFontMetrics>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Clocks.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Widgets/Clock.h"
#include "Frameworks/PresentationRendering/Widgets/DateNames.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Clock";

// Pixels added to the two lines' heights.
constexpr int kHeightMargin = 14;

TIvrAbstractRenderer* makeClockRenderer(TIvrApplication& host, TIvpObject& definition, TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrClockRenderer>(host, &definition, parent);
}

} // namespace

IVRA_DEFINE_CLASS(TIvrClockRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.Clock");

void TIvrClockRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpClock::classRecord, &makeClockRenderer);
}

void TIvrClockRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  // Process-wide: every date formatted from now on names months and days in English.
  SetEnglishDateNames();
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpClock::classRecord), "A clock renderer shows a clock");
  clockObject_ = static_cast<TIvpClock*>(definition);
  clock_ = new TIvrClock(ParentControl());
  control = clock_;
}

void TIvrClockRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  // Fills its parent, as the toolkit's client alignment did.
  if (ParentControl()) clock_->setGeometry(ParentControl()->rect());
  // The assignment replaces the whole font, so the size has to be set after it.
  clock_->TimeFont() = QFont(QStringLiteral("Arial"));
  clock_->TimeFont().setPointSize(16);
}

int TIvrClockRenderer::PreferredHeight() const {
  if (!clock_) return 0;
  return QFontMetrics(clock_->TimeFont()).height() + QFontMetrics(clock_->DateFont()).height() + kHeightMargin;
}

} // namespace Ivra
