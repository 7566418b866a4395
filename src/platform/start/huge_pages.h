#pragma once

// Starting a process with malloc on transparent huge pages.
//
// A big workbook is millions of small allocations, and the kernel maps each 4 KiB page of them
// on first touch: on a virtual machine those faults cost more than reading the workbook. glibc's
// malloc asks for transparent huge pages when its tunable glibc.malloc.hugetlb says so, and
// reads its tunables only as the process starts; so a program that wants them starts itself
// once more with the tunable set.

#include <optional>
#include <string>
#include <string_view>

namespace vantrio::platform::start {

// The value of GLIBC_TUNABLES that adds glibc.malloc.hugetlb=1 to `current` (the variable's
// value, none when it is unset), keeping every tunable already there; none when `current`
// names glibc.malloc.hugetlb already, whatever its value: the user's own setting stands, and a
// process started again with it does not start a third time.
std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> current);

// Whether the kernel's transparent huge page mode (the text of
// /sys/kernel/mm/transparent_hugepage/enabled, such as "always [madvise] never") gives huge
// pages to a process that asks for them.
bool huge_pages_on_request(std::string_view modes);

// Starts this process again (the same executable, the same arguments) with the tunable added,
// when the kernel gives huge pages on request and the environment does not set the tunable
// already. Returns only when the process goes on as it is: the tunable is set, the kernel gives
// no huge pages on request, the start failed (the environment is then as it was), the build
// is sanitized (its allocator is its own), or the system is not Linux with glibc. Call it first
// in main, before any thread starts.
void with_huge_pages(char** argv);

// Whether glibc's list of tunables (name=value pairs joined by colons, none when
// GLIBC_TUNABLES is unset) names `name`. A name is matched whole: neither a longer name that
// starts with it nor a value that mentions it counts.
bool names_tunable(std::optional<std::string_view> tunables, std::string_view name);

// Has every thread of this process allocate from the main heap, unless GLIBC_TUNABLES names
// glibc.malloc.arena_max (the user's own setting stands). malloc asks huge pages only for its
// main heap and for blocks it maps on their own, not for the heaps it keeps apart for other
// threads, which it grows 4 KiB page by page; one heap also reuses what one stage freed for
// the next instead of keeping it in another thread's heap. For a program whose threads take
// turns (the stand-in reads on threads of its own and compiles on another), not for one whose
// threads allocate at once: the trial workers of a run queue on a shared heap's lock. Does
// nothing in a sanitized build or outside Linux with glibc. Call it first in main, before any
// thread starts, and in the process that runs (after with_huge_pages).
void one_heap();

}  // namespace vantrio::platform::start
