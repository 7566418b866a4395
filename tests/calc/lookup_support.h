#pragma once
// Formulas evaluated with the real lookup family: the evaluator tests' workbook binds its
// own small family (which answers VLOOKUP with its lookup value), so the lookup names are
// bound back to the registry's family after lowering.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/eval/eval.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "eval_support.h"

namespace calc::testing {

inline void bind_registry_lookups(const lowered::Node& node) {
  if (node.call) {
    const functions::Family* family = functions::family_of(node.call->name);
    if (family && family->module == "lookup") const_cast<lowered::CallInfo&>(*node.call).family = family;
  }
  for (const lowered::Node& c : node.children) bind_registry_lookups(c);
}

// What a search that finds nothing gives, and a text that reads as no number.
inline const Value kNoMatch = Value::error(ErrorValue::Na, value::kNoMatch);
inline const Value kBadText = Value::error(ErrorValue::Value, value::kWrongKind);

class LookupBook : public Workbook {
 public:
  // Several cells at once.
  void fill(std::initializer_list<std::pair<std::string_view, Value>> cells) {
    for (const auto& [a1, v] : cells) set(a1, v);
  }
  const lowered::Lowered& lowered(const std::string& formula) {
    const auto& l = lower(formula);
    bind_registry_lookups(l.root);
    return l;
  }
  // The value the cell shows.
  eval::Outcome<Value> show(const std::string& formula, std::string_view cell = "H1", Entry entry = Entry::Plain) {
    const auto& l = lowered(formula);
    return eval::eval_formula_shaped(l.root, ctx(cell, entry), l.root.has(lowered::kBuildsArray));
  }
  // What the formula's top evaluates to where an operand is wanted.
  eval::Outcome<Operand> operand_of(const std::string& formula, std::string_view cell = "H1",
                                    Entry entry = Entry::Plain) {
    const auto& l = lowered(formula);
    return eval_reference::eval_operand(l.root, ctx(cell, entry));
  }
};

// One formula and the value it must show.
struct ValueCase {
  const char* formula;
  Value want;
};

inline void expect_values(LookupBook& book, const std::vector<ValueCase>& cases, std::string_view cell = "H1") {
  for (const ValueCase& c : cases) {
    const auto got = book.show(c.formula, cell);
    if (!got) {
      ADD_FAILURE() << c.formula << " was refused: " << got.error().reason;
      continue;
    }
    EXPECT_EQ(*got, c.want) << c.formula;
  }
}

}  // namespace calc::testing
