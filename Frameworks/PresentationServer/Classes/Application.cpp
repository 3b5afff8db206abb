/*
 * Sets up the context a tree of server objects works through: its presentation and domain clients,
 * the current user, and the managers of icons, sounds and plugins. CreateRoot and CreateChild hand
 * a new application to its root object through attach, fill in the shared pointers and bind the
 * domain client last, because binding reads what was set before. Plain pointers are for use, while
 * the `own` pointers beside them decide what this application frees. The main form builds its root
 * application first, then inserts its presentation form and subscribes to close queries, which it
 * answers through the presentation client.
 */
#include "Frameworks/PresentationServer/Classes/Application.h"

#include <algorithm>

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Sounds.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Icons.h"
#include "Frameworks/PresentationServer/Classes/Input.h"
#include "Frameworks/PresentationServer/Classes/Plugins.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/Sounds.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Application";
}

IVRA_DEFINE_CLASS(TIvsApplication, TObject, "Ivra.PresentationServer.Application");
IVRA_DEFINE_CLASS(TIvsMainForm, TIvsContainer, "Ivra.PresentationServer.Application");

// --- TIvsApplication ---

TIvsApplication& TIvsApplication::attach(std::unique_ptr<TIvsApplication> application, TIvsObject& root) {
  // Taken before the move below, which leaves `application` empty; the object itself stays where
  // it is, so the reference remains good.
  TIvsApplication& result = *application;
  result.rootObject_ = &root;
  root.application_ = &result;
  root.ownedApplication_ = std::move(application);
  return result;
}

TIvsApplication& TIvsApplication::CreateRoot(TIvsMainForm& mainForm, TIvcStorageAbstractClient& presentationClient,
                                             TIvcStorageAbstractClient* domainClient, bool ownsDomainClient) {
  IVC_ASSERT(mainForm.inheritsFrom(&TIvsMainForm::classRecord));
  TIvsApplication& application = attach(std::unique_ptr<TIvsApplication>(new TIvsApplication), mainForm);
  application.presentationClient_ = &presentationClient;
  // A root is its own root. This must be set before bindDomainClient, which compares it with
  // `this` to decide who makes the item managers.
  application.rootApplication_ = &application;
  application.ownResourceIconManager_ = std::make_unique<TIvsResourceIconManager>(presentationClient);
  application.resourceIconManager_ = application.ownResourceIconManager_.get();
  application.ownPluginManager_ = std::make_unique<TIvsPluginManager>(presentationClient);
  application.pluginManager_ = application.ownPluginManager_.get();
  // Without a domain client the item manager pointers stay null, so IconItemManager and
  // SoundItemManager, which dereference them, may not be called on such a root.
  if (domainClient) application.bindDomainClient(domainClient, ownsDomainClient);
  return application;
}

TIvsApplication& TIvsApplication::CreateChild(TIvsObject& owner, TIvsApplication& parent,
                                              TIvcStorageAbstractClient* domainClient, bool ownsDomainClient,
                                              TIvsReferenceRestrictionHandler onReferenceRestriction) {
  IVC_ASSERT(domainClient);
  TIvsApplication& application = attach(std::unique_ptr<TIvsApplication>(new TIvsApplication), owner);
  application.OnReferenceRestriction = onReferenceRestriction;
  // Copied from the parent, not set to the parent, so a child of a child still points at the
  // topmost application.
  application.rootApplication_ = parent.rootApplication_;
  application.presentationClient_ = parent.rootApplication_->presentationClient_;
  application.resourceIconManager_ = parent.resourceIconManager_;
  application.pluginManager_ = parent.pluginManager_;
  // Comes last: it passes rootObject_ to new item managers and reads the root's client and
  // managers through rootApplication_.
  application.bindDomainClient(domainClient, ownsDomainClient);
  return application;
}

TIvsApplication::~TIvsApplication() {
  // Items first: they delete their presentation objects while the clients stand.
  ownIconItemManager_.reset();
  ownSoundItemManager_.reset();
  ownResourceIconManager_.reset();
  ownPluginManager_.reset();
  // Goes after the item managers, which watch it. A client that somebody else owns was never put
  // here, and the reset then does nothing.
  ownDomainClient_.reset();
}

// Frees in the destructor's order, but also clears the plain pointers, since the application lives
// on. Where the managers are borrowed from the root, the resets do nothing and only the pointers
// are dropped. Afterwards DomainClient returns null and GetConfiguration, DeleteInstances and
// TranslateInstance stop at their assertions.
void TIvsApplication::ReleaseDomainClient() noexcept {
  ownIconItemManager_.reset();
  ownSoundItemManager_.reset();
  iconItemManager_ = soundItemManager_ = nullptr;
  ownDomainClient_.reset();
  domainClient_ = nullptr;
  currentUser_ = nullptr;
}

void TIvsApplication::bindDomainClient(TIvcStorageAbstractClient* client, bool owned) {
  domainClient_ = client;
  if (owned) ownDomainClient_.reset(client);
  domainClientIsCaching_ = client->inheritsFrom(&TIvcStorageCachingClient::classRecord);
  currentUser_ = nullptr;
  // The client knows only its store user; the application's user is the TIvaUser whose CoreUser is
  // that one. The catalogue is asked first, so a store that does not know the class is not queried
  // for it, and the current user stays null.
  if (TIvcUser* user = client->GetUser(); user && client->Catalogue().FindMetadataByInstanceClass(&TIvaUser::classRecord))
    currentUser_ = static_cast<TIvaUser*>(TIvcQueryBuilder::Select(&TIvaUser::classRecord)
                                              .From(client)
                                              .Where(TIvcScriptExpressionBuilder::Instance().Attribute("CoreUser").EqualsInstance(user))
                                              .First());
  // Managers of its own when its objects are not the root's: another store,
  // or a working copy of one.
  const TIvsApplication& root = *rootApplication_;
  // A child on the root's own client shares the root's managers, even if that client caches. A
  // child with a different client shares them too while neither client caches; once either does,
  // the child makes its own.
  ownsItemManagers_ = &root == this ||
                      (root.domainClient_ != client && (root.domainClientIsCaching_ || domainClientIsCaching_));
  if (ownsItemManagers_) {
    ownIconItemManager_ = std::make_unique<TIvsItemManagerManual>(rootObject_, &TIvsItemIcon::classRecord,
                                                                  &TIvaIcon::classRecord, nullptr, 0);
    ownSoundItemManager_ = std::make_unique<TIvsItemManagerManual>(rootObject_, &TIvsItemSound::classRecord,
                                                                   &TIvaSound::classRecord, nullptr, 0);
    iconItemManager_ = ownIconItemManager_.get();
    soundItemManager_ = ownSoundItemManager_.get();
  } else {
    // These are copies of the root's pointers, taken now: the root's managers have to outlast
    // their use through this application.
    iconItemManager_ = root.iconItemManager_;
    soundItemManager_ = root.soundItemManager_;
  }
}

TObject* TIvsApplication::GetConfiguration(std::int32_t configurationId) const {
  IVC_ASSERT(domainClient_);
  const auto id = TIvcScriptExpressionBuilder::Instance().Attribute("ConfigurationId").EqualsInteger(configurationId);
  // The identifier alone does not select a configuration: the same number may be stored for
  // several users, so both conditions must hold.
  const auto user = TIvcScriptExpressionBuilder::Instance().Attribute("User").EqualsInstance(currentUser_);
  auto* found = static_cast<TIvsConfigurationObjectId*>(TIvcQueryBuilder::Select(&TIvsConfigurationObjectId::classRecord)
                                                            .From(domainClient_)
                                                            .Where(TIvcScriptPredicateBuilder::And(id, user))
                                                            .First());
  // A missing configuration ends here and not in a null result, so callers need no null check.
  // They still have to check the class, as the result is a plain TObject.
  IVC_ASSERT(found);
  return found->Instance;
}

// The user interface hides what may not be deleted; the server refuses it
// all the same.
void TIvsApplication::CheckDeleteRights(std::span<TObject* const> instances) const {
  IVC_ASSERT(domainClient_);
  // Stops at the first instance without the delete right, whatever the others allow; an empty span
  // passes.
  for (TObject* instance : instances)
    if (!(domainClient_->GetInstanceRights(instance) & ivcRightDelete)) throw Exception(kIvsDeleteDeniedMessage);
}

void TIvsApplication::DeleteInstances(std::span<TObject* const> instances) {
  // Outside the try block and before the change block opens: a denied right reaches the caller as
  // an exception and never goes to OnReferenceRestriction.
  CheckDeleteRights(instances);
  try {
    IvsChangeBlock(*domainClient_, [&] {
      // Filled by the call because its signature wants it; nothing here reads the list.
      TIvcInstanceDynArray deleted;
      domainClient_->DeleteInstances(instances, deleted);
    });
  } catch (const EIvcReferenceRestriction& refused) {
    // Without a handler the same exception travels on to the caller.
    if (!OnReferenceRestriction) throw;
    // The exception has already left the change block when the handler runs. DeleteInstances then
    // returns normally, so with a handler set, a return does not prove that the instances are
    // gone.
    OnReferenceRestriction(instances, refused.References);
  }
}

TObject* TIvsApplication::TranslateInstance(TObject* instance, const TIvsApplication& other) const {
  IVC_ASSERT(domainClient_);
  // Both clients are checked because the static_casts below check nothing; a client of another
  // class may not get that far.
  IVC_ASSERT(domainClient_->inheritsFrom(&TIvcStorageClient::classRecord));
  IVC_ASSERT(other.domainClient_ && other.domainClient_->inheritsFrom(&TIvcStorageClient::classRecord));
  return static_cast<TIvcStorageClient*>(domainClient_)
      ->TranslateInstance(instance, *static_cast<TIvcStorageClient*>(other.domainClient_));
}

// --- TIvsMainForm ---

TIvsMainForm::TIvsMainForm(TIvcStorageAbstractClient& presentationClient, TIvcStorage* domainStorage, TIvaUser* user)
    : TIvsContainer(nullptr) {
  std::unique_ptr<TIvcStorageClient> domainClient;
  if (domainStorage)
    domainClient = std::make_unique<TIvcStorageClient>(*domainStorage, TIvcStorageClientMode::Ordinary,
                                                       user ? user->CoreUser : nullptr);
  // Kept because release() empties `domainClient`, and C++ does not fix the order in which the
  // arguments of the next call are evaluated. Testing the unique_ptr there could give either
  // answer.
  TIvcStorageAbstractClient* client = domainClient.get();
  TIvsApplication::CreateRoot(*this, presentationClient, domainClient.release(), client != nullptr);
  auto form = std::make_unique<TIvpForm>();
  form_ = form.get();
  setDefinition(form_);
  presentationClient.Insert(form.release());
  // Query and answer are objects of one class with the same Sender. Listening only to other
  // clients keeps the form from taking the answer it inserts itself for a new query.
  TIvcSubscriptionBuilder::ForClass(&TIvpCloseQueryEvent::classRecord)
      .On(&presentationClient)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(form_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsMainForm::closeQueryReceived>(this), closeQuerySubscription_);
  AfterConstruction();
}

TIvsMainForm::~TIvsMainForm() {
  BeforeDestruction();
  // Application() still works here: the root object's base part owns the application and is
  // destroyed only after this body.
  TIvcSubscriptionId::Unsubscribe(closeQuerySubscription_, &Application().PresentationClient());
}

// The query stays until the form answers it (perhaps after a question of its
// own), so the rule's first step, deleting it, is the answer's.
void TIvsMainForm::closeQueryReceived(TObject* sender, const TIvcNotification& notification) {
  // Calls the virtual method, so a subclass's own CloseQuery also runs as input handling.
  IvsTakeInput(*this, nullptr, [&] { CloseQuery(sender, notification); });
}

void TIvsMainForm::CloseQuery(TObject*, const TIvcNotification& notification) {
  // Withdrawing the query and posting the answer share one block. answerCloseQuery opens none, so
  // an override that calls it later has to provide its own.
  IvsChangeBlock(Application().PresentationClient(), [&] { answerCloseQuery(notification.Instance, true); });
}

void TIvsMainForm::answerCloseQuery(TObject* query, bool allowed) {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // Whatever still names the form as a close-query event is either this
  // query or an answer nobody took: neither may be found by the next close.
  const TIvcInstanceDynArray pending = TIvcQueryBuilder::Select(&TIvpCloseQueryEvent::classRecord)
                                           .From(&client)
                                           .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(form_))
                                           .ToArray();
  // The query result is already an array, so deleting does not disturb the loop. With a query Q
  // and an untaken answer A pending, both go before a new answer is made.
  for (TObject* event : pending) client.Delete(event);
  // Covers a query the search did not return. One that it did return has just been deleted and
  // must not be deleted twice; here its pointer is only compared.
  if (query && std::find(pending.begin(), pending.end(), query) == pending.end()) client.Delete(query);
  // A refusal ends with the deletions: no object is posted that says no.
  if (allowed) {
    auto answer = std::make_unique<TIvpCloseQueryEvent>();
    answer->Sender = form_;
    client.Insert(answer.release());
  }
}

} // namespace Ivra
