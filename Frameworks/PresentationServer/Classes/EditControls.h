// Static text: lines of text shown as information, a warning or an error.
// With a click handler its lines can be clicked; without one it is read-only.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvpStaticText;
enum class TIvpStaticTextType : std::uint8_t;

// The clicked line, counted from 0.
using TIvsStaticTextClickEvent = Delegate<void(std::int32_t lineIndex)>;

class TIvsStaticText : public TIvsControl {
  IVRA_CLASS(TIvsStaticText)

  // Inside a presentation change block; read-only until a handler is set.
  TIvsStaticText(TIvsApplication& application, std::string text, TIvpStaticTextType textType);
  ~TIvsStaticText() override;

  // Inside a presentation change block. Lines are clickable only with a
  // handler; ReadOnly is posted only when it changes.
  void SetOnClick(TIvsStaticTextClickEvent handler);

  [[nodiscard]] TIvpStaticText* StaticText() const noexcept { return text_; }
  [[nodiscard]] TIvsStaticTextClickEvent OnClick() const noexcept { return onClick_; }

private:
  void clicked(TObject* sender, const TIvcNotification& notification);

  TIvpStaticText* text_ = nullptr;
  TIvsStaticTextClickEvent onClick_;
  TIvcSubscriptionId clickSubscription_;
};

} // namespace Ivra
