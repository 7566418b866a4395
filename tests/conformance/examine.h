#pragma once
// One workbook's comparison with the values Excel stored, and the text form in which a child
// process hands it to the runner.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace conformance {

struct Outcome {
  // Why the workbook could not be read, merged or compiled; nothing when it was compared.
  std::optional<std::string> failure;
  std::size_t compared = 0;   // formula cells whose stored value was compared
  std::size_t agreed = 0;     // ... and agreed
  std::size_t refused = 0;    // ... that the engine refused to compute
  std::size_t differing = 0;  // ... that the engine computed otherwise
  std::size_t left_out = 0;   // formula cells not reproducible (random, clock, environment) or downstream of one
  // Refusal reasons with their counts, most frequent first.
  std::vector<std::pair<std::string, std::size_t>> reasons;
  // "Sheet!A1: Excel 3, engine 4" for the cells that differ, in cell order.
  std::vector<std::string> differences;

  static Outcome failed(std::string why) {
    Outcome o;
    o.failure = std::move(why);
    return o;
  }
};

// Reads, merges, compiles and recalculates the workbook once, and compares.
Outcome examine(const std::filesystem::path& path);

// The outcome as lines of tab-separated fields, and back; nothing when the text is no outcome.
std::string encode(const Outcome& outcome);
std::optional<Outcome> decode(const std::string& text);

// The reason of a refusal as it is counted: the refused cell's address is dropped from
// "depends on refused cell X" so that one refusal spread over many cells counts as one reason.
std::string reason_of(std::string_view refusal);

}  // namespace conformance
