/*
 * Keeps a splitter definition in the presentation store, owns the two child controls and mirrors
 * the bar's position to and from an optional configuration in the domain store. The constructor
 * restores a usable share and subscribes to both sides. A drag then travels through
 * splitterChanged into the configuration, and a configuration change travels back through
 * configurationChanged. Equality tests and the choice of notification sources stop the two from
 * echoing each other. Once unbound, the splitter works on alone.
 */
#include "Frameworks/PresentationServer/Classes/Splitters.h"

#include <cmath>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Splitters.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Input.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Splitters";
}

IVRA_DEFINE_CLASS(TIvsSplitterCustom, TIvsControl, "Ivra.PresentationServer.Splitters");
IVRA_DEFINE_CLASS(TIvsSplitter, TIvsSplitterCustom, "Ivra.PresentationServer.Splitters");

// Both ends are excluded: 0.25 and -0.999 pass, while 1.0, 240, infinity and NaN do not.
bool IvsIsSplitterShare(double position) noexcept { return std::isfinite(position) && std::fabs(position) < 1.0; }

TIvsSplitterCustom::TIvsSplitterCustom(TIvsApplication& application, std::uint8_t orientation,
                                       std::uint8_t alignment, bool resizable, std::int32_t configurationId)
    : TIvsControl(&application) {
  if (configurationId != 0) {
    TObject* found = application.GetConfiguration(configurationId);
    // The class is checked before the static cast, which would itself accept any object.
    IVC_ASSERT_MSG(found->inheritsFrom(&TIvsConfigurationSplitter::classRecord), "Invalid class typecast");
    configuration_ = static_cast<TIvsConfigurationSplitter*>(found);
  }
  auto splitter = std::make_unique<TIvpSplitter>(orientation, alignment, resizable);
  splitter_ = splitter.get();
  setDefinition(splitter_);
  // Set before the insert, so the definition enters the store at the saved share and needs no
  // update of its own.
  if (configuration_ && IvsIsSplitterShare(configuration_->Position)) splitter_->Position = configuration_->Position;
  TIvcStorageAbstractClient& presentation = application.PresentationClient();
  presentation.Insert(splitter.release());
  if (configuration_) {
    TIvcStorageAbstractClient* domain = application.DomainClient();
    // Only other clients are heard here. SetPosition and configurationChanged update through this
    // same client, so their writes are not taken for a drag.
    TIvcSubscriptionBuilder::ForInstance(splitter_)
        .On(&presentation)
        .When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvsSplitterCustom::splitterChanged>(this),
                   splitterChangeSubscription_);
    const auto configuration = TIvcSubscriptionBuilder::ForInstance(configuration_).On(domain);
    // Own changes are heard too, since server code may alter the configuration through the same
    // domain client.
    configuration.When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvsSplitterCustom::configurationChanged>(this),
                   configurationChangeSubscription_);
    configuration.When(TIvcInstanceState::ivcInstanceDestroyed)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvsSplitterCustom::configurationDestroyed>(this),
                   configurationDeletionSubscription_);
  }
}

TIvsSplitterCustom::~TIvsSplitterCustom() {
  BeforeDestruction();
  // Handlers come off before the parts are freed, so none can run on a half-destroyed splitter.
  unbind();
  first_.reset();
  second_.reset();
}

void TIvsSplitterCustom::unbind() {
  // The destructor comes here even if nothing was ever bound or configurationDestroyed has already
  // unbound it, so the ids may hold no subscription.
  TIvcSubscriptionId::Unsubscribe(splitterChangeSubscription_, &Application().PresentationClient());
  if (TIvcStorageAbstractClient* domain = Application().DomainClient()) {
    TIvcSubscriptionId::Unsubscribe(configurationChangeSubscription_, domain);
    TIvcSubscriptionId::Unsubscribe(configurationDeletionSubscription_, domain);
  }
  configuration_ = nullptr;
}

void TIvsSplitterCustom::SetFirstControl(std::unique_ptr<TIvsControl> control) {
  setPart(first_, std::move(control), true);
}

void TIvsSplitterCustom::SetSecondControl(std::unique_ptr<TIvsControl> control) {
  setPart(second_, std::move(control), false);
}

// The order matters: the definition is linked to the new part first, then the old part is detached
// and freed, and the new one is adopted last. A null control just empties the slot.
void TIvsSplitterCustom::setPart(std::unique_ptr<TIvsControl>& part, std::unique_ptr<TIvsControl> control,
                                 bool first) {
  // Two owners now hold one object; without the release the parameter would free the part still in
  // use.
  if (control && control.get() == part.get()) {
    (void)control.release();  // the same object: nothing changes
    return;
  }
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  TIvpControl* definition = control ? control->Definition() : nullptr;
  if (first)
    splitter_->SetFirstControl(client, definition);
  else
    splitter_->SetSecondControl(client, definition);
  // No longer this splitter's child, the previous part deletes its own
  // definition as it goes.
  std::unique_ptr<TIvsControl> previous = std::move(part);
  // The base version is called directly: the slot is already empty, so the override would have
  // nothing to let go of.
  if (previous) TIvsControl::ReleaseChild(*previous);
  part = std::move(control);
  previous.reset();
  if (part) AdoptChild(*part);
}

void TIvsSplitterCustom::ReleaseChild(TIvsControl& child) {
  // Freed by someone else: forgotten, not freed again.
  if (&child == first_.get()) (void)first_.release();
  if (&child == second_.get()) (void)second_.release();
  TIvsControl::ReleaseChild(child);
}

double TIvsSplitterCustom::Position() const { return splitter_->Position; }

void TIvsSplitterCustom::SetPosition(double position) {
  if (splitter_->Position == position) return;
  splitter_->Position = position;
  Application().PresentationClient().Update(splitter_);
}

// The user dragged the bar.
void TIvsSplitterCustom::splitterChanged(TObject*, const TIvcNotification&) {
  if (!configuration_ || splitter_->Position == configuration_->Position) return;
  // A pixel size (the bar of a splitter at 0) is no share: storing it would
  // replace the user's last share with a value that is never restored.
  if (!IvsIsSplitterShare(splitter_->Position)) return;
  // The notification comes from the presentation store, so the domain write opens a change block
  // of its own.
  IvsTakeInput(*this, nullptr, [&] {
    TIvcStorageAbstractClient& domain = *Application().DomainClient();
    IvsChangeBlock(domain, [&] {
      configuration_->Position = splitter_->Position;
      domain.Update(configuration_);
    });
  });
}

void TIvsSplitterCustom::configurationChanged(TObject*, const TIvcNotification&) {
  // This also ends the round trip of a drag. If the bar moves to 0.3, splitterChanged stores 0.3,
  // the update arrives here, and 0.3 equals 0.3.
  if (!configuration_ || configuration_->Position == splitter_->Position) return;
  if (!IvsIsSplitterShare(configuration_->Position)) return;
  TIvcStorageAbstractClient& presentation = Application().PresentationClient();
  IvsChangeBlock(presentation, [&] {
    splitter_->Position = configuration_->Position;
    presentation.Update(splitter_);
  });
}

// The splitter keeps its last position and follows nothing more.
void TIvsSplitterCustom::configurationDestroyed(TObject*, const TIvcNotification&) { unbind(); }

} // namespace Ivra
