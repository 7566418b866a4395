/*
 * Works out from a formula's tree, without evaluating it, which cells and areas it reads. A
 * collector takes nodes from an explicit stack, records plain references and schedules the
 * arguments of each call by how that function uses them; a name's definition is collected by a
 * nested collector that shares the output and the record of names followed. The area helpers find
 * fixed rectangles behind references, which lets lookups and conditional sums record less or more
 * than what is written. A separate rewrite blanks arguments that a lazy call may not evaluate.
 */
#include "engine_core/graph/dependency.h"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine_core/reference/reference.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/graph/work_stack.h"

namespace engine_core::dependency {

namespace {

using books::At;

// One piece of pending work: a node to collect, an area computed earlier to record in its
// turn, or the value range of a SUMIF or AVERAGEIF.
struct Work {
  enum class Kind : std::uint8_t { Node, Parked, ValueRange };
  Kind kind = Kind::Node;
  // Set when the node is wanted as a reference: a cell or range reached with it is not recorded,
  // as its contents are not read.
  bool flag = false;
  // Counts the names followed on the way here; it stops at kNameDepth, which ends circular
  // definitions.
  unsigned depth = 0;
  const ast::Expr* first = nullptr;   // the node; the criteria range
  const ast::Expr* second = nullptr;  // the value range
  std::size_t parked = 0;             // index of the area to record
};

// CELL(info_type, reference) uses only the reference's position for these kinds.
bool positional_info(const ast::Expr& arg) {
  // Just a literal text decides, in parentheses or not. A computed info type counts as one that
  // reads the cell.
  const auto* t = ungrouped(arg).as<ast::Text>();
  return t && positional_info_type(t->value);
}

// The names one formula's collection has followed, each (as a value or as a reference) with
// the least depth it was followed at. The same name at the same place has the same
// definition, so one met again no shallower reads nothing new; followed afresh each time, a
// definition that names itself (or another name) several times is followed a number of times
// exponential in the depth, which a crafted workbook turns into a hang.
using Followed = std::unordered_map<std::string, unsigned>;

// Collects into out_ until its stack is empty. The stack holds pointers to tree nodes, so the tree
// must outlive the call that runs it. This is why a name's definition, a temporary, gets a
// collector of its own that finishes before the definition is destroyed.
class HardCollector {
 public:
  HardCollector(const At& at, graph::Refs& out, Followed& followed) : at_(at), out_(out), followed_(followed) {}

  void node(const ast::Expr& e, unsigned depth, bool flag) {
    stack_.open();
    push(e, depth, flag);
    stack_.close();
    run();
  }

  // Enters below the Call node; schedule_call opens and closes its own batch on the stack.
  void call(const ast::Call& c, unsigned depth) {
    schedule_call(c, depth);
    run();
  }

 private:
  void push(const ast::Expr& e, unsigned depth, bool flag) {
    stack_.push(Work{Work::Kind::Node, flag, depth, &e, nullptr, 0});
  }
  void park(graph::Area area) {
    // Work refers to the area by index because the vector may reallocate as more areas are parked.
    parked_.push_back(std::move(area));
    stack_.push(Work{Work::Kind::Parked, false, 0, nullptr, nullptr, parked_.size() - 1});
  }
  // False when the name (told apart by kind, use and text, without regard to ASCII case) was
  // followed before at this depth or a shallower one.
  bool first_at(char kind, const std::string& text, unsigned depth, bool reference) {
    std::string key = unicode::ascii_upper(text);
    // The two leading letters keep uses apart: the text "Rate" followed as a defined name for its
    // value gives "nvRATE", and as a reference "nrRATE".
    key.insert(key.begin(), {kind, reference ? 'r' : 'v'});
    const auto [it, added] = followed_.try_emplace(std::move(key), depth);
    if (added) return true;
    if (it->second <= depth) return false;
    // Met again at a smaller depth, the name has more levels left before the limit, so it is
    // followed once more. Seen at 5 and now at 3, it is stored as 3.
    it->second = depth;
    return true;
  }
  // The flag is set just when e is itself a reference. In ROW(A1) nothing is recorded, but in
  // ROWS(A1:A3*2) the range is read as a value.
  void as_reference(const ast::Expr& e, unsigned depth) { push(e, depth, reference_source(e, at_, depth)); }

  void run() {
    while (!stack_.empty()) {
      const Work w = stack_.pop();
      switch (w.kind) {
        case Work::Kind::Node: visit(*w.first, w.depth, w.flag); break;
        case Work::Kind::Parked: out_.areas.push_back(parked_[w.parked]); break;
        case Work::Kind::ValueRange:
          // When the resized value range cannot be worked out, the argument is collected as it is
          // written.
          if (!collect_offset_value_range(*w.first, *w.second, at_, w.depth, out_)) {
            stack_.open();
            push(*w.second, w.depth, false);
            stack_.close();
          }
          break;
      }
    }
  }

  // Records what one node reads and schedules its children.
  void visit(const ast::Expr& e, unsigned depth, bool flag) {
    switch (e.kind()) {
      case ast::Expr::Kind::Cell:
        // A reference whose sheet or position does not resolve records nothing.
        if (auto c = flag ? std::nullopt : cell_at(e.as<ast::Cell>()->ref, at_)) out_.cell(std::move(*c));
        return;
      case ast::Expr::Kind::Range:
        if (auto a = flag ? std::nullopt : range_at(e.as<ast::Range>()->ref, at_)) out_.areas.push_back(std::move(*a));
        return;
      case ast::Expr::Kind::Name:
        // The depth is tested first, so a name refused at the limit is not marked as followed. The
        // comma operator fills text before first_at reads it.
        if (std::string text; depth < kNameDepth && (e.as<ast::Name>()->ref.fmt(text), first_at('n', text, depth, flag))) {
          if (auto def = at_.name(e.as<ast::Name>()->ref)) HardCollector(at_, out_, followed_).node(*def, depth + 1, flag);
        }
        return;
      case ast::Expr::Kind::External:
        // The same scheme as for names, with its own letter so that an external name and a local
        // one with equal text do not hide each other. An External around anything but a name has
        // no definition to follow.
        if (std::string text; depth < kNameDepth && (e.as<ast::External>()->fmt(text), first_at('x', text, depth, flag))) {
          if (auto def = at_.external_name(*e.as<ast::External>()))
            HardCollector(at_, out_, followed_).node(*def, depth + 1, flag);
        }
        return;
      // The flag is dropped here: which arguments are read depends on the function, not on how its
      // result is used.
      case ast::Expr::Kind::Call: schedule_call(*e.as<ast::Call>(), depth); return;
      default: break;
    }
    // Groups pass the flag on; operators and constants read their operands as values.
    stack_.open();
    switch (e.kind()) {
      // Parentheses do not turn a reference into a value, so OFFSET((A1),1,0) is treated like
      // OFFSET(A1,1,0).
      case ast::Expr::Kind::Group: push(*e.as<ast::Group>()->inner, depth, flag); break;
      case ast::Expr::Kind::Unary: push(*e.as<ast::Unary>()->operand, depth, false); break;
      case ast::Expr::Kind::Percent: push(*e.as<ast::Percent>()->operand, depth, false); break;
      case ast::Expr::Kind::Binary: {
        const auto& b = *e.as<ast::Binary>();
        push(*b.left, depth, false);
        push(*b.right, depth, false);
        break;
      }
      case ast::Expr::Kind::Apply: {
        const auto& a = *e.as<ast::Apply>();
        push(*a.callee, depth, false);
        for (const auto& arg : a.args) push(arg, depth, false);
        break;
      }
      case ast::Expr::Kind::Array:
        for (const auto& row : e.as<ast::Array>()->rows)
          for (const auto& cell : row) push(cell, depth, false);
        break;
      default: break;  // constants, structured references and 3-D spans read nothing here
    }
    stack_.close();
  }

  void schedule_call(const ast::Call& c, unsigned depth) {
    // The comparisons below, and those in reads_position_only, are exact and expect upper case.
    const std::string name = unicode::ascii_upper(c.name);
    const auto& args = c.args;
    const std::size_t n = args.size();
    stack_.open();
    const auto rest = [&](std::size_t from) {
      for (std::size_t i = from; i < n; ++i) push(args[i], depth, false);
    };
    // The count keeps CELL out of this branch; it has two arguments, and the first is read as a
    // value.
    if (n == 1 && reads_position_only(name, args)) {
      as_reference(args[0], depth);
    } else if (name == "CELL" && n == 2) {
      push(args[0], depth, false);
      // CELL("row",A1) does not read A1, while CELL("contents",A1) does.
      push(args[1], depth, positional_info(args[0]));
    } else if (name == "INDEX" && n >= 2) {
      // INDEX(A1:A9,B1) records B1 but not A1:A9, since which cell is taken is known just after
      // evaluation. A computed first argument is read in full.
      as_reference(args[0], depth);
      rest(1);
    } else if (name == "OFFSET" && n >= 3) {
      // The base gives a position, so OFFSET(A1,B1,C1) records B1 and C1 but not A1.
      push(args[0], depth, true);
      rest(1);
    } else if (name == "XLOOKUP" && n >= 3) {
      push(args[0], depth, false);
      push(args[1], depth, false);
      // The lookup value and lookup array are read; the return array is treated like the first
      // argument of INDEX.
      as_reference(args[2], depth);
      rest(3);
    } else if (name == "VLOOKUP" || name == "HLOOKUP") {
      // With a fixed table and a literal index just two slices are read: VLOOKUP(A1,C1:F9,3)
      // records A1, C1:C9 and E1:E9, so a change in column D or F does not count. Otherwise the
      // whole table is read.
      if (auto slices = lookup_slices(name, args, at_, depth)) {
        push(args[0], depth, false);
        park(std::move((*slices)[0]));
        park(std::move((*slices)[1]));
        rest(2);
      } else {
        rest(0);
      }
    } else if ((name == "SUMIF" || name == "AVERAGEIF") && n == 3) {
      push(args[0], depth, false);
      push(args[1], depth, false);
      // The value range is queued with the criteria range because its size comes from there. With
      // two arguments the call falls through to plain values.
      stack_.push(Work{Work::Kind::ValueRange, false, depth, &args[0], &args[2], 0});
    } else if (name == "_RANGE") {
      // Two fixed ends are recorded as one area, including the cells between them; if either is
      // not fixed, both arguments are collected on their own.
      if (auto joined = range_join(args, at_, depth)) {
        park(std::move(*joined));
      } else {
        rest(0);
      }
    } else {
      rest(0);
    }
    stack_.close();
  }

  const At& at_;
  graph::Refs& out_;
  // Shared with the nested collectors, so that a name is not followed afresh on each branch.
  Followed& followed_;
  detail::WorkStack<Work> stack_;
  std::vector<graph::Area> parked_;
};

// Sets vertical just when the name matches; otherwise the caller's value stays.
bool is_lookup(std::string_view name, bool& vertical) {
  if (unicode::ascii_iequal(name, "VLOOKUP")) {
    vertical = true;
    return true;
  }
  if (unicode::ascii_iequal(name, "HLOOKUP")) {
    vertical = false;
    return true;
  }
  return false;
}

}  // namespace

std::optional<graph::CellId> cell_at(const reference::CellRef& ref, const At& at) {
  auto sheet = at.sheet(ref.sheet);
  const auto pos = at.position(ref);
  if (!sheet || !pos) return std::nullopt;
  return graph::CellId{std::move(*sheet), pos->first, pos->second};
}

std::optional<graph::Area> range_at(const reference::RangeRef& ref, const At& at) {
  // The first corner's sheet stands for the whole range.
  auto sheet = at.sheet(ref.start.sheet);
  const auto rect = at.offset.rect(ref);
  if (!sheet || !rect) return std::nullopt;
  return graph::Area{std::move(*sheet), rect->first_col, rect->first_row, rect->last_col, rect->last_row};
}

bool positional_info_type(std::string_view info) {
  for (std::string_view kind : {"address", "col", "row", "filename", "width", "coord"})
    if (unicode::ascii_iequal(info, kind)) return true;
  return false;
}

// Expects an upper-cased name. ROW() without an argument gives false, as there is no argument to
// treat apart.
bool reads_position_only(std::string_view name, std::span<const ast::Expr> args) {
  if (name == "CELL") return args.size() == 2 && positional_info(args[0]);
  return args.size() == 1 && (name == "ROW" || name == "ROWS" || name == "COLUMN" || name == "COLUMNS" ||
                              name == "AREAS" || name == "ISREF");
}

// The result points into the given tree and must not outlive it.
const ast::Expr& ungrouped(const ast::Expr& tree) {
  const ast::Expr* e = &tree;
  while (const auto* g = e->as<ast::Group>()) e = &*g->inner;
  return *e;
}

graph::Refs hard_precedents(const ast::Expr& tree, const At& at) {
  graph::Refs out;
  collect(tree, at, 0, false, out);
  return out;
}

// Appends to out without clearing it. Names followed are remembered for this one call, so a later
// call follows them again.
void collect(const ast::Expr& tree, const At& at, unsigned depth, bool reference_only, graph::Refs& out) {
  Followed followed;
  HardCollector(at, out, followed).node(tree, depth, reference_only);
}

void collect_call(const ast::Call& call, const At& at, unsigned depth, graph::Refs& out) {
  Followed followed;
  HardCollector(at, out, followed).call(call, depth);
}

bool reference_source(const ast::Expr& tree, const At& at, unsigned depth) {
  const ast::Expr& e = ungrouped(tree);
  switch (e.kind()) {
    case ast::Expr::Kind::Cell:
    case ast::Expr::Kind::Range:
    case ast::Expr::Kind::External: return true;
    // Decided by the function's name alone; the arguments are not looked at.
    case ast::Expr::Kind::Call: return returns_reference(e.as<ast::Call>()->name);
    case ast::Expr::Kind::Name: {
      // A name that leads back to itself ends here as not a reference.
      if (depth >= kNameDepth) return false;
      const auto def = at.name(e.as<ast::Name>()->ref);
      return def && reference_source(*def, at, depth + 1);
    }
    default: return false;
  }
}

bool reads_arguments_as_values(std::string_view name) {
  // The calls schedule_call treats apart; a new case there belongs here too.
  for (std::string_view f : {"ROW", "ROWS", "COLUMN", "COLUMNS", "AREAS", "ISREF", "CELL", "INDEX", "OFFSET", "XLOOKUP",
                             "VLOOKUP", "HLOOKUP", "SUMIF", "AVERAGEIF", "_RANGE"})
    if (name == f) return false;
  // This adds INDIRECT, the one reference-returning function that the list above does not hold.
  return !returns_reference(name);
}

// Gives the index of the first argument the call may leave unevaluated: 1 for IF(test,a,b), and 2
// for SWITCH(x,v,r), where x and the first v are needed in any case. Other argument counts give
// nothing, so such calls are handled as ordinary ones. The name must be in upper case.
std::optional<std::size_t> first_lazy_argument(std::string_view name, std::size_t count) {
  if ((name == "IF" && (count == 2 || count == 3)) || ((name == "IFERROR" || name == "IFNA") && count == 2) ||
      ((name == "CHOOSE" || name == "IFS") && count >= 2))
    return 1;
  if (name == "SWITCH" && count >= 3) return 2;
  return std::nullopt;
}

namespace {

// Lazy calls nested deeper than this keep their arguments: Excel writes no deeper ones.
constexpr unsigned kLazyNesting = 64;

bool binds_names(std::string_view name) { return name == "LET" || name == "LAMBDA"; }

// Whether an argument reads cells, and nothing but the cells and ranges written in it.
bool reads_written_cells_only(const ast::Expr& arg) {
  bool plain = true;
  bool reads = false;
  arg.walk([&](const ast::Expr& e) {
    // The walk cannot be stopped early, so the remaining nodes are skipped once the answer is no.
    if (!plain) return;
    switch (e.kind()) {
      case ast::Expr::Kind::Name:
      case ast::Expr::Kind::Structured:
      case ast::Expr::Kind::External:
      case ast::Expr::Kind::Span3D:
      // What these nodes read is not written in the argument itself.
      case ast::Expr::Kind::Apply: plain = false; break;
      case ast::Expr::Kind::Cell:
      case ast::Expr::Kind::Range: reads = true; break;
      case ast::Expr::Kind::Call: {
        const std::string name = unicode::ascii_upper(parser::strip_fn_prefixes(e.as<ast::Call>()->name));
        plain = !binds_names(name) && name != "_MEMO";
        break;
      }
      default: break;
    }
  });
  // An argument without cells, such as a constant, gives false and is therefore kept by the
  // stripper.
  return plain && reads;
}

// Rewriter for transform that carries state. It is passed on by reference, also into the nested
// transforms, so that nesting and changed cover the whole tree.
struct LazyStripper {
  unsigned nesting = 0;
  bool changed = false;

  std::optional<ast::Expr> operator()(const ast::Expr& e) {
    // Returning the node itself makes transform stop there, so nothing inside an Apply is
    // stripped. LET, LAMBDA and calls nested too deeply are kept whole the same way.
    if (e.is<ast::Apply>()) return e;
    const auto* call = e.as<ast::Call>();
    if (!call) return std::nullopt;
    const std::string name = unicode::ascii_upper(parser::strip_fn_prefixes(call->name));
    if (binds_names(name)) return e;
    const auto first = first_lazy_argument(name, call->args.size());
    // An ordinary call: transform goes on into its arguments, where lazy calls may still be found.
    if (!first) return std::nullopt;
    if (nesting >= kLazyNesting) return e;
    // The name keeps its original spelling and prefix; the normalized one serves for comparison.
    ast::Call out{call->name, {}};
    out.args.reserve(call->args.size());
    ++nesting;
    for (std::size_t i = 0; i < call->args.size(); ++i) {
      const ast::Expr& arg = call->args[i];
      if (i >= *first && reads_written_cells_only(arg)) {
        // The placeholder keeps the argument count and positions: IF(A1,B1,Rate) becomes
        // IF(A1,,Rate), with the name kept because its reads are unknown here.
        out.args.emplace_back(ast::Missing{});
        changed = true;
      } else {
        // A returned replacement is not entered by the outer transform, so the kept arguments must
        // be rewritten here.
        out.args.push_back(arg.transform(*this));
      }
    }
    --nesting;
    return ast::Expr(std::move(out));
  }
};

}  // namespace

std::optional<ast::Expr> without_lazy_arguments(const ast::Expr& tree) {
  LazyStripper strip;
  ast::Expr out = tree.transform(strip);
  // An empty result tells the caller that the original tree can be used as it is.
  if (!strip.changed) return std::nullopt;
  return out;
}

// Ignores ASCII case, unlike reads_position_only, so names can be passed as stored.
bool returns_reference(std::string_view name) {
  for (std::string_view f : {"INDEX", "_RANGE", "OFFSET", "XLOOKUP", "INDIRECT"})
    if (unicode::ascii_iequal(name, f)) return true;
  return false;
}

// These two can reach cells outside the references in their arguments, whereas INDEX stays within
// its first one.
bool unbounded_reference(std::string_view name) {
  return unicode::ascii_iequal(name, "OFFSET") || unicode::ascii_iequal(name, "INDIRECT");
}

// Finds the rectangle a tree stands for when that follows from the tree and the defined names
// alone. Calls and operators give nothing, even those that return references.
std::optional<StaticArea> static_area(const ast::Expr& tree, const At& at, unsigned depth) {
  const ast::Expr& e = ungrouped(tree);
  switch (e.kind()) {
    case ast::Expr::Kind::Cell: {
      auto c = cell_at(e.as<ast::Cell>()->ref, at);
      if (!c) return std::nullopt;
      return StaticArea{std::move(c->sheet), c->col, c->row, 1, 1};
    }
    case ast::Expr::Kind::Range: {
      auto a = range_at(e.as<ast::Range>()->ref, at);
      if (!a) return std::nullopt;
      // Both ends are inclusive, hence the added one: B2:D5 has width 3 and height 4.
      return StaticArea{std::move(a->sheet), a->first_col, a->first_row, a->last_col - a->first_col + 1,
                        a->last_row - a->first_row + 1};
    }
    case ast::Expr::Kind::Name: {
      if (depth >= kNameDepth) return std::nullopt;
      const auto def = at.name(e.as<ast::Name>()->ref);
      if (!def) return std::nullopt;
      return static_area(*def, at, depth + 1);
    }
    case ast::Expr::Kind::External: {
      // Following an external name also uses up depth, so definitions that refer to each other
      // across workbooks come to an end.
      if (depth >= kNameDepth) return std::nullopt;
      const auto def = at.external_name(*e.as<ast::External>());
      if (!def) return std::nullopt;
      return static_area(*def, at, depth + 1);
    }
    default: return std::nullopt;
  }
}

std::optional<graph::Area> range_join(std::span<const ast::Expr> args, const At& at, unsigned depth) {
  if (args.size() != 2) return std::nullopt;
  const auto a = static_area(args[0], at, depth);
  if (!a) return std::nullopt;
  const auto b = static_area(args[1], at, depth);
  // Ends on different sheets span no single rectangle.
  if (!b || !(a->sheet == b->sheet)) return std::nullopt;
  const graph::Area x = a->area();
  const graph::Area y = b->area();
  // The smallest rectangle around both, whatever their order: B5 and D2 give B2:D5.
  return graph::Area{x.sheet, std::min(x.first_col, y.first_col), std::min(x.first_row, y.first_row),
                     std::max(x.last_col, y.last_col), std::max(x.last_row, y.last_row)};
}

std::optional<std::array<graph::Area, 2>> lookup_slices(std::string_view name, std::span<const ast::Expr> args,
                                                        const At& at, unsigned depth) {
  bool vertical = true;
  if (!is_lookup(name, vertical) || args.size() < 3) return std::nullopt;
  // The index must be a literal number; one taken from a cell can change without the formula
  // changing.
  const auto* index = ungrouped(args[2]).as<ast::Number>();
  if (!index) return std::nullopt;
  const auto table = static_area(args[1], at, depth);
  if (!table) return std::nullopt;
  const double x = index->value;
  const double limit = vertical ? table->width : table->height;
  // NaN fails every comparison, so it is refused here too.
  if (!(x >= 1 && x <= limit && std::trunc(x) == x)) return std::nullopt;
  // Converted after the range check, because casting a double that does not fit is undefined.
  // Index 1 gives k = 0, and both slices are then the key column or row.
  const auto k = static_cast<std::uint32_t>(x) - 1;
  const graph::Area t = table->area();
  if (vertical)
    return std::array<graph::Area, 2>{graph::Area{t.sheet, t.first_col, t.first_row, t.first_col, t.last_row},
                                      graph::Area{t.sheet, t.first_col + k, t.first_row, t.first_col + k, t.last_row}};
  // For HLOOKUP the slices are rows: index 2 over A1:D4 gives A1:D1 and A2:D2.
  return std::array<graph::Area, 2>{graph::Area{t.sheet, t.first_col, t.first_row, t.last_col, t.first_row},
                                    graph::Area{t.sheet, t.first_col, t.first_row + k, t.last_col, t.first_row + k}};
}

std::optional<std::pair<graph::Area, graph::Area>> table_parts(std::string_view name, std::span<const ast::Expr> args,
                                                               const At& at, unsigned depth) {
  bool vertical = true;
  // Both lookup names have seven letters, so the length rejects most other names cheaply.
  if (name.size() != 7 || !is_lookup(name, vertical)) return std::nullopt;
  if (auto slices = lookup_slices(name, args, at, depth))
    return std::pair{std::move((*slices)[0]), std::move((*slices)[1])};
  // Two arguments are enough here, while lookup_slices needs three.
  if (args.size() < 2) return std::nullopt;
  const auto table = static_area(args[1], at, depth);
  if (!table) return std::nullopt;
  const graph::Area t = table->area();
  if (vertical) {
    // Without a usable index the second part is the rest of the table: C1:F9 splits into C1:C9 and
    // D1:F9. A table of one column gives that column twice, since the rest would be empty.
    const std::uint32_t first = t.first_col == t.last_col ? t.first_col : t.first_col + 1;
    return std::pair{graph::Area{t.sheet, t.first_col, t.first_row, t.first_col, t.last_row},
                     graph::Area{t.sheet, first, t.first_row, t.last_col, t.last_row}};
  }
  const std::uint32_t first = t.first_row == t.last_row ? t.first_row : t.first_row + 1;
  return std::pair{graph::Area{t.sheet, t.first_col, t.first_row, t.last_col, t.first_row},
                   graph::Area{t.sheet, t.first_col, first, t.last_col, t.last_row}};
}

bool collect_offset_value_range(const ast::Expr& criteria, const ast::Expr& values, const At& at, unsigned depth,
                                graph::Refs& out) {
  // The criteria range gives the size and the value range just its top-left cell:
  // SUMIF(A1:A10,">0",C1:C2) reads C1:C10.
  const auto shape = static_area(criteria, at, depth);
  if (!shape) return false;
  auto start = static_area(values, at, depth);
  if (!start) return false;
  // Computed in 64 bits so that the sum cannot wrap and slip past the grid check. Columns and rows
  // count from zero, so an index equal to the limit is already outside.
  const std::uint64_t last_col = std::uint64_t{start->col} + shape->width - 1;
  const std::uint64_t last_row = std::uint64_t{start->row} + shape->height - 1;
  // Nothing has been recorded at this point, so the caller can still collect the range as written
  // without counting it twice.
  if (last_col >= reference::kColumns || last_row >= reference::kRows) return false;
  out.area(start->sheet, start->col, start->row, static_cast<std::uint32_t>(last_col),
           static_cast<std::uint32_t>(last_row));
  return true;
}

}  // namespace engine_core::dependency
