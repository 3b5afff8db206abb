// The plain frame of composite controls (edit controls, tooled renderers,
// tool bars), and the skin that popups and tool bars draw with when the
// program has one.
#pragma once

#include <QWidget>

class QPainter;
class QRect;
class QSize;
class QString;

namespace Ivra {

// A child control that only holds others: parented to its owner, painted
// in the palette's content colour, without scroll bars or mouse signals.
class TIvrContainer : public QWidget {
public:
  // The owner must be set.
  explicit TIvrContainer(QWidget* owner);
};

// A picture the skin draws in a rectangle, in one of its states.
class TIvrSkinElement {
public:
  virtual ~TIvrSkinElement() = default;
  [[nodiscard]] virtual QSize Size() const = 0;
  virtual void Draw(QPainter& painter, const QRect& rect, int state) const = 0;
};

// A set of skin elements, by group and name.
class TIvrSkin {
public:
  virtual ~TIvrSkin() = default;
  // Null when the skin has no such element.
  [[nodiscard]] virtual const TIvrSkinElement* Element(const QString& group, const QString& name) const = 0;
};

// The program's skin; null when it has none (then controls fill their
// background with their colour). The skin is the caller's and must outlive
// its use; main thread only.
void SetCurrentSkin(const TIvrSkin* skin) noexcept;
[[nodiscard]] const TIvrSkin* CurrentSkin() noexcept;
// The skin's "ScreenTipWindow" of the group "Bars"; null without a skin.
[[nodiscard]] const TIvrSkinElement* ScreenTipElement();

} // namespace Ivra
