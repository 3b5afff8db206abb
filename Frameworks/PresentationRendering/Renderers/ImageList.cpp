/*
 * Shows the items of an image list as cards in one horizontal row and turns the user's gestures
 * into posted events and change blocks. CreateControl settles the list and the read-only state
 * first, because InitializeControl builds the view, the tools and the edit triggers from them.
 * Fill loads the stored items once; after that the created and destroyed notifications keep the
 * cards in step. The tools therefore never touch the cards themselves: they post an event, and a
 * card comes or goes when the storage reports it. The flag filling_ tells the renderer's own card
 * changes from the user's edits.
 */
#include "Frameworks/PresentationRendering/Renderers/ImageList.h"

#include <algorithm>
#include <memory>

#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QToolButton>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Media/Images.h"
#include "Frameworks/PresentationRendering/Widgets/Definitions.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.ImageList";

// Added by PreferredHeight to what the tooled base asks for.
constexpr int kImageListExtraHeight = 165;
constexpr int kToolHeight = 22;
// The card's item and its Order.
constexpr int kItemRole = Qt::UserRole;
// The Order is copied onto the card, so AddCard finds a place by comparing cards without reaching
// into the items of the others.
constexpr int kOrderRole = Qt::UserRole + 1;

// Returns an empty string when the user cancels, which ToolClicked takes as nothing to do.
QString chooseWithDialog(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// Holds the one chooser that all renderers of this kind share. It is returned by reference, so
// SetFileChooser replaces it in place, and as a local static it is ready whenever it is first
// asked for.
TIvrImageFileChooser& fileChooser() {
  static TIvrImageFileChooser chooser = &chooseWithDialog;
  return chooser;
}

TIvrAbstractRenderer* makeImageListRenderer(TIvrApplication& host, TIvpObject& definition,
                                            TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrImageListRenderer>(host, &definition, parent);
}

// A missing image, empty data and data that does not decode all give an empty icon, so the item
// still gets a card, just without a picture.
QIcon pictureOf(const TIvpImage* image) {
  if (!image || image->Data.empty()) return {};
  const QImage decoded = QImage::fromData(image->Data.data(), static_cast<int>(image->Data.size()), "JPG");
  return decoded.isNull() ? QIcon() : QIcon(QPixmap::fromImage(decoded));
}

} // namespace

// Descriptions are edited in a line of at most 22 characters.
class TIvrImageListRenderer::TDescriptionDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The limit is set on the editor itself, so typing stops at it. An editor that is no line edit
  // is passed on unchanged, which is why DescriptionEdited cuts the text once more.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setMaxLength(kDescriptionLength);
    return editor;
  }
};

IVRA_DEFINE_CLASS(TIvrImageListRenderer, TIvrTooledRenderer, "Ivra.PresentationRendering.Renderers.ImageList");

TIvrImageListRenderer::TIvrImageListRenderer(TIvrApplication& application, TIvpObject* definition,
                                             TIvrAbstractRenderer* parentRenderer)
    : TIvrTooledRenderer(application, definition, parentRenderer) {}

TIvrImageListRenderer::~TIvrImageListRenderer() = default;

void TIvrImageListRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpImageList::classRecord, &makeImageListRenderer);
}

// The choice holds for the whole process, for existing renderers too, since ToolClicked asks for
// the chooser at each use.
void TIvrImageListRenderer::SetFileChooser(TIvrImageFileChooser chooser) noexcept {
  fileChooser() = chooser ? chooser : &chooseWithDialog;
}

// The card carries a plain pointer and does not own the item. A null card gives null, so the
// view's current item can be passed in without a check.
TIvpImageListItem* TIvrImageListRenderer::ItemOf(const QListWidgetItem* card) {
  return card ? static_cast<TIvpImageListItem*>(card->data(kItemRole).value<void*>()) : nullptr;
}

void TIvrImageListRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  TIvrTooledRenderer::CreateControl(definition, control);
  if (definition && definition->inheritsFrom(&TIvpImageList::classRecord)) {
    imageList_ = static_cast<TIvpImageList*>(definition);
    readOnly_ = imageList_->ReadOnly;
  } else {
    // Any other definition must at least be an edit control. imageList_ then stays null, and Fill,
    // Subscribe and ToolClicked each return early on that.
    IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpEditControl::classRecord),
                   "An image list renderer shows an image list");
    readOnly_ = true;
  }
}

// The cards are filled in before the signals are connected, so loading them reaches none of the
// handlers below.
void TIvrImageListRenderer::InitializeControl() {
  TIvrTooledRenderer::InitializeControl();
  view_ = new QListWidget(container_);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setViewMode(QListView::IconMode);
  view_->setFlow(QListView::LeftToRight);
  view_->setWrapping(false);
  view_->setMovement(QListView::Static);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setIconSize(QSize(kCardWidth, kPictureHeight));
  // A cell leaves room for the picture and two lines of text: with a font 15 pixels high it is 300
  // wide and 110 + 2 * 15 = 140 high.
  view_->setGridSize(QSize(kCardWidth, kPictureHeight + 2 * view_->fontMetrics().height()));
  view_->setSpacing(3);
  // A double click is not among the triggers, because it opens the preview instead of the editor.
  view_->setEditTriggers(readOnly_ ? QAbstractItemView::NoEditTriggers
                                   : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  // A view does not take ownership of its delegate; having the view as parent is what gets it
  // deleted.
  view_->setItemDelegate(new TDescriptionDelegate(view_));
  AddContent(view_);
  Fill();

  if (!readOnly_) {
    const struct {
      const char* glyph;
      const char* caption;
      const char* hint;
      const char* shortCut;
    } tools[] = {{"TOOLEDGRID.ADDIMAGE", "Add", "Add an image to the list", "Ctrl+P"},
                 {"TOOLEDGRID.DELETEIMAGE", "Remove", "Remove the selected image from the list", "Ctrl+Shift+P"}};
    TIvrToolBar* bar = ToolBar();
    bar->BeginUpdate();
    // The tag is the index in tools, in tools_ and the value of TTool alike: 0 adds, 1 removes.
    // The three must keep the same order.
    for (int tag = 0; tag < 2; ++tag) {
      auto* item = new TIvrToolItem(bar, false, false, QString::fromLatin1(tools[tag].hint),
                                    QString::fromLatin1(tools[tag].caption), ToolGlyph(tools[tag].glyph));
      auto* button = new QToolButton;
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::NoFocus);
      button->resize(button->width(), kToolHeight);
      const TIvrApplication::TPostponedMethod method =
          tag == 0 ? TIvrApplication::TPostponedMethod::bind<&TIvrImageListRenderer::addClicked>(this)
                   : TIvrApplication::TPostponedMethod::bind<&TIvrImageListRenderer::removeClicked>(this);
      QObject::connect(button, &QToolButton::clicked, button, [this, method] { Application().PostCall(method, this); });
      item->SetShowCaption(1);
      item->SetShortCut(QString::fromLatin1(tools[tag].shortCut));
      item->SetControl(button);
      tools_[tag] = button;
    }
    // Nothing is current at the start. The handler below enables the button while some card is
    // current and disables it again once the last one is gone.
    tools_[static_cast<int>(TTool::Remove)]->setEnabled(false);
    bar->EndUpdate();
    connections_.push_back(QObject::connect(view_, &QListWidget::currentItemChanged, view_, [this] {
      tools_[static_cast<int>(TTool::Remove)]->setEnabled(view_->currentItem() != nullptr);
    }));
    connections_.push_back(QObject::connect(view_, &QListWidget::itemChanged, view_,
                                            [this](QListWidgetItem* card) { DescriptionEdited(card); }));
  }
  // Connected for read-only lists too, since looking at a picture changes nothing. Items without
  // an image are ignored.
  connections_.push_back(QObject::connect(view_, &QListWidget::itemDoubleClicked, view_, [](QListWidgetItem* card) {
    if (TIvpImageListItem* item = ItemOf(card); item && item->Image) TIvrImagePreview::ShowImage(*item->Image);
  }));
  SuppressWheel(view_);
}

// The query sorts by Order, so each card normally lands at the end at once. Painting is off
// meanwhile, and the view is redrawn once for the whole list.
void TIvrImageListRenderer::Fill() {
  if (!imageList_) return;
  filling_ = true;
  view_->setUpdatesEnabled(false);
  for (TObject* object : TIvcQueryBuilder::Select(&TIvpImageListItem::classRecord)
                             .From(&Application().Client())
                             .Where(TIvcScriptExpressionBuilder::Instance().Attribute("ImageList").EqualsInstance(imageList_))
                             .OrderBy("Order")
                             .ToArray())
    AddCard(static_cast<TIvpImageListItem*>(object));
  view_->setUpdatesEnabled(true);
  filling_ = false;
}

void TIvrImageListRenderer::AddCard(TIvpImageListItem* item) {
  // The former value is restored at the end instead of false: within Fill the flag must stay set
  // for the cards still to come.
  const bool wasFilling = filling_;
  filling_ = true;
  auto* card = new QListWidgetItem(pictureOf(item->Image),
                                   item->Image ? QString::fromStdString(item->Image->Description) : QString());
  card->setData(kItemRole, QVariant::fromValue(static_cast<void*>(item)));
  card->setData(kOrderRole, item->Order);
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!readOnly_) flags |= Qt::ItemIsEditable;
  card->setFlags(flags);
  // In ascending Order; among equals, the later one after.
  int row = view_->count();
  while (row > 0 && view_->item(row - 1)->data(kOrderRole).toInt() > item->Order) --row;
  // With cards of Order 1, 3, 3, 5 and a new 3, row goes from 4 to 3 and stops, as 3 is not
  // greater than 3; the new card lands before the 5. The view owns the card from here on.
  view_->insertItem(row, card);
  filling_ = wasFilling;
}

void TIvrImageListRenderer::Subscribe() {
  TIvrTooledRenderer::Subscribe();
  if (!imageList_) return;
  TIvcStorageClient& client = Application().Client();
  // The condition is the same as in Fill, so only items of this list are reported. The own client
  // is a source as well, because items added or removed with this list's tools reach the cards by
  // this way.
  const auto subscribe = [&](TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(&TIvpImageListItem::classRecord)
        .On(&client)
        .When(state)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Where(TIvcScriptExpressionBuilder::Instance().Attribute("ImageList").EqualsInstance(imageList_))
        .Subscribe(handler, id);
  };
  subscribe(TIvcInstanceState::ivcInstanceCreated,
            TIvcNotificationHandler::bind<&TIvrImageListRenderer::ItemCreated>(this), itemCreatedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceDestroyed,
            TIvcNotificationHandler::bind<&TIvrImageListRenderer::ItemDestroyed>(this), itemDestroyedSubscription_);
}

void TIvrImageListRenderer::Unsubscribe() {
  TIvcStorageClient& client = Application().Client();
  TIvcSubscriptionId::Unsubscribe(itemCreatedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(itemDestroyedSubscription_, &client);
  TIvrTooledRenderer::Unsubscribe();
}

void TIvrImageListRenderer::ItemCreated(TObject*, const TIvcNotification& notification) {
  auto* item = static_cast<TIvpImageListItem*>(notification.Instance);
  // An item that already has a card, for instance from Fill, does not get a second one.
  for (int row = 0; row < view_->count(); ++row)
    if (ItemOf(view_->item(row)) == item) return;
  AddCard(item);
}

// Cards are matched by pointer alone, so nothing is read from the item that is going. An item
// without a card is passed over.
void TIvrImageListRenderer::ItemDestroyed(TObject*, const TIvcNotification& notification) {
  for (int row = 0; row < view_->count(); ++row) {
    if (ItemOf(view_->item(row)) != notification.Instance) continue;
    // takeItem hands the card over to the caller, so it must be deleted here.
    std::unique_ptr<QListWidgetItem>(view_->takeItem(row)).reset();
    return;
  }
}

void TIvrImageListRenderer::ToolClicked(TTool tool) {
  if (!OutsideCommit() || readOnly_ || !imageList_) return;
  TIvrApplication& host = Application();
  if (tool == TTool::Add) {
    const QString fileName = fileChooser()(view_, QStringLiteral("JPG, JPEG files (*.jpg *.jpeg)"));
    if (fileName.isEmpty()) return;
    // Read whole before any change block is opened: a file that cannot be read changes nothing.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
      throw Exception("The picture file cannot be read: " + fileName.toStdString());
    const QByteArray bytes = file.readAll();
    // Checked after the read because readAll has no way to report an error: it just returns the
    // bytes it got, and a cut-off picture would otherwise be added.
    if (file.error() != QFileDevice::NoError)
      throw Exception("The picture file cannot be read: " + fileName.toStdString());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    host.PostEvent(std::make_unique<TIvpImageListItemAddEvent>(
        imageList_, std::span<const std::uint8_t>(data, static_cast<std::size_t>(bytes.size()))));
    return;
  }
  // Removing with no current card does nothing, even when the tool is called directly and not
  // through its button.
  TIvpImageListItem* focused = ItemOf(view_->currentItem());
  if (!focused) return;
  host.PostEvent(std::make_unique<TIvpImageListItemRemoveEvent>(imageList_, focused));
}

// Runs for any change of a card's data, so the renderer's own changes are filtered out first.
void TIvrImageListRenderer::DescriptionEdited(QListWidgetItem* card) {
  if (filling_ || !OutsideCommit() || readOnly_) return;
  TIvpImageListItem* item = ItemOf(card);
  if (!item || !item->Image) return;
  // The cut counts UTF-16 units, before the conversion to UTF-8, so the stored string may be
  // longer in bytes: 22 times "é" takes 44.
  const std::string description = card->text().left(kDescriptionLength).toStdString();
  // An edit that ends with the same text opens no change block.
  if (description == item->Image->Description) return;
  Application().Change([&](TIvcStorageClient& client) {
    item->Image->Description = description;
    client.Update(item->Image);
  });
}

// A negative height from the base is passed on as -1 and must not be added to. Otherwise 40 from
// the base becomes 40 + 165 = 205.
int TIvrImageListRenderer::PreferredHeight() const {
  const int tooled = TIvrTooledRenderer::PreferredHeight();
  return tooled < 0 ? -1 : tooled + kImageListExtraHeight;
}

void TIvrImageListRenderer::Release() {
  // Disconnected before the base releases the rest, since the handlers use this renderer and the
  // view may still signal while it is torn down. Clearing the list leaves nothing to do for a
  // second call.
  for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
  connections_.clear();
  TIvrTooledRenderer::Release();
}

} // namespace Ivra
