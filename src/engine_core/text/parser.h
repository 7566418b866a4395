#pragma once
// Excel formula text to a syntax tree: a recursive-descent parser over the lexer's tokens.
//
// Besides the plain grammar it decides how words become cell addresses, whole rows or
// columns, defined names or function calls, how sheet, workbook and 3-D prefixes attach to
// what follows them, and how structured references read. Some operators become calls of
// synthetic functions that every consumer of trees knows: "_RANGE" (":" between operands
// that are not two cells), "_INTERSECT" (the space operator), "_UNION" (a parenthesised
// list), "SINGLE" (prefix "@") and "ANCHORARRAY" (suffix "#").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine_core/text/ast.h"

namespace engine_core::parser {

// The deepest tree the parser builds. Excel keeps a formula to 8,192 characters, and every
// level of a tree costs at least one character (a sign, a parenthesis, an operator and its
// operand), so no formula Excel accepts comes near it. Every recursive walk over a tree
// (rendering, equality, shifting, lowering, evaluation) can rely on it.
inline constexpr std::size_t kMaxDepth = 16384;

struct ParseError {
  std::string message;
  // For a lexing failure, a character index of the text after the skipped "="; for a grammar
  // failure, a token index (the number of tokens when the text ended).
  std::size_t position = 0;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Parses one formula; a single leading "=" is skipped. Safe to call from any thread.
tl::expected<ast::Expr, ParseError> parse(std::string_view text);

// The name without its leading storage prefixes ("_xlfn.", "_xlws.", "_xlpm.", exactly in
// lower case, any number in any order) and with ASCII letters upper-cased.
std::string normalise_fn(std::string_view name);
// The part of `name` after those prefixes; no copy, case kept.
std::string_view strip_fn_prefixes(std::string_view name);

// The range operator ":" on two operands: one Range when both are cells or ranges (through
// any parentheses) on the same sheet, otherwise a call of "_RANGE".
ast::Expr join(ast::Expr left, ast::Expr right);

}  // namespace engine_core::parser
