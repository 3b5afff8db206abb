/*
 * Cuts a query text into tokens on demand, with a buffer of one token. Next hands out the buffered
 * token or lexes a new one, and Peek fills the buffer without taking from it, so the scan position
 * may be one token ahead of the current token. Tokens hold offsets into the lexer's own copy of
 * the text, and the views made from them last no longer than that copy. An error takes its place
 * from errorAt_, which lexing moves to the start of the token or unclosed comment before it can
 * fail.
 */
#include "Frameworks/Core/Scripting/Parsers/Lexical.h"

#include <array>

namespace Ivra {
namespace {

struct Entry {
  std::string_view Text;
  TIvcScriptTokenKind Kind;
};

// The token table: the longest match wins, the first of equally long ones.
constexpr std::array<Entry, 34> kTokens = {{
    {"\"", TIvcScriptTokenKind::String},
    {",", TIvcScriptTokenKind::Separator},
    {"(", TIvcScriptTokenKind::Open},
    {")", TIvcScriptTokenKind::Close},
    {"[", TIvcScriptTokenKind::Name},
    {"@[", TIvcScriptTokenKind::VariableName},
    {"{", TIvcScriptTokenKind::OpenSet},
    {"}", TIvcScriptTokenKind::CloseSet},
    {"select", TIvcScriptTokenKind::Select},
    {"where", TIvcScriptTokenKind::Where},
    {"$", TIvcScriptTokenKind::Current},
    {"=", TIvcScriptTokenKind::Equal},
    {"==", TIvcScriptTokenKind::Equal},
    {"<>", TIvcScriptTokenKind::NotEqual},
    {"!=", TIvcScriptTokenKind::NotEqual},
    {"<", TIvcScriptTokenKind::Less},
    {">", TIvcScriptTokenKind::Greater},
    {"<=", TIvcScriptTokenKind::LessOrEqual},
    {"!>", TIvcScriptTokenKind::LessOrEqual},
    {">=", TIvcScriptTokenKind::GreaterOrEqual},
    {"!<", TIvcScriptTokenKind::GreaterOrEqual},
    {"~", TIvcScriptTokenKind::Tilde},
    {"!~", TIvcScriptTokenKind::NotTilde},
    {"or", TIvcScriptTokenKind::Or},
    {"||", TIvcScriptTokenKind::Or},
    {"and", TIvcScriptTokenKind::And},
    {"&&", TIvcScriptTokenKind::And},
    {"as", TIvcScriptTokenKind::As},
    {".", TIvcScriptTokenKind::Dot},
    {"-", TIvcScriptTokenKind::Minus},
    {"nil", TIvcScriptTokenKind::Nil},
    {"null", TIvcScriptTokenKind::Nil},
    {"true", TIvcScriptTokenKind::True},
    {"false", TIvcScriptTokenKind::False},
}};

constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Only the text is folded, so table entries must be written in lower case. The position must not
// lie past the end, where the unsigned subtraction would wrap round; lex answers End before it
// could come to that.
bool matchesAt(std::string_view text, std::size_t at, std::string_view entry) {
  if (text.size() - at < entry.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i)
    if (lower(text[at + i]) != entry[i]) return false;
  return true;
}

constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool isLineBreak(char c) {
  return c == '\n' || c == '\r';
}

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

EIvcScriptParser::EIvcScriptParser(const TIvcScriptLexicalParser& parser, const std::string& message)
    : Exception(message), position_(parser.errorAt_) {}

IVRA_DEFINE_CLASS(TIvcScriptLexicalParser, TObject, "Ivra.Core.Script.Parsers.Lexical");

TIvcScriptLexicalParser::TIvcScriptLexicalParser(std::string_view text) : text_(text) {}

void TIvcScriptLexicalParser::fail(const std::string& message) const {
  throw EIvcScriptParser(*this, message);
}

const TIvcScriptToken& TIvcScriptLexicalParser::Next() {
  if (hasLookAhead_) {
    current_ = lookAhead_;
    hasLookAhead_ = false;
  } else {
    current_ = lex();
  }
  // An error raised by the parser from here on points at the token just taken, until a Peek lexes
  // another and moves the place on to that one.
  errorAt_ = current_.Start;
  return current_;
}

const TIvcScriptToken& TIvcScriptLexicalParser::Peek() {
  if (!hasLookAhead_) {
    lookAhead_ = lex();
    hasLookAhead_ = true;
  }
  return lookAhead_;
}

std::string_view TIvcScriptLexicalParser::TokenText(const TIvcScriptToken& token) const {
  return std::string_view(text_).substr(token.Start, token.End - token.Start);
}

// Counts on scanDelimited having found the closing character, so that the lengths cannot go below
// zero: @[ab] is 5 characters long and gives the 5 - 3 = 2 after the @[.
std::string_view TIvcScriptLexicalParser::TokenValue(const TIvcScriptToken& token) const {
  const std::string_view text = TokenText(token);
  switch (token.Kind) {
    case TIvcScriptTokenKind::String:
    case TIvcScriptTokenKind::Name: return text.substr(1, text.size() - 2);
    case TIvcScriptTokenKind::VariableName: return text.substr(2, text.size() - 3);
    default: return text;
  }
}

// Answers the position after the whitespace and comments from `at`.
std::size_t TIvcScriptLexicalParser::skipBlanks(std::size_t at) const {
  const std::string_view text = text_;
  while (at < text.size()) {
    if (isBlank(text[at])) {
      ++at;
    } else if (text.compare(at, 2, "//") == 0) {
      at += 2;
      while (at < text.size() && !isLineBreak(text[at])) ++at;
    } else if (text.compare(at, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) {
        const_cast<TIvcScriptLexicalParser*>(this)->errorAt_ = at;
        fail("Unexpected end of comment");
      }
      at = end + 2;
    } else {
      break;
    }
  }
  return at;
}

// The end of a string or name whose content begins at `from`: just after the
// closing character that is not doubled.
std::size_t TIvcScriptLexicalParser::scanDelimited(std::size_t from, char close, const char* message) const {
  const std::string_view text = text_;
  std::size_t at = from;
  while (true) {
    if (at >= text.size() || isLineBreak(text[at])) fail(message);
    if (text[at] == close) {
      // In "a""b" the quotes at 2 and 3 are passed over as a pair and the one at 5 ends the token,
      // so the answer is 6.
      if (at + 1 < text.size() && text[at + 1] == close) {
        at += 2;
        continue;
      }
      return at + 1;
    }
    ++at;
  }
}

TIvcScriptToken TIvcScriptLexicalParser::lex() {
  const std::size_t start = skipBlanks(position_);
  errorAt_ = start;
  TIvcScriptToken token;
  token.Start = start;
  if (start >= text_.size()) {
    token.End = start;
    token.Kind = TIvcScriptTokenKind::End;
    // The position stays at the end, so further calls answer End again.
    position_ = start;
    return token;
  }
  const Entry* best = nullptr;
  // Only a strictly longer entry replaces the best one, which keeps the first of equals. For <=5
  // the entry < is found first and then gives way to <=, leaving 5 for the next call.
  for (const Entry& entry : kTokens)
    if ((!best || entry.Text.size() > best->Text.size()) && matchesAt(text_, start, entry.Text)) best = &entry;
  if (best) {
    token.Kind = best->Kind;
    const std::size_t after = start + best->Text.size();
    switch (best->Kind) {
      case TIvcScriptTokenKind::String: token.End = scanDelimited(after, '"', "Unexpected end of string"); break;
      case TIvcScriptTokenKind::Name:
      case TIvcScriptTokenKind::VariableName:
        token.End = scanDelimited(after, ']', "Unexpected end of identifier");
        break;
      default: token.End = after; break;
    }
  } else if (isDigit(text_[start])) {
    std::size_t end = start;
    while (end < text_.size() && isDigit(text_[end])) ++end;
    token.Kind = TIvcScriptTokenKind::Number;
    token.End = end;
  } else {
    fail("Unknown token");
  }
  position_ = token.End;
  return token;
}

bool TIvcScriptLexicalParser::IsBlank(std::string_view text) {
  TIvcScriptLexicalParser lexer(text);
  try {
    return lexer.skipBlanks(0) >= lexer.text_.size();
  } catch (const EIvcScriptParser&) {
    // An unclosed comment counts as content, so that a caller goes on to parse the text and
    // reports the error rather than taking the text for empty.
    return false;
  }
}

} // namespace Ivra
