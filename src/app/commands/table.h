#pragma once
// The one road by which the pages ask the back end for work: a named command with one JSON
// object of arguments, answered with a JSON result or a failure sentence. Each row fixes the
// name, the keys and their kinds, where the work runs and the operation. Modules add their own
// rows; a name not in the table is answered "Command {} not found".

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/shell/app.h"

namespace vantrio::commands {

// How an argument is read.
enum class Kind {
  text,        // a string
  flag,        // true or false
  count,       // an integer from 0 to 2^64 - 1
  matrix,      // an array of arrays of numbers
  json_value,  // any JSON value, null included (handed on as JSON text)
  json_text,   // a string holding a JSON document (handed on as the string)
};

// Where the work runs: inside the event loop, as a task of the async runtime, or on the
// runtime's blocking pool.
enum class Runs { main, runtime, pool };

struct Key {
  std::string_view name;
  Kind kind;
};

using Matrix = std::vector<std::vector<double>>;
using Value = std::variant<std::string, bool, std::uint64_t, Matrix>;

// The arguments as read, in the order of the row's keys.
class Args {
 public:
  explicit Args(std::vector<Value> values) : values_(std::move(values)) {}
  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  bool flag(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  std::uint64_t count(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  const Matrix& matrix(std::size_t i) const { return std::get<Matrix>(values_.at(i)); }

 private:
  std::vector<Value> values_;
};

// The operation: a JSON text, or the failure sentence.
using Operation = std::function<shell::Answer(shell::Handle&, const Args&)>;

struct Row {
  std::string name;
  std::vector<Key> keys;
  Runs runs = Runs::main;
  Operation operation;
};

// The bodies a page may send are read with this limit on nesting.
inline constexpr std::size_t kMaxDepth = 64;

class Table {
 public:
  // Adds a row, replacing one of the same name.
  void add(Row row);
  bool has(std::string_view name) const;
  // The row of a name, or nullptr.
  const Row* find(std::string_view name) const;

  // Serves one call (called by the shell on the main thread). Main rows answer before this
  // returns; runtime and pool rows answer from their task. An exception leaving an operation
  // is logged as a panic and rejects the call with "the task failed: {}".
  void invoke(shell::Handle& app, shell::Invoke call) const;

 private:
  std::map<std::string, Row, std::less<>> rows_;
};

// Reads `args` (the JSON text of one object) by the row's keys; the failure is the whole
// rejection sentence ("invalid args `{}` for command `{}`: {}").
tl::expected<Args, std::string> read_args(const Row& row, std::string_view args);

// The rows this module serves: "kernel", "latest", "hub_log", "settings_get", "settings_save".
void add_own_rows(Table& table);

}  // namespace vantrio::commands
