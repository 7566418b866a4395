#include "xlsx/ptg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "biff_builder.h"

namespace xlsx::ptg {
namespace {

using testing::area;
using testing::Bytes;
using testing::func;
using testing::funcvar;
using testing::integer;
using testing::name;
using testing::number;
using testing::ref;
using testing::ref3d;
using testing::str;

constexpr std::uint8_t kAdd = 0x03, kSub = 0x04, kMul = 0x05, kPow = 0x07, kConcat = 0x08, kUminus = 0x13,
                       kPercent = 0x14, kParen = 0x15, kMissing = 0x16;

Bytes op(std::uint8_t token) { return Bytes{token}; }

Bytes seq(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.add(p);
  return out;
}

std::string run(const Bytes& tokens, const Context& context = {}, const Bytes& extra = {}) {
  auto text = decompile(tokens.span(), extra.span(), context);
  return text ? *text : "refused: " + ptg::text(text.error());
}

struct Case {
  const char* what;
  Bytes tokens;
  std::string expected;
  Bytes extra = {};
};

TEST(Decompile, OperatorsConstantsAndReferences) {
  const std::vector<Case> cases = {
      {"relative reference plus an integer", seq({ref(0, 0), integer(2), op(kAdd)}), "A1+2"},
      {"absolute reference", seq({ref(0, 0, false, false), integer(2), op(kAdd)}), "$A$1+2"},
      {"mixed reference", ref(9, 27, false, true), "AB$10"},
      {"value class folds onto the reference token", ref(0, 0, true, true, 0x44), "A1"},
      {"array class folds too", ref(0, 0, true, true, 0x64), "A1"},
      {"area", area(0, 2, 0, 0), "A1:A3"},
      {"last column and row", ref(1048575, 16383), "XFD1048576"},
      {"string with inner quotes", str(u"He said \"hi\""), "\"He said \"\"hi\"\"\""},
      {"error code outside the list", Bytes{0x1C, 0x17}, "#REF!"},
      {"division error", Bytes{0x1C, 0x07}, "#DIV/0!"},
      {"boolean", Bytes{0x1D, 0x00}, "FALSE"},
      {"half", number(0.5), "0.5"},
      {"integral float", number(3.0), "3"},
      {"left operand wrapped", seq({integer(1), integer(2), op(kAdd), integer(3), op(kMul)}), "(1+2)*3"},
      {"no wrapping needed", seq({integer(1), integer(2), integer(3), op(kMul), op(kAdd)}), "1+2*3"},
      {"left association", seq({integer(1), integer(2), op(kSub), integer(3), op(kSub)}), "1-2-3"},
      {"right operand of equal rank", seq({integer(1), integer(2), integer(3), op(kSub), op(kSub)}), "1-(2-3)"},
      {"power on the right", seq({integer(2), integer(3), integer(4), op(kPow), op(kPow)}), "2^(3^4)"},
      {"minus of a power", seq({ref(0, 0), integer(2), op(kPow), op(kUminus)}), "-(A1^2)"},
      {"power of a negative literal", seq({integer(2), op(kUminus), integer(2), op(kPow)}), "-2^2"},
      {"percent of a sum", seq({ref(0, 0), ref(0, 1), op(kAdd), op(kPercent)}), "(A1+B1)%"},
      {"explicit parentheses", seq({integer(1), integer(2), op(kAdd), op(kParen)}), "(1+2)"},
      {"concatenation", seq({str(u"a"), ref(0, 0), op(kConcat)}), "\"a\"&A1"},
      {"comparison", seq({ref(0, 0), integer(1), op(0x0E)}), "A1<>1"},
      {"range operator", seq({ref(0, 0), ref(1, 1), op(0x11)}), "A1:B2"},
      {"intersection is one space", seq({area(0, 2, 0, 0), area(1, 1, 0, 2), op(0x0F)}), "A1:A3 A2:C2"},
      {"union", seq({ref(0, 0), ref(1, 1), op(0x10), op(kParen)}), "(A1,B2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tokens), c.expected) << c.what;
}

TEST(Decompile, RelativeTokensResolveAgainstTheBaseCell) {
  // Row offset -1 and column offset +1, both relative.
  const Bytes tokens = Bytes{0x2C}.u32(0xFFFFFFFFu).u16(0x0001 | 0xC000);
  Context at_b5;
  at_b5.base_row = 4;
  at_b5.base_col = 1;
  EXPECT_EQ(run(tokens, at_b5), "C4");
  Context at_b1;
  at_b1.base_col = 1;
  EXPECT_EQ(run(tokens, at_b1), "C1048576");  // the row wraps around the grid
  // A negative column offset wraps in 14 bits.
  const Bytes left = Bytes{0x2C}.u32(0).u16(0x3FFF | 0xC000);
  EXPECT_EQ(run(left, at_b5), "A5");
  // An area token of the relative kind; absolute parts stay as stored.
  const Bytes rel_area = Bytes{0x2D}.u32(0).u32(2).u16(0x0000 | 0xC000).u16(3);
  EXPECT_EQ(run(rel_area, at_b5), "B5:$D$3");
  // A plain reference never moves with the base.
  EXPECT_EQ(run(ref(0, 0), at_b5), "A1");
}

TEST(Decompile, FunctionCalls) {
  Context context;
  context.names = {std::string("MYUDF"), std::string("_xlfn.CONCAT")};
  const std::vector<Case> cases = {
      {"variable count", seq({integer(1), integer(2), integer(3), funcvar(3, 4)}), "SUM(1,2,3)"},
      {"user-defined function", seq({name(1), ref(0, 0), funcvar(2, 255)}), "MYUDF(A1)"},
      {"newer function through its name", seq({name(2), str(u"a"), str(u"b"), funcvar(3, 255)}),
       "_xlfn.CONCAT(\"a\",\"b\")"},
      {"the id's high bit is ignored", seq({integer(1), funcvar(1, 0x8004)}), "SUM(1)"},
      {"no arguments", funcvar(0, 63), "RAND()"},
      {"fixed count", seq({ref(0, 0), integer(2), func(27)}), "ROUND(A1,2)"},
      {"fixed count without arguments", func(19), "PI()"},
      {"missing argument", seq({ref(0, 0), op(kMissing), integer(2), funcvar(3, 1)}), "IF(A1,,2)"},
      {"attrSum", seq({area(0, 2, 0, 0), Bytes{0x19, 0x10, 0x00, 0x00}}), "SUM(A1:A3)"},
      {"attrSpace and attrVolatile leave no trace",
       seq({Bytes{0x19, 0x01, 0x00, 0x00}, ref(0, 0), Bytes{0x19, 0x40, 0x00, 0x01}, integer(1), op(kAdd)}), "A1+1"},
      // CHOOSE(1,10,20) as Excel writes it: a jump table after the index, gotos after each choice.
      {"attrChoose and its jump table",
       seq({integer(1), Bytes{0x19, 0x04}.u16(2).u16(6).u16(13).u16(20), integer(10), Bytes{0x19, 0x08, 0x0A, 0x00},
            integer(20), Bytes{0x19, 0x08, 0x03, 0x00}, funcvar(3, 100)}),
       "CHOOSE(1,10,20)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tokens, context), c.expected) << c.what;
}

TEST(Decompile, ArrayConstantsComeFromTheExtraData) {
  const Bytes token = Bytes{0x20}.add(Bytes().u32(0).u32(0).u32(0).u16(0));
  ASSERT_EQ(token.size(), 15u);
  const Bytes extra =
      Bytes().u32(2).u32(2).u8(0x00).f64(1).u8(0x00).f64(2.5).u8(0x02).u8(1).u8(0x04).u8(0x2A).u8(0).u16(0);
  EXPECT_EQ(run(token, {}, extra), "{1,2.5;TRUE,#N/A}");
  const Bytes texts = Bytes().u32(1).u32(2).u8(0x01).wide16(u"a\"b").u8(0x02).u8(0);
  EXPECT_EQ(run(token, {}, texts), "{\"a\"\"b\",FALSE}");
  // Two arrays take their values from the extra data in token order.
  const Bytes both = Bytes().u32(1).u32(1).u8(0x00).f64(1).u32(1).u32(1).u8(0x00).f64(2);
  EXPECT_EQ(run(seq({token, token, op(kAdd)}), {}, both), "{1}+{2}");
}

TEST(Decompile, SheetPrefixes) {
  Context context;
  context.sheets = {"Jan", "Feb", "Mar", "My Sheet", "2024", "Sales_2024", "It's", "TRUE", "A1"};
  context.xti = {{0, 0, 2},   {0, 3, 3}, {0, 4, 4}, {0, 5, 5}, {1, 0, 0}, {0, -1, -1},
                 {0, 20, 20}, {0, 6, 6}, {0, 7, 7}, {0, 8, 8}, {2, 1, 1}};
  context.external_sheets = {{}, {"Rates", "Other Rates"}};
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {0, "'Jan:Mar'!A1"},
      {1, "'My Sheet'!A1"},
      {2, "'2024'!A1"},
      {3, "Sales_2024!A1"},
      {4, "[1]!A1"},
      {5, "#REF!A1"},
      {6, "'#REF'!A1"},
      {7, "'It''s'!A1"},
      {8, "'TRUE'!A1"},
      {9, "'A1'!A1"},
      {10, "'[2]Other Rates'!A1"},
      {11, "#REF!A1"},
  };
  for (const auto& [index, expected] : cases) EXPECT_EQ(run(ref3d(index, 0, 0), context), expected) << index;
  // The error forms keep their prefix.
  EXPECT_EQ(run(Bytes{0x3C}.u16(3).u32(0).u16(0), context), "Sales_2024!#REF!");
  EXPECT_EQ(run(Bytes{0x2A}.u32(0).u16(0)), "#REF!");
  const Bytes area3d = Bytes{0x3B}.u16(1).u32(0).u32(1).u16(0).u16(1);
  EXPECT_EQ(run(area3d, context), "'My Sheet'!$A$1:$B$2");
}

TEST(Decompile, NamesByIndex) {
  Context context;
  // The first name record could not be read: it keeps its place.
  context.names = {std::nullopt, std::string("Rate")};
  EXPECT_EQ(run(name(2), context), "Rate");
  EXPECT_EQ(run(name(0), context), "#NAME?");
  EXPECT_EQ(run(name(3), context), "#NAME?");
  EXPECT_EQ(run(name(1), context), "refused: malformed token stream: unreadable name");
  EXPECT_EQ(run(Bytes{0x39}.u16(0).u32(2), context), "Rate");
}

TEST(Decompile, Refusals) {
  const Bytes too_long(str(std::u16string(33000, u'a')));
  const std::vector<Case> cases = {
      {"empty", Bytes{}, "malformed token stream: empty token stream"},
      {"nothing but spaces", Bytes{0x19, 0x40, 0, 1}, "malformed token stream: empty token stream"},
      {"nothing but a missing argument", Bytes{kMissing}, "malformed token stream: empty token stream"},
      {"two operands", seq({integer(1), integer(2)}), "malformed token stream: operands left on stack"},
      {"lone operator", op(kAdd), "malformed token stream: binary op without rhs"},
      {"one operand", seq({integer(1), op(kAdd)}), "malformed token stream: binary op without lhs"},
      {"unary", op(kUminus), "malformed token stream: unary without operand"},
      {"percent", op(kPercent), "malformed token stream: percent without operand"},
      {"paren", op(kParen), "malformed token stream: paren without operand"},
      {"token without class", Bytes{0x18}, "unsupported token 0x18"},
      {"folded token", Bytes{0x58}, "unsupported token 0x38"},
      {"high token", Bytes{0x98}, "unsupported token 0x98"},
      {"shared-formula pointer", Bytes{0x01}.u32(0), "unsupported token 0x01"},
      {"unknown function", seq({integer(1), func(13)}), "unsupported function id 13"},
      {"unknown variable function", seq({integer(1), funcvar(1, 482)}), "unsupported function id 482"},
      {"fixed-count call of a variable function", seq({integer(1), func(4)}), "unsupported function id 4"},
      {"too few arguments", seq({integer(1), func(27)}), "malformed token stream: function underflow"},
      {"too few variable arguments", seq({integer(1), funcvar(2, 4)}), "malformed token stream: function underflow"},
      {"udf without its name", funcvar(0, 255), "malformed token stream: udf without name"},
      {"truncated reference", Bytes{0x24, 0, 0, 0}, "malformed token stream: truncated reference"},
      {"truncated area", Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0}, "malformed token stream: truncated area"},
      {"truncated 3d reference", Bytes{0x3A, 0}, "malformed token stream: truncated 3d ref"},
      {"truncated cell of a 3d reference", Bytes{0x3A, 0, 0, 1}, "malformed token stream: truncated reference"},
      {"truncated 3d area", Bytes{0x3B, 0}, "malformed token stream: truncated 3d area"},
      {"truncated string length", Bytes{0x17, 1}, "malformed token stream: truncated string length"},
      {"truncated string", Bytes{0x17, 5, 0, 'a', 0}, "malformed token stream: truncated string"},
      {"truncated int", Bytes{0x1E, 1}, "malformed token stream: truncated int"},
      {"truncated number", Bytes{0x1F, 1, 2}, "malformed token stream: truncated number"},
      {"truncated error", Bytes{0x1C}, "malformed token stream: truncated error"},
      {"truncated bool", Bytes{0x1D}, "malformed token stream: truncated bool"},
      {"truncated attr", Bytes{0x19}, "malformed token stream: truncated attr"},
      {"truncated attrChoose", Bytes{0x19, 0x04, 0x01}, "malformed token stream: truncated attrChoose"},
      {"attrSum alone", Bytes{0x19, 0x10, 0, 0}, "malformed token stream: attrSum without operand"},
      {"truncated func", Bytes{0x21, 4}, "malformed token stream: truncated func"},
      {"truncated funcvar", Bytes{0x22, 1, 4}, "malformed token stream: truncated funcvar"},
      {"truncated name", Bytes{0x23, 1, 0}, "malformed token stream: truncated name"},
      {"truncated external name", Bytes{0x39, 0, 0, 1}, "malformed token stream: truncated external name"},
      {"truncated array", Bytes{0x20, 0, 0}, "malformed token stream: truncated array"},
      {"text past any formula Excel keeps", seq({too_long, too_long, op(kConcat)}),
       "malformed token stream: formula too long"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tokens), "refused: " + c.expected) << c.what;
}

TEST(Decompile, ExtraDataIsCheckedBeforeItIsRead) {
  const Bytes array = Bytes{0x20}.add(Bytes().u32(0).u32(0).u32(0).u16(0));
  const std::vector<Case> cases = {
      {"no size", array, "truncated array size", Bytes{1, 0, 0}},
      {"empty array", array, "array size", Bytes().u32(0).u32(3)},
      // 2^32-1 squared overflows 32 bits; the count is held against the data in 64 bits.
      {"huge array", array, "array size", Bytes().u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u8(0)},
      {"wrapping count", array, "array size", Bytes().u32(0x10000).u32(0x10000).u8(0)},
      {"value missing", array, "truncated array value", Bytes().u32(1).u32(2).u8(2).u8(1)},
      {"number cut short", array, "truncated array number", Bytes().u32(1).u32(1).u8(0).u32(0)},
      {"boolean cut short", array, "truncated array boolean", Bytes().u32(1).u32(1).u8(2)},
      {"error cut short", array, "truncated array error", Bytes().u32(1).u32(1).u8(4)},
      {"unknown value type", array, "array value type", Bytes().u32(1).u32(1).u8(3).u32(0).u32(0)},
      {"string cut short", array, "truncated string", Bytes().u32(1).u32(1).u8(1).u16(50).u32(0)},
      {"memory area past the data", seq({Bytes{0x26}.u32(0).u16(0), ref(0, 0)}), "truncated memory area",
       Bytes().u32(0x10000000)},
      {"memory area without count", seq({Bytes{0x26}.u32(0).u16(0), ref(0, 0)}), "truncated memory area", Bytes{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.tokens, {}, c.extra), "refused: malformed token stream: " + c.expected) << c.what;
  }
  // A memory area whose rectangles are there is skipped; its subexpression follows.
  const Bytes mem = seq({Bytes{0x26}.u32(0).u16(7), area(0, 2, 0, 0)});
  EXPECT_EQ(run(mem, {}, Bytes().u32(1).u32(0).u32(2).u32(0).u32(0)), "A1:A3");
  EXPECT_EQ(run(seq({Bytes{0x29}.u16(13), area(0, 2, 0, 0)})), "A1:A3");
}

TEST(FunctionTable, LooksUpByIdOnItsLow15Bits) {
  ASSERT_EQ(FUNCTIONS.size(), 151u);
  EXPECT_EQ(function(4)->name, "SUM");
  EXPECT_EQ(function(481)->name, "COUNTIFS");
  EXPECT_EQ(function(0x8000 | 4)->name, "SUM");
  EXPECT_EQ(function(482), nullptr);
  EXPECT_EQ(function(13), nullptr);
}

// Ids of the published function table that an earlier table had wrong, with their argument
// counts; NORMSINV(RAND()) must not read as another function.
TEST(FunctionTable, IdsFollowThePublishedTable) {
  struct Row {
    std::uint16_t id;
    std::string_view name;
    std::uint8_t fixed;
  };
  const std::vector<Row> rows = {
      {280, "EXPONDIST", 3}, {290, "LOGNORMDIST", 3}, {291, "LOGINV", 3},   {293, "NORMDIST", 4},
      {294, "NORMSDIST", 1}, {295, "NORMINV", 3},     {296, "NORMSINV", 1}, {297, "STANDARDIZE", 3},
      {298, "ODD", 1},       {300, "POISSON", 3},     {319, "GEOMEAN", 0},  {114, "PROPER", 1},
      {285, "FLOOR", 2},     {276, "COMBIN", 2},      {449, "EDATE", 2},    {480, "IFERROR", 2},
  };
  for (const auto& row : rows) {
    const Function* f = function(row.id);
    ASSERT_NE(f, nullptr) << row.name;
    EXPECT_EQ(f->name, row.name) << row.id;
    EXPECT_EQ(f->fixed, row.fixed) << row.name;
  }
  // Ids that belong to functions outside the table.
  for (std::uint16_t id : {279, 288, 292, 299, 302}) EXPECT_EQ(function(id), nullptr) << id;
  EXPECT_EQ(run(seq({func(63), func(296)})), "NORMSINV(RAND())");
  EXPECT_EQ(run(seq({str(u"ab"), func(114)})), "PROPER(\"ab\")");
}

TEST(Text, NumbersColumnsAndQuotes) {
  const std::vector<std::pair<double, std::string>> numbers = {
      {1e15, "1000000000000000"},
      {999999999999999.0, "999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {3.0, "3"},
      {-0.0, "0"},
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [x, expected] : numbers) EXPECT_EQ(num_text(x), expected) << expected;
  EXPECT_EQ(col_name(0), "A");
  EXPECT_EQ(col_name(25), "Z");
  EXPECT_EQ(col_name(26), "AA");
  EXPECT_EQ(col_name(16383), "XFD");
  EXPECT_EQ(quote_sheet("Sheet1"), "Sheet1");
  EXPECT_EQ(quote_sheet("Résumé"), "Résumé");
  EXPECT_EQ(quote_sheet(""), "''");
  EXPECT_EQ(quote_sheet("a-b"), "'a-b'");
}

}  // namespace
}  // namespace xlsx::ptg
