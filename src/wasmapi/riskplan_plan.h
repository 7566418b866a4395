#pragma once
// The conversion of a whole workbook from @RISK: every formula translated, assumptions whose
// displayed value depends on cells given it from the workbook's values, RiskCorrmat members
// gathered into new MC_CORRMAT blocks below their @RISK matrices, and the closing summary.
// The workbook is reached only through the value reader and the matrix source handed in.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "engine_core/text/ast.h"
#include "wasmapi/importplan.h"

namespace wasmapi::riskplan {

using importplan::Write;

// A converted assumption that belongs to a RiskCorrmat matrix.
struct Member {
  Write write;
  std::string label;  // Sheet1!B5
  double position = 0;  // whole, from 1; compared with the matrix before any use as an index
};

// A matrix range as the source reads it.
struct MatrixRead {
  std::string sheet;
  std::vector<std::vector<std::optional<double>>> rows;  // none: the cell holds no number
  std::uint32_t column = 0;  // zero-based top-left cell
  std::uint32_t row = 0;
};

// The workbook as the planner may read it.
class CorrSource {
 public:
  virtual ~CorrSource() = default;
  // The range a matrix text names (a range or a defined name; a range without a sheet lies on
  // `sheet`), or why it cannot be read.
  virtual tl::expected<MatrixRead, std::string> matrix(std::string_view sheet, std::string_view text) const = 0;
  // True when the cell holds nothing and may take a block cell.
  virtual bool empty(std::string_view sheet, std::string_view cell) const = 0;
};

struct Block {
  std::vector<Write> writes;
  std::optional<std::string> description;
};

// The MC_CORRMAT block for the members of one matrix on one sheet (in plan order), or why
// none of them can be converted.
tl::expected<Block, std::string> correlation_block(std::string_view sheet, std::string_view matrix,
                                                   const std::vector<Member>& members, const CorrSource* source);

struct Row {
  std::string sheet;
  std::string cell;
  std::string formula;
};

// The number a reference argument shows in the workbook (read on `sheet` without a sheet
// prefix); none when it shows no number.
using ValueReader = std::function<std::optional<double>(std::string_view sheet, const engine_core::ast::Expr&)>;

struct Plan {
  std::vector<Write> writes;
  std::vector<std::string> results;
  std::vector<std::string> refused;
  std::vector<std::string> notes;
  std::vector<std::string> matrices;
  // Runs of `writes` (first index, count) that must reach Excel in one batch: a correlation
  // group's members with the cells of its block, so that no block is written without them.
  std::vector<std::pair<std::size_t, std::size_t>> together;
};

Plan plan(std::span<const Row> rows, const ValueReader& values, const CorrSource* source);

// The closing text of an applied plan and whether every cell was converted.
std::pair<std::string, bool> summary(const Plan& plan);

}  // namespace wasmapi::riskplan
