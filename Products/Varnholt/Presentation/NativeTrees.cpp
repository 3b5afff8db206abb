/*
 * Builds the parts tree in one ascending pass over a fixed table and translates between its nodes
 * and their table positions. The constructor stores the table index in each node. That stored
 * index is what parent lookup during the build, and selection afterwards, search for. The pass
 * works only because a parent's row comes before the rows of its children.
 */
#include "Products/Varnholt/Presentation/NativeTrees.h"

#include <span>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ItemManager.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhNativeSoTreePane, TIvsTree, "Ivra.Hardware.Native.Presentation.So.Trees");
IVRA_DEFINE_CLASS(TIvhNativeSoTreePane::TNode, TIvsTreeNode, "Ivra.Hardware.Native.Presentation.So.Trees");

namespace {
constexpr const char* ivraModule = "Ivra.Hardware.Native.Presentation.So.Trees";
constexpr const char* kIconPrefix = "Ivra.Hardware.";

// A row's index is its position, so rows can't be reordered without changing the meaning of mask
// bits, of Parent values and of kIvhNativeTreeCommunication, which must stay at the
// "Communication" row, 16.
struct PositionEntry {
  const char* Caption;
  const char* Icon;  // after kIconPrefix
  std::uint8_t Parent;  // 0: the root
};

// By position. Positions 9 and 10 are the two kinds of GSM/GPRS expansion,
// shown alike.
constexpr PositionEntry kPositions[kIvhNativeTreePositionCount] = {
    {"", "", 0},
    {"Accounts", "Presentation.Common.Accounts", 0},
    {"Expansion modules", "Presentation.Common.Modules", 0},
    {"Wired zones", "Presentation.Common.ModuleWiredZones", 2},
    {"Wireless zones", "Presentation.Common.ModuleWirelessZones", 2},
    {"Relay outputs", "Presentation.Common.ModuleRelayOutputs", 2},
    {"Transistor outputs", "Presentation.Common.ModuleTransistorOutputs", 2},
    {"Keypads", "Presentation.Common.ModuleKeyboards", 2},
    {"Ethernet expansions", "Presentation.Common.ModuleEthernet", 2},
    {"GSM/GPRS expansions", "Presentation.Common.ModuleGsmGprs", 2},
    {"GSM/GPRS expansions", "Presentation.Common.ModuleGsmGprs", 2},
    {"Areas", "Presentation.Common.Groups", 0},
    {"Zones", "Presentation.Common.Zones", 0},
    {"Outputs", "Presentation.Common.Outputs", 0},
    {"Device users", "Presentation.Common.Users", 0},
    {"Pnone numbers", "Presentation.Common.PhoneNumbers", 0},
    {"Communication", "Application.Communicator", 0},
    {"Communicators", "Application.Communicator", 0},
    {"System settings", "Presentation.Common.Settings", 0},
    {"Schedule", "Presentation.Common.Schedule", 0},
    {"State", "Presentation.Common.States", 0},
    {"Detectors", "Presentation.Common.Sensors", 0},
    {"Keyfobs", "Presentation.Common.RemoteControls", 0},
    {"Keypads", "Presentation.Common.ModuleKeyboards", 0},
    {"Radiotransmitters", "Presentation.Common.Wifi", 0},
    {"Event log", "Presentation.Forms.Events", 0},
    {"Readers", "Presentation.Common.ModuleKeyboards", 2},
};

constexpr std::uint32_t kNodeColor = 0xFFFFFFu;
} // namespace

const char* TIvhNativeSoTreePane::PositionCaption(std::uint8_t position) {
  IVC_ASSERT(position < kIvhNativeTreePositionCount);
  return kPositions[position].Caption;
}

// Position 16, for example, gives "Ivra.Hardware.Application.Communicator". Position 0 returns
// early, so the bare prefix is never taken for an icon name.
std::string TIvhNativeSoTreePane::PositionIcon(std::uint8_t position) {
  IVC_ASSERT(position < kIvhNativeTreePositionCount);
  return position == 0 ? std::string() : std::string(kIconPrefix) + kPositions[position].Icon;
}

// Passing TNode's class record to the base ties the tree to that node class, which the static
// casts to TNode below rely on.
TIvhNativeSoTreePane::TIvhNativeSoTreePane(TIvsApplication& application, std::uint32_t mask)
    : TIvsTree(application, &TNode::classRecord) {
  // Shifting out the 27 table bits leaves only bits 27 to 31, so a mask with bit 27 set gives 1
  // and fails here instead of being silently ignored.
  IVC_ASSERT_MSG((mask >> kIvhNativeTreePositionCount) == 0, "Tree mask names a position without a table entry");
  SetOrdered(true);
  for (std::uint8_t position = 0; position < kIvhNativeTreePositionCount; ++position) {
    if ((mask & (std::uint32_t{1} << position)) == 0) continue;
    const PositionEntry& entry = kPositions[position];
    // Mask 0x0C makes node 2 first, then puts node 3 under it. With mask 0x08 the lookup of 2
    // finds nothing, and "Wired zones" lands under the root.
    TNode* parent = entry.Parent != 0 ? findNode(entry.Parent) : nullptr;
    // A part whose picture the program does not carry is shown without one,
    // rather than failing the whole pane.
    TIvpIcon* icon = nullptr;
    const std::string iconName = PositionIcon(position);
    std::span<const std::uint8_t> data;
    if (!iconName.empty() && TIvcResourceModule::Program().TryFind(iconName, data))
      icon = application.ResourceIconManager().GetIcon(iconName, false);
    TNode& node = TIvsTreeNode::CreateAs<TNode>(*this, parent, entry.Caption, icon, position, kNodeColor);
    // Must be set before the next pass of the loop, since findNode recognises a parent by this
    // field alone.
    node.Position = position;
    if (parent) parent->SetExpanded(true);
  }
}

// Linear walk that returns the first match, or null when the mask left the position out; callers
// must handle null.
TIvhNativeSoTreePane::TNode* TIvhNativeSoTreePane::findNode(std::uint8_t position) const {
  auto walk = Nodes().GetEnumerator();
  while (walk->MoveNext()) {
    auto* node = static_cast<TNode*>(walk->Current());
    if (node->Position == position) return node;
  }
  return nullptr;
}

std::uint8_t TIvhNativeSoTreePane::SelectedPosition() const {
  const auto* node = static_cast<const TNode*>(SelectedNode());
  return node ? node->Position : 0;
}

void TIvhNativeSoTreePane::SelectPosition(std::uint8_t position) {
  if (position == 0) return;
  // A position without a node leaves the current selection as it was.
  if (TNode* node = findNode(position)) SetSelectedNode(node);
}

} // namespace Ivra
