// The server's application context and the server side of the main window.
// A root application belongs to the main form; a child application to the
// root object of a sub-tree (a form, a device pane), with a domain client of
// its own. Each lives as long as its root object and goes with it, last.
#pragma once

#include <memory>
#include <span>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/MetaContainers/ReferenceTree.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvcStorage;
class TIvaUser;
class TIvcStorageAbstractClient;
class TIvpForm;
class TIvsItemManagerManual;
class TIvsMainForm;
class TIvsPluginManager;
class TIvsResourceIconManager;

// A delete that references forbid, handed over instead of raised.
using TIvsReferenceRestrictionHandler =
    Delegate<void(std::span<TObject* const> instances, const TIvcReferenceDynArray& references)>;

inline constexpr const char* kIvsDeleteDeniedMessage = "You have no right to delete this item";

class TIvsApplication : public TObject {
  IVRA_CLASS(TIvsApplication)

  // The main form's application, owned by the form. With a domain client,
  // `ownsDomainClient` makes the application free it.
  static TIvsApplication& CreateRoot(TIvsMainForm& mainForm, TIvcStorageAbstractClient& presentationClient,
                                     TIvcStorageAbstractClient* domainClient, bool ownsDomainClient);
  // The application of a sub-tree, owned by `owner`; it shares the parent's
  // presentation client, resource icons and plugins.
  static TIvsApplication& CreateChild(TIvsObject& owner, TIvsApplication& parent,
                                      TIvcStorageAbstractClient* domainClient, bool ownsDomainClient,
                                      TIvsReferenceRestrictionHandler onReferenceRestriction = {});
  ~TIvsApplication() override;

  // The configuration object of that identifier that belongs to the current user.
  [[nodiscard]] TObject* GetConfiguration(std::int32_t configurationId) const;
  // Deletes in one block of the domain client, with the references' removal
  // plan. Instances the client's user may not delete are refused before
  // anything changes. A refusal by references goes to the handler when
  // there is one.
  void DeleteInstances(std::span<TObject* const> instances);
  // Raises kIvsDeleteDeniedMessage when the domain client's user may not
  // delete one of the instances. Whatever deletes for the user asks here
  // first, before anything changes.
  void CheckDeleteRights(std::span<TObject* const> instances) const;
  // Lets the domain client go, with the item managers that watch it, before
  // an owner frees a client it keeps itself (the application itself goes
  // later, with its root object). Nothing of the domain is used afterwards.
  void ReleaseDomainClient() noexcept;
  // The object this application's domain client sees for an object of the other's.
  [[nodiscard]] TObject* TranslateInstance(TObject* instance, const TIvsApplication& other) const;

  [[nodiscard]] TIvcStorageAbstractClient& PresentationClient() const noexcept { return *presentationClient_; }
  [[nodiscard]] TIvcStorageAbstractClient* DomainClient() const noexcept { return domainClient_; }
  [[nodiscard]] bool DomainClientIsCaching() const noexcept { return domainClientIsCaching_; }
  [[nodiscard]] TIvaUser* CurrentUser() const noexcept { return currentUser_; }
  [[nodiscard]] TIvsItemManagerManual& IconItemManager() const noexcept { return *iconItemManager_; }
  [[nodiscard]] TIvsItemManagerManual& SoundItemManager() const noexcept { return *soundItemManager_; }
  [[nodiscard]] bool OwnsItemManagers() const noexcept { return ownsItemManagers_; }
  [[nodiscard]] TIvsObject& RootObject() const noexcept { return *rootObject_; }
  [[nodiscard]] TIvsApplication& RootApplication() const noexcept { return *rootApplication_; }
  [[nodiscard]] TIvsResourceIconManager& ResourceIconManager() const noexcept { return *resourceIconManager_; }
  [[nodiscard]] TIvsPluginManager& PluginManager() const noexcept { return *pluginManager_; }

  TIvsReferenceRestrictionHandler OnReferenceRestriction;

private:
  TIvsApplication() = default;
  static TIvsApplication& attach(std::unique_ptr<TIvsApplication> application, TIvsObject& root);
  void bindDomainClient(TIvcStorageAbstractClient* client, bool owned);

  TIvsItemManagerManual* iconItemManager_ = nullptr;
  TIvcStorageAbstractClient* domainClient_ = nullptr;
  TIvsItemManagerManual* soundItemManager_ = nullptr;
  TIvaUser* currentUser_ = nullptr;
  bool domainClientIsCaching_ = false;
  bool ownsItemManagers_ = false;
  TIvsObject* rootObject_ = nullptr;
  TIvsPluginManager* pluginManager_ = nullptr;
  TIvcStorageAbstractClient* presentationClient_ = nullptr;
  TIvsResourceIconManager* resourceIconManager_ = nullptr;
  TIvsApplication* rootApplication_ = nullptr;

  // What this application frees.
  std::unique_ptr<TIvsItemManagerManual> ownIconItemManager_;
  std::unique_ptr<TIvsItemManagerManual> ownSoundItemManager_;
  std::unique_ptr<TIvsResourceIconManager> ownResourceIconManager_;
  std::unique_ptr<TIvsPluginManager> ownPluginManager_;
  std::unique_ptr<TIvcStorageAbstractClient> ownDomainClient_;
};

// The server side of the main window: its TIvpForm, and the answer to the
// renderer's close queries.
class TIvsMainForm : public TIvsContainer {
  IVRA_CLASS(TIvsMainForm)

  // A root application over a new ordinary client of the domain store acting
  // for the user's store user; without a domain store, a root application
  // without a domain client. Call inside a presentation change block.
  TIvsMainForm(TIvcStorageAbstractClient& presentationClient, TIvcStorage* domainStorage, TIvaUser* user);
  ~TIvsMainForm() override;

  [[nodiscard]] TIvpForm* Form() const noexcept { return form_; }

protected:
  // The base allows closing: the query is deleted and an answer posted.
  // Subclasses ask first, or post nothing to refuse.
  virtual void CloseQuery(TObject* sender, const TIvcNotification& notification);
  // The answer to the close query `query` (or a refusal: nothing). An answer
  // the renderer has not taken yet is withdrawn first, so no stale answer is
  // ever found by the next close.
  void answerCloseQuery(TObject* query, bool allowed);

private:
  void closeQueryReceived(TObject* sender, const TIvcNotification& notification);

  TIvpForm* form_ = nullptr;
  TIvcSubscriptionId closeQuerySubscription_;
};

} // namespace Ivra
