// The image list renderer: the JPEG pictures of a TIvpImageList as cards in
// a row, each with its description, in the items' Order; pictures added
// from files and removed through the list's tool bar, descriptions edited
// in place, a picture shown in the system's viewer on a double click.
//
// An edit control whose editor is an image-list editor comes here too: it
// is no TIvpImageList, so no item can belong to it, and it shows an empty,
// read-only list.
//
// Main thread only.
#pragma once

#include <vector>

#include <QMetaObject>
#include <QString>

#include "Frameworks/PresentationRendering/Renderers/RichEdit.h"

class QListWidget;
class QListWidgetItem;
class QToolButton;

namespace Ivra {

class TIvpImageList;
class TIvpImageListItem;

// Asks the user for a picture file; empty when none was chosen. The
// default is the toolkit's file dialog.
using TIvrImageFileChooser = QString (*)(QWidget* parent, const QString& filter);

class TIvrImageListRenderer : public TIvrTooledRenderer {
  IVRA_CLASS(TIvrImageListRenderer)

  // The tools, by tag.
  enum class TTool : std::uint8_t { Add = 0, Remove = 1 };
  static constexpr int kDescriptionLength = 22;
  static constexpr int kPictureHeight = 110;
  static constexpr int kCardWidth = 300;

  TIvrImageListRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  ~TIvrImageListRenderer() override;

  // Enters the renderer in the host's factory for TIvpImageList.
  static void Register();
  // Null restores the file dialog.
  static void SetFileChooser(TIvrImageFileChooser chooser) noexcept;

  // Null for an edit control shown as an image list.
  [[nodiscard]] TIvpImageList* ImageList() const noexcept { return imageList_; }
  [[nodiscard]] QListWidget* View() const noexcept { return view_; }
  [[nodiscard]] QToolButton* ToolButton(TTool tool) const noexcept { return tools_[static_cast<int>(tool)]; }
  // The item a card shows.
  [[nodiscard]] static TIvpImageListItem* ItemOf(const QListWidgetItem* card);
  [[nodiscard]] int PreferredHeight() const override;
  void Release() override;

  // What a tool does; raises when the picture file cannot be read. A
  // click runs it in the host's next batch, where a failure is shown in the
  // host's error box.
  void ToolClicked(TTool tool);

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;

private:
  class TDescriptionDelegate;

  void addClicked(TObject*) { ToolClicked(TTool::Add); }
  void removeClicked(TObject*) { ToolClicked(TTool::Remove); }
  void Fill();
  void AddCard(TIvpImageListItem* item);
  void DescriptionEdited(QListWidgetItem* card);
  void ItemCreated(TObject* sender, const TIvcNotification& notification);
  void ItemDestroyed(TObject* sender, const TIvcNotification& notification);

  TIvpImageList* imageList_ = nullptr;
  QListWidget* view_ = nullptr;
  QToolButton* tools_[2] = {};
  // Set while the renderer fills the cards itself.
  bool filling_ = false;
  std::vector<QMetaObject::Connection> connections_;
  TIvcSubscriptionId itemCreatedSubscription_;
  TIvcSubscriptionId itemDestroyedSubscription_;
};

} // namespace Ivra
