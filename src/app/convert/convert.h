#pragma once
// The conversion window's commands: the active workbook's @RISK definitions planned as MC_
// definitions from the add-in's full dump, kept in a process-wide slot between planning and
// writing, then written through the add-in and checked again. Also the dumped workbook the
// plan reads its values and RiskCorrmat matrices from.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "engine_core/model/source.h"
#include "engine_core/reference/reference.h"
#include "engine_core/text/ast.h"
#include "wasmapi/riskplan_plan.h"

namespace vantrio::convert {

struct Prepared {
  std::string book;
  wasmapi::riskplan::Plan plan;
};

// The plan between "convert_plan" and "convert_apply"; the mutex is held only to store or take.
struct Slot {
  std::mutex mutex;
  std::optional<Prepared> value;
};
inline Slot PREPARED;

// (sheet name in lower case, cell address in upper case).
using Key = std::pair<std::string, std::string>;
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept;
};
using Values = std::unordered_map<Key, double, KeyHash>;
using Names = std::map<std::string, std::string>;  // workbook-scoped name → formula text

// The key of a sheet and a zero-based column and row.
Key key_of(std::string_view sheet, std::uint32_t column, std::uint32_t row);

// The number a reference argument shows (a cell, or a chain of at most four names ending in
// one); none for anything else.
std::optional<double> lookup(const Values& values, const Names& names, std::string_view sheet,
                             const engine_core::ast::Expr& tree, int depth);

// The sheet and range a matrix text names (directly or through names), or why it names none.
tl::expected<std::pair<std::string, engine_core::reference::RangeRef>, std::string> range_of(const Names& names,
                                                                                            std::string_view sheet,
                                                                                            std::string_view text,
                                                                                            int depth);

// The largest correlation matrix read, in rows: a range past it is refused from its bounds.
inline constexpr std::uint64_t kMaxMatrixRows = 1000;

// The active workbook as the full dump holds it.
class Workbook final : public wasmapi::riskplan::CorrSource {
 public:
  explicit Workbook(const engine_core::merge::Source& source);

  tl::expected<wasmapi::riskplan::MatrixRead, std::string> matrix(std::string_view sheet,
                                                                  std::string_view text) const override;
  bool empty(std::string_view sheet, std::string_view cell) const override;

  const Values& values() const { return values_; }
  const Names& names() const { return names_; }

 private:
  Values values_;
  std::unordered_set<Key, KeyHash> occupied_;
  Names names_;
};

// Reads and plans the active workbook: takes the run lock without waiting and the busy slot
// while the add-in dumps, then reads the dump's files.
tl::expected<Prepared, std::string> prepare();
// Writes the plan through the add-in and checks the model again; the closing text and whether
// every cell was converted.
tl::expected<std::pair<std::string, bool>, std::string> write(const Prepared& prepared);

// The commands. `show` opens a dialog window (label, page, title, width, height).
using Show = std::function<void(std::string_view label, std::string_view page, std::string_view title, int width,
                                int height)>;
void convert_open(const Show& show);
tl::expected<nlohmann::ordered_json, std::string> convert_plan();
tl::expected<nlohmann::ordered_json, std::string> convert_apply();

// The reply of "convert_plan" for a plan.
nlohmann::ordered_json plan_reply(const Prepared& prepared);

}  // namespace vantrio::convert
