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
  constexpr std::string_view kAdded = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1:glibc.malloc.tcache_count=256";
  const std::string added(kAdded);
  const TunablesCase cases[] = {
      {std::nullopt, added},
      {"", added},
      {"glibc.malloc.check=3", "glibc.malloc.check=3:" + added},
      {"glibc.malloc.check=3:glibc.malloc.perturb=0", "glibc.malloc.check=3:glibc.malloc.perturb=0:" + added},
      {"glibc.malloc.check=3:", "glibc.malloc.check=3:" + added},
      // The user's own setting stands, whatever its value and place.
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.hugetlb=2", std::nullopt},
      {"glibc.malloc.check=3:glibc.malloc.hugetlb=0:glibc.malloc.arena_max=4", std::nullopt},
      {"glibc.malloc.arena_max=4", "glibc.malloc.arena_max=4:glibc.malloc.hugetlb=1:glibc.malloc.tcache_count=256"},
      {"glibc.malloc.tcache_count=0:glibc.malloc.arena_max=4",
       "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=4:glibc.malloc.hugetlb=1"},
      // A name is matched whole: neither a longer name nor a value that mentions ours is ours.
      {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:" + added},
      {"x.glibc.malloc.hugetlb=1", "x.glibc.malloc.hugetlb=1:" + added},
      {"glibc.other=glibc.malloc.hugetlb", "glibc.other=glibc.malloc.hugetlb:" + added},
      {"glibc.malloc.arena_maxx=4", "glibc.malloc.arena_maxx=4:" + added},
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
