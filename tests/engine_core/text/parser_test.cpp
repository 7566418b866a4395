#include "engine_core/text/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine_core::parser {
namespace {

using ast::BinOp;
using ast::Expr;
using reference::CellRef;
using reference::RangeRef;
using reference::SheetRef;

Expr parsed(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : Expr();
}

CellRef ref(const char* a1, const char* sheet = nullptr) {
  CellRef c = *reference::parse_a1(a1);
  if (sheet) c.sheet = SheetRef::named(sheet);
  return c;
}
Expr cell(const char* a1, const char* sheet = nullptr) { return ast::Cell{ref(a1, sheet)}; }
Expr range(const char* a, const char* b, const char* sheet = nullptr) {
  return ast::Range{RangeRef{ref(a, sheet), ref(b)}};
}
Expr name(const char* n, const char* sheet = nullptr) {
  ast::NameRef r = ast::NameRef::from(n);
  if (sheet) r.sheet = sheet;
  return ast::Name{r};
}
Expr num(double v) { return Expr::number(v); }
Expr call(const char* n, std::vector<Expr> args) { return Expr::call(n, std::move(args)); }
Expr call1(const char* n, Expr a) {
  std::vector<Expr> args;
  args.push_back(std::move(a));
  return Expr::call(n, std::move(args));
}
Expr call2(const char* n, Expr a, Expr b) {
  std::vector<Expr> args;
  args.push_back(std::move(a));
  args.push_back(std::move(b));
  return Expr::call(n, std::move(args));
}

struct Failure {
  const char* text;
  const char* message;
  std::size_t position;
};

TEST(Parser, FailuresCarryTheirMessageAndPosition) {
  const Failure cases[] = {
      {"", "unexpected end of formula", 0},
      {"=", "unexpected end of formula", 0},
      {"==1", "unexpected token Op(\"=\")", 0},
      {"1+", "unexpected end of formula", 2},
      {")", "unexpected token RParen", 0},
      {"1+,", "unexpected token Comma", 2},
      {"0:1", "trailing tokens after end of formula", 1},
      {"1.5:2", "trailing tokens after end of formula", 1},
      {"1 2", "trailing tokens after end of formula", 1},
      {"(A1,B1)(2)", "trailing tokens after end of formula", 5},
      {"SUM(A1", "expected ',' or ')' in argument list", 3},
      {"SUM(A1;", "expected ',' or ')' in argument list", 3},
      {"SUM(A1,", "unexpected end of formula", 4},
      {"TRUE(1)", "expected ')'", 2},
      {"(1", "expected ')'", 2},
      {"(1,2", "expected ')'", 4},
      {"{1,2", "expected ',' ';' or '}' in array literal", 4},
      {"{}", "unexpected token RBrace", 1},
      {"{1,}", "unexpected token RBrace", 3},
      {"Sheet1!", "expected a name or reference after '!'", 1},
      {"Sheet1!1", "expected a name or reference after '!'", 1},
      {"Sheet1:Sheet3!", "expected a cell or range after a 3-D sheet span", 3},
      {"Sheet1:Sheet3!Rate", "expected a cell or range after a 3-D sheet span", 3},
      {"Table1[#ThisRow]", "malformed structured reference [#ThisRow]", 2},
      {"T[[A]:[#Totals]]", "malformed structured reference [[A]:[#Totals]]", 2},
      {"T[[A]:[B]:[C]]+1", "malformed structured reference [[A]:[B]:[C]]", 2},
      {"T[[A],]", "malformed structured reference [[A],]", 2},
      {"T[ab' ]", "malformed structured reference [ab' ]", 2},
      // An escape inside a character (here a no-break space): read as a name, the character
      // would escape the trimming and could not be written back (a fuzz finding).
      {"T[a\xc2'\xa0]", "malformed structured reference [a\xc2'\xa0]", 2},
      {"[#Bogus]", "malformed structured reference [#Bogus]", 1},
      // Lexing failures keep the lexer's character position, counted after the "=".
      {"=\"abc", "unterminated string", 4},
      {"=1+!", "unexpected character '!'", 2},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().position, c.position) << c.text;
  }
}

// Operator structure, seen through the display text (every binary operation parenthesised).
TEST(Parser, OperatorsBindAndAssociateAsExcelDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"1+2*3", "(1+(2*3))"},   {"2^3^2", "((2^3)^2)"},       {"-2^2", "(-2^2)"},       {"1-2-3", "((1-2)-3)"},
      {"1&2=12", "((1&2)=12)"}, {"1<2<3", "((1<2)<3)"},       {"1=2<>3", "((1=2)<>3)"}, {"1+2&3*4", "((1+2)&(3*4))"},
      {"2^-1", "(2^-1)"},       {"1*2/3^4", "((1*2)/(3^4))"}, {"-+-1", "-+-1"},         {"1+2%", "(1+2%)"},
  };
  for (const auto& [text, shape] : cases) EXPECT_EQ(parsed(text).display(), shape) << text;
}

TEST(Parser, PrefixAndPostfixOperators) {
  EXPECT_EQ(parsed("-A1%"), Expr::unary(ast::UnOp::Neg, Expr::percent(cell("A1"))));
  EXPECT_EQ(parsed("@A1:B2"), call1("SINGLE", range("A1", "B2")));
  EXPECT_EQ(parsed("A1#"), call1("ANCHORARRAY", cell("A1")));
  EXPECT_EQ(parsed("A1%#"), call1("ANCHORARRAY", Expr::percent(cell("A1"))));
  EXPECT_EQ(parsed("A1%%"), Expr::percent(Expr::percent(cell("A1"))));
  // Files store "@" and "#" as these calls; both spellings are one tree.
  EXPECT_EQ(parsed("SINGLE(A1)"), parsed("@A1"));
  EXPECT_EQ(parsed("_xlfn.ANCHORARRAY(A1)"), parsed("A1#"));
  // "#" belongs to the reference before it, below the range operator, as files write it.
  EXPECT_EQ(parsed("B2#:D9"), call2("_RANGE", call1("ANCHORARRAY", cell("B2")), cell("D9")));
  EXPECT_EQ(parsed("A1:B2#"), call2("_RANGE", cell("A1"), call1("ANCHORARRAY", cell("B2"))));
  EXPECT_EQ(parsed("B2#:D9"), parsed("_xlfn.ANCHORARRAY(B2):D9"));
  EXPECT_EQ(parsed("(A1:B2)#"), call1("ANCHORARRAY", Expr::group(range("A1", "B2"))));
}

TEST(Parser, IntersectionsFoldLiteralReferences) {
  CellRef b2 = ref("$B$2");
  CellRef c3 = ref("$C$3");
  EXPECT_EQ(parsed("A1:C3 B2:D4"), Expr(ast::Range{RangeRef{b2, c3}}));
  EXPECT_EQ(parsed("A1:C3 C3:D4"), cell("$C$3"));
  EXPECT_EQ(parsed("A1:A3 C1:C3"), Expr::error(ast::ErrorValue::Null));
  EXPECT_EQ(parsed("A1 B2"), Expr::error(ast::ErrorValue::Null));
  // On a sheet, the overlap keeps the left operand's sheet, on its start as text writes it.
  EXPECT_EQ(parsed("Sheet1!A1:C3 sheet1!B2:D4"), Expr(ast::Range{RangeRef{ref("$B$2", "Sheet1"), c3}}));
  EXPECT_EQ(parsed("A1 Name1"), call2("_INTERSECT", cell("A1"), name("Name1")));
  EXPECT_EQ(parsed("Sheet1!A1 Sheet2!A1"), call2("_INTERSECT", cell("A1", "Sheet1"), cell("A1", "Sheet2")));
  EXPECT_EQ(parsed("A1 (B1)"), call2("_INTERSECT", cell("A1"), Expr::group(cell("B1"))));
  EXPECT_EQ(parsed("A1 B2 C3"), call2("_INTERSECT", Expr::error(ast::ErrorValue::Null), cell("C3")));
  EXPECT_EQ(parsed("A1 Sheet1!#REF!"), call2("_INTERSECT", cell("A1"), Expr::error(ast::ErrorValue::Ref)));
}

TEST(Parser, RangesAndJoins) {
  EXPECT_EQ(parsed("A1:B2"), range("A1", "B2"));
  EXPECT_EQ(parsed("B2:A1"), range("B2", "A1"));
  EXPECT_EQ(parsed("(A1):(B2)"), range("A1", "B2"));
  EXPECT_EQ(parsed("(B2):($A1)"), Expr(ast::Range{RangeRef{ref("A1"), ref("$B2")}}));
  EXPECT_EQ(parsed("A1:B2:C3"), range("A1", "C3"));
  EXPECT_EQ(parsed("Sheet1!A1:Sheet1!B2"), range("A1", "B2", "Sheet1"));
  EXPECT_EQ(parsed("A1:OFFSET(A1,1,1)"), call2("_RANGE", cell("A1"), call("OFFSET", [] {
                                                 std::vector<Expr> a;
                                                 a.push_back(cell("A1"));
                                                 a.push_back(num(1));
                                                 a.push_back(num(1));
                                                 return a;
                                               }())));
  EXPECT_EQ(parsed("Sheet1!A1:Sheet2!B2"), call2("_RANGE", cell("A1", "Sheet1"), cell("B2", "Sheet2")));
  EXPECT_EQ(parsed("A1:Name1"), call2("_RANGE", cell("A1"), name("Name1")));
  EXPECT_EQ(parsed("(A1):Name1"), call2("_RANGE", Expr::group(cell("A1")), name("Name1")));
  // A reference moved off the grid reads "#REF!" and still joins.
  EXPECT_EQ(parsed("A$1:#REF!"), call2("_RANGE", cell("A$1"), Expr::error(ast::ErrorValue::Ref)));
}

TEST(Parser, JoinLooksThroughParentheses) {
  EXPECT_EQ(join(Expr::group(Expr::group(cell("C3"))), cell("A1")), range("A1", "C3"));
  EXPECT_EQ(join(cell("A1", "S"), cell("B2", "s")), range("A1", "B2", "S"));
  EXPECT_EQ(join(cell("A1"), cell("B2", "S")), call2("_RANGE", cell("A1"), cell("B2", "S")));
  EXPECT_EQ(join(num(1), cell("A1")), call2("_RANGE", num(1), cell("A1")));
}

TEST(Parser, WordsBecomeReferencesNamesOrCalls) {
  EXPECT_EQ(parsed("AB12X"), name("AB12X"));
  EXPECT_EQ(parsed("R1C1"), name("R1C1"));
  EXPECT_EQ(parsed("XFE1"), name("XFE1"));
  EXPECT_EQ(parsed("LOG10"), cell("LOG10"));
  EXPECT_EQ(parsed("LOG10(100)"), call1("LOG10", num(100)));
  EXPECT_EQ(parsed("A1(2)"), call1("A1", num(2)));
  EXPECT_EQ(parsed("$a$1"), cell("$A$1"));
  EXPECT_EQ(parsed("_xlfn.CONCAT(1)"), call1("CONCAT", num(1)));
  EXPECT_EQ(parsed("concat(1)"), call1("CONCAT", num(1)));
  EXPECT_EQ(parsed("TRUE()"), call("TRUE", {}));
  EXPECT_EQ(parsed("TRUE"), Expr::boolean(true));
  EXPECT_EQ(parsed("false"), Expr::boolean(false));
}

TEST(Parser, WholeColumnsAndRows) {
  const auto whole = [](const char* a, const char* b) { return Expr(ast::Range{*reference::whole_range(a, b)}); };
  EXPECT_EQ(parsed("A:A"), whole("A", "A"));
  EXPECT_EQ(parsed("$A:$C"), whole("$A", "$C"));
  EXPECT_EQ(parsed("1:1"), whole("1", "1"));
  EXPECT_EQ(parsed("1:3"), whole("1", "3"));
  EXPECT_EQ(parsed("Sheet1!B:B").display(), "Sheet1!B$1:B$1048576");
  // A whole column meets whole rows in their overlap, either way round.
  EXPECT_EQ(parsed("SUM(C:C 1:2)").display(), "SUM($C$1:$C$2)");
  EXPECT_EQ(parsed("1:2 C:C").display(), "$C$1:$C$2");
  EXPECT_EQ(parsed("$2:$3 B:C").display(), "$B$2:$C$3");
}

TEST(Parser, ArgumentsUnionsGroupsAndApplications) {
  EXPECT_EQ(parsed("SUM(A1,,B1)"), call("SUM", [] {
              std::vector<Expr> a;
              a.push_back(cell("A1"));
              a.push_back(ast::Missing{});
              a.push_back(cell("B1"));
              return a;
            }()));
  EXPECT_EQ(parsed("SUM()"), call("SUM", {}));
  EXPECT_EQ(std::get<ast::Call>(parsed("F(,1,)").node).args.size(), 3u);
  EXPECT_EQ(parsed("(1)"), Expr::group(num(1)));
  EXPECT_EQ(parsed("(A1,B1)"), call2("_UNION", cell("A1"), cell("B1")));
  EXPECT_EQ(parsed("(A1)(2)"), Expr(ast::Apply{Expr::group(cell("A1")), [] {
                                                 std::vector<Expr> a;
                                                 a.push_back(num(2));
                                                 return a;
                                               }()}));
  EXPECT_EQ(parsed("LAMBDA(x,x+1)(2)").display(), "LAMBDA(x,(x+1))(2)");
  // a bracketed parameter is the optional one Excel stores as _xlop.; the body stays a body
  EXPECT_EQ(parsed("_xlfn.LAMBDA(x,[y],[z],[y])").display(), "LAMBDA(x,_xlop.y,_xlop.z,[[y]])");
  EXPECT_EQ(parsed("SUM(x,[y])").display(), "SUM(x,[[y]])");
  // Brackets around what cannot be a name stay as written, and the text reads back the same.
  for (const char* f : {"LAMBDA(x,[a b],x)", "LAMBDA(x,[1a],x)", "LAMBDA(x,[a(1],x+0)(0)", "LAMBDA(x,[a=\x83],x)"}) {
    const Expr tree = parsed(f);
    EXPECT_EQ(parsed(tree.formula_text()), tree) << f << " as " << tree.formula_text();
  }
  EXPECT_EQ(parsed("F()()").kind(), Expr::Kind::Apply);
}

TEST(Parser, ArrayConstants) {
  const Expr square = parsed("{1,2;3,4}");
  const auto& two_by_two = std::get<ast::Array>(square.node).rows;
  ASSERT_EQ(two_by_two.size(), 2u);
  EXPECT_EQ(two_by_two[0].size(), 2u);
  EXPECT_EQ(two_by_two[1][1], num(4));
  const Expr tall = parsed("{1;2}");
  const auto& column = std::get<ast::Array>(tall.node).rows;
  ASSERT_EQ(column.size(), 2u);
  EXPECT_EQ(column[0].size(), 1u);
  EXPECT_EQ(parsed("{1,{2;3}}").display(), "{1,{2;3}}");
}

TEST(Parser, PrefixesQualifyWhatFollows) {
  EXPECT_EQ(parsed("Sheet1!A1"), cell("A1", "Sheet1"));
  EXPECT_EQ(parsed("Sheet1!A1:B2"), range("A1", "B2", "Sheet1"));
  EXPECT_EQ(parsed("'My Sheet'!Rate"), name("Rate", "My Sheet"));
  EXPECT_EQ(parsed("Sheet1!#REF!"), Expr::error(ast::ErrorValue::Ref));
  EXPECT_EQ(parsed("Sheet1!T[a]"), parsed("T[a]"));
  // A dropped prefix before a table must not leave a text that reads as whole columns.
  for (const char* text : {"S!A:T!k[x]", "A:k[x]", "SINGLE(LAMBDA!A:CkkArokk!k\v\v[\xC2T\xC2\xA0U\xC2\xA0u])"}) {
    const Expr tree = parsed(text);
    EXPECT_EQ(parsed(tree.formula_text()), tree) << text;
  }
  EXPECT_EQ(parsed("S!A:T!k[x]"), call2("_RANGE", name("A", "S"), parsed("k[x]")));

  EXPECT_EQ(parsed("Sheet1:Sheet3!A1"), Expr(ast::Span3D{"Sheet1", "Sheet3", cell("A1")}));
  EXPECT_EQ(parsed("'Jan:Mar'!Rate"), Expr(ast::Span3D{"Jan", "Mar", name("Rate")}));
  // A cell address before ":" does not start a span.
  EXPECT_EQ(parsed("Q1:Sheet2!A1"), call2("_RANGE", cell("Q1"), cell("A1", "Sheet2")));

  const auto book = [](std::optional<std::string> dir, std::string file) {
    return xref::XSource{xref::XSource::Workbook{std::move(dir), std::move(file)}};
  };
  EXPECT_EQ(parsed("[Book1.xlsx]Sheet1!A1"),
            Expr(ast::External{book(std::nullopt, "Book1.xlsx"), "Sheet1", cell("A1")}));
  EXPECT_EQ(parsed("[1]!Total"),
            Expr(ast::External{xref::XSource{xref::XSource::Index{1}}, std::nullopt, name("Total")}));
  EXPECT_EQ(parsed("'C:\\Data\\[B.xlsx]S'!A1"), Expr(ast::External{book("C:\\Data\\", "B.xlsx"), "S", cell("A1")}));
  // A file without a sheet names the sheet of the file's stem for a cell or a range.
  EXPECT_EQ(parsed("Book.xlsx!A1"), Expr(ast::External{book(std::nullopt, "Book.xlsx"), "Book", cell("A1")}));
  EXPECT_EQ(parsed("Book.xlsx!Rate"), Expr(ast::External{book(std::nullopt, "Book.xlsx"), std::nullopt, name("Rate")}));
}

TEST(Parser, StructuredReferences) {
  using Item = ast::TableItem;
  const auto items = [](std::string_view text) {
    const Expr e = parsed(text);
    const auto* s = e.as<ast::Structured>();
    EXPECT_TRUE(s) << text;
    return s ? s->ref.items : std::vector<Item>{};
  };
  const Item this_row{Item::Kind::ThisRow, {}, {}};
  EXPECT_EQ(items("Table1[#This Row]"), std::vector<Item>{this_row});
  EXPECT_EQ(items("T[[A]:[B]]"), std::vector<Item>{Item::columns("A", "B")});
  EXPECT_EQ(items("T[a'#b]"), std::vector<Item>{Item::column("a#b")});
  EXPECT_EQ(items("T[ Col ]"), std::vector<Item>{Item::column("Col")});
  EXPECT_EQ(items("T[]"), std::vector<Item>{});
  EXPECT_EQ(items("T[@]"), std::vector<Item>{this_row});
  EXPECT_EQ(items("T[@Col]"), (std::vector<Item>{this_row, Item::column("Col")}));
  EXPECT_EQ(items("T[@[Col 1]]"), (std::vector<Item>{this_row, Item::column("Col 1")}));
  EXPECT_EQ(items("T[@[A]:[B]]"), (std::vector<Item>{this_row, Item::columns("A", "B")}));
  EXPECT_EQ(items("T[[#Headers],[Col1]:[Col3]]"),
            (std::vector<Item>{Item{Item::Kind::Headers, {}, {}}, Item::columns("Col1", "Col3")}));
  EXPECT_EQ(items("T[[A][B]]"), (std::vector<Item>{Item::column("A"), Item::column("B")}));
  EXPECT_EQ(items("T[[#ALL], [#data] ,[#Totals]]"),
            (std::vector<Item>{Item{Item::Kind::All, {}, {}}, Item{Item::Kind::Data, {}, {}},
                               Item{Item::Kind::Totals, {}, {}}}));
  EXPECT_EQ(items("T[['[x']]]"), std::vector<Item>{Item::column("[x]")});
  EXPECT_EQ(parsed("[Col]"), Expr(ast::Structured{ast::TableRef{std::nullopt, {Item::column("Col")}}}));
}

TEST(Parser, FunctionNames) {
  EXPECT_EQ(normalise_fn("_xlfn._xlws.sort"), "SORT");
  EXPECT_EQ(normalise_fn("_xlpm.x"), "X");
  EXPECT_EQ(normalise_fn("_XLFN.X"), "_XLFN.X");
  EXPECT_EQ(normalise_fn("_xlfn."), "");
  EXPECT_EQ(normalise_fn("\xc3\xa4x"), "\xc3\xa4X");
  EXPECT_EQ(strip_fn_prefixes("_xlws._xlfn.Sort"), "Sort");
  EXPECT_EQ(strip_fn_prefixes("_xlfn"), "_xlfn");
  EXPECT_EQ(called_functions(parsed("SUM(A1,SUM(B1:B3))+IF(1,@A1)")),
            (std::vector<std::string>{"SUM", "SUM", "IF", "SINGLE"}));
}

// The parser's own operator calls cannot be forged from workbook text: spelled out, they
// are calls of a function no workbook defines, and they stay so through the canonical text.
TEST(Parser, InternalOperatorNamesAreNotForgeable) {
  for (const char* text : {"_RANGE(A1,B2)", "_range(A1,B2)", "_xlfn._INTERSECT(A1,B2)", "_UNION(A1,B2)"}) {
    const Expr e = parsed(text);
    const auto* c = e.as<ast::Call>();
    ASSERT_TRUE(c) << text;
    EXPECT_NE(c->name, "_RANGE") << text;
    EXPECT_NE(c->name, "_INTERSECT") << text;
    EXPECT_NE(c->name, "_UNION") << text;
    EXPECT_EQ(c->args.size(), 2u);
    EXPECT_EQ(parsed(e.formula_text()), e) << text;
  }
  EXPECT_EQ(std::get<ast::Call>(parsed("_range(A1,B2)").node).name, "_XLUDF._RANGE");
  EXPECT_NE(parsed("_RANGE(A1,Name1)"), parsed("A1:Name1"));
}

// ---- depth

std::string nested_parens(std::size_t levels) { return std::string(levels, '(') + "1" + std::string(levels, ')'); }

std::string chain(std::size_t terms) {
  std::string out = "1";
  out.reserve(terms * 2);
  for (std::size_t i = 1; i < terms; ++i) out += "+1";
  return out;
}

void expect_too_deep(const std::string& text, std::size_t position) {
  auto r = parse(text);
  ASSERT_FALSE(r) << text.substr(0, 40);
  EXPECT_EQ(r.error().message, "formula nests more than 16384 levels deep");
  EXPECT_EQ(r.error().position, position);
}

TEST(ParserDepth, TreesUpToTheBoundParse) {
  // kMaxDepth levels: kMaxDepth - 1 groups around a number; a chain of kMaxDepth terms has
  // kMaxDepth - 1 additions over its first number; kMaxDepth - 1 signs before a number.
  EXPECT_TRUE(parse(nested_parens(kMaxDepth - 1)));
  EXPECT_TRUE(parse(chain(kMaxDepth)));
  EXPECT_TRUE(parse(std::string(kMaxDepth - 1, '-') + "1"));
}

TEST(ParserDepth, DeeperTreesFailAtTheTokenThatPassesTheBound) {
  // The number inside the groups would be the first node below the bound.
  expect_too_deep(nested_parens(kMaxDepth), kMaxDepth);
  // Deeper still: the "(" that opens a group below the bound.
  expect_too_deep(nested_parens(kMaxDepth + 50), kMaxDepth);
  expect_too_deep(std::string(kMaxDepth, '-') + "1", kMaxDepth);
  expect_too_deep(std::string(kMaxDepth + 10, '@') + "A1", kMaxDepth);
  // The addition whose node passes the bound is the kMaxDepth-th "+".
  expect_too_deep(chain(100000), 2 * kMaxDepth - 1);
  std::string calls;
  for (std::size_t i = 0; i < kMaxDepth; ++i) calls += "F(";
  calls += "1" + std::string(kMaxDepth, ')');
  expect_too_deep(calls, 2 * kMaxDepth);
  expect_too_deep(std::string(kMaxDepth, '{') + "1" + std::string(kMaxDepth, '}'), kMaxDepth);
}

// Every walk over a tree at the bound finishes on the test's own thread.
TEST(ParserDepth, TreesAtTheBoundCanBeWalkedCopiedAndDestroyed) {
  for (const std::string& text :
       {nested_parens(kMaxDepth - 1), chain(kMaxDepth), std::string(kMaxDepth - 1, '-') + "A1"}) {
    auto tree = parse(text);
    ASSERT_TRUE(tree);
    const std::string canonical = tree->formula_text();
    EXPECT_EQ(canonical, text);
    EXPECT_FALSE(tree->display().empty());
    EXPECT_FALSE(tree->debug().empty());
    const Expr copy = *tree;
    EXPECT_EQ(copy, *tree);
    std::size_t nodes = 0;
    tree->walk([&](const Expr&) { ++nodes; });
    EXPECT_GE(nodes, kMaxDepth - 1);
    EXPECT_TRUE(tree->shifted({1, 1}));
    EXPECT_EQ(called_functions(*tree).size(), 0u);
  }
}

// Taking a tree apart, copying it and rewriting it keep their work on the heap: even a
// tree far deeper than the parser builds (made here by hand) is safe.
TEST(ParserDepth, DeepTreesAreCopiedRewrittenAndDestroyedWithoutDeepRecursion) {
  Expr deep = cell("A1");
  for (int i = 0; i < 1000000; ++i) {
    deep = (i % 3 == 0)   ? Expr::unary(ast::UnOp::Neg, std::move(deep))
           : (i % 3 == 1) ? Expr::binary(BinOp::Add, std::move(deep), num(1))
                          : call1("F", std::move(deep));
  }
  Expr copy = deep;
  auto moved = copy.shifted({1, 0});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->kind(), deep.kind());
}

}  // namespace
}  // namespace engine_core::parser
