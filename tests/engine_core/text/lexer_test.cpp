#include "engine_core/text/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine_core::lexer {
namespace {

// The tokens of `text` in their debug forms, separated by spaces, or the failure as
// "error: <message> @<position>".
std::string tokens(std::string_view text) {
  auto toks = lex(text);
  if (!toks) return "error: " + toks.error().message + " @" + std::to_string(toks.error().position);
  std::string out;
  for (const auto& t : *toks) {
    if (!out.empty()) out += ' ';
    out += t.debug();
  }
  return out;
}

struct Case {
  const char* text;
  const char* expected;
};

TEST(Lexer, TokensAndFailures) {
  const Case cases[] = {
      {"", ""},
      {" \t ", ""},
      {"1:1", "Number(1) Colon Number(1)"},
      {"A:A", "Word(\"A\") Colon Word(\"A\")"},
      {".5", "Number(0.5)"},
      {"1.", "Number(1)"},
      {"1e5", "Number(100000)"},
      {"1E+3", "Number(1000)"},
      {"1e", "Number(1) Word(\"e\")"},
      {"1E+", "Number(1) Word(\"E\") Op(\"+\")"},
      {"1.2.3", "error: bad number 1.2.3 @0"},
      {"1..2", "error: bad number 1..2 @0"},
      {"x+1.2.3", "error: bad number 1.2.3 @2"},
      {"1e400", "Number(inf)"},
      {"1e-400", "Number(0)"},
      {"2A", "Number(2) Word(\"A\")"},
      {"\"a\"\"b\"", "Text(\"a\\\"b\")"},
      {"\"abc", "error: unterminated string @4"},
      {"'It''s'!A1", "SheetPrefix(\"It's\") Word(\"A1\")"},
      {"'Sheet1'", "error: quoted name not followed by '!' @8"},
      {"'Sheet1'x", "error: quoted name not followed by '!' @8"},
      {"'Sheet1", "error: unterminated sheet name @7"},
      {"Sheet1!A1", "SheetPrefix(\"Sheet1\") Word(\"A1\")"},
      {"[Book1.xlsx]Sheet1!A1", "Brackets(\"[Book1.xlsx]\") SheetPrefix(\"Sheet1\") Word(\"A1\")"},
      {"[1]!Total", "SheetPrefix(\"[1]\") Word(\"Total\")"},
      {"Table1[[#Headers],[Col 1]]", "Word(\"Table1\") Brackets(\"[[#Headers],[Col 1]]\")"},
      {"T[a']b]", "Word(\"T\") Brackets(\"[a']b]\")"},
      {"T[abc", "error: unclosed '[' @1"},
      {"T[abc'", "error: unclosed '[' @1"},
      {"#n/a", "Error(Na)"},
      {"#FIELD!", "Error(Other)"},
      {"#getting_data", "Error(Other)"},
      {"A1#", "Word(\"A1\") Op(\"#\")"},
      {"#X", "Op(\"#\") Word(\"X\")"},
      {"true", "Bool(true)"},
      {"TRUE", "Bool(true)"},
      {"False", "Bool(false)"},
      {"TRUEX", "Word(\"TRUEX\")"},
      {"TRUE!A1", "SheetPrefix(\"TRUE\") Word(\"A1\")"},
      {"A1 B1", "Word(\"A1\") Intersect Word(\"B1\")"},
      {"1 2", "Number(1) Number(2)"},
      {"A1 1", "Word(\"A1\") Number(1)"},
      // Whole rows read as numbers around a colon, and meet a reference across a space.
      {"C:C 1:2", "Word(\"C\") Colon Word(\"C\") Intersect Number(1) Colon Number(2)"},
      {"1:2 C:C", "Number(1) Colon Number(2) Intersect Word(\"C\") Colon Word(\"C\")"},
      {"1:2 3:$4", "Number(1) Colon Number(2) Intersect Number(3) Colon Word(\"$4\")"},
      {"A1 1:", "Word(\"A1\") Number(1) Colon"},
      // A "$" after the colon starts a word: only "$" and digits alone make it a row.
      {"A1 1:$1x!B3", "Word(\"A1\") Number(1) Colon SheetPrefix(\"$1x\") Word(\"B3\")"},
      {"A1 1:$1x", "Word(\"A1\") Number(1) Colon Word(\"$1x\")"},
      {"A1 1:$1+1", "Word(\"A1\") Intersect Number(1) Colon Word(\"$1\") Op(\"+\") Number(1)"},
      // Nor is a row past the grid's, on either side: "$0" and "$1048577" read as names.
      {"A1 1:$0#", "Word(\"A1\") Number(1) Colon Word(\"$0\") Op(\"#\")"},
      {"AD 0:$1:$1", "Word(\"AD\") Number(0) Colon Word(\"$1\") Colon Word(\"$1\")"},
      {"AD 1048577:$1", "Word(\"AD\") Number(1048577) Colon Word(\"$1\")"},
      {"A1 1:$1048577", "Word(\"A1\") Number(1) Colon Word(\"$1048577\")"},
      {"A1 1:$99999999999999999999", "Word(\"A1\") Number(1) Colon Word(\"$99999999999999999999\")"},
      {"A1 1:$01048576#", "Word(\"A1\") Intersect Number(1) Colon Word(\"$01048576\") Op(\"#\")"},
      {"SUM (A1)", "Word(\"SUM\") LParen Word(\"A1\") RParen"},
      {"LOG10 (A1)", "Word(\"LOG10\") LParen Word(\"A1\") RParen"},
      {"A1 (B1)", "Word(\"A1\") Intersect LParen Word(\"B1\") RParen"},
      {"(A1) (B1)", "LParen Word(\"A1\") RParen Intersect LParen Word(\"B1\") RParen"},
      {"T[a] B1", "Word(\"T\") Brackets(\"[a]\") Intersect Word(\"B1\")"},
      {"A1 'S'!B1", "Word(\"A1\") Intersect SheetPrefix(\"S\") Word(\"B1\")"},
      {"A1 -B1", "Word(\"A1\") Op(\"-\") Word(\"B1\")"},
      {"A1 [x]", "Word(\"A1\") Brackets(\"[x]\")"},
      {"A1 ", "Word(\"A1\")"},
      {"a<>b", "Word(\"a\") Op(\"<>\") Word(\"b\")"},
      {"a<=b", "Word(\"a\") Op(\"<=\") Word(\"b\")"},
      {"a>=b", "Word(\"a\") Op(\">=\") Word(\"b\")"},
      {"a=<b", "Word(\"a\") Op(\"=\") Op(\"<\") Word(\"b\")"},
      {"a<", "Word(\"a\") Op(\"<\")"},
      {"{1;2},%@&^/*",
       "LBrace Number(1) Semicolon Number(2) RBrace Comma Op(\"%\") Op(\"@\") Op(\"&\") Op(\"^\") "
       "Op(\"/\") Op(\"*\")"},
      {"A1!", "SheetPrefix(\"A1\")"},
      {"!", "error: unexpected character '!' @0"},
      {"1+]", "error: unexpected character ']' @2"},
      {"1+.", "error: unexpected character '.' @2"},
      {"1+\x01", "error: unexpected character '\\u{1}' @2"},
      // Positions count characters, not bytes.
      {"\xc3\xa9+!", "error: unexpected character '!' @2"},
      {"\"\xc3\xa9", "error: unterminated string @2"},
      // Letters, digit-like characters and white space of any script.
      {"\xc3\x84rger_x\xc2\xb2.1", "Word(\"\xc3\x84rger_x\xc2\xb2.1\")"},
      {"A1\xe3\x80\x80"
       "B1",
       "Word(\"A1\") Intersect Word(\"B1\")"},
      {"\\x$", "Word(\"\\\\x$\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

// An error literal ends and starts a reference, as the text of a reference Excel could not
// keep ("#REF!") stands where the reference stood.
TEST(Lexer, SpaceBesideAnErrorLiteralIsAnIntersection) {
  const Case cases[] = {
      {"#REF! A1", "Error(Ref) Intersect Word(\"A1\")"},
      {"A1 #REF!", "Word(\"A1\") Intersect Error(Ref)"},
      {"#NULL! (C3)", "Error(Null) Intersect LParen Word(\"C3\") RParen"},
      {"A1 #", "Word(\"A1\") Op(\"#\")"},
      {"1 #N/A", "Number(1) Error(Na)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

// After ":" a word ends a range and is never a function's name, so a space and "(" after
// it is an intersection even for the address-like names LOG10 and the like.
TEST(Lexer, AddressLikeFunctionNameAfterColonEndsARange) {
  EXPECT_EQ(tokens("A1:LOG10 (B1)"), "Word(\"A1\") Colon Word(\"LOG10\") Intersect LParen Word(\"B1\") RParen");
  EXPECT_EQ(tokens("log10 (B1)"), "Word(\"log10\") LParen Word(\"B1\") RParen");
  EXPECT_EQ(tokens("Days360 (B1)"), "Word(\"Days360\") LParen Word(\"B1\") RParen");
}

TEST(Lexer, ByteRangesCoverWhatProducedEachToken) {
  const std::string text = "'It''s'!A1 + \"x\"\"y\" &[B]S!\xc3\xa9";
  auto toks = lex_spanned(text);
  ASSERT_TRUE(toks);
  std::vector<std::string> pieces;
  for (const auto& [tok, span] : *toks) pieces.push_back(text.substr(span.begin, span.end - span.begin));
  const std::vector<std::string> expected{"'It''s'!", "A1", "+", "\"x\"\"y\"", "&", "[B]", "S!", "\xc3\xa9"};
  EXPECT_EQ(pieces, expected);

  auto inter = lex_spanned("A1 \t B1");
  ASSERT_TRUE(inter);
  ASSERT_EQ(inter->size(), 3u);
  EXPECT_EQ((*inter)[1].second, (Span{2, 5}));
}

TEST(Lexer, TokensCompareByKindAndPayload) {
  EXPECT_EQ(Tok::num(1), Tok::num(1.0));
  EXPECT_NE(Tok::num(1), Tok::num(2));
  EXPECT_EQ(Tok::oper("<="), Tok::oper("<="));
  EXPECT_NE(Tok::oper("<"), Tok::oper("<="));
  EXPECT_NE(Tok::with_text(Tok::Kind::Word, "A"), Tok::with_text(Tok::Kind::SheetPrefix, "A"));
  EXPECT_NE(Tok::with_text(Tok::Kind::Word, "a"), Tok::with_text(Tok::Kind::Word, "A"));
}

TEST(Lexer, EveryErrorLiteralIsReadAsTheErrorItNames) {
  for (auto lit : ERROR_LITERALS) {
    auto toks = lex(lit);
    ASSERT_TRUE(toks) << lit;
    ASSERT_EQ(toks->size(), 1u) << lit;
    EXPECT_EQ((*toks)[0].kind, Tok::Kind::Error);
    EXPECT_EQ((*toks)[0].error, ast::parse_error(lit));
  }
}

// The plain lexer's pieces must be exactly the full lexer's kinds and spans wherever it takes
// a text, or formulas would be shaped differently by the path they take.
::testing::AssertionResult plain_matches_full(std::string_view text) {
  std::vector<Piece> pieces;
  if (!lex_plain(text, pieces)) return ::testing::AssertionSuccess();
  const auto full = lex_spanned(text);
  if (!full) return ::testing::AssertionFailure() << "plain took \"" << text << "\", which the lexer refuses";
  std::vector<Piece> expected;
  for (const auto& [tok, span] : *full) expected.push_back({tok.kind, span});
  if (pieces != expected) return ::testing::AssertionFailure() << "plain differs on \"" << text << "\"";
  return ::testing::AssertionSuccess();
}

TEST(Lexer, PlainTextsTakenOrLeftToTheFullLexer) {
  const std::pair<const char*, bool> cases[] = {
      {"A1*Inputs!$B$1+B1", true},
      {"SUM(Model!F1:J100000)", true},
      {"IF(A1>=2,TRUE,false)", true},
      {"a1<>b2", true},
      {"1.5E+3%", true},
      {".5*_x.y", true},
      {"$A$1:$B$2", true},
      {"1.2.3", false},        // refused by the lexer
      {"1:3", false},          // a whole-row range needs the numbers' values
      {"A1:3", false},
      {"A1 B1", false},        // white space may be an intersection
      {"\"a\"&A1", false},     // a text
      {"'My Sheet'!A1", false},
      {"Table1[Col]", false},
      {"#REF!+1", false},
      {"{1,2}", false},
      {"A1;B1", false},
      {"@A1", false},
      {"\\x", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {".", false},
      {"A1!", true},           // a sheet prefix with nothing after it, as the lexer reads it
  };
  for (const auto& [text, taken] : cases) {
    std::vector<Piece> pieces;
    EXPECT_EQ(lex_plain(text, pieces), taken) << text;
    EXPECT_TRUE(plain_matches_full(text));
  }
}

TEST(Lexer, PlainLexerAgreesWithTheFullOneOnEveryShortText) {
  const std::string_view wide = "A1$.:!(),e+5_<>=#\"' %";
  const std::string_view narrow = "A1$.:!e+(";
  std::string text;
  for (std::size_t len = 1; len <= 3; ++len) {
    std::vector<std::size_t> at(len, 0);
    while (true) {
      text.clear();
      for (const std::size_t k : at) text += wide[k];
      ASSERT_TRUE(plain_matches_full(text));
      std::size_t d = 0;
      while (d < len && ++at[d] == wide.size()) at[d++] = 0;
      if (d == len) break;
    }
  }
  std::vector<std::size_t> at(5, 0);
  while (true) {
    text.clear();
    for (const std::size_t k : at) text += narrow[k];
    ASSERT_TRUE(plain_matches_full(text));
    std::size_t d = 0;
    while (d < at.size() && ++at[d] == narrow.size()) at[d++] = 0;
    if (d == at.size()) break;
  }
}

}  // namespace
}  // namespace engine_core::lexer
