// The bar between the two parts of a splitter, and the container that lays
// such parts out as docked panes.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <QPointer>

#include "Frameworks/PresentationRendering/Widgets/Definitions.h"

namespace Ivra {

// Which edge of the space left a child takes; Client fills what remains.
enum class TIvrAlign : std::uint8_t { None = 0, Left, Right, Top, Bottom, Client };

// A container whose children are placed by their alignment, in the order
// they were aligned: a child aligned to an edge keeps its own width (left,
// right) or height (top, bottom) and takes that edge of the space left by
// the ones before it; client children fill the rest. Hidden children take
// no space.
class TIvrAlignedContainer : public TIvrContainer {
public:
  explicit TIvrAlignedContainer(QWidget* owner);
  ~TIvrAlignedContainer() override;

  // None forgets the child. A child aligned again keeps its place in the order.
  void SetAlign(QWidget* child, TIvrAlign align);
  [[nodiscard]] TIvrAlign AlignOf(const QWidget* child) const;
  // Places the children now.
  void Realign();

  // Runs at every resize before the children are placed.
  std::function<void()> OnResized;

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::vector<std::pair<QPointer<QWidget>, TIvrAlign>> aligned_;
  bool realigning_ = false;
};

// A bar that resizes the control on one side of it (the controlled control)
// by dragging. Its Position is a signed share: negative for the left or top
// side, positive for the right or bottom side; a fraction of the span when
// Relative, else pixels.
class TIvrSplitter : public QWidget {
public:
  // Placed on the container; resizable.
  explicit TIvrSplitter(TIvrAlignedContainer* container);
  ~TIvrSplitter() override;

  [[nodiscard]] bool Resizable() const noexcept { return resizable_; }
  void SetResizable(bool value);

  // The side of the bar the controlled control lies on: Left, Right, Top or Bottom.
  [[nodiscard]] TIvrAlign Alignment() const noexcept { return alignment_; }
  void SetAlignment(TIvrAlign alignment);

  // Null for none. With a control, the bar sizes it at every resize of the container.
  [[nodiscard]] QWidget* Control() const noexcept { return control_; }
  void SetControl(QWidget* control);

  // The size the controlled control should have, never below MinSize.
  [[nodiscard]] int ControlSize() const;
  // Sizes the controlled control and puts the bar against it; nothing when not resizable.
  void ParentResized();

  // A whole drag in one step: the controlled control takes `size` pixels
  // (kept within the container) and the move is reported. False when the
  // bar may not move.
  bool DragTo(int size);

  bool Relative = false;
  double Position = 0;
  int MinSize = 1;
  // After a drag has moved the bar and Position holds the new share.
  std::function<void()> OnMoved;

protected:
  // May the control take `newSize`? The bar says no while not resizable.
  virtual bool CanResize(int& newSize);
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  [[nodiscard]] bool horizontal() const noexcept;
  [[nodiscard]] int span() const;
  [[nodiscard]] int controlExtent() const;
  bool resizeControl(int size);
  void storePosition();
  void moved();

  TIvrAlignedContainer* container_;
  QPointer<QWidget> control_;
  TIvrAlign alignment_ = TIvrAlign::Left;
  bool resizable_ = true;
  Qt::CursorShape savedCursor_ = Qt::SplitHCursor;
  // The drag in progress: where it started, and the control's size then.
  bool dragging_ = false;
  int dragStart_ = 0;
  int dragStartSize_ = 0;
};

} // namespace Ivra
