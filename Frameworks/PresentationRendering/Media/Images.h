// The image preview: shows an image of the presentation store in the
// system's image viewer. The server asks for it with a TIvpImagePreview
// command; the rendering host makes a preview for the command and frees it
// in its next round of postponed work.
//
// In that same round (never inside the store's commit, where a failure
// would cost the host its client) the image's bytes are written to a new
// file and the file is opened with the desktop's viewer, without waiting
// for it; then the command is deleted through the host's client. A host
// destroyed before the round drops the work, and the command stays.
//
// The files go into one folder of the process, made on first use where
// only this user can enter (mode 0700), each under a name nobody can guess
// (mode 0600): the image's description, cleaned, with random letters. The
// viewer reads a file after the preview is gone, so the files stay until
// the folder is removed with every file in it: at the end of the program,
// or by RemoveFiles.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <QObject>
#include <QString>

namespace Ivra {

class TIvpImage;
class TIvpImagePreview;
class TIvpObject;
class TIvrApplication;
class TObject;

class TIvrImagePreview : public QObject {
public:
  // Opens a file with the desktop's program for it; false when it cannot.
  using TFileOpener = bool (*)(const QString& path);

  // The command must be given.
  TIvrImagePreview(TIvrApplication& host, TIvpImagePreview* command);
  ~TIvrImagePreview() override;

  // The host's maker of previews, and its registration with the host.
  [[nodiscard]] static std::unique_ptr<QObject> Make(TIvrApplication& host, TIvpObject& command);
  static void Register();

  // Null restores the desktop's opener.
  static void SetFileOpener(TFileOpener opener) noexcept;

  // Shows one image at once, with no command behind it (a picture double
  // clicked in an image list). Failures are logged, never raised.
  static void ShowImage(const TIvpImage& image);

  // The readable part of a preview file's name: the description without
  // the characters no file name may hold, "Ivra.Image" when nothing is left.
  [[nodiscard]] static QString FileBaseName(std::string_view description);
  // The folder of this process's preview files; empty until the first file.
  [[nodiscard]] static QString Folder();
  // Removes the folder with every preview file in it.
  static void RemoveFiles();

private:
  static void show(TObject* command);
};

} // namespace Ivra
