#pragma once
// The command line the Excel add-in runs: "vantrio cli verb|folder|arg". One request per
// process; the answer is written to standard output and the exit code is 0 for every answer,
// 2 only without an argument.

#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantrio::cli {

// The request split at its first two "|": verb, folder, and the rest (which may hold "|").
struct Request {
  std::string verb;
  std::string folder;
  std::string arg;
};
Request split_request(std::string_view text);

// The answer text of a request exactly as the verb forms it (ending in a line feed), or the
// failure message.
tl::expected<std::string, std::string> serve(const Request& request);

// The text in double quotation marks, with quotation marks, backslashes and control characters
// escaped by backslashes, and every byte that is not part of valid UTF-8 written as \x{hh}.
std::string quoted_request(std::string_view text);

// The text with every carriage return and line feed made one space, so an answer stays one line.
std::string one_line(std::string_view text);

// The command-line mode: `args` are the arguments after "cli". Writes the answer, or
// "error=" and the message on one line, to standard output; the usage to standard error.
int main(std::span<const std::string> args);

}  // namespace vantrio::cli
