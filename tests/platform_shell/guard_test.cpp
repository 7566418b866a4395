/*
 * Checks which requests the shell's local server turns away. refuse gets the method, route and
 * headers of a request as an Asked, along with the server's port, and returns a value when it
 * refuses. The table starts from a request that passes and changes it per row, so the changed part
 * explains the outcome. The comparison of secrets and the random texts are tested on their own.
 */
#include "platform/shell/guard.h"

#include <gtest/gtest.h>

namespace vantrio::platform::shell {
namespace {

// Must agree with the port written in the Host and Origin of the two good requests.
constexpr int kPort = 4711;

// A request that passes, changed one way per case.
struct Case {
  const char* name;
  Asked asked;
  bool refused;
};

// The length stays text, as in the header, so that rows can also hold something that is not a
// number.
Asked good_call() {
  Asked a;
  a.method = "POST";
  a.route = Route::api;
  a.host = "127.0.0.1:4711";
  a.origin = "http://127.0.0.1:4711";
  a.fetch_site = "same-origin";
  a.secret = "s3cret";
  a.length = "42";
  return a;
}

// A page load carries neither Origin nor secret, so on this route the fetch site and the Host have
// to decide.
Asked good_file() {
  Asked a;
  a.method = "GET";
  a.route = Route::file;
  a.host = "127.0.0.1:4711";
  a.fetch_site = "same-origin";
  return a;
}

// The request is taken by value, so a change touches only the copy and each row starts from the
// same base.
template <class F>
Asked with(Asked a, F change) {
  change(a);
  return a;
}

TEST(ShellGuard, RefusesWhatNoPageOfOursSends) {
  // A missing fetch site passes for a call, which must also show the secret, but not for a page,
  // which has none. "none" is what browsers send for a typed address. GET may leave out Origin,
  // but one that is present must match. 67108864 bytes are exactly 64 MiB and still pass; one more
  // is refused. A chunked body states no length in advance, so it is refused as such.
  const Case cases[] = {
      {"call", good_call(), false},
      {"stream GET without Origin", with(good_call(), [](Asked& a) { a.method = "GET"; a.origin.reset(); a.length.reset(); }), false},
      {"call without a fetch site (not a browser)", with(good_call(), [](Asked& a) { a.fetch_site.reset(); }), false},
      {"no secret", with(good_call(), [](Asked& a) { a.secret.reset(); }), true},
      {"empty secret", with(good_call(), [](Asked& a) { a.secret = ""; }), true},
      {"Host localhost", with(good_call(), [](Asked& a) { a.host = "localhost:4711"; }), true},
      {"Host another name", with(good_call(), [](Asked& a) { a.host = "attacker.example:4711"; }), true},
      {"Host another port", with(good_call(), [](Asked& a) { a.host = "127.0.0.1:4712"; }), true},
      {"no Host", with(good_call(), [](Asked& a) { a.host.reset(); }), true},
      {"Origin another port", with(good_call(), [](Asked& a) { a.origin = "http://127.0.0.1:8000"; }), true},
      {"Origin null", with(good_call(), [](Asked& a) { a.origin = "null"; }), true},
      {"Origin missing on POST", with(good_call(), [](Asked& a) { a.origin.reset(); }), true},
      {"Origin elsewhere on GET", with(good_call(), [](Asked& a) { a.method = "GET"; a.origin = "http://evil.example"; }), true},
      {"call from a page of the same site", with(good_call(), [](Asked& a) { a.fetch_site = "same-site"; }), true},
      {"preflight", with(good_call(), [](Asked& a) { a.method = "OPTIONS"; }), true},
      {"PUT", with(good_call(), [](Asked& a) { a.method = "PUT"; }), true},
      {"body of 64 MiB", with(good_call(), [](Asked& a) { a.length = "67108864"; }), false},
      {"body over 64 MiB", with(good_call(), [](Asked& a) { a.length = "67108865"; }), true},
      {"length not a number", with(good_call(), [](Asked& a) { a.length = "12x"; }), true},
      {"chunked body", with(good_call(), [](Asked& a) { a.chunked = true; }), true},
      {"attach by GET", with(good_call(), [](Asked& a) { a.route = Route::attach; a.method = "GET"; }), true},
      {"page from the address bar", with(good_file(), [](Asked& a) { a.fetch_site = "none"; }), false},
      {"page from our own page", good_file(), false},
      {"page fetched same-site", with(good_file(), [](Asked& a) { a.fetch_site = "same-site"; }), true},
      {"page fetched cross-site", with(good_file(), [](Asked& a) { a.fetch_site = "cross-site"; }), true},
      {"page without a fetch site", with(good_file(), [](Asked& a) { a.fetch_site.reset(); }), true},
      {"page with Host localhost", with(good_file(), [](Asked& a) { a.host = "localhost:4711"; }), true},
      {"page by POST", with(good_file(), [](Asked& a) { a.method = "POST"; }), true},
  };
  for (const auto& c : cases) {
    // Only whether there is a refusal is compared, not its content; the row's name identifies a
    // failure.
    EXPECT_EQ(refuse(c.asked, kPort).has_value(), c.refused) << c.name;
  }
}

TEST(ShellGuard, SecretsCompareWholly) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  // "ab" is the beginning of "abc": a comparison that stopped at the shorter length would accept
  // it.
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
}

TEST(ShellGuard, RandomTextsAreFreshHex) {
  // The argument counts bytes, and each byte gives two hex digits, hence 64 characters.
  const auto a = random_hex(32);
  const auto b = random_hex(32);
  EXPECT_EQ(a.size(), 64u);
  // Two random texts of 32 bytes agree by chance once in 2^256, so this does not fail at random.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vantrio::platform::shell
