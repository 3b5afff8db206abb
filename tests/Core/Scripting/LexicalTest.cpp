#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Frameworks/Core/Scripting/Parsers/Lexical.h"

namespace Ivra {
namespace {

using K = TIvcScriptTokenKind;

struct Lexed {
  std::vector<K> kinds;
  std::vector<std::string> texts;
};

Lexed lexAll(std::string_view text) {
  TIvcScriptLexicalParser lexer(text);
  Lexed result;
  while (true) {
    const TIvcScriptToken& token = lexer.Next();
    result.kinds.push_back(token.Kind);
    result.texts.emplace_back(lexer.TokenText(token));
    if (token.Kind == K::End) return result;
  }
}

std::string lexError(std::string_view text) {
  try {
    lexAll(text);
  } catch (const EIvcScriptParser& error) {
    return error.what();
  }
  return {};
}

struct TokenCase {
  const char* text;
  std::vector<K> kinds;
  std::vector<std::string> texts;  // empty: not checked
};

// Every entry of the table, the longest match, letter case and the absence
// of any word boundary.
TEST(ScriptLexer, TokenTable) {
  const TokenCase cases[] = {
      {"\"a\" , ( ) [b] @[c] { } select where $", {K::String, K::Separator, K::Open, K::Close, K::Name, K::VariableName, K::OpenSet, K::CloseSet, K::Select, K::Where, K::Current, K::End}, {}},
      {"= == <> != < > <= !> >= !< ~ !~", {K::Equal, K::Equal, K::NotEqual, K::NotEqual, K::Less, K::Greater, K::LessOrEqual, K::LessOrEqual, K::GreaterOrEqual, K::GreaterOrEqual, K::Tilde, K::NotTilde, K::End}, {}},
      {"or || and && as . - nil null true false", {K::Or, K::Or, K::And, K::And, K::As, K::Dot, K::Minus, K::Nil, K::Nil, K::True, K::False, K::End}, {}},
      // Longest match: "==" is one token, "<=" one, "<>" one; "=<" two.
      {"===", {K::Equal, K::Equal, K::End}, {"==", "=", ""}},
      {"=<", {K::Equal, K::Less, K::End}, {"=", "<", ""}},
      {"!<>", {K::GreaterOrEqual, K::Greater, K::End}, {"!<", ">", ""}},
      // Letter case does not matter.
      {"SELECT Where OR aNd NULL TRUE", {K::Select, K::Where, K::Or, K::And, K::Nil, K::True, K::End}, {}},
      // No separators are needed, and none are looked for: "nullor" is two
      // keywords, "android" begins with one.
      {"$.[A]=1or$.[B]=2", {K::Current, K::Dot, K::Name, K::Equal, K::Number, K::Or, K::Current, K::Dot, K::Name, K::Equal, K::Number, K::End}, {}},
      {"nullor", {K::Nil, K::Or, K::End}, {}},
      {"12and34", {K::Number, K::And, K::Number, K::End}, {"12", "and", "34", ""}},
      // Strings and names: doubled closers stay inside; @[ takes two characters.
      {R"("a""b" [x]]y] @[v])", {K::String, K::Name, K::VariableName, K::End}, {R"("a""b")", "[x]]y]", "@[v]", ""}},
      // Whitespace and comments, a line comment ending the text.
      {"\t$\r\n/* c */ .// to the end", {K::Current, K::Dot, K::End}, {}},
      {"", {K::End}, {}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Lexed lexed = lexAll(c.text);
    EXPECT_EQ(lexed.kinds, c.kinds);
    if (!c.texts.empty()) {
      EXPECT_EQ(lexed.texts, c.texts);
    }
  }
}

TEST(ScriptLexer, ValuesAreTakenWithoutDelimiters) {
  TIvcScriptLexicalParser lexer(R"("a""b" [x]]y] @[v])");
  EXPECT_EQ(lexer.TokenValue(lexer.Next()), R"(a""b)");
  EXPECT_EQ(lexer.TokenValue(lexer.Next()), "x]]y");
  EXPECT_EQ(lexer.TokenValue(lexer.Next()), "v");
}

TEST(ScriptLexer, PeekKeepsTheTokenForNext) {
  TIvcScriptLexicalParser lexer("$ .");
  EXPECT_EQ(lexer.Peek().Kind, K::Current);
  EXPECT_EQ(lexer.Peek().Kind, K::Current);
  EXPECT_EQ(lexer.Next().Kind, K::Current);
  EXPECT_EQ(lexer.Next().Kind, K::Dot);
  EXPECT_EQ(lexer.Next().Kind, K::End);
  EXPECT_EQ(lexer.Next().Kind, K::End);
}

TEST(ScriptLexer, LexicalErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"/* never closed", "Unexpected end of comment"},
      {"$ /* almost *", "Unexpected end of comment"},
      {"#", "Unknown token"},
      {"@", "Unknown token"},
      {"!", "Unknown token"},
      {"\"open", "Unexpected end of string"},
      {"\"two\nlines\"", "Unexpected end of string"},
      {"\"ends doubled\"\"", "Unexpected end of string"},
      {"[open", "Unexpected end of identifier"},
      {"@[x\r]", "Unexpected end of identifier"},
      {"[ends doubled]]", "Unexpected end of identifier"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(lexError(text), message) << text;
}

TEST(ScriptLexer, IsBlank) {
  EXPECT_TRUE(TIvcScriptLexicalParser::IsBlank(""));
  EXPECT_TRUE(TIvcScriptLexicalParser::IsBlank(" \t\r\n"));
  EXPECT_TRUE(TIvcScriptLexicalParser::IsBlank("/* a */ // b"));
  EXPECT_FALSE(TIvcScriptLexicalParser::IsBlank("/* a */ $"));
  // An unclosed comment is no blank text: parsing it reports the comment.
  EXPECT_FALSE(TIvcScriptLexicalParser::IsBlank("/* a"));
}

} // namespace
} // namespace Ivra
