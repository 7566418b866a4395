#pragma once
// Test scaffolding for function calls before the evaluator exists: the facts lowering would
// fix for a call, and an argument side that hands out prepared operands.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/eval/sig.h"
#include "engine_core/text/ast.h"
#include "engine_core/reference/unicode.h"

namespace calc::testing {

namespace ast = engine_core::ast;

// The registry facts of a call of `name` with these argument trees, as lowering fixes them.
inline lowered::CallInfo call_facts(const std::string& name, const std::vector<ast::Expr>& args) {
  lowered::CallInfo info;
  info.name = engine_core::unicode::ascii_upper(name);
  info.signature = sig::lookup(info.name);
  info.family = functions::family_of(info.name);
  info.route = functions::lazy_route(info.name, args);
  if (info.signature) {
    info.arity = info.signature->arity_verdict(args.size());
    if (info.signature->volatility == sig::kRandom) info.draw_site = 0;
  }
  info.is_lambda = info.name == "LAMBDA";
  for (const auto& a : args) info.has_missing_argument |= a.is<ast::Missing>();
  const auto first_text_is = [&](const char* word) {
    const auto* t = args.empty() ? nullptr : args[0].as<ast::Text>();
    return t && engine_core::unicode::ascii_iequal(t->value, word);
  };
  info.info_origin = info.name == "INFO" && first_text_is("origin");
  info.cell_filename = info.name == "CELL" && first_text_is("filename");
  return info;
}

// Arguments whose evaluation gives prepared operands (or a refusal) and records the
// contexts they were evaluated in.
struct FakeArgs {
  FakeArgs() = default;
  explicit FakeArgs(std::vector<eval::Outcome<value::Operand>> given) : operands(std::move(given)) {}

  std::vector<eval::Outcome<value::Operand>> operands;
  std::vector<sheet::Ctx> seen;
  std::size_t evaluated = 0;

  eval::Outcome<value::Operand> operator()(std::size_t i, const sheet::Ctx& ctx) {
    ++evaluated;
    seen.push_back(ctx);
    return operands.at(i);
  }
};

}  // namespace calc::testing
