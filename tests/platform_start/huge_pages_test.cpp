#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/start/huge_pages.h"

namespace {

using vantrio::platform::start::huge_pages_on_request;
using vantrio::platform::start::tunables_with_huge_pages;

struct TunablesCase {
  std::optional<std::string_view> current;
  std::optional<std::string> after;  // none: the process is not started again
};

TEST(HugePages, AddsTheTunableOnceAndKeepsTheUsersOwn) {
  const TunablesCase cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.check=3", "glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.check=3:glibc.malloc.arena_max=2",
       "glibc.malloc.check=3:glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.check=3:", "glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
      // The user's own setting stands, whatever its value and place.
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.hugetlb=2", std::nullopt},
      {"glibc.malloc.check=3:glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2", std::nullopt},
      // A name is matched whole: neither a longer name nor a value that mentions ours is ours.
      {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
      {"x.glibc.malloc.hugetlb=1", "x.glibc.malloc.hugetlb=1:glibc.malloc.hugetlb=1"},
      {"glibc.other=glibc.malloc.hugetlb", "glibc.other=glibc.malloc.hugetlb:glibc.malloc.hugetlb=1"},
  };
  for (const auto& c : cases) {
    const auto after = tunables_with_huge_pages(c.current);
    EXPECT_EQ(after, c.after) << (c.current ? std::string(*c.current) : "(unset)");
    // What the restarted process finds must not start it a third time.
    if (after) {
      EXPECT_EQ(tunables_with_huge_pages(*after), std::nullopt) << *after;
    }
  }
}

TEST(HugePages, OnlyAKernelThatGivesHugePagesOnRequestRestarts) {
  EXPECT_TRUE(huge_pages_on_request("always [madvise] never"));
  EXPECT_TRUE(huge_pages_on_request("[always] madvise never"));
  EXPECT_FALSE(huge_pages_on_request("always madvise [never]"));
  EXPECT_FALSE(huge_pages_on_request(""));  // no such file: an older kernel or another system
}

}  // namespace
