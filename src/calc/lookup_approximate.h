#pragma once
// The exact-match index of a lookup vector, and the pick of VLOOKUP and HLOOKUP. Only what
// the evaluator's environment needs is here so far: the index records where each value
// first occurs; the table lookups come with their own functions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "calc/eval.h"
#include "calc/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::lookup_approximate {

// First positions of the values of a vector, keyed by kind and content (texts without
// regard to case). Empty values and errors are not indexed.
class ExactIndex {
 public:
  static std::shared_ptr<const ExactIndex> build(std::span<const value::Value> values);
  // The first position holding a value equal to `v`.
  std::optional<std::size_t> find(const value::Value& v) const;
  std::size_t size() const { return positions_.size(); }

 private:
  static std::optional<std::string> key_of(const value::Value& v);
  std::unordered_map<std::string, std::size_t> positions_;
};

// The cell VLOOKUP or HLOOKUP picks: (row offset, column offset) within the table, or the
// error the lookup gives. Not built yet: refused.
eval::Outcome<std::variant<std::pair<std::uint64_t, std::uint64_t>, value::Value>> vlookup_pick(
    std::string_view name, std::span<const value::Operand> operands, const sheet::Ctx& ctx);

}  // namespace calc::lookup_approximate
