// Lowering: the facts fixed once per formula (draw sites, binding hints, arity verdicts, memo
// slots, name facts, reference sheets, structural facts), the direct-array rules, and the
// dynamic-array name table.

#include "calc/eval/applicator_shape.h"
#include "calc/eval/applicators.h"
#include "calc/eval/compat.h"
#include "eval_support.h"

namespace calc::testing {
namespace {

namespace ast = engine_core::ast;
using lowered::Node;

ast::Expr parsed(const std::string& text) {
  auto t = engine_core::parser::parse(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : ast::Expr();
}

// The nodes of a lowered tree in pre-order.
void collect(const Node& n, std::vector<const Node*>& out) {
  out.push_back(&n);
  for (const Node& c : n.children) collect(c, out);
}
std::vector<const Node*> nodes_of(const lowered::Lowered& l) {
  std::vector<const Node*> out;
  collect(l.root, out);
  return out;
}
// The first call node of that name, in pre-order.
const Node* call_named(const lowered::Lowered& l, std::string_view name) {
  for (const Node* n : nodes_of(l))
    if (n->call && n->call->name == name) return n;
  return nullptr;
}
// The name nodes with that text, in pre-order.
std::vector<const Node*> names_called(const lowered::Lowered& l, std::string_view text) {
  std::vector<const Node*> out;
  for (const Node* n : nodes_of(l))
    if (const auto* name = n->expr->as<ast::Name>(); name && name->ref.name == text) out.push_back(n);
  return out;
}

TEST(Lowering, DrawSitesInPreOrder) {
  Workbook wb;
  const auto& sum = wb.lower("=RAND()+RAND()");
  EXPECT_EQ(sum.draw_sites, 2u);
  EXPECT_EQ(*sum.root.children[0].call->draw_site, 0u);
  EXPECT_EQ(*sum.root.children[1].call->draw_site, 1u);
  const auto& mixed = wb.lower("=RANDARRAY(2)*RAND()");
  EXPECT_EQ(*call_named(mixed, "RANDARRAY")->call->draw_site, 0u);
  EXPECT_EQ(*call_named(mixed, "RAND")->call->draw_site, 1u);
  const auto& nested = wb.lower("=RANDBETWEEN(1,RAND()*10)");
  EXPECT_EQ(*call_named(nested, "RANDBETWEEN")->call->draw_site, 0u) << "a call is numbered before its arguments";
  EXPECT_EQ(*call_named(nested, "RAND")->call->draw_site, 1u);
  EXPECT_FALSE(call_named(wb.lower("=NOW()"), "NOW")->call->draw_site);
}

TEST(Lowering, LetHints) {
  Workbook wb;
  const auto& l = wb.lower("=LET(x, 1, y, x+1, y*2)");
  // In the value x+1 the name x is the innermost binder; in the body y is.
  const auto xs = names_called(l, "x");
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_FALSE(xs[0]->hint) << "a binder sees no binder, not even itself";
  ASSERT_TRUE(xs[1]->hint);
  EXPECT_EQ(*xs[1]->hint, (lowered::Hint{0, "x"}));
  const auto ys = names_called(l, "y");
  ASSERT_EQ(ys.size(), 2u);
  EXPECT_FALSE(ys[0]->hint);
  EXPECT_EQ(*ys[1]->hint, (lowered::Hint{0, "y"}));

  const auto& body_x = wb.lower("=LET(x, 1, y, 2, x+y)");
  EXPECT_EQ(names_called(body_x, "x")[1]->hint->depth, 1u);
}

TEST(Lowering, LambdaHints) {
  Workbook wb;
  const auto& l = wb.lower("=LAMBDA(a, LAMBDA(b, a+b))");
  EXPECT_EQ(names_called(l, "a")[1]->hint->depth, 1u);
  EXPECT_EQ(names_called(l, "b")[1]->hint->depth, 0u);
  EXPECT_FALSE(names_called(wb.lower("=z+1"), "z")[0]->hint) << "a name nothing binds";
  const auto& prefixed = wb.lower("=LAMBDA(a, _xlpm.a*2)");
  const auto uses = names_called(prefixed, "_xlpm.a");
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(*uses[0]->hint, (lowered::Hint{0, "a"}));
}

TEST(Lowering, ArityVerdicts) {
  Workbook wb;
  const struct {
    const char* formula;
    const char* name;
    bool verdict;
  } cases[] = {
      {"=SUM()", "SUM", true},      {"=ABS(1,2)", "ABS", true},    {"=CHOOSE(1,2,3,4)", "CHOOSE", false},
      {"=ROUND(1)", "ROUND", true}, {"=FOO(1,2,3)", "FOO", false},
  };
  for (const auto& c : cases) {
    const auto* n = call_named(wb.lower(c.formula), c.name);
    ASSERT_TRUE(n) << c.formula;
    EXPECT_EQ(n->call->arity.has_value(), c.verdict) << c.formula;
    if (c.verdict) {
      EXPECT_EQ(*n->call->arity, ErrorValue::Value);
    }
  }
}

TEST(Lowering, MemoSlots) {
  Workbook wb;
  const std::uint64_t none = ~std::uint64_t{0};
  const struct {
    const char* formula;
    std::uint64_t slot;
  } cases[] = {
      {"=_MEMO(3, A1*2)", 3},     {"=_MEMO(3.9, A1*2)", 3},       {"=_MEMO(B1, A1*2)", none},
      {"=_MEMO(-4, A1*2)", none}, {"=_MEMO(1E+300, A1*2)", none},  // clamped: a slot no model has
      {"=_MEMO()", none},
  };
  for (const auto& c : cases) {
    const auto* n = call_named(wb.lower(c.formula), "_MEMO");
    ASSERT_TRUE(n && n->call->memo_slot) << c.formula;
    EXPECT_EQ(*n->call->memo_slot, c.slot) << c.formula;
  }
}

TEST(Lowering, NameFacts) {
  Workbook wb;
  const auto facts = [&](const std::string& formula, std::string_view name) -> const lowered::CallInfo& {
    const Node* n = call_named(wb.lower(formula), name);
    EXPECT_TRUE(n) << formula;
    return *n->call;
  };
  EXPECT_TRUE(facts("=ISEVEN(TRIMRANGE(A1:A9))", "ISEVEN").even_odd_of_trimrange);
  EXPECT_TRUE(facts("=ISEVEN((TRIMRANGE(A1:A9)))", "ISEVEN").even_odd_of_trimrange);
  EXPECT_FALSE(facts("=ISEVEN(A1)", "ISEVEN").even_odd_of_trimrange);
  EXPECT_TRUE(facts("=INFO(\"Origin\")", "INFO").info_origin);
  EXPECT_TRUE(facts("=CELL(\"filename\",A1)", "CELL").cell_filename);
  EXPECT_FALSE(facts("=CELL(\"address\",A1)", "CELL").cell_filename);
  EXPECT_TRUE(facts("=_xlfn.SORT(A1:A3)", "SORT").applicator);
  EXPECT_TRUE(facts("=INDEX(A1:A3,1)", "INDEX").returns_reference);
  EXPECT_TRUE(facts("=(A1,B1)", "_UNION").reference_operator);
  EXPECT_TRUE(facts("=IF(A1,1,2)", "IF").operand_call == 1);
  EXPECT_EQ(facts("=IF(A1,1,2,3)", "IF").operand_call, lowered::kNoClass);
  EXPECT_EQ(facts("=MODE(A1:A3)", "MODE").collection_call, 1);
  EXPECT_TRUE(facts("=RANDBETWEEN(,5)", "RANDBETWEEN").has_missing_argument);
  EXPECT_TRUE(facts("=SQRTPI(TAKE(A1:A9,2))", "SQRTPI").rejects_direct_array);
  EXPECT_TRUE(facts("=SUM(SORT(A1:A3))", "SUM").direct_array_argument);
  const auto& sum = facts("=SUM(A1:A3, MAP(A1:A3, LAMBDA(x, x)), 5)", "SUM");
  EXPECT_EQ(sum.arg_contexts,
            (std::vector<functions::ArgCtx>{functions::kCollection, functions::kLambdaArray, functions::kCollection}));
  const auto& round = facts("=ROUND(A1:A3, 1)", "ROUND");
  EXPECT_EQ(round.arg_contexts, (std::vector<functions::ArgCtx>{functions::kOwnContext, functions::kOwnContext}));
  EXPECT_EQ(round.scalar_mask, 3u);
  EXPECT_TRUE(facts("=ROUND(SORT(A1:A3), 1)", "ROUND").frontend_dynamic);
  EXPECT_FALSE(facts("=SUM(SORT(A1:A3))", "SUM").frontend_dynamic) << "a collection parameter keeps its array";
}

TEST(Lowering, ReferenceSheetsResolveOnce) {
  Workbook wb;
  const auto& known = wb.lower("=Sheet2!A1");
  EXPECT_EQ(known.root.ref_state, lowered::RefSheet::Found);
  EXPECT_EQ(known.root.ref_sheet, 1);
  const auto& range = wb.lower("=SUM(sheet2!A1:B2)");
  EXPECT_EQ(range.root.children[0].ref_state, lowered::RefSheet::Found);
  EXPECT_EQ(wb.lower("=Missing!A1").root.ref_state, lowered::RefSheet::Unknown);
  EXPECT_EQ(wb.lower("=A1").root.ref_state, lowered::RefSheet::Unresolved);
}

TEST(Lowering, StructuralFacts) {
  Workbook wb;
  EXPECT_TRUE(wb.lower("=SUM(SORT(A1:A3))").root.has(lowered::kRootBuildsArray));
  EXPECT_FALSE(wb.lower("=SUM(SORT(A1:A3))").root.has(lowered::kBuildsArray)) << "not an operator";
  EXPECT_TRUE(wb.lower("=A1:A3*{1,2}").root.has(lowered::kBuildsArray));
  EXPECT_TRUE(wb.lower("=(SORT(A1:A3)+1)").root.has(lowered::kBuildsArray)) << "parentheses looked through";
  EXPECT_TRUE(wb.lower("=TRIMRANGE(A:A)+1").root.has(lowered::kCollapsesTrimrange));
  EXPECT_FALSE(wb.lower("=TRIMRANGE(A:A)+1").root.has(lowered::kBuildsArray));
  EXPECT_FALSE(wb.lower("=SORT(A1:A3)*TRIMRANGE(B:B)").root.has(lowered::kCollapsesTrimrange));
  EXPECT_FALSE(wb.lower("=A1+1").root.has(lowered::kBuildsArray));
  EXPECT_TRUE(wb.lower("=ABS(A1)+x").root.has(lowered::kMentionsName));
  EXPECT_FALSE(wb.lower("=Sheet1!x").root.has(lowered::kMentionsName));
  EXPECT_TRUE(wb.lower("=ROUND({1,2},1)").root.has(lowered::kComputedArray));
  EXPECT_FALSE(wb.lower("=SUM({1,2})").root.has(lowered::kComputedArray)) << "a collection parameter";
  EXPECT_TRUE(wb.lower("=(SEQUENCE(3))").root.has(lowered::kDirectArrayCall));
  EXPECT_TRUE(wb.lower("=(A1)").root.has(lowered::kReferenceLike));
  EXPECT_TRUE(wb.lower("=TAKE(INDEX(A1:B3,1),1)").root.has(lowered::kReferenceLike));
  EXPECT_FALSE(wb.lower("=TAKE({1},1)").root.has(lowered::kReferenceLike));
}

TEST(Lowering, TreeTooDeepIsRefusedNotWalked) {
  // A tree deeper than the parser builds can come from inlining names; it is never walked.
  ast::Expr deep = ast::Expr::number(1);
  for (std::size_t i = 0; i < engine_core::parser::kMaxDepth; ++i)
    deep = ast::Expr::unary(ast::UnOp::Neg, std::move(deep));
  EXPECT_EQ(lowered::depth_of(deep), engine_core::parser::kMaxDepth + 1);
  Workbook wb;
  const auto l = lowered::Lowered::build(std::make_shared<const ast::Expr>(std::move(deep)), wb.names(), 0);
  EXPECT_TRUE(l.root.has(lowered::kTooDeep));
  EXPECT_TRUE(l.root.children.empty());
  const auto v = eval::eval_formula_shaped(l.root, wb.ctx(), false);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().reason, "the formula nests more than 16384 levels deep");
  std::vector<Area> areas;
  EXPECT_FALSE(eval_reference::dynamic_areas(l.root, wb.ctx(), areas));
}

// ---- The direct-array rules ----

TEST(DirectArrayRules, SourceClasses) {
  EXPECT_EQ(compat::direct_array_source("sort"), compat::Source::Array);
  EXPECT_EQ(compat::direct_array_source("Take"), compat::Source::Slicer);
  EXPECT_EQ(compat::direct_array_source("SUM"), compat::Source::None);
  EXPECT_EQ(compat::direct_array_source(""), compat::Source::None);
}

TEST(DirectArrayRules, RejectedArguments) {
  const auto rejects = [](const std::string& formula) {
    const ast::Expr e = parsed(formula);
    const auto& call = *e.as<ast::Call>();
    return compat::rejects_direct_array_argument(call.name, call.args);
  };
  EXPECT_TRUE(rejects("=SQRTPI(TAKE(A1:A9, 2))"));
  EXPECT_FALSE(rejects("=SQRTPI(SEQUENCE(3))"));
  EXPECT_TRUE(rejects("=SQRTPI((DROP(A1:A3, 1)))"));
  EXPECT_FALSE(rejects("=SQRT(TAKE(A1:A9, 2))"));
  EXPECT_TRUE(rejects("=tbillyield(1,2,TRIMRANGE(A:A))"));
}

TEST(DirectArrayRules, RangesAndOperatorSources) {
  EXPECT_FALSE(compat::contains_range(parsed("=A1+{1,2}")));
  EXPECT_TRUE(compat::contains_range(parsed("=SUM(A1:B2)")));
  EXPECT_TRUE(compat::contains_range(parsed("=LAMBDA(x, x)(A1:A2)")));
  namespace source = compat::plain_operator_collapses_trimrange;
  EXPECT_EQ(source::source(parsed("=TRIMRANGE(A:A)+1")), 1);
  EXPECT_EQ(source::source(parsed("=SORT(A1:A3)*TRIMRANGE(B:B)")), 2);
  EXPECT_EQ(source::source(parsed("=A1+1")), 0);
  EXPECT_TRUE(compat::direct_call_is(parsed("=((trimrange(A1)))"), "TRIMRANGE"));
  EXPECT_FALSE(compat::direct_call_is(parsed("=TRIMRANGES(A1)"), "TRIMRANGE"));
}

// ---- The dynamic-array name table ----

TEST(DynamicArrayNames, Recognised) {
  EXPECT_TRUE(applicators::is_applicator("take"));
  EXPECT_TRUE(applicators::is_applicator("mode.mult"));
  EXPECT_TRUE(applicators::is_applicator("MMULT"));
  EXPECT_TRUE(applicators::is_applicator("MUNIT"));
  EXPECT_FALSE(applicators::is_applicator("SUM"));
  EXPECT_FALSE(applicators::is_applicator("_xlfn.SORT")) << "no prefix is removed";
  EXPECT_FALSE(applicators::is_applicator(std::string(65, 'A')));
  EXPECT_FALSE(eval_reference::contains_applicator(parsed("=" + std::string(65, 'S') + "(A1)")));
  EXPECT_TRUE(eval_reference::contains_applicator(parsed("=1+SUM(sort(A1:A3))")));
  EXPECT_TRUE(eval_reference::root_builds_array(parsed("=SUM(SORT(A1:A3))")));
  EXPECT_FALSE(eval_reference::root_builds_array(parsed("=SUM(A1:A3)")));
  EXPECT_FALSE(applicators::materializes_lambda_array("REDUCE"));
  EXPECT_TRUE(applicators::materializes_lambda_array("makearray"));
}

TEST(DynamicArrayNames, ReferenceLike) {
  EXPECT_TRUE(applicator_shape::reference_like(parsed("=((A1:B2))")));
  EXPECT_TRUE(applicator_shape::reference_like(parsed("=Rate")));
  EXPECT_TRUE(applicator_shape::reference_like(parsed("=OFFSET(A1,1,1)")));
  EXPECT_TRUE(applicator_shape::reference_like(parsed("=_xlpm.DROP(TAKE(A1:C3,2),1)")));
  EXPECT_FALSE(applicator_shape::reference_like(parsed("=TAKE(SEQUENCE(3),1)")));
  EXPECT_FALSE(applicator_shape::reference_like(parsed("=1+A1")));
}

}  // namespace
}  // namespace calc::testing
