#define PCRE2_CODE_UNIT_WIDTH 8
#include "calc/functions/text_format/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine_core/reference/unicode.h"

namespace calc::text_format::regex {

namespace {

// A match may take at most this many steps, this backtracking depth and this much heap (KiB):
// ample for any honest pattern over a 32,767-character text, small enough that a pattern
// that backtracks exponentially gives up within a fraction of a second.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::uint32_t kHeapLimitKiB = 16 * 1024;
constexpr std::size_t kCacheSize = 16;
constexpr std::uint32_t kOvectorPairs = 256;

thread_local std::size_t t_engine_allocations = 0;

void* counted_malloc(PCRE2_SIZE n, void*) {
  ++t_engine_allocations;
  return std::malloc(n);
}
void counted_free(void* p, void*) { std::free(p); }

struct Compiled {
  std::string pattern;
  bool caseless = false;
  pcre2_code* code = nullptr;
  std::uint64_t used = 0;
};

// One thread's patterns, match block and limits.
class Cache {
 public:
  Cache()
      : general_(pcre2_general_context_create(counted_malloc, counted_free, nullptr)),
        compile_(pcre2_compile_context_create(general_)),
        match_data_(pcre2_match_data_create(kOvectorPairs, general_)),
        context_(pcre2_match_context_create(general_)) {
    pcre2_set_match_limit(context_, kMatchLimit);
    pcre2_set_depth_limit(context_, kDepthLimit);
    pcre2_set_heap_limit(context_, kHeapLimitKiB);
    entries_.reserve(kCacheSize);
  }
  ~Cache() {
    for (Compiled& c : entries_) pcre2_code_free(c.code);
    pcre2_match_data_free(match_data_);
    pcre2_match_context_free(context_);
    pcre2_compile_context_free(compile_);
    pcre2_general_context_free(general_);
  }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The compiled pattern, or null when PCRE2 rejects it.
  pcre2_code* get(std::string_view pattern, bool caseless) {
    ++clock_;
    for (Compiled& c : entries_) {
      if (c.caseless == caseless && c.pattern == pattern) {
        c.used = clock_;
        return c.code;
      }
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::uint32_t options = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C | (caseless ? PCRE2_CASELESS : 0u);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                     &offset, compile_);
    if (!code) return nullptr;
    if (entries_.size() == kCacheSize) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const Compiled& a, const Compiled& b) { return a.used < b.used; });
      pcre2_code_free(oldest->code);
      entries_.erase(oldest);
    }
    entries_.push_back({std::string(pattern), caseless, code, clock_});
    return code;
  }

  pcre2_match_data* match_data() { return match_data_; }
  pcre2_match_context* context() { return context_; }
  std::size_t size() const { return entries_.size(); }
  std::string& buffer() { return buffer_; }

 private:
  std::vector<Compiled> entries_;
  std::uint64_t clock_ = 0;
  pcre2_general_context* general_;
  pcre2_compile_context* compile_;
  pcre2_match_data* match_data_;
  pcre2_match_context* context_;
  std::string buffer_;
};

Cache& cache() {
  thread_local Cache c;
  return c;
}

PCRE2_SPTR bytes(std::string_view s) { return reinterpret_cast<PCRE2_SPTR>(s.data()); }

// Walks the matches of a text in order, as a global search does: after an empty match the
// next attempt must not be empty at the same place, else it moves one character on.
class Matches {
 public:
  Matches(pcre2_code* code, std::string_view text, Cache& c) : code_(code), text_(text), c_(c) {}

  // The next match (its start and end in match_data), false at the end; a limit reached or
  // another engine failure sets failed().
  bool next() {
    while (offset_ <= text_.size()) {
      const int rc = pcre2_match(code_, bytes(text_), text_.size(), offset_, options_, c_.match_data(), c_.context());
      if (rc == PCRE2_ERROR_NOMATCH) {
        if (options_ == 0) return false;
        options_ = 0;  // no non-empty match here: step over one character
        offset_ = after_char(offset_);
        continue;
      }
      if (rc < 0) {
        failed_ = true;
        return false;
      }
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(c_.match_data());
      start_ = ov[0];
      end_ = ov[1];
      match_offset_ = offset_;
      match_options_ = options_;
      if (start_ > end_) {  // \K in a lookahead: PCRE2 reports it, a replace cannot use it
        failed_ = true;
        return false;
      }
      options_ = end_ == start_ ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
      offset_ = end_;
      return true;
    }
    return false;
  }
  bool failed() const { return failed_; }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }
  // Where and how the search that found the last match began.
  std::size_t search_offset() const { return match_offset_; }
  std::uint32_t search_options() const { return match_options_; }

 private:
  std::size_t after_char(std::size_t at) const {
    ++at;
    while (at < text_.size() && engine_core::unicode::is_continuation(text_[at])) ++at;
    return at;
  }

  pcre2_code* code_;
  std::string_view text_;
  Cache& c_;
  std::size_t offset_ = 0;
  std::uint32_t options_ = 0;
  std::size_t start_ = 0, end_ = 0, match_offset_ = 0;
  std::uint32_t match_options_ = 0;
  bool failed_ = false;
};

// pcre2_substitute into the thread's buffer; fails past max_bytes or on a bad template.
Result<std::string> substitute(pcre2_code* code, std::string_view text, std::size_t start, std::uint32_t options,
                               std::string_view replacement, std::size_t max_bytes, Cache& c) {
  std::string& buf = c.buffer();
  if (buf.size() < max_bytes + 1) buf.resize(max_bytes + 1);
  PCRE2_SIZE length = buf.size();
  const int rc = pcre2_substitute(code, bytes(text), text.size(), start, options, c.match_data(), c.context(),
                                  bytes(replacement), replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(buf.data()),
                                  &length);
  if (rc < 0 || length > max_bytes) return tl::unexpected(Failed{});
  return std::string(buf.data(), length);
}

}  // namespace

bool valid(std::string_view pattern, bool caseless) { return cache().get(pattern, caseless) != nullptr; }

namespace {

// Where the first match lies, or none.
struct Span {
  std::size_t start, end;
};
Result<std::optional<Span>> first_match(std::string_view pattern, bool caseless, std::string_view text) {
  Cache& c = cache();
  pcre2_code* code = c.get(pattern, caseless);
  if (!code) return tl::unexpected(Failed{});
  Matches m(code, text, c);
  const bool found = m.next();
  if (m.failed()) return tl::unexpected(Failed{});
  if (!found) return std::optional<Span>();
  return std::optional<Span>(Span{m.start(), m.end()});
}

}  // namespace

Result<bool> test(std::string_view pattern, bool caseless, std::string_view text) {
  return first_match(pattern, caseless, text).map([](const std::optional<Span>& s) { return s.has_value(); });
}

Result<std::optional<std::string>> extract(std::string_view pattern, bool caseless, std::string_view text) {
  return first_match(pattern, caseless, text).map([&](const std::optional<Span>& s) {
    return s ? std::optional<std::string>(std::string(text.substr(s->start, s->end - s->start))) : std::nullopt;
  });
}

Result<std::vector<std::string>> extract_all(std::string_view pattern, bool caseless, std::string_view text,
                                             std::size_t max_bytes) {
  Cache& c = cache();
  pcre2_code* code = c.get(pattern, caseless);
  if (!code) return tl::unexpected(Failed{});
  std::vector<std::string> out;
  std::size_t bytes = 0;
  Matches m(code, text, c);
  while (m.next()) {
    bytes += m.end() - m.start();
    if (bytes > max_bytes) return tl::unexpected(Failed{});
    out.emplace_back(text.substr(m.start(), m.end() - m.start()));
  }
  if (m.failed()) return tl::unexpected(Failed{});
  return out;
}

Result<std::optional<std::vector<std::string>>> extract_groups(std::string_view pattern, bool caseless,
                                                               std::string_view text) {
  const auto span = first_match(pattern, caseless, text);
  if (!span) return tl::unexpected(Failed{});
  if (!*span) return std::optional<std::vector<std::string>>();
  // The match block still holds the first match's groups.
  Cache& c = cache();
  std::uint32_t groups = 0;
  pcre2_pattern_info(c.get(pattern, caseless), PCRE2_INFO_CAPTURECOUNT, &groups);
  if (groups >= pcre2_get_ovector_count(c.match_data())) return tl::unexpected(Failed{});
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(c.match_data());
  std::vector<std::string> out;
  for (std::uint32_t g = 1; g <= groups; ++g) {
    const bool set = ov[2 * g] != PCRE2_UNSET && ov[2 * g] <= ov[2 * g + 1] && ov[2 * g + 1] <= text.size();
    out.emplace_back(set ? text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]) : std::string_view());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

Result<std::string> replace(std::string_view pattern, bool caseless, std::string_view text,
                            std::string_view replacement, long long occurrence, std::size_t max_bytes) {
  Cache& c = cache();
  pcre2_code* code = c.get(pattern, caseless);
  if (!code) return tl::unexpected(Failed{});
  constexpr std::uint32_t kOut = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
  if (occurrence == 0) return substitute(code, text, 0, kOut | PCRE2_SUBSTITUTE_GLOBAL, replacement, max_bytes, c);
  long long target = occurrence;
  if (occurrence < 0) {
    Matches all(code, text, c);
    long long count = 0;
    while (all.next()) ++count;
    if (all.failed()) return tl::unexpected(Failed{});
    target = count + occurrence + 1;
    if (target < 1) return std::string(text);
  }
  Matches m(code, text, c);
  for (long long k = 0; k < target; ++k) {
    if (!m.next()) {
      if (m.failed()) return tl::unexpected(Failed{});
      return std::string(text);
    }
  }
  // The k-th match replaced where it stands, with its groups: the engine searches again from
  // the offset and with the options that found it, over the whole text, so lookarounds and
  // anchors see what they saw. (Handing it the match found, PCRE2_SUBSTITUTE_MATCHED, would
  // copy the match block on every call.)
  return substitute(code, text, m.search_offset(), kOut | m.search_options(), replacement, max_bytes, c);
}

std::size_t cached_patterns() { return cache().size(); }

std::size_t engine_allocations() { return t_engine_allocations; }

}  // namespace calc::text_format::regex
