// Splitters: two child controls side by side or stacked, and the position of
// the bar between them. A splitter bound to a stored splitter configuration
// keeps the two in step: the user's drag is written into the configuration,
// and a change of the configuration moves the bar, so the position survives
// between runs.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvpSplitter;
class TIvsConfigurationSplitter;

// Whether a stored position can be shown: a finite share of less than the
// whole span, of either sign. Anything else (a pixel size, a damaged value)
// is neither restored nor stored.
[[nodiscard]] bool IvsIsSplitterShare(double position) noexcept;

class TIvsSplitterCustom : public TIvsControl {
  IVRA_CLASS(TIvsSplitterCustom)

  // Inside a presentation change block. With a configuration id other than
  // 0 the splitter follows that configuration of the current user, which
  // must be a TIvsConfigurationSplitter.
  TIvsSplitterCustom(TIvsApplication& application, std::uint8_t orientation, std::uint8_t alignment, bool resizable,
                     std::int32_t configurationId);
  // Frees both parts; their definitions go with the splitter's.
  ~TIvsSplitterCustom() override;

  // Inside a presentation change block. Nothing when the control is already
  // that part; otherwise the previous part is freed and the new one held.
  void SetFirstControl(std::unique_ptr<TIvsControl> control);
  void SetSecondControl(std::unique_ptr<TIvsControl> control);
  // Writes the bar's position, posted only on change; a bound configuration
  // hears of it from the renderer's next drag, not from here.
  void SetPosition(double position);
  void ReleaseChild(TIvsControl& child) override;

  [[nodiscard]] TIvpSplitter* Splitter() const noexcept { return splitter_; }
  [[nodiscard]] double Position() const;
  [[nodiscard]] TIvsControl* FirstControl() const noexcept { return first_.get(); }
  [[nodiscard]] TIvsControl* SecondControl() const noexcept { return second_.get(); }
  // Null when unbound or once the configuration was deleted.
  [[nodiscard]] TIvsConfigurationSplitter* Configuration() const noexcept { return configuration_; }

private:
  void setPart(std::unique_ptr<TIvsControl>& part, std::unique_ptr<TIvsControl> control, bool first);
  void splitterChanged(TObject* sender, const TIvcNotification& notification);
  void configurationChanged(TObject* sender, const TIvcNotification& notification);
  void configurationDestroyed(TObject* sender, const TIvcNotification& notification);
  void unbind();

  TIvpSplitter* splitter_ = nullptr;
  TIvsConfigurationSplitter* configuration_ = nullptr;
  std::unique_ptr<TIvsControl> first_;
  std::unique_ptr<TIvsControl> second_;
  TIvcSubscriptionId configurationChangeSubscription_;
  TIvcSubscriptionId configurationDeletionSubscription_;
  TIvcSubscriptionId splitterChangeSubscription_;
};

class TIvsSplitter : public TIvsSplitterCustom {
  IVRA_CLASS(TIvsSplitter)
  using TIvsSplitterCustom::TIvsSplitterCustom;
};

} // namespace Ivra
