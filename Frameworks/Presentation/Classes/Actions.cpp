/*
 * Describes the action classes to the metadata catalogue and builds action controls. Each
 * RegisterMetadata hands the catalogue its class and, where the class has attributes of its own, a
 * callback from the unnamed namespace that binds attribute names to members. The names are plain
 * strings, so renaming a member in C++ leaves the catalogue's name as it was.
 */
#include "Frameworks/Presentation/Classes/Actions.h"

#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Presentation.Actions";
constexpr std::string_view kUnit = "Ivra.Presentation.Actions";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void actionAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Category", &TIvpAction::Category);
  Field(cls, "Enabled", &TIvpAction::Enabled);
  Field(cls, "Group", &TIvpAction::Group);
  Field(cls, "Menu", &TIvpAction::Menu);
  Field(cls, "Order", &TIvpAction::Order);
  Field(cls, "Visible", &TIvpAction::Visible);
}

void actionControlAttributes(TIvcMetadataClass& cls) {
  // Action is the one attribute marked as required, matching the constructor's assertion; Editor
  // and Icon are plain links and may stay null.
  Reference(cls, "Action", &TIvpActionControl::Action, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "Behaviour", &TIvpActionControl::Behaviour);
  Field(cls, "Caption", &TIvpActionControl::Caption);
  Link(cls, "Editor", &TIvpActionControl::Editor);
  Field(cls, "Enabled", &TIvpActionControl::Enabled);
  Field(cls, "Hint", &TIvpActionControl::Hint);
  Link(cls, "Icon", &TIvpActionControl::Icon);
  Field(cls, "Order", &TIvpActionControl::Order);
  Field(cls, "Separated", &TIvpActionControl::Separated);
  Field(cls, "Value", &TIvpActionControl::Value);
  Field(cls, "Visible", &TIvpActionControl::Visible);
  Field(cls, "Width", &TIvpActionControl::Width);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpAction, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpActionControl, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpActionExecuteEvent, TIvpEvent, kUnit);

// The parameters follow a different order from the members, with several bools and small integers
// side by side, so swapped arguments can compile unnoticed. Value has no parameter and starts as a
// default container.
TIvpActionControl::TIvpActionControl(TIvpAction* action, std::string caption, TIvpEditor* editor, std::string hint,
                                     std::uint8_t behaviour, std::uint8_t order, bool separated, TIvpIcon* icon,
                                     std::int32_t width, bool enabled, bool visible)
    : Action(action), Behaviour(behaviour), Caption(std::move(caption)), Editor(editor), Enabled(enabled),
      Hint(std::move(hint)), Icon(icon), Order(order), Separated(separated), Visible(visible), Width(width) {
  // The default constructor does not pass through this check, so a control made that way has a
  // null Action until one is set.
  IVC_ASSERT_MSG(action != nullptr, "Action control without an action");
}

void TIvpAction::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpAction>(catalogue, TRegister::bind<&actionAttributes>());
}

void TIvpActionControl::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpActionControl>(catalogue, TRegister::bind<&actionControlAttributes>());
}

void TIvpActionExecuteEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  // No callback is passed because the event adds no fields to TIvpEvent.
  Describe<TIvpActionExecuteEvent>(catalogue);
}

} // namespace Ivra
