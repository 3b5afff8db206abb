/*
 * Defines the class records of images, image lists and the image-list editor, without further
 * behaviour.
 */
#include "Frameworks/Application/Classes/Images.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvaImage, TIvaBinaryObject, "Ivra.Application.Images");
IVRA_DEFINE_CLASS(TIvaImageList, TIvaObject, "Ivra.Application.Images");
IVRA_DEFINE_CLASS(TIvaEditorImageList, TIvcEditor, "Ivra.Application.Images");

} // namespace Ivra
