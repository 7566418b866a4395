#pragma once
// The message record: how the system tells the user about a problem, a warning or a note,
// in the windows, the hub-folder files and the job file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "engine_core/model/state.h"
#include "jsonkit/record.h"
#include "jsonkit/writer.h"

namespace wasmapi::out {

// The cell a message points at.
struct SelectOut {
  std::string workbook;
  std::string sheet;
  std::string cell;
  friend bool operator==(const SelectOut&, const SelectOut&) = default;
};

struct MessageOut {
  std::string code;    // "circular_reference": the windows key grouping and severity on it
  std::string title;
  std::string detail;  // may be empty
  std::optional<std::string> action;        // "select" or "user"
  std::optional<std::string> action_label;  // "Select cell", or the user's instruction
  std::optional<SelectOut> select;          // present exactly when action is "select"

  // A message with no action.
  static MessageOut note(std::string code, std::string title, std::string detail);

  friend bool operator==(const MessageOut&, const MessageOut&) = default;
};

MessageOut message_of(const engine_core::state::Blocked& blocked);
MessageOut warning_of(const engine_core::state::Warning& warning);

// Every key present, absent values as null.
void write(jsonkit::Writer& w, const SelectOut& s);
void write(jsonkit::Writer& w, const MessageOut& m);
void write(jsonkit::Writer& w, const std::vector<MessageOut>& list);

// From an object by key or an array of every field in order.
tl::expected<SelectOut, std::string> read_select(const jsonkit::Json& value);
tl::expected<MessageOut, std::string> read_message(const jsonkit::Json& value);
tl::expected<std::vector<MessageOut>, std::string> read_messages(const jsonkit::Json& value);

}  // namespace wasmapi::out
