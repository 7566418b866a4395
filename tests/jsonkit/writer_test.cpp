/*
 * Checks the JSON output: the text of a double, the compact and indented layouts, the escaping of
 * strings and the delivery to a Sink. A Writer is driven by calls in document order; to_text
 * gathers the result into one string, while the last test gives the Writer a Sink of its own to
 * see the pieces arrive.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "jsonkit/number.h"
#include "jsonkit/writer.h"

namespace {

using jsonkit::Style;
using jsonkit::Writer;

TEST(JsonNumber, ShortestFormWithPointOrExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {90, "90.0"},      {0, "0.0"},        {-0.0, "-0.0"},         {0.1, "0.1"},
      {1.5e-5, "0.000015"}, {1e-6, "1e-6"}, {1.25e-7, "1.25e-7"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"}, {123.456, "123.456"}, {1e21, "1e21"},   {1e-7, "1e-7"},         {123456789012345680000.0, "1.2345678901234568e20"},
      {-2.5, "-2.5"},    {1e300, "1e300"},  {5e-324, "5e-324"},     {0.30000000000000004, "0.30000000000000004"},
      {std::nan(""), "null"}, {inf, "null"}, {-inf, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonkit::number_text(c.v), c.text) << c.text;
    // The text of the others is null, which strtod cannot read as a number.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(std::strtod(c.text, nullptr), c.v) << c.text;
    }
  }
}

TEST(JsonWriter, CompactAndIndentedForms) {
  const auto write = [](Writer& w) {
    w.begin_object();
    // b comes before a on purpose: fields keep the order of the calls and are not sorted.
    w.field("b", std::string("x"));
    w.field("a", std::uint64_t{3});
    w.key("list");
    w.begin_array();
    w.number(1.0);
    w.null();
    // An empty object or array stays on one line in the indented form too.
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.field("ok", true);
    w.end_object();
  };
  EXPECT_EQ(jsonkit::to_text(write), R"({"b":"x","a":3,"list":[1.0,null,{}],"empty":[],"ok":true})");
  EXPECT_EQ(jsonkit::to_text(write, Style::indented),
            "{\n  \"b\": \"x\",\n  \"a\": 3,\n  \"list\": [\n    1.0,\n    null,\n    {}\n  ],\n"
            "  \"empty\": [],\n  \"ok\": true\n}");
}

TEST(JsonWriter, EscapesAndRepairsTexts) {
  struct Case {
    // A std::string with an explicit length can carry a zero byte, at which a plain char pointer
    // would end.
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // UTF-8 passes unescaped
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},                          // a stray byte becomes U+FFFD
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonkit::to_text([&](Writer& w) { w.text(c.in); }), c.out);
}

TEST(JsonWriter, StreamsLargeOutputInPieces) {
  struct Counting : jsonkit::Sink {
    std::size_t pieces = 0;
    std::string all;
    void write(std::string_view t) override {
      ++pieces;
      all += t;
    }
  } sink;
  {
    // The block destroys the Writer before the sink is examined, so the counts include what its
    // destructor may still pass on.
    Writer w(sink, Style::compact);
    w.begin_array();
    for (int i = 0; i < 100000; ++i) w.number(0.5);
    w.end_array();
  }
  EXPECT_GT(sink.pieces, 1u);
  // Two brackets, 100000 times the three characters of 0.5, and 99999 commas between them: 400001
  // bytes.
  EXPECT_EQ(sink.all.size(), 2 + 100000 * 3 + 99999);
}

}  // namespace
