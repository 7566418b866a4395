// Influence collection: every reference a formula makes, reference-only uses included.

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine_core/graph/dependency.h"
#include "engine_core/graph/graph.h"
#include "engine_core/text/parser.h"
#include "engine_core/graph/work_stack.h"
#include "engine_core/reference/unicode.h"

namespace engine_core::graph {

namespace {

using books::At;

// A node to collect, or the key and value parts of a lookup table to record in their turn.
struct Work {
  const ast::Expr* node = nullptr;
  unsigned depth = 0;
  std::size_t parts = 0;  // with no node: index of the parked parts
};

// The names one formula's collection has followed. The same name at the same place has the
// same definition, so a name met again is not followed again: what it reads is recorded
// already. Without this, a definition that names itself, or another name, several times is
// followed a number of times exponential in the depth, which a crafted workbook turns into a
// hang. What following it again would have found is kept exactly: a name met again while
// it is being followed is a chain without end (as the depth limit would have found), and
// `reach` (how many levels of names lie below it) tells whether the limit cuts it short at
// its new depth.
struct Seen {
  bool active = true;
  int reach = 0;
};
using Followed = std::unordered_map<std::string, Seen>;

class InfluenceCollector {
 public:
  InfluenceCollector(const At& at, Refs& out, Followed& followed) : at_(at), out_(out), followed_(followed) {}

  // Collects the tree's references; the depth of the deepest name met, or -1.
  int run(const ast::Expr& root, unsigned depth) {
    stack_.open();
    push(root, depth);
    stack_.close();
    while (!stack_.empty()) {
      const Work w = stack_.pop();
      if (w.node) {
        visit(*w.node, w.depth);
      } else {
        out_.areas.push_back(std::move(parked_[w.parts].first));
        out_.value_parts.push_back(std::move(parked_[w.parts].second));
      }
    }
    return deepest_;
  }

 private:
  void push(const ast::Expr& e, unsigned depth) { stack_.push(Work{&e, depth, 0}); }

  // A name met at `depth`, told apart by kind and text (without regard to ASCII case), whose
  // definition `lookup` gives; followed while the chain of names is short enough.
  template <class Lookup>
  void name(char kind, std::string text, unsigned depth, Lookup&& lookup) {
    const int here = static_cast<int>(depth);
    deepest_ = std::max(deepest_, here);
    if (depth >= dependency::kNameDepth) {
      out_.unbounded = true;
      return;
    }
    text.insert(text.begin(), kind);
    const auto [it, added] = followed_.try_emplace(unicode::ascii_upper(text));
    if (!added) {
      if (it->second.active || here + it->second.reach >= static_cast<int>(dependency::kNameDepth))
        out_.unbounded = true;
      if (!it->second.active) deepest_ = std::max(deepest_, here + it->second.reach);
      return;
    }
    const std::optional<ast::Expr> def = lookup();
    if (!def) {
      out_.unbounded = true;
      it->second = Seen{false, 0};
      return;
    }
    const std::string key = it->first;  // the table may grow while the definition is followed
    const int below = InfluenceCollector(at_, out_, followed_).run(*def, depth + 1);
    deepest_ = std::max(deepest_, below);
    followed_[key] = Seen{false, std::max(below - here, 0)};
  }

  void visit(const ast::Expr& e, unsigned depth) {
    stack_.open();
    switch (e.kind()) {
      case ast::Expr::Kind::Cell:
        if (auto c = dependency::cell_at(e.as<ast::Cell>()->ref, at_)) out_.cell(std::move(*c));
        break;
      case ast::Expr::Kind::Range:
        if (auto a = dependency::range_at(e.as<ast::Range>()->ref, at_)) out_.areas.push_back(std::move(*a));
        break;
      case ast::Expr::Kind::Name: {
        const ast::NameRef& ref = e.as<ast::Name>()->ref;
        std::string text;
        ref.fmt(text);
        name('n', std::move(text), depth, [&] { return at_.name(ref); });
        break;
      }
      case ast::Expr::Kind::External: {
        const ast::External& ref = *e.as<ast::External>();
        std::string text;
        ref.fmt(text);
        name('x', std::move(text), depth, [&] { return at_.external_name(ref); });
        break;
      }
      case ast::Expr::Kind::Structured:
        if (at_.gaps && at_.books.gap_count > 0) {
          const auto touched = at_.books.table_gaps(at_.key.book());
          at_.gaps->insert(at_.gaps->end(), touched.begin(), touched.end());
        }
        break;
      case ast::Expr::Kind::Group: push(*e.as<ast::Group>()->inner, depth); break;
      case ast::Expr::Kind::Unary: push(*e.as<ast::Unary>()->operand, depth); break;
      case ast::Expr::Kind::Percent: push(*e.as<ast::Percent>()->operand, depth); break;
      case ast::Expr::Kind::Binary:
        push(*e.as<ast::Binary>()->left, depth);
        push(*e.as<ast::Binary>()->right, depth);
        break;
      case ast::Expr::Kind::Apply:
        push(*e.as<ast::Apply>()->callee, depth);
        for (const auto& a : e.as<ast::Apply>()->args) push(a, depth);
        break;
      case ast::Expr::Kind::Array:
        for (const auto& row : e.as<ast::Array>()->rows)
          for (const auto& x : row) push(x, depth);
        break;
      case ast::Expr::Kind::Call: call(*e.as<ast::Call>(), depth); break;
      default: break;  // constants and 3-D spans make no reference here
    }
    stack_.close();
  }

  void call(const ast::Call& c, unsigned depth) {
    const auto all = [&](std::size_t from) {
      for (std::size_t i = from; i < c.args.size(); ++i) push(c.args[i], depth);
    };
    if (c.name == "_RANGE") {
      if (auto joined = dependency::range_join(c.args, at_, depth)) {
        out_.areas.push_back(std::move(*joined));
      } else {
        out_.unbounded = true;
        all(0);
      }
      return;
    }
    if (dependency::unbounded_reference(c.name)) out_.unbounded = true;
    const std::string fn = parser::normalise_fn(c.name);
    if (fn == "SUBTOTAL" || fn == "AGGREGATE") out_.aggregate = true;
    if (auto def = at_.callee(c.name)) name('c', c.name, depth, [&] { return std::move(def); });
    if (auto parts = dependency::table_parts(c.name, c.args, at_, depth)) {
      // The table itself stands as its two parts, recorded after the other arguments.
      push(c.args[0], depth);
      all(2);
      parked_.push_back(std::move(*parts));
      stack_.push(Work{nullptr, depth, parked_.size() - 1});
    } else {
      all(0);
    }
  }

  const At& at_;
  Refs& out_;
  Followed& followed_;
  int deepest_ = -1;
  detail::WorkStack<Work> stack_;
  std::vector<std::pair<Area, Area>> parked_;
};

bool same_sheet(const Area& a, const Area& b) { return a.sheet == b.sheet; }

}  // namespace

void collect_influences(const ast::Expr& tree, const At& at, unsigned depth, Refs& out) {
  Followed followed;
  InfluenceCollector(at, out, followed).run(tree, depth);
}

bool tiled_by(const Area& w, const Area& a, const Area& b) {
  if (!same_sheet(w, a) || !same_sheet(w, b)) return false;
  if (a.first_row != w.first_row || a.first_col != w.first_col) return false;
  const bool left_right = a.last_row == w.last_row && b.first_row == w.first_row && b.last_row == w.last_row &&
                          std::uint64_t{b.first_col} == std::uint64_t{a.last_col} + 1 && b.last_col == w.last_col;
  const bool top_bottom = b.last_row == w.last_row && a.last_col == w.last_col && b.last_col == w.last_col &&
                          b.first_col == a.first_col && std::uint64_t{b.first_row} == std::uint64_t{a.last_row} + 1;
  return left_right || top_bottom;
}

}  // namespace engine_core::graph
