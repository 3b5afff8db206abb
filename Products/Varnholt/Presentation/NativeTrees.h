// The tree of a native device's parts in its pane. The nodes come from one
// fixed table of positions (caption, icon, parent position); a pane picks the
// positions it shows with a bit mask, bit p for position p.
#pragma once

#include <cstdint>

#include "Frameworks/PresentationServer/Classes/Trees.h"

namespace Ivra {

// Positions 0..26 have a table entry; mask bits 27..31 must be zero.
inline constexpr std::uint8_t kIvhNativeTreePositionCount = 27;
inline constexpr std::uint8_t kIvhNativeTreeCommunication = 16;

class TIvhNativeSoTreePane : public TIvsTree {
  IVRA_CLASS(TIvhNativeSoTreePane)

public:
  class TNode : public TIvsTreeNode {
    IVRA_CLASS(TNode)

  public:
    std::uint8_t Position = 0;
  };

  // Inside a presentation change block: an ordered tree with a node for every
  // position whose bit is set, in ascending order. A node goes under the node
  // of its table parent when that one was made before it (the parent then
  // expanded), otherwise under the root.
  TIvhNativeSoTreePane(TIvsApplication& application, std::uint32_t mask);

  // The selected node's position; 0 when none is selected.
  [[nodiscard]] std::uint8_t SelectedPosition() const;
  // Inside a presentation change block: selects the first node of the
  // position; nothing for 0 or a position no node has.
  void SelectPosition(std::uint8_t position);

  // The table's caption and full icon name of a position (empty for 0).
  [[nodiscard]] static const char* PositionCaption(std::uint8_t position);
  [[nodiscard]] static std::string PositionIcon(std::uint8_t position);

private:
  [[nodiscard]] TNode* findNode(std::uint8_t position) const;
};

} // namespace Ivra
