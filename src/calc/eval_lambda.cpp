#include "calc/eval_lambda.h"

#include "calc/compat.h"
#include "calc/lowered.h"
#include "calc/sheet.h"
#include "engine_core/unicode.h"

namespace calc::eval_lambda {

namespace ast = engine_core::ast;
using engine_core::unicode::ascii_iequal;

std::uint8_t operand_call(std::string_view name, std::size_t count) {
  if (ascii_iequal(name, "CHOOSE") && count >= 2) return 0;
  if (ascii_iequal(name, "IF") && (count == 2 || count == 3)) return 1;
  if ((ascii_iequal(name, "IFERROR") || ascii_iequal(name, "IFNA")) && count == 2) return 2;
  if (ascii_iequal(name, "SWITCH") && count >= 2) return 3;
  return 255;
}

std::uint8_t collection_call(std::string_view name) {
  if (ascii_iequal(name, "AND") || ascii_iequal(name, "OR") || ascii_iequal(name, "XOR")) return 0;
  if (ascii_iequal(name, "MODE") || ascii_iequal(name, "MODE.SNGL")) return 1;
  if (ascii_iequal(name, "MIRR")) return 2;
  return 255;
}

std::string_view unprefixed(std::string_view name) {
  constexpr std::string_view kPrefix = "_xlpm.";
  if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
  return name;
}

std::optional<std::pair<std::vector<const ast::Expr*>, const ast::Expr*>> as_lambda(const ast::Expr& e) {
  const auto* call = compat::unwrapped(e).as<ast::Call>();
  if (!call || !ascii_iequal(call->name, "LAMBDA") || call->args.empty()) return std::nullopt;
  std::vector<const ast::Expr*> params;
  for (std::size_t i = 0; i + 1 < call->args.size(); ++i) params.push_back(&call->args[i]);
  return std::pair{std::move(params), &call->args.back()};
}

// No binding exists until LET and LAMBDA are built: nothing is ever bound.
eval::Outcome<std::optional<value::Operand>> bound_operand(const lowered::Node&, const sheet::Ctx&) {
  return std::optional<value::Operand>();
}
bool is_bound_lambda(const lowered::Node&, const sheet::Ctx&) { return false; }
bool contains_bound_array(const ast::Expr&, const sheet::Ctx&) { return false; }

eval::Outcome<value::Operand> with_let_scope(const lowered::Node&, const sheet::Ctx&) {
  return eval::refuse("LET is not supported yet");
}
eval::Outcome<value::Operand> apply_bound_lambda(const lowered::Node&, const sheet::Ctx&) {
  return eval::refuse("LAMBDA is not supported yet");
}
eval::Outcome<value::Operand> apply_expr(const lowered::Node&, const sheet::Ctx&) {
  return eval::refuse("LAMBDA is not supported yet");
}
eval::Outcome<value::Value> is_omitted(const lowered::Node&, const sheet::Ctx&) {
  return eval::refuse("ISOMITTED is not supported yet");
}

}  // namespace calc::eval_lambda
