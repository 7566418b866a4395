// Feeds arbitrary text to the lexer, the parser, the renderers and the shared-formula
// translator. Aborts when:
// - a token's byte range lies outside the text or overlaps the one before it;
// - the canonical text of a parsed formula (one without non-finite numbers or errors of the
//   catch-all kind, which write back as texts the lexer does not read) does not parse back
//   to an equal tree;
// - for a shareable master, the translated text of a member does not parse to the tree the
//   master's tree gives when moved by the same offset (where that move stays on the grid).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_core/text/ast.h"
#include "engine_core/text/formula_text.h"
#include "engine_core/text/lexer.h"
#include "engine_core/text/parser.h"

using namespace engine_core;

namespace {

bool reads_back(const ast::Expr& e) {
  bool ok = true;
  e.walk([&](const ast::Expr& n) {
    if (const auto* x = n.as<ast::Number>()) ok = ok && std::isfinite(x->value);
    if (const auto* x = n.as<ast::Error>()) ok = ok && x->value != ast::ErrorValue::Other;
  });
  return ok;
}

void check_spans(std::string_view text) {
  auto toks = lexer::lex_spanned(text);
  if (!toks) return;
  std::size_t last = 0;
  for (const auto& [tok, span] : *toks) {
    if (span.begin < last || span.end <= span.begin || span.end > text.size()) std::abort();
    last = span.end;
  }
}

void check_round_trip(const ast::Expr& tree) {
  (void)tree.display();
  (void)tree.debug();
  if (!reads_back(tree)) return;
  const std::string canonical = tree.formula_text();
  auto again = parser::parse(canonical);
  if (!again || !(*again == tree)) std::abort();
}

void check_shared(std::string_view text, const ast::Expr& tree) {
  const auto master = formula_text::SharedFormula::make(std::string(text), 3, 3);
  constexpr reference::Delta kOffsets[] = {{1, 0}, {0, 1}, {-1, -2}, {5, 7}, {-3, 0}, {26, 100}};
  for (const auto by : kOffsets) {
    const std::string member = master.translate(by.cols, by.rows);
    auto parsed = parser::parse(member);
    if (!master.shareable()) continue;
    auto moved = tree.shifted(by);
    if (!moved) continue;
    if (!parsed || !(*parsed == *moved)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_spans(text);
  auto tree = parser::parse(text);
  if (!tree) return 0;
  check_round_trip(*tree);
  // The translator works on the text after "=", as workbooks store it.
  if (!text.empty() && text.front() != '=') check_shared(text, *tree);
  return 0;
}
