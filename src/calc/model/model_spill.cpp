/*
 * Works out how a stored formula is written for display and which cells each recorded spill block
 * takes. For display, `displayed_formula` decides on a leading "@", then a `Display` walks the
 * tokens once, dropping prefixes, turning SINGLE calls into "@" and copying the rest. Where an "@"
 * depends on what a LET or LAMBDA name holds, the text is parsed and `display_result` judges the
 * tree against a stack of bindings. `plan_spills` gathers the formula cells before it places any
 * block, so a block is also tested against formulas listed after its own. `legacy_fit` shapes an
 * array to a block of fixed size.
 */
#include "calc/model/model_spill.h"

#include <algorithm>
#include <cstddef>

#include "calc/eval/applicators.h"
#include "calc/eval/array_bound.h"
#include "engine_core/text/lexer.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"

namespace calc::model {

// Parses the address anew on each call, and gives nothing when it is not an A1 reference. Callers
// skip such formulas.
std::optional<engine_core::graph::CellId> Formula::cell() const {
  const auto ref = engine_core::reference::parse_a1(address);
  if (!ref) return std::nullopt;
  return engine_core::graph::CellId{sheet, ref->col, ref->row};
}

}  // namespace calc::model

namespace calc::model::spill {

namespace {

namespace ast = engine_core::ast;
namespace lexer = engine_core::lexer;
namespace u = engine_core::unicode;
using engine_core::entry::Entry;
using Tok = lexer::Tok;
using Kind = lexer::Tok::Kind;

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && u::ascii_iequal(s.substr(0, prefix.size()), prefix);
}

bool call_named(const ast::Call& call, std::string_view name) { return u::ascii_iequal(call.name, name); }

// The most recent binding of a display name, if any.
const DisplayResult* bound(const Bindings& bindings, std::string_view name) {
  // Searching from the back lets an inner LET's name hide an outer one of the same name. The
  // pointer leads into `bindings`, so it must be read before that list grows or is cut.
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
    if (u::ascii_iequal(it->first, name)) return &it->second;
  return nullptr;
}

// One dynamic-array name: looked up only when it is short enough to be one.
bool is_dynamic_array_name(std::string_view name) {
  return name.size() <= 64 && applicators::is_applicator(u::ascii_upper(name));
}

}  // namespace

std::string display_name(std::string_view name) {
  // Both prefixes are six characters long and at most one is removed: "_xlpm.rate" becomes "RATE".
  // Bindings are stored and looked up in this form.
  if (starts_with_ci(name, "_xlpm.") || starts_with_ci(name, "_xlop.")) name.remove_prefix(6);
  return u::ascii_upper(name);
}

// Judges from the shape of the tree alone, without evaluating anything. `bindings` is writable
// because a nested LET adds its names while its parts are judged; it has its old length again on
// return.
DisplayResult display_result(const ast::Expr& expr, Bindings& bindings) {
  switch (expr.kind()) {
    case ast::Expr::Kind::Range:
    case ast::Expr::Kind::Apply:
    case ast::Expr::Kind::Array: return DisplayResult::Array;
    case ast::Expr::Kind::Name: {
      const auto& ref = expr.as<ast::Name>()->ref;
      // LET and LAMBDA names carry no sheet, so a name with one cannot refer to a binding.
      if (ref.sheet) return DisplayResult::Single;
      const DisplayResult* b = bound(bindings, display_name(ref.name));
      return b ? *b : DisplayResult::Single;
    }
    case ast::Expr::Kind::Call: break;
    default: return DisplayResult::Single;
  }
  const auto& call = *expr.as<ast::Call>();
  if (call_named(call, "LET")) return let_display_result(call.args, bindings);
  if (call_named(call, "LAMBDA")) return DisplayResult::Lambda;
  if (is_dynamic_array_name(call.name)) return DisplayResult::Array;
  // What a bound LAMBDA returns is not worked out here, so calling one counts as an array.
  if (const DisplayResult* b = bound(bindings, display_name(call.name)); b && *b == DisplayResult::Lambda)
    return DisplayResult::Array;
  // Starts at argument 1: the condition of IF, the index of CHOOSE and the subject of SWITCH do
  // not count as results.
  const auto any_array = [&](auto&& picks) {
    for (std::size_t i = 1; i < call.args.size(); ++i)
      if (picks(i) && display_result(call.args[i], bindings) == DisplayResult::Array) return true;
    return false;
  };
  if (call_named(call, "IF") || call_named(call, "CHOOSE")) {
    if (any_array([](std::size_t) { return true; })) return DisplayResult::Array;
  } else if (call_named(call, "SWITCH")) {
    const std::size_t n = call.args.size();
    // Results sit at even positions from 2, and an even argument count means the last one is the
    // default. SWITCH(x,1,a,2,b,c) has n = 6: 2 and 4 are results and 5 is the default. Without c,
    // n is 5 and only 2 and 4 count.
    const auto result_argument = [n](std::size_t i) { return (i >= 2 && i % 2 == 0) || (n % 2 == 0 && i == n - 1); };
    if (any_array(result_argument)) return DisplayResult::Array;
  }
  return DisplayResult::Single;
}

// Binds the names from left to right, so that a later value and the body see the earlier names,
// then answers for the body, which is the last argument.
DisplayResult let_display_result(std::span<const ast::Expr> args, Bindings& bindings) {
  if (args.empty()) return DisplayResult::Single;
  // The length on entry marks which bindings belong to this LET.
  const std::size_t mark = bindings.size();
  // Pairs of (name, value) before the body; an odd argument left over is ignored.
  const std::size_t values = args.size() - 1;
  for (std::size_t i = 0; i + 1 < values; i += 2) {
    const auto* name = args[i].as<ast::Name>();
    if (!name || name->ref.sheet) continue;
    // The value is judged before its name is bound, so in LET(x,x,...) the second x still means an
    // outer x.
    const DisplayResult r = display_result(args[i + 1], bindings);
    bindings.emplace_back(display_name(name->ref.name), r);
  }
  const DisplayResult answer = display_result(args.back(), bindings);
  // Without this cut the names would leak into whatever the caller judges next, such as the
  // following argument of an IF.
  bindings.resize(mark);
  return answer;
}

namespace {

// A call or group opened by "(" or "{" in the token list: where its arguments part.
struct Opening {
  std::string name;                 // normalised call name; empty for a group
  std::vector<std::size_t> commas;  // token indices of its argument boundaries
  std::size_t close = 0;            // token index of its closing bracket, or the token count
};

// Rewrites one formula's text token by token. It keeps a view of the text and a reference to the
// tokens, so both must outlive it.
class Display {
 public:
  Display(std::string_view text, const std::vector<std::pair<Tok, lexer::Span>>& tokens, Entry entry)
      : text_(text), tokens_(tokens), entry_(entry) {
    // Must come before `rebuild`, as `binding_of` needs the commas and closing brackets of
    // openings whose ends the walk has not yet reached.
    find_openings();
  }

  std::string rebuild() {
    std::string out;
    std::size_t copied = 0;
    // `depth` counts the written "(" still open, and `dropped` holds the depth at which each
    // unwritten "(" stood. Together they tell which ")" to leave out.
    std::size_t depth = 0;
    std::vector<std::size_t> dropped;
    bool drop_next_paren = false;
    std::vector<std::size_t> open;  // openings enclosing the current token
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const auto& [tok, span] = tokens_[i];
      // Copies what lies between two tokens unchanged, so the spacing of the original text
      // survives.
      out.append(text_.substr(copied, span.begin - copied));
      copied = span.end;
      const std::string_view written = text_.substr(span.begin, span.end - span.begin);
      switch (tok.kind) {
        case Kind::LParen:
          // Recorded even when the bracket itself is not written, because its ")" pops an entry
          // too and `binding_of` reads this list.
          open.push_back(i);
          if (drop_next_paren) {
            drop_next_paren = false;
          } else {
            out.append(written);
            ++depth;
          }
          break;
        case Kind::LBrace:
          open.push_back(i);
          out.append(written);
          break;
        case Kind::RParen:
        case Kind::RBrace:
          if (!open.empty()) open.pop_back();
          // A ")" closes an unwritten "(" when the depth is back to where that one stood. In
          // SINGLE(SUM(A1)) the 0 is stored, SUM's bracket raises the depth to 1 and its ")" is
          // written; the last ")" meets depth 0 and is left out, giving @SUM(A1).
          if (tok.kind == Kind::RParen && !dropped.empty() && dropped.back() == depth) {
            dropped.pop_back();
          } else {
            out.append(written);
            // The test keeps the unsigned count from wrapping on a ")" that nothing opened.
            if (tok.kind == Kind::RParen && depth > 0) --depth;
          }
          break;
        case Kind::Word: word(i, written, out, depth, dropped, drop_next_paren, open); break;
        default: out.append(written); break;
      }
    }
    // Adds the text after the last token. `substr` throws when it starts past the end, hence the
    // `min`.
    out.append(text_.substr(std::min(copied, text_.size())));
    return out;
  }

 private:
  // Pairs brackets with a stack and files each comma under the innermost open one. Braces take
  // part so that the comma in {1,2} does not count as parting the arguments of the call around it.
  void find_openings() {
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const Kind k = tokens_[i].first.kind;
      if (k == Kind::LParen || k == Kind::LBrace) {
        Opening o;
        if (k == Kind::LParen && i > 0 && tokens_[i - 1].first.kind == Kind::Word)
          o.name = engine_core::parser::normalise_fn(tokens_[i - 1].first.text);
        // Stands until a closing bracket is met, so an unclosed opening reaches to the end of the
        // text.
        o.close = tokens_.size();
        openings_.emplace(i, std::move(o));
        stack.push_back(i);
      } else if (k == Kind::RParen || k == Kind::RBrace) {
        if (!stack.empty()) {
          openings_[stack.back()].close = i;
          stack.pop_back();
        }
      } else if (k == Kind::Comma && !stack.empty()) {
        openings_[stack.back()].commas.push_back(i);
      }
    }
  }

  bool next_is_adjacent_paren(std::size_t i) const {
    return i + 1 < tokens_.size() && tokens_[i + 1].first.kind == Kind::LParen &&
           tokens_[i + 1].second.begin == tokens_[i].second.end;
  }
  bool next_is_paren(std::size_t i) const {
    return i + 1 < tokens_.size() && tokens_[i + 1].first.kind == Kind::LParen;
  }

  // Whether the previous or next token, white space skipped, is an operator.
  bool next_to_operator(std::size_t i) const {
    const auto is_operator = [&](std::size_t j) {
      const Tok& t = tokens_[j].first;
      return t.kind == Kind::Op && !t.op.empty() &&
             std::string_view("%&*+-/<=>^").find(t.op.front()) != std::string_view::npos;
    };
    // The test before the decrement lets the unsigned index count down to 0 and stop. Only the
    // nearest token that is not white space decides.
    for (std::size_t j = i; j-- > 0;) {
      if (tokens_[j].first.kind == Kind::Intersect) continue;
      if (is_operator(j)) return true;
      break;
    }
    for (std::size_t j = i + 1; j < tokens_.size(); ++j) {
      if (tokens_[j].first.kind == Kind::Intersect) continue;
      return is_operator(j);
    }
    return false;
  }

  // The text of argument `k` of an opening, trimmed.
  std::string_view argument_text(std::size_t opener, const Opening& o, std::size_t k) const {
    // `k` must be at most the number of commas. The argument runs from the opening bracket or the
    // comma before it to the next comma, the closing bracket or the end of the text.
    const std::size_t from = k == 0 ? tokens_[opener].second.end : tokens_[o.commas[k - 1]].second.end;
    const std::size_t to = k < o.commas.size()        ? tokens_[o.commas[k]].second.begin
                           : o.close < tokens_.size() ? tokens_[o.close].second.begin
                                                      : text_.size();
    return u::trim(text_.substr(from, to > from ? to - from : 0));
  }

  // How a "_xlpm." word shows: the LET and LAMBDA bindings open around it.
  DisplayResult binding_of(std::size_t word, const std::vector<std::size_t>& open) const {
    // `open` runs from the outermost bracket inwards, so inner names end up last, where `bound`
    // looks first.
    Bindings bindings;
    for (std::size_t opener : open) {
      const Opening& o = openings_.at(opener);
      // The number of commas before the word is the index of the argument that holds it: with
      // commas at tokens 3 and 7, a word at token 5 is in argument 1.
      const std::size_t holding =
          static_cast<std::size_t>(std::lower_bound(o.commas.begin(), o.commas.end(), word) - o.commas.begin());
      if (o.name == "LET") {
        // Takes only pairs that are complete before the word's argument. In LET(a,1,b,a+1,b) the
        // second a is in argument 3, so a is bound there but b is not yet.
        for (std::size_t k = 0; k + 1 < holding; k += 2) {
          const std::string name = display_name(argument_text(opener, o, k));
          const auto parsed = engine_core::parser::parse(argument_text(opener, o, k + 1));
          // A value that does not parse counts as an array, which leads to an "@" rather than to
          // none.
          const DisplayResult r = parsed ? display_result(*parsed, bindings) : DisplayResult::Array;
          bindings.emplace_back(name, r);
        }
      } else if (o.name == "LAMBDA" && !o.commas.empty() && holding == o.commas.size()) {
        // Parameters are bound only for a word in the body, the last argument. What will be passed
        // to them is unknown, so they count as arrays.
        for (std::size_t k = 0; k < holding; ++k)
          bindings.emplace_back(display_name(argument_text(opener, o, k)), DisplayResult::Array);
      }
    }
    const DisplayResult* b = bound(bindings, display_name(tokens_[word].first.text));
    // An unbound word counts as an array here, whereas `display_result` takes an unbound name as
    // single.
    return b ? *b : DisplayResult::Array;
  }

  // Writes one word, taking off one prefix per round: "_xlfn._xlws.SORT" takes two rounds to
  // become "SORT". The tests are repeated after each prefix, so they also see the name beneath it.
  void word(std::size_t i, std::string_view written, std::string& out, std::size_t depth,
            std::vector<std::size_t>& dropped, bool& drop_next_paren, const std::vector<std::size_t>& open) const {
    std::string_view rest = written;
    const bool plain = entry_ == Entry::Plain;
    for (;;) {
      if ((u::ascii_iequal(rest, "SINGLE") || u::ascii_iequal(rest, "_xlfn.SINGLE")) && next_is_adjacent_paren(i)) {
        out.push_back('@');
        // Stores the depth before the bracket, then has `rebuild` leave out the "(" that follows.
        // The bracket must touch the word, so it is sure to be the next token.
        dropped.push_back(depth);
        drop_next_paren = true;
        return;
      }
      if (plain && u::ascii_iequal(rest, "CELL") && next_is_paren(i)) {
        // SINGLE(CELL(...)) has already written an "@", and a second one must not follow it.
        const std::string_view so_far = u::trim(out);
        if (so_far.empty() || so_far.back() != '@') out.push_back('@');
      }
      // In LET(_xlpm.x,A1:A3,_xlpm.x+1) only the second x stands beside an operator, and it holds
      // a range, so the text becomes LET(x,A1:A3,@x+1). The neighbour is tested first because
      // `binding_of` may have to parse several arguments.
      if (plain && starts_with_ci(rest, "_xlpm.") && next_to_operator(i) &&
          binding_of(i, open) != DisplayResult::Single)
        out.push_back('@');
      if (starts_with_ci(rest, "_xlfn.") || starts_with_ci(rest, "_xlws.") || starts_with_ci(rest, "_xlpm.")) {
        rest.remove_prefix(6);
        continue;
      }
      // An optional LAMBDA parameter shows in brackets, as it is typed.
      if (starts_with_ci(rest, "_xlop.")) {
        out.push_back('[');
        out.append(rest.substr(6));
        out.push_back(']');
        return;
      }
      out.append(rest);
      return;
    }
  }

  std::string_view text_;
  const std::vector<std::pair<Tok, lexer::Span>>& tokens_;
  Entry entry_;
  std::map<std::size_t, Opening> openings_;
};

std::string framed(std::string_view body, Entry entry) {
  std::string out = entry == Entry::Cse ? "{=" : "=";
  out.append(body);
  if (entry == Entry::Cse) out.push_back('}');
  return out;
}

}  // namespace

std::string displayed_formula(std::string_view text, Entry entry) {
  // `framed` puts the "=" back, so keeping this one would double it.
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  const auto tokens = lexer::lex_spanned(text);
  // Text that cannot be split into tokens is shown as stored, prefixes included.
  if (!tokens) return framed(text, entry);
  std::string lead;
  if (entry == Entry::Plain && tokens->size() >= 2 && (*tokens)[0].first.kind == Kind::Word &&
      (*tokens)[1].first.kind == Kind::LParen) {
    const std::string name = engine_core::parser::normalise_fn((*tokens)[0].first.text);
    bool at = false;
    if (name == "LAMBDA") {
      at = true;
    } else if (name == "SINGLE") {
      // `word` writes the "@" for SINGLE itself when it reaches that token.
      at = false;
    } else if (name == "LET") {
      const auto parsed = engine_core::parser::parse(text);
      const auto* call = parsed ? parsed->as<ast::Call>() : nullptr;
      Bindings none;
      // The whole formula must be the LET call. LET(...)+1 parses to another kind of node and gets
      // no leading "@".
      at = call && call_named(*call, "LET") && let_display_result(call->args, none) == DisplayResult::Array;
    } else {
      at = is_dynamic_array_name(name);
    }
    if (at) lead.push_back('@');
  }
  Display display(text, *tokens, entry);
  return framed(lead + display.rebuild(), entry);
}

// Earlier formulas take their cells first, so the order of `formulas` decides which of two
// overlapping blocks is placed.
SpillPlan plan_spills(std::span<const Formula> formulas, bool wants_formula_texts,
                      const std::map<CellId, std::string>& held) {
  SpillPlan plan;
  // Each formula's cell is read from its address where it is needed rather than listed for
  // all of them: a big model's list would be fresh memory for one pass.
  plan.formula_cells.reserve(formulas.size() + held.size());
  bool repeated = false;
  for (const Formula& f : formulas)
    if (const auto cell = f.cell(); cell && !plan.formula_cells.insert(*cell)) repeated = true;
  // The second map is built only when two formulas share a cell. The last one listed stands: if
  // formulas 0 and 3 are both at A1, `last` holds 3 and formula 0 is marked superseded.
  if (repeated) {
    std::unordered_map<CellId, std::size_t, CellHash> last;
    last.reserve(plan.formula_cells.size());
    for (std::size_t i = 0; i < formulas.size(); ++i)
      if (const auto cell = formulas[i].cell()) last[*cell] = i;
    plan.superseded.assign(formulas.size(), false);
    for (std::size_t i = 0; i < formulas.size(); ++i)
      if (const auto cell = formulas[i].cell()) plan.superseded[i] = last.at(*cell) != i;
  }
  // Added after the check for repeats, so a held cell never makes a formula superseded.
  for (const auto& [cell, text] : held) plan.formula_cells.insert(cell);

  if (wants_formula_texts) {
    for (const Formula& f : formulas)
      if (const auto cell = f.cell()) plan.formula_texts[*cell] = displayed_formula(f.text, f.entry);
    // Written last, so where a held cell is also a formula's cell, the held text is the one kept.
    for (const auto& [cell, text] : held) plan.formula_texts[cell] = displayed_formula(text, Entry::Plain);
  }

  // A recorded block is an array its formula computes: a block past the bound on arrays, where
  // that bound is set below the most a spill covers, would be refused whole in every run, so it
  // is refused unvisited.
  const std::uint64_t most = std::min(kMaxSpillCells, eval_array::most_elements());
  // Shared by all blocks of the plan, and lowered only for those that are placed.
  std::uint64_t budget = std::min(kMaxPlannedCells, most);
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    const Formula& f = formulas[i];
    if (!f.spill || !plan.stands(i)) continue;
    const auto cell = f.cell();
    if (!cell) continue;
    const CellId& anchor = *cell;
    // Widened before multiplying, so that the size and the sums at the grid's edge are formed in
    // 64 bits.
    const std::uint64_t rows = f.spill_rows;
    const std::uint64_t columns = f.spill_columns;
    const std::uint64_t size = rows * columns;
    if (size > most || size > budget) {
      // Never visited: the anchor is refused when the model runs.
      plan.anchors.try_emplace(anchor, Extent{f.spill_rows, f.spill_columns, false});
      continue;
    }
    // The block must stay on the grid; one that leaves it cannot be what Excel showed.
    if (size > 0 &&
        (anchor.col + columns > engine_core::reference::kColumns || anchor.row + rows > engine_core::reference::kRows))
      continue;
    // Cells are visited column by column, the order of the covered map, so that recording
    // them appends at its end.
    const auto covered_cell = [&](std::uint64_t c, std::uint64_t r) {
      // The casts lose nothing, as the block is known by now to lie within the grid.
      return CellId{anchor.sheet, anchor.col + static_cast<std::uint32_t>(c),
                    anchor.row + static_cast<std::uint32_t>(r)};
    };
    // The whole block is tested before anything is recorded, so a blocked one leaves no cells
    // behind. The anchor is only looked up among the anchors: it is itself a formula cell, and no
    // block may cover one of those.
    bool free = !plan.anchors.contains(anchor);
    for (std::uint64_t c = 0; c < columns && free; ++c)
      for (std::uint64_t r = 0; r < rows && free; ++r) {
        if (r == 0 && c == 0) continue;
        const CellId at = covered_cell(c, r);
        free = !plan.formula_cells.contains(at) && !plan.covered.contains(at);
      }
    if (!free) continue;
    auto hint = plan.covered.end();
    for (std::uint64_t c = 0; c < columns; ++c)
      for (std::uint64_t r = 0; r < rows; ++r) {
        if (r == 0 && c == 0) continue;
        // The place after the new cell is the hint for the next one, which spares a search of the
        // map for each cell.
        hint = std::next(plan.covered.emplace_hint(hint, covered_cell(c, r), anchor));
      }
    budget -= size;
    plan.anchors.emplace(anchor, Extent{f.spill_rows, f.spill_columns, true});
  }
  return plan;
}

// Fits an array to a block of given size: a single row or column is repeated, surplus cells are
// cut off and places without a source become #N/A. A 2 by 1 array put into 3 by 2 fills both
// columns of the first two rows and gives #N/A in the third.
value::Array legacy_fit(const value::Array& array, std::uint32_t rows, std::uint32_t columns) {
  std::vector<value::Value> out;
  out.reserve(std::size_t{rows} * columns);
  // The whole shape of an array over whole columns or rows, the part past the written cells
  // included.
  const std::size_t src_rows = array.full_rows();
  const std::size_t src_columns = array.full_columns();
  for (std::uint32_t i = 0; i < rows; ++i)
    for (std::uint32_t j = 0; j < columns; ++j) {
      // Each direction is settled on its own, so a 1 by 1 array fills the whole block.
      const std::size_t r = src_rows == 1 ? 0 : i;
      const std::size_t c = src_columns == 1 ? 0 : j;
      if (r < src_rows && c < src_columns)
        out.push_back(array.at(r, c));
      else
        out.push_back(value::Value::error(value::ErrorValue::Na));
    }
  return value::Array::make(rows, columns, std::move(out));
}

}  // namespace calc::model::spill
