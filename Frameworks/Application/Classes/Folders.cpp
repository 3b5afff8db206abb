/*
 * Defines the folder class record and supplies the default caption text "Folder".
 */
#include "Frameworks/Application/Classes/Folders.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvaFolder, TIvaDomainObject, "Ivra.Application.Folders");

void TIvaFolder::DefaultCaption(std::string& caption) const { caption = "Folder"; }

} // namespace Ivra
