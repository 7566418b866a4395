#pragma once
// A stand-in Excel for one test: a temporary HOME of its own (so the session folder, the
// support folder and the call log are the case's alone), the session initialised, and helpers
// to drive `vantrio-excel ctl` and read what it logged. HOME is restored afterwards.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrio::testing {

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// The permission bits of a file or folder; fails the test when it cannot be read.
unsigned mode_of(const std::filesystem::path& path);

class StandIn {
 public:
  // `init` holds the arguments of `ctl init`; with `start` false the session is left alone.
  explicit StandIn(std::vector<std::string> init = {}, bool start = true);
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn();

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path session() const;

  // Runs `vantrio-excel ctl ARGS…`; fails the test when it does not succeed.
  std::string ctl(const std::vector<std::string>& args) const;
  // The exit status of `vantrio-excel ctl ARGS…`, for refusals.
  int ctl_status(const std::vector<std::string>& args) const;

  nlohmann::json state() const;
  nlohmann::json overlay() const;
  // The call log, one object per request; `role` keeps only that role's requests.
  std::vector<nlohmann::json> calls(const std::string& role = "") const;

  // Writes a small workbook file under HOME and returns its path.
  std::filesystem::path workbook(const std::string& name) const;
  // A workbook of the given sheets, each given as its <row> elements; `workbook_tail` goes
  // into the workbook part after its sheet list (an extLst, say).
  std::filesystem::path workbook_of(const std::string& name,
                                    const std::vector<std::pair<std::string, std::string>>& sheets,
                                    const std::string& styles = "", const std::string& workbook_tail = "") const;

 private:
  std::filesystem::path home_;
  std::string saved_home_;
  bool had_home_ = false;
};

}  // namespace vantrio::testing
