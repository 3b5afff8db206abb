// Page lists: tabbed pages, each holding one control. The list follows the
// page the user activates, hands the renderer's close requests to
// ClosePage, and when the active page goes or is hidden the activation moves
// to its neighbour in page order (the next one, else the previous one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvpIcon;
class TIvpPage;
class TIvpPageList;
class TIvsConfigurationPageList;
class TIvsPageList;

// Page list flags: the first three are the model's, the last the server's.
inline constexpr std::uint8_t ivsPageListAllowPagesReorder = 1;
inline constexpr std::uint8_t ivsPageListAllowPagesAutoActivate = 2;
inline constexpr std::uint8_t ivsPageListAllowMarkActivePage = 4;
inline constexpr std::uint8_t ivsPageListFreeClosedPages = 8;

using TIvsPageListEvent = Delegate<void(TIvsPageList& pageList)>;

class TIvsPage : public TIvsContainer {
  IVRA_CLASS(TIvsPage)

  // Inside a presentation change block. The page goes last in the list (its
  // Order follows every other page's, so Orders never repeat), which owns it
  // from then on (through its pages manager).
  TIvsPage(TIvsPageList& pageList, std::string caption, TIvpIcon* icon);
  // An active page hands the activation on, unless its list is going.
  ~TIvsPage() override;

  // A page made and handed to its list; the caller keeps no ownership.
  static TIvsPage& Create(TIvsPageList& pageList, std::string caption, TIvpIcon* icon);

  // The renderer hid or showed the page.
  void DefinitionUpdated(TObject* sender, const TIvcNotification& notification) override;

  [[nodiscard]] TIvpPage* Page() const noexcept { return page_; }
  [[nodiscard]] TIvsPageList& PageList() const noexcept { return *pageList_; }
  [[nodiscard]] std::int32_t GetOrder() const;

private:
  TIvpPage* page_ = nullptr;
  TIvsPageList* pageList_;
  // Hidden as last seen, for a change that arrives without old values.
  bool hiddenSeen_ = false;
};

class TIvsPageList : public TIvsControl {
  IVRA_CLASS(TIvsPageList)

  // Inside a presentation change block. With a configuration id other than
  // 0 the list's tab position follows that configuration of the current
  // user, which must be a TIvsConfigurationPageList.
  TIvsPageList(TIvsApplication& application, std::int32_t configurationId, std::uint8_t flags,
               std::uint8_t behaviour);
  // Frees the pages with their manager.
  ~TIvsPageList() override;

  // Inside a presentation change block. Nothing when the page is active
  // already; a highlighted page loses its highlight on activation.
  void SetActivePage(TIvsPage* page);
  // The renderer asked to close the page: freed when the list frees closed
  // pages, otherwise left to an override.
  virtual void ClosePage(TIvsPage& page);
  // The visible page that takes over from `page`: the first after it in
  // Order, else the last before it; null when there is none.
  [[nodiscard]] TIvsPage* NextPage(const TIvsPage& page) const;

  [[nodiscard]] TIvsPage* ActivePage() const noexcept { return activePage_; }
  [[nodiscard]] TIvpPageList* PageListDefinition() const noexcept { return pageList_; }
  [[nodiscard]] TIvsItemManagerWrapper& Pages() const noexcept { return *pages_; }
  [[nodiscard]] std::uint8_t Flags() const noexcept { return flags_; }
  // Null when unbound or once the configuration was deleted.
  [[nodiscard]] TIvsConfigurationPageList* Configuration() const noexcept { return configuration_; }

  TIvsPageListEvent OnActivePageChanged;

private:
  friend class TIvsPage;

  [[nodiscard]] TIvsPage* pageOf(const TObject* definition) const;
  // The Order of a page added now.
  [[nodiscard]] std::int32_t nextOrder() const;
  void pageHiddenChanged(TIvsPage& page, bool hidden);
  void pageGoing(TIvsPage& page);
  void pageListChanged(TObject* sender, const TIvcNotification& notification);
  void closeQueried(TObject* sender, const TIvcNotification& notification);
  void configurationChanged(TObject* sender, const TIvcNotification& notification);
  void configurationDestroyed(TObject* sender, const TIvcNotification& notification);
  void unbind();

  std::unique_ptr<TIvsItemManagerWrapper> pages_;
  TIvpPageList* pageList_ = nullptr;
  TIvsPage* activePage_ = nullptr;
  std::uint8_t flags_;
  TIvsConfigurationPageList* configuration_ = nullptr;
  TIvcSubscriptionId pageListChangeSubscription_;
  TIvcSubscriptionId closeQuerySubscription_;
  TIvcSubscriptionId configurationChangeSubscription_;
  TIvcSubscriptionId configurationDeletionSubscription_;
};

} // namespace Ivra
