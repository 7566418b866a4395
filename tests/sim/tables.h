#pragma once
// Reading the committed reference tables (tab-separated, '#' starts a comment line).

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sim::testing {

inline std::string data_path(const std::string& name) {
  const char* env = std::getenv("VANTRIO_TEST_DATA");
  return std::string(env ? env : VANTRIO_TEST_DATA) + "/sim/" + name;
}

inline std::vector<std::vector<std::string>> read_table(const std::string& name) {
  std::ifstream in(data_path(name));
  EXPECT_TRUE(in.good()) << "cannot open " << data_path(name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// A number as Python's repr writes it ("inf", "-inf", "nan" included).
inline double to_double(const std::string& text) {
  if (text == "inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  double v = 0;
  const char* first = text.data();
  if (!text.empty() && text[0] == '-' && text.size() > 1 && text[1] == 'i') return -HUGE_VAL;
  const auto res = std::from_chars(first, text.data() + text.size(), v);
  EXPECT_TRUE(res.ec == std::errc{} && res.ptr == text.data() + text.size()) << "not a number: " << text;
  return v;
}

inline std::vector<double> split_numbers(const std::string& text) {
  std::vector<double> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(to_double(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace sim::testing
