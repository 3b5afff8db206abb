// The tokens of the query language. At each position the lexer takes the
// longest entry of its token table (ignoring ASCII case; the first of equally
// long ones), with no test for a word boundary: `a=1or b=2` has an `or`.
// Strings run between double quotes (two in a row do not end one), names
// between [ or @[ and ] (two ]] do not end one); neither may hold a line
// break. Whitespace is tab, line feed, carriage return and space; comments
// are // to the end of the line and /* to */.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

class TIvcScriptLexicalParser;

// Every lexical, syntax and name error of a query text. The message is shown
// to the user as it stands.
class EIvcScriptParser : public Exception {
public:
  EIvcScriptParser(const TIvcScriptLexicalParser& parser, const std::string& message);

  // Where in the text the token that failed begins.
  [[nodiscard]] std::size_t Position() const noexcept { return position_; }

private:
  std::size_t position_;
};

enum class TIvcScriptTokenKind : std::uint8_t {
  None = 0,
  End = 1,
  Separator = 2,  // ,
  Number = 3,     // a run of the digits 0-9
  String = 4,     // "..."
  Name = 5,       // [...]
  VariableName = 6,  // @[...]
  Open = 7,       // (
  Close = 8,      // )
  OpenSet = 9,    // {
  CloseSet = 10,  // }
  Select = 11,
  Where = 12,
  Current = 13,   // $
  Equal = 14,     // = ==
  NotEqual = 15,  // <> !=
  Less = 16,      // <
  Greater = 17,   // >
  LessOrEqual = 18,     // <= !>
  GreaterOrEqual = 19,  // >= !<
  Tilde = 20,     // ~
  NotTilde = 21,  // !~
  Or = 22,        // or ||
  And = 23,       // and &&
  As = 24,
  Dot = 25,
  Minus = 26,     // no rule of the grammar takes it
  Nil = 27,       // nil null
  True = 28,
  False = 29,
};

struct TIvcScriptToken {
  std::size_t Start = 0;
  std::size_t End = 0;  // one past the last character
  TIvcScriptTokenKind Kind = TIvcScriptTokenKind::None;
};

class TIvcScriptLexicalParser : public TObject {
  IVRA_CLASS(TIvcScriptLexicalParser)

  // Keeps its own copy of the text.
  explicit TIvcScriptLexicalParser(std::string_view text);

  // The look-ahead token when there is one, else the next one lexed.
  const TIvcScriptToken& Next();
  // The next token, without taking it.
  const TIvcScriptToken& Peek();
  [[nodiscard]] const TIvcScriptToken& Current() const noexcept { return current_; }

  // The token as written.
  [[nodiscard]] std::string_view TokenText(const TIvcScriptToken& token) const;
  // A name's or string's content: without [ and ] (@[ and ]) or the quotes;
  // doubled characters inside stay doubled.
  [[nodiscard]] std::string_view TokenValue(const TIvcScriptToken& token) const;
  // Where the last token taken ends.
  [[nodiscard]] std::size_t TakenEnd() const noexcept { return current_.End; }
  [[nodiscard]] const std::string& Text() const noexcept { return text_; }

  // Whether the text holds nothing but whitespace and comments.
  [[nodiscard]] static bool IsBlank(std::string_view text);

protected:
  [[noreturn]] void fail(const std::string& message) const;

private:
  TIvcScriptToken lex();
  std::size_t skipBlanks(std::size_t at) const;
  std::size_t scanDelimited(std::size_t from, char close, const char* message) const;

  std::string text_;
  std::size_t position_ = 0;
  TIvcScriptToken current_;
  TIvcScriptToken lookAhead_;
  bool hasLookAhead_ = false;
  // Where the token being lexed begins, for errors.
  std::size_t errorAt_ = 0;

  friend class EIvcScriptParser;
};

} // namespace Ivra
