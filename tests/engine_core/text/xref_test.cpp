/*
 * Checks how the text in front of a reference is read into a Prefix, how a span of sheets is
 * turned into the sheets it covers, and how a file name loses its extension. The small builders
 * make each expected value in one expression, so a table row compares the whole result by
 * equality.
 */
#include "engine_core/text/xref.h"

#include <gtest/gtest.h>

#include "engine_core/text/ast.h"

namespace engine_core::xref {
namespace {

Prefix book_index(std::uint32_t n, std::optional<std::string> sheet) {
  return Prefix{Prefix::Book{XSource{XSource::Index{n}}, std::move(sheet)}};
}
Prefix book_file(std::optional<std::string> dir, std::string file, std::optional<std::string> sheet) {
  return Prefix{Prefix::Book{XSource{XSource::Workbook{std::move(dir), std::move(file)}}, std::move(sheet)}};
}
Prefix sheet(std::string s) { return Prefix{Prefix::Sheet{std::move(s)}}; }
Prefix span(std::string a, std::string b) { return Prefix{Prefix::Span{std::move(a), std::move(b)}}; }

TEST(Prefix, ReadsEveryForm) {
  struct Case {
    const char* text;
    Prefix expected;
  };
  const Case cases[] = {
      {"[1]Sheet1", book_index(1, "Sheet1")},
      {"[1]", book_index(1, std::nullopt)},
      {"[+7]S", book_index(7, "S")},
      {"[007]S", book_index(7, "S")},
      {"[4294967295]S", book_index(4294967295u, "S")},
      {"[Book1.xlsx]Sheet1", book_file(std::nullopt, "Book1.xlsx", "Sheet1")},
      {"C:\\Data\\[Book1.xlsx]Sheet1", book_file("C:\\Data\\", "Book1.xlsx", "Sheet1")},
      {"C:\\Data\\[2]Sheet1", book_file("C:\\Data\\", "2", "Sheet1")},
      {"[-1]S", book_file(std::nullopt, "-1", "S")},
      {"[4294967296]S", book_file(std::nullopt, "4294967296", "S")},
      {"[]S", book_file(std::nullopt, "", "S")},
      {"[+]S", book_file(std::nullopt, "+", "S")},
      {"[a]b]c", book_file(std::nullopt, "a]b", "c")},
      {"]x[", sheet("]x[")},
      {"/Users/me/Model.XLSX", book_file("/Users/me/", "Model.XLSX", std::nullopt)},
      {"Model.csv", book_file(std::nullopt, "Model.csv", std::nullopt)},
      {"old.xls", book_file(std::nullopt, "old.xls", std::nullopt)},
      {"Data.xlsx.bak", sheet("Data.xlsx.bak")},
      {"Book.xlsxx", sheet("Book.xlsxx")},
      {"Jan:Mar", span("Jan", "Mar")},
      {"a:b:c", span("a", "b:c")},
      {":Mar", sheet(":Mar")},
      {"Jan:", sheet("Jan:")},
      {":a:b", sheet(":a:b")},
      {"", sheet("")},
      {"My Sheet", sheet("My Sheet")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_prefix(c.text), c.expected) << c.text;
}

TEST(Prefix, SpanSheets) {
  const std::vector<std::string> sheets{"Jan", "Feb", "Mar", "Apr"};
  const auto cover = [&](const char* a, const char* b) {
    return span_sheets(ast::Span3D{a, b, ast::Expr(ast::Missing{})}, sheets);
  };
  const std::vector<std::string> q1{"Jan", "Feb", "Mar"};
  EXPECT_EQ(cover("Jan", "Mar"), q1);
  // Ends given backwards, or in another letter case, cover the same sheets in list order.
  EXPECT_EQ(cover("Mar", "Jan"), q1);
  EXPECT_EQ(cover("jan", "MAR"), q1);
  EXPECT_EQ(cover("Feb", "Feb"), (std::vector<std::string>{"Feb"}));
  // One unknown end gives no value, not a partial list.
  EXPECT_EQ(cover("Jan", "May"), std::nullopt);
  // A name that occurs twice counts at its first place: B is at 1 and A at 0, so the cover is A,
  // B.
  const std::vector<std::string> dup{"A", "B", "A", "C"};
  EXPECT_EQ(span_sheets(ast::Span3D{"B", "A", ast::Expr(ast::Missing{})}, dup), (std::vector<std::string>{"A", "B"}));
}

TEST(Prefix, Stem) {
  EXPECT_EQ(stem("Book1.xlsx"), "Book1");
  // Only the last extension goes.
  EXPECT_EQ(stem("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(stem("Book1"), "Book1");
  EXPECT_EQ(stem(".xlsx"), "");
}

}  // namespace
}  // namespace engine_core::xref
