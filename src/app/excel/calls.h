#pragma once
// The add-in's macro calls: each operation writes its script, runs it through run_script and
// reads the reply into a record or a message. Texts that travel as fields are checked for the
// wire's separators first: nothing is sent when one holds them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "app/excel/requests.h"

namespace vantrio::excel {

// One cell edit for VT_Apply.
struct Edit {
  std::string book;
  std::string sheet;
  std::string cell;
  std::string expected;  // what the cell holds now, as Excel's formula text gives it
  std::string formula;   // the new contents
  std::string what;      // "assumption", "forecast" or empty
};

struct Applied {
  std::uint64_t written = 0;
  std::uint64_t uncoloured = 0;
  friend bool operator==(const Applied&, const Applied&) = default;
};

// VT_Describe's answer for one cell.
struct Described {
  std::string formula;
  bool has_formula = false;
  std::optional<double> number;
  std::optional<std::string> text;
  std::optional<std::string> name;
  std::optional<std::string> label;
  std::optional<std::string> other_label;
};

// VT_RunFrom's answer.
struct Outcome {
  std::uint64_t trials = 0;  // rows evaluated, trial and sweep rows together
  std::uint64_t of = 0;      // rows asked for
  std::optional<std::uint64_t> cut;
  std::optional<std::string> why;
};

// What a sampled run hands to Excel's own trial loop.
struct RunFiles {
  std::filesystem::path prep;
  std::filesystem::path prep_formulas;
  std::filesystem::path cells;
  std::filesystem::path outputs;
  std::filesystem::path samples;  // empty when no sample file was written
  std::uint64_t rows = 0;         // trials and sweep rows
  std::uint64_t trials = 0;
};

struct Selection {
  std::string book;
  std::string sheet;
  std::string address;  // as Excel writes it: "$B$2:$D$5"
};

// A text in double quotation marks with quotation marks, backslashes and control characters
// escaped by backslashes, for messages that quote a reply.
std::string quoted(std::string_view text);

// Refuses a text holding character 30 or 31: "{what} holds a control character".
tl::expected<void, std::string> field(std::string_view text, std::string_view what);

tl::expected<std::string, std::string> active_book(const Runner& runner = system_runner());
tl::expected<std::string, std::string> dump(bool full, const Runner& runner = system_runner());
tl::expected<void, std::string> record(const std::filesystem::path& need, const Runner& runner = system_runner());
tl::expected<void, std::string> formats(const std::filesystem::path& list, const std::filesystem::path& output,
                                        const Runner& runner = system_runner());
tl::expected<Outcome, std::string> run_from(const RunFiles& files, const std::filesystem::path& results,
                                            const Runner& runner = system_runner());
tl::expected<Described, std::string> describe(std::string_view book, std::string_view sheet, std::string_view cell,
                                              const Runner& runner = system_runner());
// One entry per asked cell, in order: its description or its own message.
tl::expected<std::vector<tl::expected<Described, std::string>>, std::string> describe_many(
    std::string_view book, const std::vector<std::pair<std::string, std::string>>& cells,
    const Runner& runner = system_runner());
tl::expected<Applied, std::string> apply(const std::vector<Edit>& edits, const Runner& runner = system_runner());
tl::expected<void, std::string> goto_cell(std::string_view book, std::string_view sheet, std::string_view cell,
                                          const Runner& runner = system_runner());
tl::expected<std::string, std::string> home(const Runner& runner = system_runner());
tl::expected<Selection, std::string> selection(const Runner& runner = system_runner());
tl::expected<void, std::string> open_workbook(const std::filesystem::path& path, const Runner& runner = system_runner());

// Readers of the replies (public for the tests of their edge cases).
tl::expected<Described, std::string> read_described(std::string_view reply);
tl::expected<Outcome, std::string> read_outcome(std::string_view reply);
tl::expected<Applied, std::string> read_applied(std::string_view reply);

}  // namespace vantrio::excel
