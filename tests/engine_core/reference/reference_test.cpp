#include "engine_core/reference/reference.h"

#include <gtest/gtest.h>

#include "engine_core/reference/a1.h"

namespace engine_core::reference {
namespace {

TEST(Columns, LettersToIndex) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> col;
  };
  const Case cases[] = {
      {"A", 0},
      {"Z", 25},
      {"AA", 26},
      {"ZZ", 701},
      {"AAA", 702},
      {"xfd", 16383},
      {"XFD", 16383},
      {"XFE", std::nullopt},
      {"AAAA", std::nullopt},
      {"", std::nullopt},
      {"A1", std::nullopt},
      {"\xC3\xA9", std::nullopt} /* é: 2 bytes */,
      {"A\xC3\xA9", std::nullopt} /* three bytes holding a non-ASCII letter */,
  };
  for (const auto& c : cases) EXPECT_EQ(col_to_index(c.text), c.col) << c.text;
}

TEST(Columns, IndexToLettersRoundTripsOverTheWholeGrid) {
  EXPECT_EQ(index_to_col(0), "A");
  EXPECT_EQ(index_to_col(25), "Z");
  EXPECT_EQ(index_to_col(26), "AA");
  EXPECT_EQ(index_to_col(701), "ZZ");
  EXPECT_EQ(index_to_col(702), "AAA");
  EXPECT_EQ(index_to_col(16383), "XFD");
  EXPECT_EQ(index_to_col(16384), "XFE");  // beyond the grid: letters, but they do not read back
  EXPECT_EQ(col_to_index(index_to_col(16384)), std::nullopt);
  EXPECT_FALSE(index_to_col(0xFFFFFFFFu).empty());
  for (std::uint32_t c = 0; c < kColumns; ++c) ASSERT_EQ(col_to_index(index_to_col(c)), c) << c;
}

TEST(A1, StrictReader) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t col = 0, row = 0;
    bool abs_col = false, abs_row = false;
  };
  const Case cases[] = {
      {"$A$1", true, 0, 0, true, true},
      {"A$1", true, 0, 0, false, true},
      {"$A1", true, 0, 0, true, false},
      {"a1", true, 0, 0},
      {"A01", true, 0, 0},
      {"XFD1048576", true, 16383, 1048575},
      {"B3", true, 1, 2},
      {"A0", false},
      {"A1048577", false},
      {"XFE1", false},
      {"AAAA1", false},
      {"A", false},
      {"1", false},
      {"A1 ", false},
      {" A1", false},
      {"$$A1", false},
      {"A$$1", false},
      {"A99999999999", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = parse_a1(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->col, c.col) << c.text;
    EXPECT_EQ(r->row, c.row) << c.text;
    EXPECT_EQ(r->abs_col, c.abs_col) << c.text;
    EXPECT_EQ(r->abs_row, c.abs_row) << c.text;
    EXPECT_FALSE(r->sheet.has_value());
  }
}

TEST(A1, LenientReader) {
  using P = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* text;
    P pos;
  };
  const Case cases[] = {
      {" A1 ", P{{0, 0}}},        {"$A$1", P{{0, 0}}},       {"$$A1", P{{0, 0}}},   {"A$B1", P{{0, 0}}},
      {"c10", P{{2, 9}}},         {"\u00A0B2\t", P{{1, 1}}}, {"A1B", std::nullopt}, {"A", std::nullopt},
      {"1A", std::nullopt},       {"ABCD1", std::nullopt},   {"A0", std::nullopt},  {"XFE1", std::nullopt},
      {"A1048577", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(a1::parse(c.text), c.pos) << c.text;
}

TEST(WholeRange, ColumnsAndRows) {
  auto ac = whole_range("A", "C");
  ASSERT_TRUE(ac);
  EXPECT_EQ(ac->start.col, 0u);
  EXPECT_EQ(ac->end.col, 2u);
  EXPECT_EQ(ac->start.row, 0u);
  EXPECT_EQ(ac->end.row, kLastRow);
  EXPECT_TRUE(ac->start.abs_row && ac->end.abs_row);
  EXPECT_FALSE(ac->start.abs_col || ac->end.abs_col);

  auto bb = whole_range("$B", "$B");
  ASSERT_TRUE(bb);
  EXPECT_TRUE(bb->start.abs_col && bb->end.abs_col);

  auto rows = whole_range("3", "5");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->start.row, 2u);
  EXPECT_EQ(rows->end.row, 4u);
  EXPECT_EQ(rows->start.col, 0u);
  EXPECT_EQ(rows->end.col, kLastCol);
  EXPECT_TRUE(rows->start.abs_col && rows->end.abs_col);

  auto backwards = whole_range("C", "A");
  ASSERT_TRUE(backwards);
  EXPECT_EQ(backwards->start.col, 2u);  // sides are not reordered
  EXPECT_EQ(backwards->end.col, 0u);

  EXPECT_FALSE(whole_range("A", "1"));
  EXPECT_FALSE(whole_range("0", "1"));
  EXPECT_FALSE(whole_range("A1", "B2"));
  EXPECT_FALSE(whole_range("1", "1048577"));
  EXPECT_TRUE(whole_range("007", "1048576"));
}

TEST(QuoteSheet, PlainNamesStayAndEverythingAmbiguousIsQuoted) {
  struct Case {
    const char* name;
    const char* written;
  };
  const Case cases[] = {
      {"Sheet1", "Sheet1"},
      {"Data_2024", "Data_2024"},
      {"R\xC3\xA9sum\xC3\xA9", "R\xC3\xA9sum\xC3\xA9"},
      {"Plan.Final", "Plan.Final"},
      {"_x", "_x"},
      {"Sales", "Sales"},
      {"ABCD1", "ABCD1"},  // four letters cannot be a column
      {"Rx", "Rx"},
      {"RCX", "RCX"},
      {"2024", "'2024'"},
      {"My Sheet", "'My Sheet'"},
      {"O'Brien", "'O''Brien'"},
      {"Profit&Loss", "'Profit&Loss'"},
      {"", "''"},
      // Names formula text would read as a reference or a logical value.
      {"A1", "'A1'"},
      {"xfd1048576", "'xfd1048576'"},
      {"ZZZ9", "'ZZZ9'"},
      {"TRUE", "'TRUE'"},
      {"false", "'false'"},
      {"R", "'R'"},
      {"c", "'c'"},
      {"R1", "'R1'"},
      {"C12", "'C12'"},
      {"R1C1", "'R1C1'"},
      {"rc2", "'rc2'"},
      {"R3C", "'R3C'"},
      {"RC", "'RC'"},
      // Characters that cannot start a name.
      {".hidden", "'.hidden'"},
      {"\xD9\xA3x", "'\xD9\xA3x'"},  // ARABIC-INDIC DIGIT THREE
      {"\xC2\xB2x", "'\xC2\xB2x'"},  // SUPERSCRIPT TWO
  };
  for (const auto& c : cases) EXPECT_EQ(quote_sheet_if_needed(c.name), c.written) << c.name;
}

TEST(SheetRefs, SamenessAndEquality) {
  const auto named = [](const char* n) { return std::optional<SheetRef>(SheetRef::named(n)); };
  const auto keyed = [](const char* n) { return std::optional<SheetRef>(SheetRef::key(books::SheetKey::from(n))); };
  EXPECT_TRUE(SheetRef::same(named("Sheet1"), named("SHEET1")));
  EXPECT_FALSE(SheetRef::same(named("Sheet1"), keyed("Sheet1")));
  EXPECT_TRUE(SheetRef::same(std::nullopt, std::nullopt));
  EXPECT_FALSE(SheetRef::same(named("Sheet1"), std::nullopt));
  EXPECT_TRUE(SheetRef::same(keyed("Sheet1"), keyed("Sheet1")));
  EXPECT_FALSE(SheetRef::same(named("\xC3\xA9"), named("\xC3\x89")));  // only A-Z fold
  // Structural equality is case-sensitive.
  EXPECT_NE(*named("Sheet1"), *named("SHEET1"));
  EXPECT_EQ(*keyed("Sheet1"), *keyed("Sheet1"));
}

TEST(DeltaRect, MovesRelativeCornersAndStaysInTheGrid) {
  auto b2a1 = RangeRef{*parse_a1("B2"), *parse_a1("A1")};
  EXPECT_EQ((Delta{1, 1}.rect(b2a1)), (Rect{1, 1, 2, 2}));
  auto abs_start = RangeRef{*parse_a1("$A$1"), *parse_a1("A1")};
  EXPECT_EQ((Delta{-1, 0}.rect(abs_start)), std::nullopt);
  auto col = *whole_range("A", "A");
  EXPECT_EQ((Delta{0, 5}.rect(col)), (Rect{0, 0, 0, kLastRow}));
  EXPECT_EQ((Delta{1, 0}.rect(col)), (Rect{1, 0, 1, kLastRow}));
  auto far = RangeRef{*parse_a1("XFD1"), *parse_a1("XFD1")};
  EXPECT_EQ((Delta{1, 0}.rect(far)), std::nullopt);
  EXPECT_EQ((Delta{INT32_MIN, INT32_MIN}.rect(far)), std::nullopt);
  EXPECT_EQ((Delta{INT32_MAX, INT32_MAX}.rect(far)), std::nullopt);
}

TEST(TextForms, CellsRangesAndSheets) {
  CellRef c{SheetRef::named("My Sheet"), 0, 0, true, true};
  EXPECT_EQ(c.text(), "'My Sheet'!$A$1");
  RangeRef r{CellRef{SheetRef::named("Sales"), 0, 0, false, false},
             CellRef{SheetRef::named("Other"), 1, 1, false, true}};
  EXPECT_EQ(r.text(), "Sales!A1:B$2");
  EXPECT_EQ(SheetRef::key(books::SheetKey::make("Book1.xlsx", "Sheet1")).text(), "'[Book1.xlsx]Sheet1'");
  EXPECT_EQ(SheetRef::key(books::SheetKey::from("Sheet1")).text(), "Sheet1");
  EXPECT_EQ((CellRef{std::nullopt, 16383, 1048575, false, false}.text()), "XFD1048576");
}

}  // namespace
}  // namespace engine_core::reference
