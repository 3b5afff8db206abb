/*
 * Turns RTF or plain UTF-8 text into paragraphs of formatted runs, and writes such documents back
 * as RTF. ReadRtf looks for the RTF opening: text without it goes to readPlain, the rest to a
 * TRtfReader, which walks the bytes once and keeps a stack of group states. Both paths add text
 * through TIvrRtfDocument::Append, which joins neighbouring runs of equal format. WriteRtf
 * composes the body first, because TColorTable learns the colours from it, and then puts the table
 * in front. Reader and writer share accepted() and the limits on font sizes and colours.
 */
#include "Frameworks/PresentationRendering/Widgets/RichText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <unordered_map>

namespace Ivra {
namespace {

// Control-word parameters saturate here: far beyond every value the
// subset uses, far below what overflows.
constexpr std::int64_t kMaxParameter = 1'000'000'000;
// Longer control words are cut (and so unknown).
constexpr std::size_t kMaxWordLength = 32;
// Font sizes taken, in half points: 1 to 1638 points.
constexpr std::int64_t kMinHalfPoints = 2;
// The upper bound also keeps the cast to 16 bits in word() exact.
constexpr std::int64_t kMaxHalfPoints = 3276;
// Fallback characters after a Unicode escape are skipped at most this many.
constexpr std::int64_t kMaxUnicodeSkip = 8;

// The ANSI code page's bytes 0x80 to 0x9F; the rest of its upper half is Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Bytes above 0x7F are read this way whatever code page the text declares. 0x80 becomes U+20AC
// through the table, while 0xE9 keeps its value and is U+00E9. A byte the code page leaves
// undefined, such as 0x81, gives the replacement character.
char32_t fromCp1252(std::uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
  return byte;
}

// What a paragraph may hold: control characters go (a tab stays), a
// paragraph separator is a line break, and a code point that is none
// becomes the replacement character. Zero when the character is dropped.
char32_t accepted(char32_t c) {
  if (c == U'\t') return c;
  if (c < 0x20 || c == 0x7F) return 0;
  if (c == U'\u2029') return kIvrRtfLineBreak;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return kIvrRtfReplacement;
  return c;
}

// Destinations dropped with their content.
constexpr std::array<std::string_view, 44> kSkippedDestinations = {
    "annotation", "atnauthor",    "atnid",      "author",    "bkmkend",      "bkmkstart",    "colorschememapping",
    "comment",    "company",      "datastore",  "do",        "doccomm",      "fldinst",      "filetbl",
    "fonttbl",    "footer",       "footerf",    "footerl",   "footerr",      "footnote",     "generator",
    "header",     "headerf",      "headerl",    "headerr",   "info",         "keywords",     "latentstyles",
    "listoverridetable", "listtable", "mmathPr", "nonshppict", "object",     "operator",     "pict",
    "revtbl",     "rsidtbl",      "shp",        "stylesheet", "subject",     "tc",           "themedata",
    "title",      "xmlnstbl"};

// The whole word must match, case included.
bool skippedDestination(std::string_view word) {
  return std::find(kSkippedDestinations.begin(), kSkippedDestinations.end(), word) != kSkippedDestinations.end();
}

// Where a group's content goes: into the document, nowhere, or into the colour table.
enum class TDestination : std::uint8_t { Text, Skip, ColorTable };

// What a closing brace undoes. Each open group has its own copy on the stack, so a change made
// inside a group ends with it. The destination is copied too, which is why everything nested in a
// dropped group is dropped as well.
struct TGroupState {
  TIvrRtfFormat Format;
  TIvrRtfAlignment Alignment = TIvrRtfAlignment::Left;
  std::int64_t UnicodeSkip = 1;
  TDestination Destination = TDestination::Text;
};

// Serves one Read() call: position, stack and document are members and are not reset. It views the
// text without copying it, so the text must outlive the reader.
class TRtfReader {
public:
  explicit TRtfReader(std::string_view text) : text_(text) {}

  // Ends at the brace that closes the outermost group, or at the end of the text when that brace
  // is absent; what was read until then is kept. Anything after the closing brace is ignored.
  TIvrRtfDocument Read() {
    // Everything up to the first group is not part of the document.
    at_ = text_.find('{');
    if (at_ == std::string_view::npos) return document_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      switch (c) {
      case '{': openGroup(); break;
      case '}':
        if (!closeGroup()) return finish();
        break;
      case '\\': controlSequence(); break;
      // Raw line ends only lay out the source; a paragraph ends at a \par word or at a backslash
      // before a line end.
      case '\r':
      case '\n': break;
      default: character(fromCp1252(static_cast<std::uint8_t>(c))); break;
      }
    }
    return finish();
  }

private:
  TGroupState& state() { return stack_.back(); }

  // The last paragraph has no mark after it, so its alignment is taken here from the group still
  // on the stack.
  TIvrRtfDocument finish() {
    flushSurrogate();
    if (!stack_.empty()) document_.Paragraphs.back().Alignment = state().Alignment;
    return document_;
  }

  // A fallback never reaches across a brace, so the pending skip ends here and in closeGroup().
  // Groups beyond the depth limit are only counted, which keeps the braces paired while their
  // content is dropped.
  void openGroup() {
    pendingSkip_ = 0;
    if (overflow_ > 0 || stack_.size() >= static_cast<std::size_t>(kIvrRtfMaxDepth)) {
      ++overflow_;
      return;
    }
    if (stack_.empty())
      stack_.push_back(TGroupState{});
    else
      stack_.push_back(state());
  }

  // False when the outermost group closes: the document ends there.
  bool closeGroup() {
    pendingSkip_ = 0;
    if (overflow_ > 0) {
      --overflow_;
      return true;
    }
    if (stack_.empty()) return false;
    if (state().Destination == TDestination::ColorTable) colorTableDone_ = true;
    // This must come before the pop, so that the replacement character gets the format of the
    // group the surrogate stood in.
    flushSurrogate();
    // The outermost state stays on the stack because finish() still reads its alignment.
    if (stack_.size() == 1) return false;
    stack_.pop_back();
    return true;
  }

  bool skipping() const { return overflow_ > 0 || stack_.empty() || stack_.back().Destination == TDestination::Skip; }

  // Called with at_ just behind the backslash. A letter starts a control word; any other character
  // is a complete symbol by itself.
  void controlSequence() {
    if (at_ >= text_.size()) return;
    const char c = text_[at_];
    if (isLetter(c)) {
      controlWord();
      return;
    }
    ++at_;
    switch (c) {
    // Escaped braces go straight to character(), so they are text and never open or close a group.
    case '\\':
    case '{':
    case '}': character(static_cast<char32_t>(c)); break;
    case '~': character(U'\u00A0'); break;
    case '_': character(U'\u2011'); break;
    case '\'': hexEscape(); break;
    // This symbol marks a destination that a reader may ignore, and here each one is dropped with
    // the rest of its group.
    case '*':
      if (!skipping()) state().Destination = TDestination::Skip;
      break;
    // A backslash before a line end means \par. With CR LF the CR makes the paragraph and Read()
    // passes over the LF, so only one results.
    case '\r':
    case '\n': word("par", false, 0); break;
    default: break;  // \- and other symbols show nothing
    }
  }

  static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  void controlWord() {
    const std::size_t start = at_;
    while (at_ < text_.size() && isLetter(text_[at_])) ++at_;
    // One letter more than the limit is kept, so a cut word cannot equal a valid one of exactly
    // the limit's length.
    const std::string_view name = text_.substr(start, std::min(at_ - start, kMaxWordLength + 1));
    bool negative = false;
    // A hyphen belongs to the word only when a digit follows. In "\b-x" it stays in the text.
    if (at_ + 1 < text_.size() && text_[at_] == '-' && isDigit(text_[at_ + 1])) {
      negative = true;
      ++at_;
    }
    bool hasParameter = false;
    std::int64_t value = 0;
    while (at_ < text_.size() && isDigit(text_[at_])) {
      hasParameter = true;
      // Saturating at every digit bounds the product: at most 1,000,000,000 * 10 + 9, which fits
      // in 64 bits however many digits follow.
      value = std::min(kMaxParameter, value * 10 + (text_[at_] - '0'));
      ++at_;
    }
    // One space ends the word and is not text; a second space would be.
    if (at_ < text_.size() && text_[at_] == ' ') ++at_;
    // Handled before word() tests for skipping, because the bytes must be jumped over in dropped
    // groups too: a brace among them would upset the group count. The count is cut to what is left
    // of the text.
    if (name == "bin") {
      // Binary data: that many bytes follow, whatever they are.
      const std::size_t count = hasParameter && !negative ? static_cast<std::size_t>(value) : 0;
      at_ += std::min(count, text_.size() - at_);
      return;
    }
    word(name, hasParameter, negative ? -value : value);
  }

  // Applies one word to the innermost group. The order of the tests matters: dropped content is
  // ignored first, and inside the colour table only the components count, so formatting words
  // there change nothing.
  void word(std::string_view name, bool hasParameter, std::int64_t value) {
    if (skipping()) return;
    TGroupState& s = state();
    if (s.Destination == TDestination::ColorTable) {
      colorComponent(name, value);
      return;
    }
    if (skippedDestination(name)) {
      s.Destination = TDestination::Skip;
      return;
    }
    if (name == "colortbl") {
      // One table: a second one is dropped.
      s.Destination = colorTableDone_ || !colors_.empty() ? TDestination::Skip : TDestination::ColorTable;
      return;
    }
    if (name == "u") {
      unicode(value);
      return;
    }
    // A switch word without a parameter turns its format on: \b and \b1 set bold, \b0 clears it.
    const bool on = !hasParameter || value != 0;
    // A mark within a pending fallback counts as one fallback character. Otherwise the finished
    // paragraph takes the alignment in force at its mark, so the last alignment word before \par
    // decides for the whole paragraph.
    if (name == "par") {
      if (pendingSkip_ > 0) {
        --pendingSkip_;
        return;
      }
      flushSurrogate();
      document_.Paragraphs.back().Alignment = s.Alignment;
      document_.Paragraphs.emplace_back();
    } else if (name == "line") {
      character(kIvrRtfLineBreak);
    } else if (name == "tab") {
      character(U'\t');
    } else if (name == "emdash") {
      character(U'\u2014');
    } else if (name == "endash") {
      character(U'\u2013');
    } else if (name == "lquote") {
      character(U'\u2018');
    } else if (name == "rquote") {
      character(U'\u2019');
    } else if (name == "ldblquote") {
      character(U'\u201C');
    } else if (name == "rdblquote") {
      character(U'\u201D');
    } else if (name == "bullet") {
      character(U'\u2022');
    } else if (name == "b") {
      s.Format.Bold = on;
    } else if (name == "i") {
      s.Format.Italic = on;
    } else if (name == "ul") {
      s.Format.Underline = on;
    } else if (name == "ulnone") {
      s.Format.Underline = false;
    } else if (name == "plain") {
      s.Format = TIvrRtfFormat{};
    } else if (name == "pard") {
      s.Alignment = TIvrRtfAlignment::Left;
    } else if (name == "ql") {
      s.Alignment = TIvrRtfAlignment::Left;
    } else if (name == "qc") {
      s.Alignment = TIvrRtfAlignment::Center;
    } else if (name == "qr") {
      s.Alignment = TIvrRtfAlignment::Right;
    } else if (name == "qj") {
      s.Alignment = TIvrRtfAlignment::Justify;
    } else if (name == "cf") {
      // An index outside the table, or none at all, gives the automatic colour. So does an entry
      // without components, since it is stored as an empty optional.
      if (hasParameter && value >= 0 && static_cast<std::size_t>(value) < colors_.size())
        s.Format.Color = colors_[static_cast<std::size_t>(value)];
      else
        s.Format.Color.reset();
    } else if (name == "fs") {
      // Without a parameter the size goes back to 0, which WriteRtf treats as no size given. A
      // size out of range leaves the current one unchanged.
      if (!hasParameter) s.Format.HalfPoints = 0;
      else if (value >= kMinHalfPoints && value <= kMaxHalfPoints) s.Format.HalfPoints = static_cast<std::uint16_t>(value);
    } else if (name == "uc") {
      if (hasParameter) s.UnicodeSkip = std::clamp<std::int64_t>(value, 0, kMaxUnicodeSkip);
    }
    // Every other word stands for something outside what is kept.
  }

  // Gathers the components of one table entry; the semicolon seen by character() stores it.
  // entryColored_ tells black, written with three zero components, from an empty entry, which is
  // the automatic colour.
  void colorComponent(std::string_view name, std::int64_t value) {
    const auto component = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
    if (colors_.size() >= kIvrRtfMaxColors) return;
    if (name == "red") {
      entry_.Red = component;
      entryColored_ = true;
    } else if (name == "green") {
      entry_.Green = component;
      entryColored_ = true;
    } else if (name == "blue") {
      entry_.Blue = component;
      entryColored_ = true;
    }
  }

  // Reads the two digits after \'. The decoded byte is text even when it is a brace: \'7b shows
  // "{" and opens no group.
  void hexEscape() {
    if (at_ + 2 > text_.size()) {
      at_ = text_.size();
      return;
    }
    const int high = hexValue(text_[at_]);
    const int low = hexValue(text_[at_ + 1]);
    if (high < 0 || low < 0) return;  // not an escape: the characters are read as text
    at_ += 2;
    character(fromCp1252(static_cast<std::uint8_t>(high * 16 + low)));
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void unicode(std::int64_t value) {
    // Written signed 16-bit; anything outside that range is no character.
    if (value < 0) value += 65536;
    const std::int64_t skip = state().UnicodeSkip;
    if (value < 0 || value > 0xFFFF) {
      emit(kIvrRtfReplacement);
    } else if (value >= 0xD800 && value <= 0xDBFF) {
      flushSurrogate();
      highSurrogate_ = static_cast<char32_t>(value);
    } else if (value >= 0xDC00 && value <= 0xDFFF) {
      if (highSurrogate_ != 0) {
        const char32_t c = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (static_cast<char32_t>(value) - 0xDC00);
        highSurrogate_ = 0;
        emit(c);
      } else {
        emit(kIvrRtfReplacement);
      }
    } else {
      emit(static_cast<char32_t>(value));
    }
    pendingSkip_ = skip;
  }

  // A text character: a fallback after a Unicode escape is skipped, else kept.
  void character(char32_t c) {
    if (skipping()) return;
    if (state().Destination == TDestination::ColorTable) {
      // A semicolon closes an entry, even an empty one, so that later entries keep their index.
      // Text after the last semicolon makes no entry.
      if (c == U';') {
        colors_.push_back(entryColored_ ? std::optional<TIvrRtfColor>(entry_) : std::nullopt);
        if (colors_.size() > kIvrRtfMaxColors) colors_.pop_back();
        entry_ = {};
        entryColored_ = false;
      }
      return;
    }
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    emit(c);
  }

  // The waiting high surrogate is settled first, so its replacement character stands before this
  // one.
  void emit(char32_t c) {
    if (highSurrogate_ != 0 && !(c >= 0xDC00 && c <= 0xDFFF)) flushSurrogate();
    const char32_t kept = accepted(c);
    if (kept == 0) return;
    const char32_t text[] = {kept};
    document_.Append(state().Format, std::u32string_view(text, 1));
  }

  // A high surrogate not followed by its low half.
  void flushSurrogate() {
    // Appends directly instead of through emit(), which itself calls this method.
    if (highSurrogate_ == 0 || stack_.empty()) {
      highSurrogate_ = 0;
      return;
    }
    highSurrogate_ = 0;
    const char32_t text[] = {kIvrRtfReplacement};
    document_.Append(state().Format, std::u32string_view(text, 1));
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<TGroupState> stack_;
  int overflow_ = 0;
  std::int64_t pendingSkip_ = 0;
  char32_t highSurrogate_ = 0;
  std::vector<std::optional<TIvrRtfColor>> colors_;
  TIvrRtfColor entry_;
  bool entryColored_ = false;
  bool colorTableDone_ = false;
  TIvrRtfDocument document_;
};

// UTF-8 of our own values, one paragraph a line; a malformed sequence is
// one replacement character per byte that starts it.
TIvrRtfDocument readPlain(std::string_view text) {
  TIvrRtfDocument document;
  std::u32string line;
  auto flush = [&] {
    document.Append({}, line);
    line.clear();
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte == '\n') {
      flush();
      document.Paragraphs.emplace_back();
      ++at;
      continue;
    }
    char32_t c = kIvrRtfReplacement;
    std::size_t length = 1;
    std::size_t extra = 0;
    char32_t minimum = 0;
    if (byte < 0x80) {
      c = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      c = byte & 0x1F, extra = 1, minimum = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      c = byte & 0x0F, extra = 2, minimum = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      c = byte & 0x07, extra = 3, minimum = 0x10000;
    }
    if (extra > 0) {
      // The last continuation byte must lie within the text. Example: E2 82 AC starts with 2,
      // becomes 0x82 and then 0x20AC.
      bool valid = at + extra < text.size();
      for (std::size_t k = 1; valid && k <= extra; ++k) {
        const auto next = static_cast<std::uint8_t>(text[at + k]);
        if ((next & 0xC0) != 0x80) valid = false;
        else c = (c << 6) | (next & 0x3F);
      }
      // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Only one byte is
      // consumed then, so decoding resumes at the very next byte.
      if (valid && c >= minimum) length = 1 + extra;
      else c = kIvrRtfReplacement;
    }
    at += length;
    if (const char32_t kept = accepted(c)) line.push_back(kept);
  }
  flush();
  return document;
}

void writeNumber(std::string& out, std::int64_t value) { out += std::to_string(value); }

// Filters again, because Append stores text as given. A newline inside a run is therefore dropped,
// as paragraphs are what separate lines.
void writeCharacter(std::string& out, char32_t c) {
  c = accepted(c);
  if (c == 0) return;
  if (c == U'\\' || c == U'{' || c == U'}') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c == U'\t') {
    // The space after the word is used up by the reader; without it, letters that follow would
    // join the word.
    out += "\\tab ";
  } else if (c == kIvrRtfLineBreak) {
    out += "\\line ";
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    // Signed 16-bit units, each with a one-character fallback (\uc1).
    auto unit = [&out](std::uint32_t u) {
      out += "\\u";
      // U+FFFD is 65533 and is written as -3; the reader adds 65536 back.
      writeNumber(out, u > 32767 ? static_cast<std::int64_t>(u) - 65536 : static_cast<std::int64_t>(u));
      out += '?';
    };
    // The reverse of the pairing in the reader: 0x1F600 gives 0xD83D and 0xDE00.
    if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
}

// The colours a document is written with. Entry 0 of the written table is
// the automatic colour, so kIvrRtfMaxColors - 1 colours get entries of their
// own, in the order they are first used: the reader keeps no more. Any
// further colour is written as the nearest of those (the first of equally
// near ones).
class TColorTable {
public:
  // The colour's index in the written table (from 1).
  std::int64_t IndexOf(const TIvrRtfColor& color) {
    const std::uint32_t key = (std::uint32_t{color.Red} << 16) | (std::uint32_t{color.Green} << 8) | color.Blue;
    if (const auto found = indices_.find(key); found != indices_.end()) return found->second;
    std::int64_t index = 0;
    if (colors_.size() < kIvrRtfMaxColors - 1) {
      colors_.push_back(color);
      index = static_cast<std::int64_t>(colors_.size());
    } else {
      index = nearest(color);
    }
    // Substitutes are remembered as well, so the search for a colour runs once.
    indices_.emplace(key, index);
    return index;
  }
  [[nodiscard]] const std::vector<TIvrRtfColor>& Colors() const noexcept { return colors_; }

private:
  std::int64_t nearest(const TIvrRtfColor& color) const {
    const auto square = [](int d) { return d * d; };
    std::int64_t best = 1;
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < colors_.size(); ++i) {
      const TIvrRtfColor& c = colors_[i];
      const int distance = square(c.Red - color.Red) + square(c.Green - color.Green) + square(c.Blue - color.Blue);
      // The strict comparison keeps the earlier of two equal distances. With (0,0,0) and (20,0,0)
      // in the table, (10,0,0) is 100 from both and gets index 1.
      if (distance < bestDistance) {
        bestDistance = distance;
        best = static_cast<std::int64_t>(i) + 1;
      }
    }
    return best;
  }

  std::vector<TIvrRtfColor> colors_;
  std::unordered_map<std::uint32_t, std::int64_t> indices_;
};

} // namespace

// Extends the last run when its format is equal, so text arriving one character at a time does not
// make a run for each. Empty text adds neither a run nor a paragraph.
void TIvrRtfDocument::Append(const TIvrRtfFormat& format, std::u32string_view text) {
  if (text.empty()) return;
  if (Paragraphs.empty()) Paragraphs.emplace_back();
  std::vector<TIvrRtfRun>& runs = Paragraphs.back().Runs;
  if (runs.empty() || !(runs.back().Format == format)) runs.push_back(TIvrRtfRun{format, {}});
  runs.back().Text.append(text);
}

// Newlines stand between paragraphs only, so an empty last paragraph shows as a trailing newline.
std::u32string TIvrRtfDocument::PlainText() const {
  std::u32string text;
  for (std::size_t p = 0; p < Paragraphs.size(); ++p) {
    if (p > 0) text += U'\n';
    for (const TIvrRtfRun& run : Paragraphs[p].Runs) text += run.Text;
  }
  return text;
}

bool IsRtfText(std::string_view text) noexcept {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  // Blank text must be ruled out first: substr would throw on npos, and this function is noexcept.
  return start != std::string_view::npos && text.substr(start, 5) == "{\\rtf";
}

TIvrRtfDocument ReadRtf(std::string_view text) {
  if (!IsRtfText(text)) return readPlain(text);
  return TRtfReader(text).Read();
}

std::string WriteRtf(const TIvrRtfDocument& document) {
  TColorTable colors;

  std::string body;
  // An empty document is written as one empty paragraph.
  const std::size_t count = std::max<std::size_t>(document.Paragraphs.size(), 1);
  for (std::size_t p = 0; p < count; ++p) {
    const TIvrRtfParagraph paragraph = p < document.Paragraphs.size() ? document.Paragraphs[p] : TIvrRtfParagraph{};
    // The reset is needed because alignment carries over from the paragraph before; left then
    // needs no word of its own.
    body += "\\pard";
    switch (paragraph.Alignment) {
    case TIvrRtfAlignment::Center: body += "\\qc"; break;
    case TIvrRtfAlignment::Right: body += "\\qr"; break;
    case TIvrRtfAlignment::Justify: body += "\\qj"; break;
    default: break;
    }
    for (const TIvrRtfRun& run : paragraph.Runs) {
      if (run.Text.empty()) continue;
      const TIvrRtfFormat& format = run.Format;
      // Each run has its own group, so its formats end at the brace and need no words to turn them
      // off.
      body += '{';
      std::string attributes;
      if (format.Bold) attributes += "\\b";
      if (format.Italic) attributes += "\\i";
      if (format.Underline) attributes += "\\ul";
      if (format.Color) {
        attributes += "\\cf";
        writeNumber(attributes, colors.IndexOf(*format.Color));
      }
      if (format.HalfPoints >= kMinHalfPoints && format.HalfPoints <= kMaxHalfPoints) {
        attributes += "\\fs";
        writeNumber(attributes, format.HalfPoints);
      }
      // The space ends the last word, so text that starts with a letter, digit or space is read
      // back whole.
      if (!attributes.empty()) body += attributes + ' ';
      for (const char32_t c : run.Text) writeCharacter(body, c);
      body += '}';
    }
    // A paragraph mark between paragraphs, none after the last: the reader
    // begins a new paragraph at each mark.
    if (p + 1 < count) body += "\\par\n";
  }

  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil;}}";
  if (!colors.Colors().empty()) {
    // The semicolon straight after the word stores the empty entry 0, so the first listed colour
    // has index 1, as IndexOf returned it.
    out += "{\\colortbl;";
    for (const TIvrRtfColor& color : colors.Colors()) {
      out += "\\red";
      writeNumber(out, color.Red);
      out += "\\green";
      writeNumber(out, color.Green);
      out += "\\blue";
      writeNumber(out, color.Blue);
      out += ';';
    }
    out += '}';
  }
  out += '\n';
  out += body;
  out += "}\n";
  return out;
}

} // namespace Ivra
