/*
 * Gives containers an automatic fill in the window colour and holds the one skin pointer of the
 * process, which it neither owns nor deletes. ScreenTipElement looks its element up at each call,
 * so a changed skin takes effect at the next request.
 */
#include "Frameworks/PresentationRendering/Widgets/Definitions.h"

#include <QPalette>
#include <QString>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Widgets.Definitions";

const TIvrSkin* currentSkin = nullptr;

// Runs within the base initialiser, so the owner is checked before QWidget is built with it.
QWidget* checkedOwner(QWidget* owner) {
  IVC_ASSERT_MSG(owner, "A container needs an owner");
  return owner;
}

} // namespace

TIvrContainer::TIvrContainer(QWidget* owner) : QWidget(checkedOwner(owner)) {
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
}

void SetCurrentSkin(const TIvrSkin* skin) noexcept {
  currentSkin = skin;
}

const TIvrSkin* CurrentSkin() noexcept {
  return currentSkin;
}

const TIvrSkinElement* ScreenTipElement() {
  const TIvrSkin* skin = CurrentSkin();
  return skin ? skin->Element(QStringLiteral("Bars"), QStringLiteral("ScreenTipWindow")) : nullptr;
}

} // namespace Ivra
