// A dumped workbook against the same workbook read from its file: a line per difference.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "app/excel/calls.h"
#include "app/snapshot/differences.h"
#include "app/snapshot/snapshot.h"
#include "standin.h"
#include "workbook/source.h"

namespace vantrio::snapshot {
namespace {

using engine_core::merge::Cell;
using engine_core::merge::Source;
using engine_core::value::Scalar;
using ::testing::ElementsAre;

Cell cell(std::string sheet, std::string address, std::optional<std::string> formula, Scalar cached) {
  Cell c;
  c.sheet = std::move(sheet);
  c.cell = std::move(address);
  if (formula) c.formula.emplace(*formula);
  c.cached = std::move(cached);
  return c;
}

Source book() {
  Source s;
  s.file = "Book.xlsx";
  s.sheets = {"A", "B"};
  s.links = {"/Users/x/Other.xlsx"};
  s.defined_names = {{"Rate", "A!$B$1"}};
  s.scoped_names = {{"n1", "A", "=1"}, {"n2", "B", "=2"}};
  s.hidden_rows = {{"A", 3, false}, {"B", 1, true}};
  s.active_sheet = "A";
  s.cells = {cell("A", "B1", std::nullopt, Scalar::number(0.05)), cell("A", "B2", "SUM(1,2)", Scalar::number(3))};
  return s;
}

TEST(NumberText, ShortestFormsAsTheDiagnosticsWriteThem) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{3.0, "3.0"},       {1e16, "1e16"},          {1.5e-5, "1.5e-5"},  {-0.0, "-0.0"},
               {0.0, "0.0"},       {0.1, "0.1"},            {1e-4, "0.0001"},    {9999999999999998.0, "9999999999999998.0"},
               {-2.5e300, "-2.5e300"}, {1.2345e-300, "1.2345e-300"}, {5e-324, "5e-324"}, {123.456, "123.456"},
               {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}};
  for (const Case& c : cases) EXPECT_EQ(number_text(c.v), c.text) << c.text;
  EXPECT_EQ(value_text(Scalar::number(3)), "Number(3.0)");
  EXPECT_EQ(value_text(Scalar::text("a\"b")), "Text(\"a\\\"b\")");
  EXPECT_EQ(value_text(Scalar::boolean(true)), "Bool(true)");
  EXPECT_EQ(value_text(Scalar::error("#N/A")), "Error(\"#N/A\")");
  EXPECT_EQ(value_text(Scalar::empty()), "Empty");
}

TEST(Differences, IdenticalRecordsAndWhatIsNotCompared) {
  Source file = book();
  file.file = "other name";
  file.lotus_sheets = {"A"};
  file.read_failures.push_back({});
  EXPECT_TRUE(differences(book(), file).empty());
}

TEST(Differences, SectionsCompareTheirRenderings) {
  struct Case {
    const char* what;
    void (*change)(Source&);
    std::vector<std::string> lines;
  } cases[] = {
      {"sheet order", [](Source& s) { s.sheets = {"B", "A"}; },
       {R"(sheets: dump "[\"A\", \"B\"]", file "[\"B\", \"A\"]")"}},
      {"bare link name", [](Source& s) { s.links = {"Other.xlsx"}; }, {}},
      {"backslashes compared whole", [](Source& s) { s.links = {"C:\\x\\Other.xlsx"}; },
       {R"(links: dump "[\"Other.xlsx\"]", file "[\"C:\\\\x\\\\Other.xlsx\"]")"}},
      {"scoped names in another order", [](Source& s) { std::swap(s.scoped_names[0], s.scoped_names[1]); }, {}},
      {"hidden rows in another order", [](Source& s) { std::swap(s.hidden_rows[0], s.hidden_rows[1]); }, {}},
      {"filtered row", [](Source& s) { s.hidden_rows[0].filtered = true; },
       {R"(hidden rows: dump "[\"A:3\", \"B:1f\"]", file "[\"A:3f\", \"B:1f\"]")"}},
      {"settings", [](Source& s) { s.settings.date1904 = true; },
       {R"(settings: dump "WorkbookSettings { date1904: false, text_counting: Utf16Units }", file "WorkbookSettings { date1904: true, text_counting: Utf16Units }")"}},
      {"active sheet", [](Source& s) { s.active_sheet.reset(); }, {R"x(active sheet: dump "Some(\"A\")", file "None")x"}},
      {"names", [](Source& s) { s.defined_names["Rate"] = "A!$B$2"; },
       {R"(names: dump "{\"Rate\": \"A!$B$1\"}", file "{\"Rate\": \"A!$B$2\"}")"}},
      {"tables", [](Source& s) { s.tables.push_back({"T", "A", "A1:B2", {"x", "y"}, true, false}); },
       {R"(tables: dump "[]", file "[Table { name: \"T\", sheet: \"A\", range: \"A1:B2\", columns: [\"x\", \"y\"], has_headers: true, has_totals: false }]")"}},
  };
  for (const Case& c : cases) {
    Source file = book();
    c.change(file);
    EXPECT_EQ(differences(book(), file), c.lines) << c.what;
  }
}

TEST(Differences, CellsByKey) {
  Source dump = book();
  Source file = book();
  file.cells[0].cell = "b1";                              // one key whatever the case
  file.cells[1].formula.emplace("_xlfn.SUM(1,2)");        // prefixes removed before comparing
  file.cells.push_back(cell("B", "A10", std::nullopt, Scalar::text("only here")));
  dump.cells.push_back(cell("B", "A2", std::nullopt, Scalar::number(std::nextafter(1.0, 2.0))));
  file.cells.push_back(cell("B", "A2", std::nullopt, Scalar::number(1.0)));
  dump.cells.push_back(cell("B", "C1", "1/0", Scalar::error("#DIV/0!")));
  EXPECT_THAT(differences(dump, file),
              ElementsAre("B!A2: dump formula None cached Some(Number(1.0000000000000002)) entry Plain spill None error "
                          "None, file formula None cached Some(Number(1.0)) entry Plain spill None error None",
                          "B!C1: dump formula Some(\"1/0\") cached Some(Error(\"#DIV/0!\")) entry Plain spill None error "
                          "None, file has no cell",
                          "B!A10: dump has no cell, file formula None cached Some(Text(\"only here\")) entry Plain spill "
                          "None error None"));
}

TEST(Differences, TheLaterOfTwoCellsWithOneKeyCounts) {
  Source dump = book();
  Source file = book();
  file.cells.push_back(cell("A", "B1", std::nullopt, Scalar::number(7)));
  file.cells.push_back(cell("A", "b1", std::nullopt, Scalar::number(0.05)));
  EXPECT_TRUE(differences(dump, file).empty());
}

TEST(Differences, NamesFromAFileNeverBreakTheLine) {
  Source dump = book();
  Source file = book();
  dump.cells.push_back(cell("Evil\nsheet\x1b\r", "A1", std::nullopt, Scalar::number(1)));
  file.cells.push_back(cell("Line\xe2\x80\xa8sep", "A1", std::nullopt, Scalar::number(1)));
  const auto lines = differences(dump, file);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    EXPECT_EQ(l.find('\r'), std::string::npos) << l;
    EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
    EXPECT_EQ(l.find("\xe2\x80\xa8"), std::string::npos) << l;
  }
  EXPECT_TRUE(lines[0].starts_with("Evil\\nsheet\\u{1b}\\r!A1: dump ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Line\\u{2028}sep!A1: dump has no cell")) << lines[1];
}

// The kind of a difference line: its section, or which fields of a cell differ.
std::string kind_of(const std::string& line) {
  for (const char* section : {"sheets", "settings", "active sheet", "links", "names", "scoped names", "tables",
                              "hidden rows"})
    if (line.starts_with(std::string(section) + ": dump ")) return section;
  if (line.find(": dump has no cell, file ") != std::string::npos) return "cell only in the file";
  if (line.ends_with(", file has no cell")) return "cell only in the dump";
  const auto dump_at = line.find(": dump formula ");
  const auto file_at = line.find(", file formula ");
  if (dump_at == std::string::npos || file_at == std::string::npos) return "other";
  const std::string a = line.substr(dump_at + 8, file_at - dump_at - 8);
  const std::string b = line.substr(file_at + 7);
  std::string kind;
  for (const char* field : {"formula ", " cached ", " entry ", " spill ", " error "}) {
    const auto next = [&](const std::string& t, std::size_t from) {
      for (const char* f : {" cached ", " entry ", " spill ", " error "}) {
        const auto at = t.find(f, from + 1);
        if (at != std::string::npos) return at;
      }
      return t.size();
    };
    const auto ia = a.find(field), ib = b.find(field);
    if (ia == std::string::npos || ib == std::string::npos) continue;
    if (a.substr(ia, next(a, ia) - ia) != b.substr(ib, next(b, ib) - ib)) kind += (kind.empty() ? "" : "+") + std::string(field);
  }
  return "cell " + kind;
}

// Every workbook of the corpus dumped by the stand-in and compared with its file. Not for CI
// (a stand-in session per book): set VANTRIO_COMPARE_CORPUS to the corpus folder to run it.
TEST(DifferencesCorpus, DumpAgainstFile) {
  const char* root = std::getenv("VANTRIO_COMPARE_CORPUS");
  if (root == nullptr) GTEST_SKIP() << "VANTRIO_COMPARE_CORPUS is not set";
  std::vector<std::filesystem::path> books;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = e.path().extension();
    if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlsb") books.push_back(e.path());
  }
  std::sort(books.begin(), books.end());
  std::map<std::string, std::size_t> kinds;
  std::map<std::string, std::vector<std::string>> examples;
  std::size_t compared = 0, unopened = 0;
  for (const auto& path : books) {
    testing::StandIn standin;
    if (standin.ctl_status({"open", path.string()}) != 0) {
      ++unopened;
      std::cout << "not opened by the stand-in: " << path.filename().string() << "\n";
      continue;
    }
    const auto dumped = excel::dump(true);
    const auto snap = dumped ? read_folder(standin.session() / "Vantrio") : tl::expected<Snapshot, std::string>(tl::unexpect, dumped.error());
    auto file = workbook::source::from_file(path);
    if (!snap || !file || snap->books.size() != 1) {
      ++unopened;
      std::cout << "not compared: " << path.filename().string() << ": " << (snap ? "" : snap.error()) << "\n";
      continue;
    }
    ++compared;
    const auto lines = differences(snap->books[0], *file);
    std::map<std::string, std::size_t> here;
    for (const auto& l : lines) {
      const std::string k = kind_of(l);
      ++here[k];
      ++kinds[k];
      if (examples[k].size() < 3) examples[k].push_back(path.filename().string() + ": " + l.substr(0, 300));
    }
    std::cout << path.filename().string() << ": " << lines.size() << " differences";
    for (const auto& [k, n] : here) std::cout << "; " << k << " " << n;
    std::cout << "\n";
  }
  std::cout << "compared " << compared << " books, " << unopened << " not compared\n";
  for (const auto& [k, n] : kinds) {
    std::cout << "== " << k << ": " << n << "\n";
    for (const auto& e : examples[k]) std::cout << "   " << e << "\n";
  }
}

}  // namespace
}  // namespace vantrio::snapshot
