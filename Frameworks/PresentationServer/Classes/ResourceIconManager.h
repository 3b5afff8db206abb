// The root application's cache of the icons kept in the program's own
// resources, each plain or with the "modified" overlay merged in. Every
// caller asking for one (name, modified) pair gets the same presentation icon
// and never deletes it: the cache deletes them all when it goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/AvlTrees.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvpIcon;

inline constexpr std::string_view kIvsModifiedOverlayResource = "Ivra.PresentationServer.Common.Modified";

class TIvsResourceIconManager : public TIvcAvlTree {
  IVRA_CLASS(TIvsResourceIconManager)

  struct TKey {
    std::string Name;
    bool Modified = false;
  };

  class TNode : public TIvcAvlTreeNode {
    IVRA_CLASS(TNode)
    TKey Key;
    TIvpIcon* Icon = nullptr;  // stored in the presentation store
  };

  // Loads the overlay; without its resource the manager cannot be made.
  explicit TIvsResourceIconManager(TIvcStorageAbstractClient& presentationClient);
  ~TIvsResourceIconManager() override;

  // Call inside a presentation change block. A name with no resource, or an
  // empty one, raises and caches nothing.
  TIvpIcon* GetIcon(std::string_view name, bool modified);

  // Unmodified first; then names compared folding ASCII letters only, a
  // prefix before the longer name.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;

private:
  TIvcStorageAbstractClient* presentationClient_;
  std::unique_ptr<TIvpIcon> overlay_;  // never stored
};

} // namespace Ivra
