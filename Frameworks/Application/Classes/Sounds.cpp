/*
 * Defines a binary-object class and an editor class under one module name.
 */
#include "Frameworks/Application/Classes/Sounds.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvaSound, TIvaBinaryObject, "Ivra.Application.Sounds");
IVRA_DEFINE_CLASS(TIvaEditorSound, TIvcEditor, "Ivra.Application.Sounds");

} // namespace Ivra
