/*
 * Checks that JSON text is read into a record or refused with an exact message. read_text_with
 * parses the text under a size limit and hands the value to read_rec, whose field table
 * read_record walks for objects and arrays alike. The second test calls the parser directly for
 * its limits on depth and size and for repeated keys.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonkit/record.h"
#include "jsonkit/strict.h"

namespace {

using jsonkit::ArrayPolicy;
using jsonkit::Field;
using jsonkit::Json;
using jsonkit::Read;

// A record of a required text, a required count and an optional float.
struct Rec {
  std::string name;
  std::uint64_t n = 0;
  std::optional<double> x;
};

// The callbacks write straight into r, which must outlive the call. The order of the table is also
// the order of the elements when the record comes as an array.
Read read_rec(const Json& v, Rec& r, ArrayPolicy policy) {
  const std::array<Field, 3> fields = {
      Field{"name", true, [&](const Json& j) -> Read {
              auto t = jsonkit::read_text(j);
              // The error goes up unchanged, so the message names the type that was wrong and not
              // the field.
              if (!t) return tl::unexpected(t.error());
              r.name = *t;
              return {};
            }},
      Field{"n", true, [&](const Json& j) -> Read {
              auto t = jsonkit::read_count(j);
              if (!t) return tl::unexpected(t.error());
              r.n = *t;
              return {};
            }},
      Field{"x", false, [&](const Json& j) -> Read {
              // A null succeeds here, as in ["a",2,null]; a value of another type, such as the
              // string "1", is the failure.
              auto t = jsonkit::read_optional_float(j);
              if (!t) return tl::unexpected(t.error());
              r.x = *t;
              return {};
            }}};
  return jsonkit::read_record(v, "Rec", fields, policy);
}

TEST(JsonRecord, ReadsOrRefusesWithTheFirstError) {
  struct Case {
    const char* text;
    // trailing_optional lets an array stop before x, so ["a",2] reads; under all_fields the same
    // text has an invalid length. ["a"] fails even so, because n is required.
    ArrayPolicy policy;
    // Where two things are wrong, the first one is reported: the last row has a bad name and a bad
    // n and gets the message about the string. Byte positions count from 1, so byte 27 is the last
    // digit of 1e400.
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"name":"a","n":2,"x":1.5})", ArrayPolicy::all_fields, ""},
      {R"({"n":2,"name":"a","other":{"deep":[1,{"z":2}]}})", ArrayPolicy::all_fields, ""},
      {R"(["a",2,null])", ArrayPolicy::all_fields, ""},
      {R"(["a",2])", ArrayPolicy::trailing_optional, ""},
      {R"({"name":"a"})", ArrayPolicy::all_fields, "missing field `n`"},
      {R"({"name":"a","n":1,"name":"b"})", ArrayPolicy::all_fields, "duplicate field `name`"},
      {R"(["a",2])", ArrayPolicy::all_fields, "invalid length 2, expected struct Rec with 3 elements"},
      {R"(["a"])", ArrayPolicy::trailing_optional, "invalid length 1, expected struct Rec with 3 elements"},
      {R"(["a",2,null,4])", ArrayPolicy::all_fields, "invalid length 4, expected fewer elements in array"},
      {R"("a")", ArrayPolicy::all_fields, "invalid type: string \"a\", expected struct Rec"},
      {R"(7)", ArrayPolicy::all_fields, "invalid type: integer `7`, expected struct Rec"},
      {R"({"name":true,"n":1})", ArrayPolicy::all_fields, "invalid type: boolean `true`, expected a string"},
      {R"({"name":"a","n":-1})", ArrayPolicy::all_fields, "invalid type: integer `-1`, expected u64"},
      {R"({"name":"a","n":1.5})", ArrayPolicy::all_fields, "invalid type: floating point `1.5`, expected u64"},
      {R"({"name":"a","n":1,"x":"1"})", ArrayPolicy::all_fields, "invalid type: string \"1\", expected f64"},
      {R"({"name":"a","n":1,"x":1e400})", ArrayPolicy::all_fields, "not JSON at byte 27: number out of range"},
      {R"({"name":[],"n":{}})", ArrayPolicy::all_fields, "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row, so values left by an earlier row cannot satisfy the checks.
    Rec r;
    // The limit of 1 MiB is far above these texts, so size never decides a row.
    auto got = jsonkit::read_text_with(c.text, 1 << 20, [&](const Json& v) { return read_rec(v, r, c.policy); });
    if (*c.error == 0) {
      EXPECT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(r.name, "a");
      EXPECT_EQ(r.n, 2u);
    } else {
      // ASSERT leaves the test here, because error() may only be read from a failed result.
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
}

TEST(JsonStrict, RefusesAboveTheLimitsNamingThem) {
  // 65 levels are one more than the default limit. The closing brackets keep the text well formed,
  // so depth is the only reason to refuse it.
  std::string deep(65, '[');
  deep += std::string(65, ']');
  std::string ok(64, '[');
  ok += std::string(64, ']');
  EXPECT_TRUE(jsonkit::parse(ok, jsonkit::Limits{}));
  auto d = jsonkit::parse(deep, jsonkit::Limits{});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, jsonkit::ParseError::Kind::too_deep);
  EXPECT_NE(d.error().text.find("64 levels"), std::string::npos) << d.error().text;

  // The limits are 64 levels and 10 bytes. The text has 5 bytes up to the colon, 12 for the quoted
  // digits and 1 for the closing brace, which makes 18.
  auto big = jsonkit::parse(R"({"a":"0123456789"})", jsonkit::Limits{64, 10});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "the text is 18 bytes, above the limit of 10 bytes");

  // The repeat sits in the inner object; the error gives the bare key, without the path to it.
  auto dup = jsonkit::parse(R"({"a":{"k":1,"k":2}})", jsonkit::Limits{});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, jsonkit::ParseError::Kind::duplicate_key);
  EXPECT_EQ(dup.error().key, "k");
}

}  // namespace
