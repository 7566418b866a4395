#pragma once

// Reading the committed reference tables: tab-separated fields, '#' starts a comment line,
// lists separated by ',' and matrices by ';' between rows.

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace sim::testing {

inline std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(sep, start);
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The rows of a table under the test data folder; empty when the file cannot be read.
inline std::vector<std::vector<std::string>> read_table(const std::string& relative) {
  std::ifstream in(std::string(VANTRIO_TEST_DATA) + "/" + relative);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(split(line, '\t'));
  }
  return rows;
}

inline double number(std::string_view text) {
  double value = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

inline std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  for (const std::string& piece : split(text, ',')) out.push_back(number(piece));
  return out;
}

inline std::vector<std::vector<double>> matrix(std::string_view text) {
  std::vector<std::vector<double>> out;
  for (const std::string& row : split(text, ';')) out.push_back(numbers(row));
  return out;
}

inline std::vector<std::uint32_t> hex_words(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (const std::string& piece : split(text, ' ')) {
    std::uint32_t word = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), word, 16);
    out.push_back(word);
  }
  return out;
}

}  // namespace sim::testing
