#pragma once
// The stand-in Excel's session folder: Excel's container under the home folder, holding the
// session state, the edits made through the add-in (an overlay: workbook files are never
// written), a log of every request, and the add-in's folders.
//
// Every process that changes the session holds an exclusive flock on ".lock" and replaces
// files by writing a temporary and renaming it, so concurrent requests are safe.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "engine_core/reference/value.h"

namespace vantrio::platform::excel {

// The state, the overlay and the logs keep their keys in the order they were written (people
// read them); they are small. The computed values, which are not, use plain JSON.
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The values of one sheet's formula cells as the last recalculation computed them.
struct SheetValues {
  struct Value {
    std::uint32_t col = 0;
    std::uint32_t row = 0;
    engine_core::value::Scalar value;
  };
  std::string sheet;
  std::vector<Value> cells;
};
// Those of every workbook, by the workbook's name.
using SavedValues = std::map<std::string, std::vector<SheetValues>>;

// What a role answers: exit status, standard output, standard error.
struct Reply {
  int status = 0;
  std::string out;
  std::string err;
};

class Session {
 public:
  // The session folder from HOME ("$HOME/Library/Containers/com.microsoft.Excel/Data").
  static tl::expected<Session, std::string> find();

  const fs::path& folder() const { return folder_; }
  fs::path file(std::string_view name) const { return folder_ / name; }
  bool initialised() const;

  // Holds the session's exclusive lock while it lives.
  class Lock {
   public:
    explicit Lock(const Session& session);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

   private:
    int fd_ = -1;
  };

  // The state: presence, add-in, kernel tag, version, decimal separator, clock, books, active
  // book, fault knobs. A folder never initialised reads as Excel missing.
  json state() const;
  void save_state(const json& state) const;
  // The overlay: book → "Sheet!A1" → {"formula", "what"}.
  json overlay() const;
  void save_overlay(const json& overlay) const;
  // The last recalculation's values of formula cells: JSON, book → sheet → [col, row,
  // "kind+text", …] (`Book::computed_text`), written without indentation and read without
  // building a document: a big workbook has a million of them, and only the stand-in reads them.
  SavedValues computed() const;
  void save_computed(const std::string& text) const;

  // One JSON line appended to a log file ("calls.log", "opened.log").
  void log(std::string_view file, const json& line) const;

 private:
  explicit Session(fs::path folder) : folder_(std::move(folder)) {}
  json load(std::string_view name, json fallback) const;
  void save(std::string_view name, const json& value) const;
  void write(std::string_view name, const std::string& text) const;
  fs::path folder_;
};

// The state a fresh `ctl init` writes.
json fresh_state();

// The whole text of a file; empty when it cannot be read.
std::string slurp(const fs::path& path);

}  // namespace vantrio::platform::excel
