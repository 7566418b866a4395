#pragma once
// The facts lowering fixes once per call of a formula tree, so that evaluating the call on
// every trial only reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/functions_call.h"
#include "calc/sig.h"
#include "engine_core/ast.h"

namespace calc::lowered {

inline constexpr std::uint8_t kNoClass = 255;

struct CallInfo {
  // The name as written, storage prefixes removed, in ASCII upper case.
  std::string name;
  const sig::Signature* signature = nullptr;
  const functions::Family* family = nullptr;
  std::uint8_t route = functions::kNoRoute;
  // One per argument; an argument past the list is evaluated in the call's own context.
  std::vector<functions::ArgCtx> arg_contexts;
  // The random call site, on calls of volatility class 2.
  std::optional<std::uint32_t> draw_site;
  // The slot of a "_MEMO" call.
  std::optional<std::uint64_t> memo_slot;
  // Front-end facts of lifted calls: bit i set when argument i (i < 64) meets a
  // scalar-expecting parameter, and whether such an argument calls a dynamic-array function.
  std::uint64_t scalar_mask = 0;
  bool frontend_dynamic = false;
  // AND, OR, XOR 0; MODE, MODE.SNGL 1; MIRR 2; else kNoClass.
  std::uint8_t collection_call = kNoClass;
  // CHOOSE 0, IF 1, IFERROR or IFNA 2, SWITCH 3; else kNoClass.
  std::uint8_t operand_call = kNoClass;
  // #VALUE! when the argument count is outside the signature.
  std::optional<engine_core::ast::ErrorValue> arity;

  bool is_lambda = false;
  bool has_missing_argument = false;
  bool info_origin = false;    // INFO("origin")
  bool cell_filename = false;  // CELL("filename")
  bool is_let = false;
  bool applicator = false;  // one of the 38 dynamic-array functions
  bool slices_reference = false;
  bool admits_arrays = false;  // WEEKNUM, RANDBETWEEN
  bool returns_reference = false;
  bool reference_operator = false;  // _UNION, _INTERSECT
  bool is_transpose = false;
  bool is_isomitted = false;
  bool is_ifs = false;
  bool is_index = false;
  bool is_xlookup = false;
  bool is_effect = false;
  bool is_isformula = false;
  bool is_trimrange = false;
  bool is_switch = false;
  bool is_dollar = false;
  bool is_rows_or_columns = false;
  bool is_hv_lookup = false;
  bool is_even_or_odd = false;
  bool even_odd_of_trimrange = false;
  bool rejects_direct_array = false;
  bool direct_array_argument = false;
  bool direct_array_source = false;
};

}  // namespace calc::lowered
