// Shared cell styles: every grid row with the same colours, weight, slant
// and size uses one style object. Styles are counted by their users; one
// whose count reaches zero stays in the map, ready for the next user of its
// look, until the mapper goes.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/Core/Containers/AvlTrees.h"

namespace Ivra {

class TIvpGridItem;
struct TIvrCellStyle;

struct TIvrStyleKey {
  std::uint32_t Color = 0;      // model colour; kIvpDefaultColor: the control's default
  std::uint32_t TextColor = 0;  // model colour; kIvpDefaultColor: the control's default
  bool Bold = false;
  bool Italic = false;
  std::int32_t FontSize = 0;

  friend bool operator==(const TIvrStyleKey&, const TIvrStyleKey&) = default;
};

class TIvrStyle : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvrStyle)

  explicit TIvrStyle(const TIvrStyleKey& key);
  ~TIvrStyle() override;

  // One user fewer; a style at 0 stays where it is.
  void Release() noexcept;

  [[nodiscard]] const TIvrCellStyle& Style() const noexcept { return *style_; }
  [[nodiscard]] const TIvrStyleKey& Key() const noexcept { return key_; }
  [[nodiscard]] std::int32_t RefCount() const noexcept { return refCount_; }

private:
  friend class TIvrStyleMapper;

  std::unique_ptr<TIvrCellStyle> style_;
  TIvrStyleKey key_;
  std::int32_t refCount_ = 0;
};

// The styles by key: Color, then Bold, then TextColor, then Italic, then FontSize.
class TIvrStyleMap : public TIvcAvlTree {
  IVRA_CLASS(TIvrStyleMap)

  // Key: a pointer to a TIvrStyleKey.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
};

class TIvrStyleMapper {
public:
  // The style of the key with one user more; made when there is none.
  TIvrStyle& Acquire(const TIvrStyleKey& key);

  [[nodiscard]] static TIvrStyleKey KeyOfGridItem(const TIvpGridItem& item);
  [[nodiscard]] static TIvrStyleKey MakeKey(std::uint32_t color, std::uint32_t textColor, bool bold, bool italic,
                                            std::int32_t fontSize);

  [[nodiscard]] const TIvrStyleMap& Styles() const noexcept { return styles_; }

private:
  TIvrStyleMap styles_;
};

} // namespace Ivra
