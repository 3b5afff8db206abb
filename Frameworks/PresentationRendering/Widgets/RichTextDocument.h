// The toolkit's side of the rich text: our RTF structures into a text
// document and back. What a document holds beyond them (fonts, images,
// tables) is left out on the way back.
#pragma once

#include <string>
#include <string_view>

#include "Frameworks/PresentationRendering/Widgets/RichText.h"

class QTextDocument;

namespace Ivra {

// Replaces the document's content.
void LoadRtfDocument(const TIvrRtfDocument& rtf, QTextDocument& document);
[[nodiscard]] TIvrRtfDocument SaveRtfDocument(const QTextDocument& document);

// The same in one step, from and to RTF text.
void LoadRtfText(std::string_view rtf, QTextDocument& document);
[[nodiscard]] std::string SaveRtfText(const QTextDocument& document);

} // namespace Ivra
