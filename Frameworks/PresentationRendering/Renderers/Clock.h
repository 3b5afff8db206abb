// The clock renderer: a TIvrClock for a TIvpClock, filling its parent.
// Making the first one turns the process's month and day names to English.
#pragma once

#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

namespace Ivra {

class TIvpClock;
class TIvrClock;

class TIvrClockRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrClockRenderer)

  TIvrClockRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer)
      : TIvrAbstractRenderer(application, definition, parentRenderer) {}

  // Enters the renderer in the host's factory for TIvpClock (that class exactly).
  static void Register();

  [[nodiscard]] TIvpClock* ClockObject() const noexcept { return clockObject_; }
  [[nodiscard]] TIvrClock* Clock() const noexcept { return clock_; }

  // Both lines of text and a margin.
  [[nodiscard]] int PreferredHeight() const override;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;

private:
  TIvpClock* clockObject_ = nullptr;
  TIvrClock* clock_ = nullptr;
};

} // namespace Ivra
