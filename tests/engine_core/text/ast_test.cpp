#include "engine_core/text/ast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace engine_core::ast {
namespace {

using reference::CellRef;
using reference::RangeRef;
using reference::SheetRef;

Expr cell(const char* a1, std::optional<SheetRef> sheet = std::nullopt) {
  auto c = *reference::parse_a1(a1);
  c.sheet = std::move(sheet);
  return Cell{c};
}

Expr range(const char* a, const char* b) { return Range{RangeRef{*reference::parse_a1(a), *reference::parse_a1(b)}}; }

// =SUM(A1,SUM(B1:B3))
Expr nested_sum() { return Expr::call("SUM", {cell("A1"), Expr::call("SUM", {range("B1", "B3")})}); }

TEST(ErrorValue, ParseTable) {
  struct Case {
    const char* text;
    std::optional<ErrorValue> kind;
  };
  const Case cases[] = {
      {"#NULL!", ErrorValue::Null},
      {"#DIV/0!", ErrorValue::Div0},
      {"#VALUE!", ErrorValue::Value},
      {"#REF!", ErrorValue::Ref},
      {"#NAME?", ErrorValue::Name},
      {"#NUM!", ErrorValue::Num},
      {"#N/A", ErrorValue::Na},
      {"#SPILL!", ErrorValue::Spill},
      {"#CALC!", ErrorValue::Calc},
      {"#n/a", ErrorValue::Na},
      {"#Div/0!", ErrorValue::Div0},
      {"#GETTING_DATA", ErrorValue::Other},
      {"#FIELD!", ErrorValue::Other},
      {"#ERROR!", ErrorValue::Other},
      {"#", ErrorValue::Other},
      {"#N/A ", ErrorValue::Other},
      {" #N/A", std::nullopt},
      {"N/A", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.kind) << c.text;
}

TEST(ErrorValue, TextsRoundTripExceptOther) {
  for (int k = 0; k <= static_cast<int>(ErrorValue::Other); ++k) {
    const auto e = static_cast<ErrorValue>(k);
    const auto back = parse_error(error_text(e));
    EXPECT_EQ(back, e);
  }
  EXPECT_EQ(error_text(*parse_error("#GETTING_DATA")), "#ERROR!");
}

TEST(Equality, NumbersNamesSheetsAndRanges) {
  EXPECT_EQ(Expr::number(0.0), Expr::number(-0.0));
  const Expr nan = Expr::number(std::numeric_limits<double>::quiet_NaN());
  const Expr nan_copy = nan;  // NOLINT: the copy is the point
  EXPECT_NE(nan, nan_copy);
  EXPECT_NE(Expr::call("IF", {nan}), Expr::call("IF", {nan}));

  EXPECT_NE(Expr(Name{NameRef::from("Rate")}), Expr(Name{NameRef::from("RATE")}));
  EXPECT_EQ(Expr(Name{NameRef::from("Rate")}), Expr(Name{NameRef::from("Rate")}));
  EXPECT_NE(Expr(Name{NameRef{std::string("S"), "Rate"}}), Expr(Name{NameRef::from("Rate")}));

  const Expr by_name = cell("A1", SheetRef::named("Sheet1"));
  const Expr by_key = cell("A1", SheetRef::key(books::SheetKey::from("Sheet1")));
  EXPECT_NE(by_name, by_key);
  EXPECT_NE(cell("A1", SheetRef::named("Sheet1")), cell("A1", SheetRef::named("SHEET1")));
  EXPECT_NE(cell("A1"), cell("$A1"));

  EXPECT_NE(range("A1", "B2"), range("B2", "A1"));
  EXPECT_EQ(range("A1", "B2"), range("A1", "B2"));

  EXPECT_NE(Expr::binary(BinOp::Add, Expr::number(1), Expr::number(2)),
            Expr::binary(BinOp::Sub, Expr::number(1), Expr::number(2)));
  EXPECT_NE(Expr::call("F", {Expr::number(1)}), Expr::call("F", {Expr::number(1), Expr(Missing{})}));
  EXPECT_EQ(Expr(Missing{}), Expr(Missing{}));
  EXPECT_NE(Expr::text("a"), Expr::text("A"));
  EXPECT_NE(Expr::text("1"), Expr::number(1));

  Array a1{{{Expr::number(1), Expr::number(2)}}};
  Array a2{{{Expr::number(1)}, {Expr::number(2)}}};
  EXPECT_NE(Expr(a1), Expr(a2));
}

TEST(Equality, ExternalAndSpanCompareTheirPayloads) {
  const auto ext = [](const char* file, const char* sheet) {
    return Expr(External{xref::XSource{xref::XSource::Workbook{std::nullopt, file}}, std::string(sheet), cell("A1")});
  };
  EXPECT_EQ(ext("B.xlsx", "S"), ext("B.xlsx", "S"));
  EXPECT_NE(ext("B.xlsx", "S"), ext("b.xlsx", "S"));
  EXPECT_NE(ext("B.xlsx", "S"), Expr(External{xref::XSource{xref::XSource::Index{1}}, std::string("S"), cell("A1")}));
  EXPECT_NE(Expr(Span3D{"Jan", "Mar", cell("A1")}), Expr(Span3D{"Jan", "Mar", cell("A2")}));
}

TEST(Copy, IsDeepAndSharesSheetKeys) {
  const auto key = books::SheetKey::make("Book1.xlsx", "Sheet1");
  Expr original = Expr::call("SUM", {cell("A1", SheetRef::key(key)), nested_sum()});
  Expr copy = original;
  EXPECT_EQ(copy, original);
  const auto* copied_cell = copy.as<Call>()->args[0].as<Cell>();
  EXPECT_TRUE(copied_cell->ref.sheet->sheet_key()->same_handle(key));
  // Changing the copy leaves the original alone.
  copy.as<Call>()->args[1] = Expr::number(1);
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.as<Call>()->args[1], nested_sum());
}

TEST(Walk, PreOrderAndCalledFunctions) {
  std::vector<Expr::Kind> seen;
  nested_sum().walk([&](const Expr& e) { seen.push_back(e.kind()); });
  EXPECT_EQ(seen, (std::vector<Expr::Kind>{Expr::Kind::Call, Expr::Kind::Cell, Expr::Kind::Call, Expr::Kind::Range}));
  EXPECT_EQ(parser::called_functions(nested_sum()), (std::vector<std::string>{"SUM", "SUM"}));

  // Binary: left subtree before right; Apply: callee before arguments; Array row by row.
  Expr e = Expr::binary(BinOp::Add, Expr::call("L", {}),
                        Apply{Expr::call("CALLEE", {}),
                              {Expr::call("ARG", {}), Expr(Array{{{Expr::call("R0", {})}, {Expr::call("R1", {})}}})}});
  EXPECT_EQ(parser::called_functions(e), (std::vector<std::string>{"L", "CALLEE", "ARG", "R0", "R1"}));
}

TEST(Walk, NeverEntersExternalOrSpan) {
  Expr e = Expr::call("SUM", {Expr(External{xref::XSource{xref::XSource::Index{1}}, std::string("S"), cell("A1")}),
                              Expr(Span3D{"Jan", "Mar", Expr::call("INNER", {range("A1", "B2")})})});
  int refs = 0;
  e.walk([&](const Expr& n) {
    if (n.is<Cell>() || n.is<Range>() || n.is<Name>()) ++refs;
  });
  EXPECT_EQ(refs, 0);
  EXPECT_EQ(parser::called_functions(e), (std::vector<std::string>{"SUM"}));
}

TEST(Transform, ReplacesTopDownAndSkipsReplacedAndForeignSubtrees) {
  Expr e =
      Expr::call("F", {cell("A1"), Expr(External{xref::XSource{xref::XSource::Index{1}}, std::nullopt, cell("B1")}),
                       Expr(Span3D{"Jan", "Mar", cell("C1")}), Expr::call("G", {cell("D1")}),
                       Expr::group(Expr::unary(UnOp::Neg, cell("E1")))});
  int offered_cells = 0;
  Expr out = e.transform([&](const Expr& n) -> std::optional<Expr> {
    if (n.is<Cell>()) {
      ++offered_cells;
      return Expr::number(0);
    }
    if (const auto* c = n.as<Call>(); c && c->name == "G") return Expr::call("H", {cell("Z9")});
    return std::nullopt;
  });
  EXPECT_EQ(offered_cells, 2);  // A1 and E1; not B1, C1 (foreign) nor D1, Z9 (replaced subtree)
  const auto& args = out.as<Call>()->args;
  EXPECT_EQ(args[0], Expr::number(0));
  EXPECT_EQ(args[1], e.as<Call>()->args[1]);
  EXPECT_EQ(args[2], e.as<Call>()->args[2]);
  EXPECT_EQ(args[3], Expr::call("H", {cell("Z9")}));
  EXPECT_EQ(args[4], Expr::group(Expr::unary(UnOp::Neg, Expr::number(0))));
  // The input is untouched.
  EXPECT_EQ(e.as<Call>()->args[0], cell("A1"));
}

TEST(Debug, NamesVariantsAndFields) {
  EXPECT_EQ(Expr::number(1.5).debug(), "Number(1.5)");
  EXPECT_EQ(Expr(Missing{}).debug(), "Missing");
  EXPECT_EQ(
      Expr::call("SUM", {cell("A1")}).debug(),
      "Call { name: \"SUM\", args: [Cell(CellRef { sheet: None, col: 0, row: 0, abs_col: false, abs_row: false })] }");
}

}  // namespace
}  // namespace engine_core::ast
