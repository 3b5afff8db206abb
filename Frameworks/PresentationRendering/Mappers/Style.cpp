/*
 * Turns a style key into a ready cell style and lets equal keys share it. Acquire looks the key up
 * in the AVL tree, which calls CompareKey to search and CreateNode when nothing matches; the new
 * node builds its colours and font once, from its key. Users are counted up in Acquire and down in
 * Release.
 */
#include "Frameworks/PresentationRendering/Mappers/Style.h"

#include <QGuiApplication>
#include <QPalette>

#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/PresentationRendering/Classes/Colors.h"
#include "Frameworks/PresentationRendering/Mappers/CellStyle.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.PresentationRendering.Mappers.Style";

template <class T>
int compare(T a, T b) noexcept {
  return (a > b) - (a < b);
}

std::unique_ptr<TIvrCellStyle> makeStyle(const TIvrStyleKey& key) {
  auto style = std::make_unique<TIvrCellStyle>();
  style->Color = key.Color == kIvpDefaultColor ? QColor(Qt::white) : ModelColor(key.Color);
  // The palette is read once, when the style is made; later users of the same key get that colour.
  style->TextColor = key.TextColor == kIvpDefaultColor ? QGuiApplication::palette().color(QPalette::WindowText)
                                                       : ModelColor(key.TextColor);
  // Qt refuses sizes below one point; such a size keeps the default font's.
  if (key.FontSize > 0) style->Font.setPointSize(key.FontSize);
  style->Font.setBold(key.Bold);
  style->Font.setItalic(key.Italic);
  return style;
}

} // namespace

IVRA_DEFINE_CLASS(TIvrStyle, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvrStyleMap, TIvcAvlTree, kUnit);

// Built from the parameter and not from key_, because style_ is declared first and so is
// initialised before key_.
TIvrStyle::TIvrStyle(const TIvrStyleKey& key) : style_(makeStyle(key)), key_(key) {}

// Defined here, where TIvrCellStyle is complete, as unique_ptr needs that to delete it.
TIvrStyle::~TIvrStyle() = default;

void TIvrStyle::Release() noexcept {
  // The count stops at 0, so it never turns negative.
  if (refCount_ > 0) --refCount_;
}

int TIvrStyleMap::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  const auto& a = *static_cast<const TIvrStyleKey*>(key);
  const auto& b = static_cast<const TIvrStyle*>(node)->Key();
  // The first field that differs decides: with equal colours, Bold false against true gives -1
  // whatever the text colours are. A field that affects the look must be compared here, or two
  // looks would share one style.
  if (int c = compare(a.Color, b.Color)) return c;
  if (int c = compare(a.Bold, b.Bold)) return c;
  if (int c = compare(a.TextColor, b.TextColor)) return c;
  if (int c = compare(a.Italic, b.Italic)) return c;
  return compare(a.FontSize, b.FontSize);
}

std::unique_ptr<TIvcAvlTreeNode> TIvrStyleMap::CreateNode(const void* key, void*) {
  return MakeNode<TIvrStyle>(*static_cast<const TIvrStyleKey*>(key));
}

TIvrStyle& TIvrStyleMapper::Acquire(const TIvrStyleKey& key) {
  bool created = false;
  auto& style = static_cast<TIvrStyle&>(*styles_.FindOrAdd(&key, 1, created));
  // A new style starts at 0, so its first user makes it 1 and a second with an equal key 2.
  ++style.refCount_;
  return style;
}

TIvrStyleKey TIvrStyleMapper::KeyOfGridItem(const TIvpGridItem& item) {
  return MakeKey(item.BackgroundColor, item.TextColor, item.Highlighted, item.Italic, item.FontSize);
}

TIvrStyleKey TIvrStyleMapper::MakeKey(std::uint32_t color, std::uint32_t textColor, bool bold, bool italic,
                                      std::int32_t fontSize) {
  // Filled by position, so the order must follow the fields of TIvrStyleKey; swapping the two
  // flags would still compile.
  return {color, textColor, bold, italic, fontSize};
}

} // namespace Ivra
