#include "Frameworks/PresentationRendering/Media/Images.h"

#include <algorithm>
#include <vector>

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUrl>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Media.Images";

// Characters no file name may hold on any desktop the files may travel to.
constexpr std::u16string_view kForbidden = u"\\/:*?\"<>|";
// Long descriptions are cut, so that the name with its random letters and
// extension stays well inside a file name's limit.
constexpr qsizetype kMaxBaseName = 64;

// The folder of the process's preview files; removed, files and all, when
// the program ends.
struct PreviewFolder {
  std::unique_ptr<QTemporaryDir> dir;
};
constinit TIvcSingleton<PreviewFolder> previewFolder;

bool openWithDesktop(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
TIvrImagePreview::TFileOpener fileOpener = &openWithDesktop;

// A preview waiting for the host's next round: its work outlives the
// preview object, which the host may free first.
struct Pending {
  QPointer<TIvrApplication> host;
  TIvpImagePreview* command;
  std::uint64_t identity;
};
std::vector<Pending>& pending() {
  static std::vector<Pending> list;
  return list;
}

// Drops what no round will run: the host is gone, and dropped its calls.
// (A command the server deletes before the round leaves its entry behind:
// the host skips that call, and no command made later can match the entry,
// as it has another identity. The entry's pointer is never followed.)
void forgetStale() {
  std::erase_if(pending(), [](const Pending& p) { return !p.host; });
}

QString writeFile(const TIvpImage& image) {
  PreviewFolder& folder = previewFolder.Instance();
  if (!folder.dir) {
    // Qt answers an empty path when the folder named by TMPDIR does not
    // exist: never fall back on the root folder.
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty())
      throw Exception("Cannot create folder \"" + qEnvironmentVariable("TMPDIR").toStdString() + "\". No such folder");
    auto dir = std::make_unique<QTemporaryDir>(temporary + QStringLiteral("/Ivra.Preview-XXXXXX"));
    if (!dir->isValid())
      throw Exception("Cannot create folder \"" + dir->path().toStdString() + "\". " + dir->errorString().toStdString());
    folder.dir = std::move(dir);
  }
  QTemporaryFile file(folder.dir->filePath(TIvrImagePreview::FileBaseName(image.Description) +
                                           QStringLiteral(".XXXXXX.jpg")));
  file.setAutoRemove(false);
  const auto size = static_cast<qint64>(image.Data.size());
  if (!file.open() || file.write(reinterpret_cast<const char*>(image.Data.data()), size) != size || !file.flush()) {
    const std::string reason = file.errorString().toStdString();
    file.remove();
    throw Exception("Cannot create file \"" + file.fileTemplate().toStdString() + "\". " + reason);
  }
  file.close();
  return file.fileName();
}

void deleteCommand(TIvrApplication& host, TIvpImagePreview* command) {
  host.Change([command](TIvcStorageClient& client) { client.Delete(command); });
}

} // namespace

TIvrImagePreview::TIvrImagePreview(TIvrApplication& host, TIvpImagePreview* command) {
  IVC_ASSERT_MSG(command, "An image preview needs its command");
  forgetStale();
  pending().push_back({&host, command, command->Identity()});
  host.PostCall(TIvrApplication::TPostponedMethod::bind<&TIvrImagePreview::show>(), command);
}

TIvrImagePreview::~TIvrImagePreview() = default;

std::unique_ptr<QObject> TIvrImagePreview::Make(TIvrApplication& host, TIvpObject& command) {
  IVC_ASSERT_MSG(command.inheritsFrom(&TIvpImagePreview::classRecord), "An image preview needs its command");
  return std::make_unique<TIvrImagePreview>(host, static_cast<TIvpImagePreview*>(&command));
}

void TIvrImagePreview::Register() {
  TIvrApplication::RegisterImagePreview(&Make);
}

void TIvrImagePreview::SetFileOpener(TFileOpener opener) noexcept {
  fileOpener = opener ? opener : &openWithDesktop;
}

QString TIvrImagePreview::FileBaseName(std::string_view description) {
  QString name;
  for (const QChar c : QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size())))
    if (kForbidden.find(c.unicode()) == std::u16string_view::npos && c.category() != QChar::Other_Control) name += c;
  name = name.left(kMaxBaseName);
  return name.isEmpty() ? QStringLiteral("Ivra.Image") : name;
}

QString TIvrImagePreview::Folder() {
  const PreviewFolder* folder = previewFolder.Peek();
  return folder && folder->dir ? folder->dir->path() : QString();
}

void TIvrImagePreview::RemoveFiles() {
  if (PreviewFolder* folder = previewFolder.Peek()) folder->dir.reset();
}

// The host runs this in its postponed round; the host has checked that the
// command is still stored, as the same object.
void TIvrImagePreview::ShowImage(const TIvpImage& image) {
  try {
    const QString path = writeFile(image);
    if (!fileOpener(path)) WriteRenderingLog("Image preview not opened", path.toStdString(), 1);
  } catch (const std::exception& error) {
    WriteRenderingLog("Image preview failed", error.what(), 2);
  }
}

void TIvrImagePreview::show(TObject* object) {
  auto* command = static_cast<TIvpImagePreview*>(object);
  auto found = std::find_if(pending().begin(), pending().end(), [&](const Pending& p) {
    return p.host && p.command == command && p.identity == command->Identity();
  });
  if (found == pending().end()) return;
  TIvrApplication& host = *found->host;
  pending().erase(found);

  // An exception cannot travel through the event loop that runs this
  // round: failures are logged, and the command goes in any case so that
  // the server is not left waiting on it.
  if (command->Image) {
    try {
      const QString path = writeFile(*command->Image);
      // The viewer's own failures are its business: nothing waits for it.
      if (!fileOpener(path)) WriteRenderingLog("Image preview not opened", path.toStdString(), 1);
    } catch (const std::exception& error) {
      WriteRenderingLog("Image preview failed", error.what(), 2);
    }
  }
  deleteCommand(host, command);
}

} // namespace Ivra
