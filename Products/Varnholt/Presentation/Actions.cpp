/*
 * Offers serial ports, connection settings and a bootloader firmware update as controls in the
 * presentation client, and turns what is picked there into port numbers, addresses and callbacks.
 * A port notice from the scanner travels upward: the port editor adjusts its items and selection,
 * the control around it copies the caption, and the action refreshes its button. Renderer edits
 * come in through subscriptions and join the same path. The constructors and destructors insert
 * and delete presentation objects without opening a change block for it, so they need one already
 * open; later changes open their own, which may nest. Teardown cuts the callbacks first, then
 * deletes controls before the editors they show.
 */
#include "Products/Varnholt/Presentation/Actions.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Registry.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Dialogs.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.Hardware.Presentation.So.Actions";

constexpr const char* kConnectIcon = "Ivra.Hardware.Presentation.Action.Connect";
constexpr const char* kDisconnectIcon = "Ivra.Hardware.Presentation.Action.Disconnect";
constexpr const char* kUploadFirmwareIcon = "Ivra.Hardware.Presentation.Action.UploadFirmware";
// The connect action's constructor reads these two value names and storeLastUsed writes them.
// Renaming one would leave addresses that are already stored unread.
constexpr const char* kLastUsedDeviceIp = "LastUsedDeviceIp";
constexpr const char* kLastUsedDevicePort = "LastUsedDevicePort";
// The group that may open serial ports on Debian, named when the port's own
// group cannot be read.
constexpr const char* kSerialGroup = "dialout";

TIvhCaDeviceIOSerialPortsScanner& scanner() { return TIvhCaDeviceIOSerialPortsScanner::Instance(); }

TIvcDataContainer textValue(const std::string& text) { return TIvcDataContainer::Make<TIvcDataAccessorString>(text); }
TIvcDataContainer int32Value(std::int32_t value) { return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(value); }

// Renderer input is taken only as the renderer commits it.
void followChanges(TIvcStorageAbstractClient& client, TObject* object, TIvcNotificationHandler handler,
                   TIvcSubscriptionId& id) {
  // ivcSourceOtherClients leaves out changes made through this client, so writing a selection or
  // value from here does not call the handler. Code that makes such a change has to run the
  // follow-up itself, as Select does by calling reportChange.
  TIvcSubscriptionBuilder::ForInstance(object)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(handler, id);
}

// The program-made objects of an action: inserted here, deleted by the
// action's destructor, controls before the editors they show.
TIvpEditor* insertOwnedEditor(TIvcStorageAbstractClient& client, std::vector<TIvpObject*>& editors,
                              std::unique_ptr<TIvpEditor> editor) {
  // The raw pointer is taken before release() gives the object to the client. After that the list
  // only remembers what deleteOwned must delete; it does not own it.
  TIvpEditor* raw = editor.get();
  client.Insert(editor.release());
  editors.push_back(raw);
  return raw;
}

TIvpActionControl* insertOwnedControl(TIvcStorageAbstractClient& client, std::vector<TIvpObject*>& controls,
                                      std::unique_ptr<TIvpActionControl> control) {
  TIvpActionControl* raw = control.get();
  client.Insert(control.release());
  controls.push_back(raw);
  return raw;
}

// Pointers kept outside the two lists, such as buttonControl_ or channelLookup_, are dangling
// after this call. The destructors therefore make it their last step.
void deleteOwned(TIvcStorageAbstractClient& client, std::vector<TIvpObject*>& controls,
                 std::vector<TIvpObject*>& editors) {
  for (TIvpObject* control : controls) client.Delete(control);
  // Items and intervals go with their editor.
  for (TIvpObject* editor : editors) client.Delete(editor);
  controls.clear();
  editors.clear();
}

// The cast is unchecked: the editor must have been made as a TIvpEditorIntegerLine, although
// insertEditor hands it back as the base type.
void addInterval(TIvcStorageAbstractClient& client, TIvpEditor* line, std::int32_t start, std::int32_t finish) {
  client.Insert(std::make_unique<TIvpEditorIntegerInterval>(static_cast<TIvpEditorIntegerLine*>(line), start, finish)
                    .release());
}

// Order is both the sort key of the ByOrder lookups and the value read back from the selection: a
// channel, a port number or a bus id. An item added with order 7 to the port lookup sorts by 7 and
// makes ChosenPort return 7.
TIvpEditorLookupItem* addLookupItem(TIvcStorageAbstractClient& client, TIvpEditor* lookup, std::string caption,
                                    std::int32_t order) {
  auto item = std::make_unique<TIvpEditorLookupItem>(static_cast<TIvpEditorLookup*>(lookup));
  item->Caption = std::move(caption);
  item->Order = order;
  TIvpEditorLookupItem* raw = item.get();
  client.Insert(item.release());
  return raw;
}

// Each writes the attribute and answers whether it changed.
template <class T>
bool assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

// Nothing here keeps the dialog, which is created to free itself. FileChosen calls this from
// inside its own change block, so the block opened here may be a nested one.
void showError(TIvsApplication& application, const std::string& text) {
  IvsChangeBlock(application.PresentationClient(), [&] {
    TIvsDialogConfirmation::CreateAutoFree(application, text, TIvpDialogMessageType::Error, TIvpDialogButtons::Ok,
                                           TIvpDialogDefaultButton::Ok)
        .Execute();
  });
}

// The failures worth telling the user about; a broken invariant is not one.
template <class F>
std::string failureOf(F&& work) {
  // The assertion handler stands first so that a failed assertion travels on instead of becoming a
  // message in one of the handlers below. An empty result means the work ran to its end. Types not
  // listed, such as std::bad_alloc, also pass through.
  try {
    work();
    return {};
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& e) {
    return e.what();
  } catch (const std::system_error& e) {
    return e.what();
  }
}

} // namespace

IVRA_DEFINE_CLASS(TIvhEditorHostSerialPorts, TIvsEditor, "Ivra.Hardware.Presentation.So.Actions");
IVRA_DEFINE_CLASS(TIvhSoActionControlHostSerialPortsLookup, TIvsObject, "Ivra.Hardware.Presentation.So.Actions");
IVRA_DEFINE_CLASS(TIvhSoActionDeviceConnect, TIvsAction, "Ivra.Hardware.Presentation.So.Actions");
IVRA_DEFINE_CLASS(TIvhSoActionDeviceBootloaderFirmwareUpdate, TIvsAction, "Ivra.Hardware.Presentation.So.Actions");

// ---------------------------------------------------------------------------
// Port access

std::string DescribeSerialPortOpenError(const std::string& name, const std::string& path, int error) {
  // Only the two permission errors lead to the advice about groups. For another one, such as
  // ENOENT, the result is the port's name with the system's own text, as in "COM3 cannot be
  // opened: No such file or directory".
  if (error != EACCES && error != EPERM)
    return fmt::format("{} cannot be opened: {}", name, std::system_category().message(error));
  // The device's own group is the one that may open it.
  std::string groupName = kSerialGroup;
  struct stat status {};
  // If stat fails, the group id has no entry, or the entry does not fit the 4096 bytes, groupName
  // keeps its default, so the message still names a group.
  if (::stat(path.c_str(), &status) == 0) {
    struct group entry {};
    std::vector<char> buffer(4096);
    struct group* found = nullptr;
    // getgrgid_r also returns 0 when no group matches and then leaves found null, so both are
    // tested. gr_name points into buffer and has to be copied before this scope ends.
    if (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
      groupName = found->gr_name;
  }
  return fmt::format(
      "You may not open {}: only members of the group \"{}\" may. Add your user to that group "
      "(sudo adduser $USER {}) and log in again.",
      name, groupName, groupName);
}

std::optional<std::string> SerialPortAccessProblem(const std::string& name, const std::string& path) {
  // Reading and writing must both be allowed. access() judges by the real user and group ids, not
  // the effective ones.
  if (::access(path.c_str(), R_OK | W_OK) == 0) return std::nullopt;
  // errno is saved before another call can overwrite it. A failure that is not about permission,
  // such as a missing path, counts as no access problem here, and the caller keeps its own error
  // text.
  const int error = errno;
  if (error != EACCES && error != EPERM) return std::nullopt;
  return DescribeSerialPortOpenError(name, path, error);
}

// ---------------------------------------------------------------------------
// TIvhEditorHostSerialPorts

TIvhEditorHostSerialPorts::TIvhEditorHostSerialPorts(TIvsControl& control) : TIvsEditor(control) {
  // The order matters: lookup_ must be in the client before it is followed, and the scanner comes
  // last because its immediate notice runs portsChanged, which reads and selects in lookup_. The
  // owner sets OnChange only later, so this first selection is recorded but announced to nobody.
  auto lookup = std::make_unique<TIvpEditorLookup>(TIvpLookupOrderType::ByOrder);
  lookup_ = lookup.get();
  presentationClient().Insert(lookup.release());
  followChanges(presentationClient(), lookup_,
                TIvcNotificationHandler::bind<&TIvhEditorHostSerialPorts::lookupChanged>(this), lookupSubscription_);
  // Tells of the ports present at once.
  scanner().SubscribePortsChanged(
      TIvhCaDeviceIOSerialPortsScannerChange::bind<&TIvhEditorHostSerialPorts::portsChanged>(this));
}

TIvhEditorHostSerialPorts::~TIvhEditorHostSerialPorts() {
  BeforeDestruction();
  // Both sources of callbacks are cut while lookup_ still exists, since portsChanged and
  // lookupChanged use it. No delegate is stored, so the same method and object are bound again to
  // name the subscription.
  scanner().UnsubscribePortsChanged(
      TIvhCaDeviceIOSerialPortsScannerChange::bind<&TIvhEditorHostSerialPorts::portsChanged>(this));
  TIvcSubscriptionId::Unsubscribe(lookupSubscription_, &presentationClient());
  // Its items go with it.
  presentationClient().Delete(lookup_);
}

TIvpEditor* TIvhEditorHostSerialPorts::Definition() const { return lookup_; }

TIvpEditorLookupItem* TIvhEditorHostSerialPorts::SelectedItem() const { return lookup_->SelectedItem; }

std::uint8_t TIvhEditorHostSerialPorts::ChosenPort() const {
  const TIvpEditorLookupItem* item = lookup_->SelectedItem;
  // A port that vanished while chosen stays selected but counts as no port. With port 3 selected
  // and gone_ at 3 the result is 0, though the entry still shows its caption; once the port is
  // back, gone_ is 0 and the result is 3. Orders here run from 1 to 255, so the cast loses
  // nothing.
  return item && item->Order != gone_ ? static_cast<std::uint8_t>(item->Order) : 0;
}

void TIvhEditorHostSerialPorts::Select(TIvpEditorLookupItem* item) {
  // The client is written only when the item differs, but reportChange runs either way: the same
  // item can become unusable or usable again as gone_ changes.
  if (lookup_->SelectedItem != item) {
    IvsChangeBlock(presentationClient(), [&] {
      lookup_->SelectedItem = item;
      presentationClient().Update(lookup_);
    });
  }
  reportChange();
}

void TIvhEditorHostSerialPorts::reportChange() {
  // A vanished port's item is dropped first, once something else is selected. Item and port are
  // then compared together, because unplugging the chosen port 3 leaves the item alone and only
  // turns the port from 3 to 0. The new state is recorded before OnChange runs, so a call made
  // from inside it finds nothing new to report.
  forgetGone();
  const std::uint8_t port = ChosenPort();
  if (lookup_->SelectedItem == reported_ && port == reportedPort_) return;
  reported_ = lookup_->SelectedItem;
  reportedPort_ = port;
  if (OnChange) OnChange();
}

void TIvhEditorHostSerialPorts::forgetGone() {
  // The vanished item stays for as long as it is the selected one, since deleting it would leave
  // SelectedItem pointing at nothing. Its slot and gone_ are cleared before the delete, so the
  // same port gets a fresh item when it is found again.
  if (!gone_ || lookup_->SelectedItem == items_[gone_]) return;
  TIvpEditorLookupItem* item = std::exchange(items_[gone_], nullptr);
  gone_ = 0;
  IvsChangeBlock(presentationClient(), [&] { presentationClient().Delete(item); });
}

// Losses are handled before finds, so a port arriving in the same notice can replace the one that
// went. Example: with nothing chosen, finding 3 and 5 selects 3. Losing 3 keeps its item and sets
// gone_ to 3, and the port reads as 0. Finding 4 then selects 4 and reportChange deletes the item
// of 3, unless the choice is held; in that case 3 stays selected and 4 is only added.
void TIvhEditorHostSerialPorts::portsChanged(const std::bitset<256>& found, const std::bitset<256>& lost) {
  TIvcStorageAbstractClient& client = presentationClient();
  IvsChangeBlock(client, [&] {
    TIvpEditorLookupItem* candidate = lookup_->SelectedItem;
    // The chosen port that went is back: still chosen, and usable again.
    if (gone_ && found.test(gone_)) gone_ = 0;
    // Counting starts at 1 because 0 stands for "no port" in gone_ and in ChosenPort. A lost port
    // that has no item is skipped.
    for (int port = 1; port < 256; ++port) {
      if (!lost.test(port) || !items_[port]) continue;
      if (items_[port] == candidate) {
        // Kept chosen: the device may come back on it.
        gone_ = static_cast<std::uint8_t>(port);
        continue;
      }
      client.Delete(std::exchange(items_[port], nullptr));
    }
    // A new port is chosen only while none is, or the one chosen is gone:
    // the user's choice stands.
    bool replaceable = !candidate || (gone_ && !held_);
    // An item that already exists is left alone, which covers a chosen port that has come back.
    // The first addition clears replaceable, so of several new ports the lowest number is
    // selected.
    for (int port = 1; port < 256; ++port) {
      if (!found.test(port) || items_[port]) continue;
      const auto number = static_cast<std::uint8_t>(port);
      items_[port] = addLookupItem(client, lookup_, SerialPortCaption(number), port);
      if (replaceable) {
        candidate = items_[port];
        replaceable = false;
      }
    }
    // This searches only when there is still no candidate, for example when items exist but the
    // selection was empty and nothing new came. It takes the lowest port that has an item. With no
    // items at all, candidate stays null and Select clears the choice.
    for (int port = 1; port < 256 && !candidate; ++port) candidate = items_[port];
    Select(candidate);
  });
}

void TIvhEditorHostSerialPorts::lookupChanged(TObject*, const TIvcNotification&) {
  // The selection has already changed when this runs. The outer block gathers what follows from
  // it: deleting a vanished item, rewriting the caption and refreshing the action.
  IvsChangeBlock(presentationClient(), [&] { reportChange(); });
}

// ---------------------------------------------------------------------------
// TIvhSoActionControlHostSerialPortsLookup

TIvhSoActionControlHostSerialPortsLookup::TIvhSoActionControlHostSerialPortsLookup(TIvsApplication& application,
                                                                                   bool separated,
                                                                                   std::uint8_t order,
                                                                                   TIvsAction& action)
    : TIvsObject(&application) {
  // The editor needs a TIvsControl as its parent, so the application's root object must already
  // exist and be one.
  auto* root = dynamic_cast<TIvsControl*>(&application.RootObject());
  IVC_ASSERT(root);
  editor_ = std::make_unique<TIvhEditorHostSerialPorts>(*root);
  editor_->AfterConstruction();
  TIvpEditorLookupItem* selected = editor_->SelectedItem();
  auto control = std::make_unique<TIvpActionControl>(action.Action(), "Serial port", editor_->Lookup(),
                                                     "Serial port number", 0, order, separated, nullptr, 60, true,
                                                     true);
  control->SetValue(textValue(selected ? selected->Caption : std::string()));
  control_ = control.get();
  application.PresentationClient().Insert(control.release());
  // Bound only now because SyncValue writes to control_. The port chosen while the editor was
  // being constructed went unreported, which is why its caption was copied into the control by
  // hand above.
  editor_->OnChange = Delegate<void()>::bind<&TIvhSoActionControlHostSerialPortsLookup::SyncValue>(this);
  AfterConstruction();
}

TIvhSoActionControlHostSerialPortsLookup::~TIvhSoActionControlHostSerialPortsLookup() {
  BeforeDestruction();
  // The callback is cleared first so that SyncValue cannot run during teardown. The control goes
  // before the editor, because it shows the editor's lookup.
  editor_->OnChange = {};
  Application().PresentationClient().Delete(control_);
  editor_.reset();
}

std::uint8_t TIvhSoActionControlHostSerialPortsLookup::GetPort() const { return editor_->ChosenPort(); }

void TIvhSoActionControlHostSerialPortsLookup::SelectPort(std::uint8_t port) {
  const TIvpEditorLookupItem* item = editor_->SelectedItem();
  // A port that is selected already is left as it is, even if it has vanished. A port without an
  // item changes nothing, so the previous choice stands.
  if (item && item->Order == port) return;
  if (TIvpEditorLookupItem* found = editor_->FindItem(port)) editor_->Select(found);
}

void TIvhSoActionControlHostSerialPortsLookup::SetEnabled(bool value) {
  // Hold comes before the early return, so the editor learns the state on each call, even when the
  // control already has the wanted value. While the entry is disabled, a newly found port does not
  // replace a chosen one that went away.
  editor_->Hold(!value);
  if (control_->Enabled == value) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    control_->Enabled = value;
    Application().PresentationClient().Update(control_);
  });
}

void TIvhSoActionControlHostSerialPortsLookup::SetVisible(bool value) {
  if (control_->Visible == value) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    control_->Visible = value;
    Application().PresentationClient().Update(control_);
  });
}

// Also when the choice became none: whoever follows the entry must hear
// that no port is left to use.
void TIvhSoActionControlHostSerialPortsLookup::SyncValue() {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  const TIvpEditorLookupItem* item = editor_->SelectedItem();
  const std::string text = item ? item->Caption : std::string();
  IvsChangeBlock(client, [&] {
    // The caption is sent only when its text differs, but OnChange runs regardless: a port that
    // vanishes or returns keeps its caption while GetPort changes between 0 and its number.
    if (control_->Value.IsEmpty() || control_->Value.ToText(TIvcTextMode::Plain) != text) {
      control_->SetValue(textValue(text));
      client.Update(control_);
    }
    if (OnChange) OnChange();
  });
}

// ---------------------------------------------------------------------------
// TIvhSoActionDeviceConnect

std::uint8_t ConnectChannelsOf(std::uint16_t capabilities) noexcept {
  // Other capability bits are ignored. A device with neither bit gives 0; the channel lookup then
  // has no items, and CanExecute is false until the action is marked connected.
  std::uint8_t channels = 0;
  if (capabilities & kIvhCapabilitySerial) channels |= kIvhSoChannelsCom;
  if (capabilities & kIvhCapabilityUdp) channels |= kIvhSoChannelsUdp;
  return channels;
}

TIvhSoActionDeviceConnect::TIvhSoActionDeviceConnect(TIvsApplication& application, std::uint8_t order,
                                                     std::uint8_t channels, std::uint8_t initialChannel)
    : TIvsAction(application, TAppearance{"", "Connection", order, ""}) {
  TIvcStorageAbstractClient& client = application.PresentationClient();
  channelLookup_ =
      static_cast<TIvpEditorLookup*>(insertEditor(std::make_unique<TIvpEditorLookup>(TIvpLookupOrderType::ByOrder)));
  // The caption's first letter is the Cyrillic capital Es (U+0421).
  channelControl_ = insertControl(channelLookup_, "\xD0\xA1hannel", "Connection channel", 0, 0, false, 50);
  TIvpEditorLookupItem* chosen = nullptr;
  for (const auto& [channel, caption] : {std::pair{kIvhSoChannelCom, "COM"}, std::pair{kIvhSoChannelUdp, "UDP"}}) {
    // The channel constants are bit positions and `channels` is the mask built from them, so the
    // constant is shifted before the test.
    if (!(channels & (1u << channel))) continue;
    TIvpEditorLookupItem* item = addLookupItem(client, channelLookup_, caption, channel);
    // With kIvhSoChannelNone each offered channel overwrites the one before, so the last wins: UDP
    // when both are offered, otherwise the only one. A requested channel that is not offered
    // leaves nothing chosen.
    if (initialChannel == channel || initialChannel == kIvhSoChannelNone) chosen = item;
  }
  if (chosen) {
    channelLookup_->SelectedItem = chosen;
    client.Update(channelLookup_);
  }

  // portsLookup_, ipControl_ and portControl_ stay null for a channel that is not offered; the
  // getters then return 0 and RefreshControls skips them. The serial port and the IP address share
  // order 1, since only the chosen channel's entries are visible.
  if (channels & kIvhSoChannelsCom) {
    portsLookup_ = std::make_unique<TIvhSoActionControlHostSerialPortsLookup>(application, false, 1, *this);
    portsLookup_->OnChange = Delegate<void()>::bind<&TIvhSoActionDeviceConnect::RefreshControls>(this);
  }
  if (channels & kIvhSoChannelsUdp) {
    ipControl_ = insertControl(insertEditor(std::make_unique<TIvpEditorIPAddress>()), "IP address", "", 0, 1, true, 100);
    TIvpEditor* line = insertEditor(std::make_unique<TIvpEditorIntegerLine>());
    addInterval(client, line, 1, 65535);
    portControl_ = insertControl(line, "IP port", "", 0, 3, false, 100);
  }
  buttonControl_ = insertControl(insertEditor(std::make_unique<TIvpEditorBoolean>()), "Connect",
                                 "Establish device connection", 1, 4, false, 100);
  buttonControl_->SetValue(TIvcDataContainer::Make<TIvcDataAccessorBoolean>(false));
  client.Update(buttonControl_);

  if (ipControl_) {
    // These defaults stand when there is no program key yet. An address of 0 keeps Connect
    // disabled on the UDP channel until one is entered.
    std::uint32_t ip = 0, port = kDefaultDevicePort;
    TIvcRegistryKey key;
    key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
    if (key.OpenProgramKey(false)) {
      (void)key.ReadDword(kLastUsedDeviceIp, ip);
      (void)key.ReadDword(kLastUsedDevicePort, port);
    }
    ipControl_->SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(ip));
    // Only the low 16 bits of the stored number are used, so the entry starts within 0 to 65535;
    // GetPort reads 0 as no port.
    portControl_->SetValue(int32Value(static_cast<std::int32_t>(port & 0xFFFF)));
    client.Update(ipControl_);
    client.Update(portControl_);
    followChanges(client, ipControl_, TIvcNotificationHandler::bind<&TIvhSoActionDeviceConnect::controlsChanged>(this),
                  ipSubscription_);
    followChanges(client, portControl_,
                  TIvcNotificationHandler::bind<&TIvhSoActionDeviceConnect::controlsChanged>(this), portSubscription_);
  }
  followChanges(client, channelLookup_, TIvcNotificationHandler::bind<&TIvhSoActionDeviceConnect::controlsChanged>(this),
                channelSubscription_);
  // This first pass sets the button's icon and enabled state and hides the entries of the other
  // channel. It touches nearly all the controls, so it has to come after they are made.
  RefreshControls();
}

TIvhSoActionDeviceConnect::~TIvhSoActionDeviceConnect() {
  BeforeDestruction();
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // The loop includes the IP and port ids even when UDP is not offered and they were never filled
  // in. The ports lookup goes next, because its OnChange points at this action and its control
  // belongs to it.
  for (TIvcSubscriptionId* id : {&channelSubscription_, &ipSubscription_, &portSubscription_})
    TIvcSubscriptionId::Unsubscribe(*id, &client);
  portsLookup_.reset();
  deleteOwned(client, controls_, editors_);
}

TIvpEditor* TIvhSoActionDeviceConnect::insertEditor(std::unique_ptr<TIvpEditor> editor) {
  return insertOwnedEditor(Application().PresentationClient(), editors_, std::move(editor));
}

TIvpActionControl* TIvhSoActionDeviceConnect::insertControl(TIvpEditor* editor, std::string caption, std::string hint,
                                                            std::uint8_t behaviour, std::uint8_t order, bool separated,
                                                            std::int32_t width) {
  return insertOwnedControl(Application().PresentationClient(), controls_,
                            std::make_unique<TIvpActionControl>(Action(), std::move(caption), editor, std::move(hint),
                                                                behaviour, order, separated, nullptr, width, true,
                                                                true));
}

std::uint8_t TIvhSoActionDeviceConnect::GetChannel() const {
  const TIvpEditorLookupItem* item = channelLookup_->SelectedItem;
  return item ? static_cast<std::uint8_t>(item->Order) : kIvhSoChannelNone;
}

std::uint8_t TIvhSoActionDeviceConnect::GetComPort() const { return portsLookup_ ? portsLookup_->GetPort() : 0; }

std::uint32_t TIvhSoActionDeviceConnect::GetIp() const {
  return ipControl_ ? static_cast<std::uint32_t>(ipControl_->Value.AsInteger()) : 0;
}

// A value the renderer wrote beyond the port range is no port.
std::uint16_t TIvhSoActionDeviceConnect::GetPort() const {
  if (!portControl_) return 0;
  // The range is checked on the 64-bit value before narrowing. 65537 cast straight to 16 bits
  // would become port 1; here it gives 0.
  const std::int64_t port = portControl_->Value.AsInteger();
  return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

void TIvhSoActionDeviceConnect::SelectComPort(std::uint8_t port) {
  if (portsLookup_) portsLookup_->SelectPort(port);
}

bool TIvhSoActionDeviceConnect::CanExecute() const {
  // While connected the same button disconnects, so it stays usable whatever the entries hold,
  // even after the serial port has vanished.
  if (connected_) return true;
  switch (GetChannel()) {
  case kIvhSoChannelCom:
    return GetComPort() != 0;
  case kIvhSoChannelUdp:
    return GetIp() != 0 && GetPort() != 0;
  default:
    return false;
  }
}

void TIvhSoActionDeviceConnect::Execute() {
  // The condition is asked again because a port can vanish between the last refresh of the button
  // and the press.
  if (CanExecute()) TIvsAction::Execute();
}

void TIvhSoActionDeviceConnect::controlsChanged(TObject*, const TIvcNotification&) {
  IvsChangeBlock(Application().PresentationClient(), [&] { RefreshControls(); });
}

void TIvhSoActionDeviceConnect::RefreshControls() {
  // Everything is derived from connected_ and the present choices, so this may be called at any
  // time after construction, and repeatedly. Only controls whose attributes really changed are
  // sent to the client.
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  const std::uint8_t channel = GetChannel();
  IvsChangeBlock(client, [&] {
    if (assign(channelControl_->Enabled, !connected_)) client.Update(channelControl_);

    // The results are gathered with |= because it evaluates each assign. A chain of || would stop
    // at the first change and leave the remaining attributes stale.
    bool changed = false;
    changed |= assign(buttonControl_->Icon, resourceIcon(connected_ ? kDisconnectIcon : kConnectIcon));
    changed |= assign(buttonControl_->Caption, std::string(connected_ ? "Disconnect" : "Connect"));
    changed |= assign(buttonControl_->Hint,
                      std::string(connected_ ? "Disconnect from device" : "Establish device connection"));
    changed |= assign(buttonControl_->Enabled, CanExecute());
    // The button's value follows connected_ and not the press, so it reads true only once
    // SetConnected has reported a connection. An empty value is tested first and replaced.
    if (buttonControl_->Value.IsEmpty() || (buttonControl_->Value.AsInteger() != 0) != connected_) {
      buttonControl_->SetValue(TIvcDataContainer::Make<TIvcDataAccessorBoolean>(connected_));
      changed = true;
    }
    if (changed) client.Update(buttonControl_);

    for (TIvpActionControl* control : {ipControl_, portControl_}) {
      if (!control) continue;
      // Both assignments run: neither may be skipped by the other's result.
      const bool visibleChanged = assign(control->Visible, channel == kIvhSoChannelUdp);
      const bool enabledChanged = assign(control->Enabled, !connected_);
      if (visibleChanged || enabledChanged) client.Update(control);
    }
    if (portsLookup_) {
      portsLookup_->SetVisible(channel == kIvhSoChannelCom);
      portsLookup_->SetEnabled(!connected_);
    }
  });
}

void TIvhSoActionDeviceConnect::SetConnected(bool connected) {
  // connected_ must be set before RefreshControls reads it. The address is stored only on the step
  // from disconnected to connected over UDP, so a failed attempt does not replace the remembered
  // one.
  if (connected == connected_) return;
  connected_ = connected;
  RefreshControls();
  if (connected_ && GetChannel() == kIvhSoChannelUdp) storeLastUsed();
}

// Called from the pane's job notifications: a settings file that cannot be
// written is no reason to fail the connection.
void TIvhSoActionDeviceConnect::storeLastUsed() {
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  // The chain stops at the first step that fails, so errno is read directly after that step. If
  // the address cannot be written, the port is not tried.
  int error = 0;
  if (!key.OpenProgramKey(true) || !key.WriteDword(kLastUsedDeviceIp, GetIp()) ||
      !key.WriteDword(kLastUsedDevicePort, GetPort()))
    error = errno;
  if (error)
    WriteEngineLog("The last used device address was not stored", std::system_category().message(error), 2);
}

void TIvhSoActionDeviceConnect::ShowConnectionFailure(const std::string& reason) {
  std::string text = reason;
  // The port is 0 for UDP and for a serial port that has vanished, and the given reason is then
  // shown unchanged. Otherwise a permission problem replaces the reason, because it tells the user
  // what to do about it.
  if (const std::uint8_t port = GetChannel() == kIvhSoChannelCom ? GetComPort() : 0) {
    if (auto problem = SerialPortAccessProblem(SerialPortCaption(port), scanner().PortPath(port))) text = *problem;
  }
  showError(Application(), "Cannot connect to the device: " + text);
}

void TIvhSoActionDeviceConnect::ShowConnectionLost(const std::string& what) {
  showError(Application(), "Connection lost: " + what);
}

// ---------------------------------------------------------------------------
// TIvhSoActionDeviceBootloaderFirmwareUpdate

TIvhSoActionDeviceBootloaderFirmwareUpdate::TIvhSoActionDeviceBootloaderFirmwareUpdate(TIvsApplication& application,
                                                                                       std::uint8_t order)
    : TIvsAction(application, TAppearance{"", "Firmware update", order, ""}) {
  // The dialog goes into the client first, since its filters and the result subscription at the
  // end refer to it.
  TIvcStorageAbstractClient& client = application.PresentationClient();
  auto dialog = std::make_unique<TIvpDialogFileOpen>(std::string());
  dialog_ = dialog.get();
  client.Insert(dialog.release());
  client.Insert(std::make_unique<TIvpDialogFileFilter>(dialog_, "Firmware files (*.bin)|*.bin", 1).release());
  client.Insert(std::make_unique<TIvpDialogFileFilter>(dialog_, "All files (*.*)|*.*", 2).release());

  portsLookup_ = std::make_unique<TIvhSoActionControlHostSerialPortsLookup>(application, false, 0, *this);
  // Bound after the lookup has made its first selection, so that one is not reported here.
  // UpdateButton needs buttonControl_, which is made further down and takes its first enabled
  // state directly from GetPort.
  portsLookup_->OnChange = Delegate<void()>::bind<&TIvhSoActionDeviceBootloaderFirmwareUpdate::UpdateButton>(this);

  TIvpEditor* baud = insertEditor(std::make_unique<TIvpEditorIntegerLine>());
  addInterval(client, baud, 9600, 115200);
  baudControl_ = insertControl(baud, "Baud rate", "Baud rate", 1, false, 60);
  baudControl_->SetValue(int32Value(115200));

  busLookup_ = static_cast<TIvpEditorLookup*>(insertEditor(std::make_unique<TIvpEditorLookup>(TIvpLookupOrderType::ByOrder)));
  for (std::int32_t id = 1; id <= 31; ++id) addLookupItem(client, busLookup_, std::to_string(id), id);
  // "Host" is selected from the start, so SelectedItem is set before a file can be chosen. The
  // item's order is the bus id handed to OnStart, and it is narrowed to 8 bits there.
  busLookup_->SelectedItem = addLookupItem(client, busLookup_, "Host", kBusIdHost);
  client.Update(busLookup_);
  busControl_ = insertControl(busLookup_, "Bus Id", "Slave device bus Id", 2, true, 45);

  TIvpEditor* wait = insertEditor(std::make_unique<TIvpEditorIntegerLine>());
  addInterval(client, wait, 1, 1000);
  waitControl_ = insertControl(wait, "Wait", "Wait for device ready, seconds", 3, false, 40);
  waitControl_->SetValue(int32Value(10));

  buttonControl_ = insertControl(insertEditor(std::make_unique<TIvpEditorButton>()), "Firmware update",
                                 "Update device firmware", 4, true, 50);
  buttonControl_->Behaviour = 1;
  buttonControl_->Icon = resourceIcon(kUploadFirmwareIcon);
  buttonControl_->Enabled = portsLookup_->GetPort() != 0;
  // These controls were inserted before their values were set, so the client has to be told again.
  // busControl_ is missing from the list because nothing on it changes after insertion.
  for (TIvpActionControl* control : {baudControl_, waitControl_, buttonControl_}) client.Update(control);

  // Unlike followChanges, this also listens to the own client, so an answer is taken whichever
  // side creates it. The Sender condition keeps out the answers of other dialogs.
  TIvcSubscriptionBuilder::ForClass(&TIvpDialogOpenFileResultEvent::classRecord)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(dialog_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvhSoActionDeviceBootloaderFirmwareUpdate::FileChosen>(this),
                 resultSubscription_);
}

TIvhSoActionDeviceBootloaderFirmwareUpdate::~TIvhSoActionDeviceBootloaderFirmwareUpdate() {
  BeforeDestruction();
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // Unsubscribing first means no late answer can reach FileChosen once the dialog is deleted.
  TIvcSubscriptionId::Unsubscribe(resultSubscription_, &client);
  // Its filters, and any command or answer naming it, go with it.
  if (dialog_) client.Delete(dialog_);
  portsLookup_.reset();
  deleteOwned(client, controls_, editors_);
}

TIvpEditor* TIvhSoActionDeviceBootloaderFirmwareUpdate::insertEditor(std::unique_ptr<TIvpEditor> editor) {
  return insertOwnedEditor(Application().PresentationClient(), editors_, std::move(editor));
}

TIvpActionControl* TIvhSoActionDeviceBootloaderFirmwareUpdate::insertControl(TIvpEditor* editor, std::string caption,
                                                                             std::string hint, std::uint8_t order,
                                                                             bool separated, std::int32_t width) {
  return insertOwnedControl(Application().PresentationClient(), controls_,
                            std::make_unique<TIvpActionControl>(Action(), std::move(caption), editor, std::move(hint),
                                                                0, order, separated, nullptr, width, true, true));
}

void TIvhSoActionDeviceBootloaderFirmwareUpdate::Execute() {
  // The button cannot be pressed without a port; a late press is dropped.
  if (portsLookup_->GetPort() == 0) return;
  // This only asks for the file: the inserted event is the command to show the dialog, and the
  // work continues in FileChosen when the answer arrives. The base class's Execute is left to
  // startUpdate, which calls it once the update has been accepted.
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] { client.Insert(std::make_unique<TIvpDialogExecuteEvent>(dialog_).release()); });
}

void TIvhSoActionDeviceBootloaderFirmwareUpdate::UpdateButton() {
  const bool enabled = portsLookup_->GetPort() != 0;
  if (buttonControl_->Enabled == enabled) return;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] {
    buttonControl_->Enabled = enabled;
    client.Update(buttonControl_);
  });
}

void TIvhSoActionDeviceBootloaderFirmwareUpdate::FileChosen(TObject*, const TIvcNotification& notification) {
  // startUpdate reads the bus id through SelectedItem without a test, so an empty selection is
  // stopped here.
  IVC_ASSERT(busLookup_->SelectedItem);
  auto* event = static_cast<TIvpDialogOpenFileResultEvent*>(notification.Instance);
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] {
    // The command that showed the dialog is done with once it is answered.
    for (TObject* shown : TIvcQueryBuilder::Select(&TIvpDialogExecuteEvent::classRecord)
                              .From(&client)
                              .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(dialog_))
                              .ToArray())
      client.Delete(shown);
    // A cancelled dialog carries no error text and ends silently. event->Data is passed on by
    // reference, so the event is deleted only after startUpdate has returned.
    if (event->Result == TIvpDialogResult::Ok)
      startUpdate(event->Data);
    else if (!event->Error.empty())
      showError(Application(), event->Error);
    client.Delete(event);
  });
}

// A file that cannot be sent whole, or that is made for another type than
// the device last seen on the port, is refused before anything starts, and
// the user is told why; so is a port this user may not open.
void TIvhSoActionDeviceBootloaderFirmwareUpdate::startUpdate(const std::vector<std::uint8_t>& data) {
  // Each refusal inside is thrown, and failureOf turns it into the text shown below. An Exception
  // or system_error raised by OnStart takes the same way, so a start that fails is reported like a
  // refused file.
  const std::string failure = failureOf([&] {
    TIvhNativeMdFirmware firmware(data.data(), data.size());
    const std::uint8_t port = portsLookup_->GetPort();
    // Execute tested the port before the dialog opened, and it may have vanished while the user
    // was choosing a file.
    if (port == 0) throw Exception("No serial port is chosen");
    const PIvhNativeMdDeviceDescriptorExtended seen = scanner().Descriptor(port);
    // When the scanner has no descriptor for the port, 0 is passed in place of a type id.
    CheckFirmwareForUpdate(firmware, seen ? static_cast<std::uint32_t>(DeviceDescriptorTypeId(seen)) : 0);
    if (auto problem = SerialPortAccessProblem(SerialPortCaption(port), scanner().PortPath(port))) throw Exception(*problem);
    // The firmware object is local to this lambda. A handler that goes on working after it returns
    // must copy what it needs.
    if (OnStart)
      OnStart(port, static_cast<std::int32_t>(baudControl_->Value.AsInteger()),
              static_cast<std::uint8_t>(busLookup_->SelectedItem->Order),
              static_cast<std::int32_t>(waitControl_->Value.AsInteger()), firmware);
  });
  if (!failure.empty()) {
    // The owner hears of the refusal before the error dialog is created. The return keeps the base
    // class's Execute for updates that passed the checks and whose start raised nothing.
    if (OnRefused) OnRefused(failure);
    showError(Application(), failure);
    return;
  }
  TIvsAction::Execute();
}

std::string SerialPortCaption(std::uint8_t port) {
  std::string name = scanner().PortName(port);
  // Without a name from the scanner the number is used. fmt prints a std::uint8_t as a number and
  // not as a character, so port 3 gives "COM3".
  return name.empty() ? fmt::format("COM{}", port) : name;
}

} // namespace Ivra
