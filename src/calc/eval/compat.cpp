#include "calc/eval/compat.h"

#include <algorithm>
#include <array>
#include <vector>

#include "calc/eval/applicators.h"
#include "engine_core/reference/unicode.h"

namespace calc::compat {

namespace ast = engine_core::ast;

namespace {

constexpr std::array<std::string_view, 35> kArraySources = {
    "MAP",       "ROW",       "SCAN",      "SORT",      "BYCOL",     "BYROW",     "MMULT",      "MUNIT",     "TOCOL",
    "TOROW",     "TREND",     "COLUMN",    "EXPAND",    "FILTER",    "GROWTH",    "HSTACK",     "LINEST",    "LOGEST",
    "REDUCE",    "SINGLE",    "SORTBY",    "UNIQUE",    "VSTACK",    "MINVERSE",  "SEQUENCE",   "WRAPCOLS",  "WRAPROWS",
    "FREQUENCY", "MAKEARRAY", "MODE.MULT", "TEXTSPLIT", "TRANSPOSE", "RANDARRAY", "CHOOSECOLS", "CHOOSEROWS"};
constexpr std::array<std::string_view, 3> kSlicers = {"DROP", "TAKE", "TRIMRANGE"};

bool listed(std::string_view name, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return engine_core::unicode::ascii_iequal(n, name); });
}

}  // namespace

const ast::Expr& unwrapped(const ast::Expr& e) {
  const ast::Expr* p = &e;
  while (const auto* g = p->as<ast::Group>()) p = &*g->inner;
  return *p;
}

Source direct_array_source(std::string_view name) {
  if (listed(name, kArraySources)) return Source::Array;
  if (listed(name, kSlicers)) return Source::Slicer;
  return Source::None;
}

bool rejects_direct_array_argument(std::string_view name, std::span<const ast::Expr> args) {
  namespace u = engine_core::unicode;
  if (!u::ascii_iequal(name, "SQRTPI") && !u::ascii_iequal(name, "TBILLYIELD") && !u::ascii_iequal(name, "SERIESSUM"))
    return false;
  return std::any_of(args.begin(), args.end(), [](const ast::Expr& a) {
    const auto* call = unwrapped(a).as<ast::Call>();
    return call && direct_array_source(call->name) == Source::Slicer;
  });
}

bool direct_call_is(const ast::Expr& e, std::string_view name) {
  const auto* call = unwrapped(e).as<ast::Call>();
  return call && engine_core::unicode::ascii_iequal(call->name, name);
}

bool contains_range(const ast::Expr& e) {
  bool found = false;
  e.walk([&](const ast::Expr& n) { found = found || n.is<ast::Range>(); });
  return found;
}

namespace plain_operator_collapses_trimrange {

std::uint8_t source(const ast::Expr& e) {
  // Operator chains can be as deep as the parser allows: walk them from a work list.
  std::uint8_t best = 0;
  std::vector<const ast::Expr*> pending{&e};
  while (!pending.empty() && best < 2) {
    const ast::Expr* n = pending.back();
    pending.pop_back();
    if (const auto* g = n->as<ast::Group>()) {
      pending.push_back(&*g->inner);
    } else if (const auto* u = n->as<ast::Unary>()) {
      pending.push_back(&*u->operand);
    } else if (const auto* p = n->as<ast::Percent>()) {
      pending.push_back(&*p->operand);
    } else if (const auto* b = n->as<ast::Binary>()) {
      pending.push_back(&*b->right);
      pending.push_back(&*b->left);
    } else if (const auto* call = n->as<ast::Call>()) {
      if (engine_core::unicode::ascii_iequal(call->name, "TRIMRANGE")) {
        best = std::max<std::uint8_t>(best, 1);
      } else if (applicators::is_applicator(call->name)) {
        best = 2;
      }
    } else if (n->is<ast::Array>()) {
      best = 2;
    }
  }
  return best;
}

}  // namespace plain_operator_collapses_trimrange

}  // namespace calc::compat
