// The native device's tree of parts through the renderer: nodes picked by
// mask from the position table, children under a parent made before them,
// and selection by position.
#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "PresentationServer/Support/RendererHarness.h"
#include "Products/Varnholt/Presentation/NativeTrees.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

class NativeTree : public RendererHarness {
protected:
  void SetUp() override {
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr); });
  }
  void TearDown() override {
    serverChange([&] { form.reset(); });
    RendererHarness::TearDown();
  }

  TIvhNativeSoTreePane* make(std::uint32_t mask) {
    TIvhNativeSoTreePane* tree = nullptr;
    serverChange([&] {
      auto made = TIvsObject::Create<TIvhNativeSoTreePane>(form->Application(), mask);
      tree = made.get();
      form->SetContent(std::move(made));
    });
    return tree;
  }

  // Each model node as "caption<parent caption" (no parent: "caption"), with
  // a "+" when expanded, in order of creation.
  std::vector<std::string> shape() {
    std::vector<std::string> result;
    for (TIvpTreeNode* node : liveOf<TIvpTreeNode>())
      result.push_back(node->Caption + (node->Parent ? "<" + node->Parent->Caption : "") + (node->Expanded ? "+" : ""));
    return result;
  }

  std::unique_ptr<TIvsMainForm> form;
};

TEST_F(NativeTree, NodesFollowTheMaskAndTheirParents) {
  struct Case {
    std::uint32_t Mask;
    std::vector<std::string> Shape;
  };
  const Case cases[] = {
      // The Halvane panes' tree.
      {0x10000, {"Communication"}},
      {0x0C, {"Expansion modules+", "Wired zones<Expansion modules"}},
      // Without its parent a child goes under the root.
      {0x08, {"Wired zones"}},
      // Readers come last but still find their parent.
      {(1u << 2) | (1u << 26) | (1u << 25), {"Expansion modules+", "Event log", "Readers<Expansion modules"}},
      // Position 0 makes a node without caption or icon.
      {0x01, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mask);
    make(c.Mask);
    EXPECT_THAT(shape(), ElementsAreArray(c.Shape));
    serverChange([&] { form->SetContent(nullptr); });
  }
}

TEST_F(NativeTree, CommunicationCarriesTheCommunicatorIcon) {
  make(1u << kIvhNativeTreeCommunication);
  const auto nodes = liveOf<TIvpTreeNode>();
  ASSERT_EQ(nodes.size(), 1u);
  TIvpIcon* expected = nullptr;
  serverChange([&] {
    expected = form->Application().ResourceIconManager().GetIcon("Ivra.Hardware.Application.Communicator", false);
  });
  EXPECT_EQ(nodes[0]->Icon, expected);
  EXPECT_NE(expected, nullptr);
}

TEST_F(NativeTree, SelectionByPosition) {
  TIvhNativeSoTreePane* tree = make(0x1000C);
  EXPECT_EQ(tree->SelectedPosition(), 0);
  serverChange([&] { tree->SelectPosition(3); });
  EXPECT_EQ(tree->SelectedPosition(), 3);
  ASSERT_NE(tree->TreeDefinition()->SelectedNode, nullptr);
  EXPECT_EQ(tree->TreeDefinition()->SelectedNode->Caption, "Wired zones");
  // Positions without a node, and 0, leave the selection alone.
  serverChange([&] {
    tree->SelectPosition(0);
    tree->SelectPosition(20);
  });
  EXPECT_EQ(tree->SelectedPosition(), 3);
  serverChange([&] { tree->SelectPosition(16); });
  EXPECT_EQ(tree->SelectedPosition(), 16);
}

TEST_F(NativeTree, MaskBitsWithoutATableEntryAreRefused) {
  for (std::uint32_t bit = 27; bit < 32; ++bit) {
    SCOPED_TRACE(bit);
    EXPECT_THROW(make(1u << bit), EAssertionFailed);
  }
}

} // namespace
} // namespace Ivra::Testing
