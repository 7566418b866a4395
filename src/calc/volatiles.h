#pragma once
// The volatile environment of a worker's scratch: what RAND-like functions draw from, the
// run's clock, and the snapshot of Excel's session that INFO and CELL("filename") answer
// from. The function call path reads whether these inputs were given and names the random
// call site it is about to run.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calc/value.h"

namespace calc::volatiles {

// The name of one random draw: the formula cell, the call site the lowering numbered, and
// how many draws that site made earlier in the same evaluation of the cell.
struct Draw {
  value::CellId cell;
  std::uint32_t site = 0xFFFFFFFF;
  std::uint32_t ordinal = 0;
  friend bool operator==(const Draw&, const Draw&) = default;
};

// Where the model's random functions get their uniform numbers; supplied by the simulation
// and called from several threads at once.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number in [0, 1) that depends only on the trial and the draw.
  virtual double uniform(std::uint64_t trial, const Draw& draw) const = 0;
};

// One workbook's CELL("filename") answer parts.
struct FileName {
  std::string prefix;  // folder and bracketed file name, as Excel writes them before the sheet
  std::string book;    // the workbook name a reference is matched against
  std::optional<std::string> extra;
};

struct FileNames {
  std::vector<FileName> files;
  std::optional<FileName> default_file;  // the formula's own workbook
};

// The inputs a run takes from outside.
struct Volatiles {
  std::optional<double> clock;                              // the run-start snapshot
  std::optional<std::map<std::string, value::Value>> info;  // INFO answers by lower-case key
  std::optional<FileNames> file_names;                      // CELL("filename") answers
  std::shared_ptr<const RandomSource> random;               // shared by every worker of a run
};

// One per scratch.
class Env {
 public:
  Volatiles volatiles;
  std::uint64_t trial = ~std::uint64_t{0};  // all ones for the base calculation
  std::optional<value::CellId> cell;        // the formula cell being evaluated
  std::uint32_t site = 0xFFFFFFFF;          // the current random call site; all ones for none

  bool has_random_source() const { return volatiles.random != nullptr; }
  bool has_info_answers() const { return volatiles.info.has_value(); }
  bool has_file_names() const { return volatiles.file_names.has_value(); }
};

}  // namespace calc::volatiles
