#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include "platform/start/huge_pages.h"

namespace {

using vantrio::platform::start::huge_pages_on_request;
using vantrio::platform::start::names_tunable;
using vantrio::platform::start::one_heap;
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

TEST(HugePages, ATunableIsNamedOnlyByItsWholeName) {
  struct Case {
    std::optional<std::string_view> tunables;
    bool named;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"glibc.malloc.arena_max=2", true},
      {"glibc.malloc.arena_max", true},  // without a value, still the user's
      {"glibc.malloc.check=3:glibc.malloc.arena_max=8", true},
      {"glibc.malloc.arena_max=8:glibc.malloc.check=3", true},
      {"glibc.malloc.check=3::glibc.malloc.arena_max=1:", true},
      {"glibc.malloc.arena_maxx=1", false},
      {"x.glibc.malloc.arena_max=1", false},
      {"glibc.malloc.arena_test=1", false},
      {"glibc.other=glibc.malloc.arena_max", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names_tunable(c.tunables, "glibc.malloc.arena_max"), c.named)
        << (c.tunables ? std::string(*c.tunables) : "(unset)");
}

// malloc's own heaps: glibc's, without a sanitizer's allocator in its place.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VANTRIO_GLIBC_HEAPS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#undef VANTRIO_GLIBC_HEAPS
#endif
#endif
#if defined(VANTRIO_GLIBC_HEAPS)

// The heaps malloc keeps, as its own report counts them.
int heaps() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
    rest.remove_prefix(rest.find("<heap nr=") + 1);
    ++count;
  }
  std::free(text);
  return count;
}

// The heaps once another thread has allocated, in a process that has started no thread before.
int heaps_after_a_thread() {
  std::thread([] {
    std::vector<std::vector<char>> blocks;
    for (int i = 0; i < 1000; ++i) blocks.emplace_back(64);
  }).join();
  return heaps();
}

// Each case runs in a fresh process, so that no earlier thread has chosen its heap.
class OneHeap : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OneHeap, AnotherThreadAllocatesFromTheMainHeap) {
  EXPECT_EXIT(
      {
        ::unsetenv("GLIBC_TUNABLES");
        one_heap();
        std::_Exit(heaps_after_a_thread() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(OneHeap, WithoutItAnotherThreadHasAHeapOfItsOwn) {
  // The case above shows something only if a thread would otherwise take a heap of its own.
  EXPECT_EXIT(std::_Exit(heaps_after_a_thread() == 2 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(OneHeap, TheUsersOwnHeapCountStands) {
  EXPECT_EXIT(
      {
        ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=8", 1);
        one_heap();
        std::_Exit(heaps_after_a_thread() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

#endif

}  // namespace
