#include "app/xlsxout/book.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <xlsxwriter.h>

namespace vantrio::xlsxout::detail {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_serial{0};

fs::path temporary_beside(const fs::path& target) {
  // A dot name ending ".tmp": outside the result files' pattern, so a sweep never takes it.
  return target.parent_path() / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(),
                                            g_serial.fetch_add(1, std::memory_order_relaxed));
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// "stem (n).ext" for n from 2.
fs::path numbered(const fs::path& to, unsigned n) {
  return to.parent_path() / fmt::format("{} ({}){}", to.stem().string(), n, to.extension().string());
}

// Renames unless the target exists: EEXIST when it does.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the no-replace rename: a hard link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The styles part with the quote prefix on the listed cell styles, replaced inside the package.
tl::expected<void, std::string> patch_styles(const fs::path& file, const std::vector<std::int32_t>& xfs) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), 0, &error);
  if (!archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return tl::unexpected(why_text(text));
  }
  const auto fail = [&](std::string text) {
    zip_discard(archive);
    return tl::unexpected(why_text(text));
  };
  const char* name = "xl/styles.xml";
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive, name, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > (64u << 20))
    return fail("the styles part cannot be read back");
  std::string styles(static_cast<std::size_t>(st.size), '\0');
  zip_file_t* entry = zip_fopen(archive, name, 0);
  if (!entry) return fail(zip_error_strerror(zip_get_error(archive)));
  const zip_int64_t got = zip_fread(entry, styles.data(), styles.size());
  zip_fclose(entry);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return fail("the styles part cannot be read back");
  if (!mark_quote_prefix(styles, xfs)) return fail("the styles part has no room for the quote prefix");

  // The source takes its own copy of the bytes, so the text may go when this returns.
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  if (!source) return fail("out of memory");
  if (zip_source_begin_write(source) != 0 ||
      zip_source_write(source, styles.data(), styles.size()) != static_cast<zip_int64_t>(styles.size()) ||
      zip_source_commit_write(source) != 0) {
    zip_source_free(source);
    return fail("out of memory");
  }
  const zip_int64_t index = zip_name_locate(archive, name, 0);
  if (index < 0 || zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0) != 0) {
    zip_source_free(source);
    return fail(zip_error_strerror(zip_get_error(archive)));
  }
  if (zip_close(archive) != 0) {
    std::string text = zip_error_strerror(zip_get_error(archive));
    zip_discard(archive);
    return tl::unexpected(why_text(text));
  }
  return {};
}

}  // namespace

tl::expected<lxw_worksheet*, std::string> add_sheet(lxw_workbook* book, const std::string& name) {
  if (name.find_first_not_of(' ') == std::string::npos) return tl::unexpected(why_text("the worksheet has no name"));
  std::string lower = name;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "history") return tl::unexpected(why_text("\"History\" is a worksheet name Excel keeps for itself"));
  const lxw_error named = workbook_validate_sheet_name(book, name.c_str());
  if (named != LXW_NO_ERROR) return tl::unexpected(why(named));
  lxw_worksheet* sheet = workbook_add_worksheet(book, name.c_str());
  if (!sheet) return tl::unexpected(why(LXW_ERROR_MEMORY_MALLOC_FAILED));
  return sheet;
}

bool mark_quote_prefix(std::string& styles, const std::vector<std::int32_t>& xfs) {
  if (xfs.empty()) return true;
  const auto list = styles.find("<cellXfs");
  if (list == std::string::npos) return false;
  const auto end = styles.find("</cellXfs>", list);
  if (end == std::string::npos) return false;
  // Insert from the last entry back, so earlier positions stay valid.
  std::vector<std::size_t> at;
  std::size_t pos = list;
  while ((pos = styles.find("<xf ", pos + 1)) != std::string::npos && pos < end) at.push_back(pos);
  std::vector<std::int32_t> sorted = xfs;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (const std::int32_t k : sorted) {
    if (k < 0 || static_cast<std::size_t>(k) >= at.size()) return false;
    styles.insert(at[static_cast<std::size_t>(k)] + 3, " quotePrefix=\"1\"");
  }
  return true;
}

tl::expected<fs::path, std::string> place(const fs::path& from, const fs::path& to, bool next_free) {
  int error = rename_no_replace(from, to);
  if (error == 0) return to;
  if (error != EEXIST || !next_free) return tl::unexpected(fmt::format("{}: {}", to.filename().string(), errno_text(error)));
  for (unsigned n = 2; n < 1000; ++n) {
    const fs::path candidate = numbered(to, n);
    error = rename_no_replace(from, candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) return tl::unexpected(fmt::format("{}: {}", candidate.filename().string(), errno_text(error)));
  }
  return tl::unexpected(fmt::format("{}: every numbered name is taken", to.filename().string()));
}

Book::Book(lxw_workbook* book, fs::path temp, fs::path target, bool next_free)
    : book_(book), temp_(std::move(temp)), target_(std::move(target)), next_free_(next_free) {}

Book::Book(Book&& other) noexcept
    : book_(std::exchange(other.book_, nullptr)),
      temp_(std::exchange(other.temp_, {})),
      target_(std::move(other.target_)),
      next_free_(other.next_free_) {}

Book::~Book() {
  if (book_) lxw_workbook_free(book_);
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(temp_, ec);
  }
}

tl::expected<Book, std::string> Book::create(const fs::path& target, const Options& options, bool constant_memory,
                                             bool large) {
  fs::path temp = temporary_beside(target);
  const std::string scratch = options.scratch.string();
  lxw_workbook_options opts{};
  opts.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
  opts.tmpdir = scratch.empty() ? nullptr : const_cast<char*>(scratch.c_str());
  opts.use_zip64 = large ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* book = workbook_new_opt(temp.c_str(), &opts);
  if (!book) return tl::unexpected(why(LXW_ERROR_MEMORY_MALLOC_FAILED));
  if (options.created) {
    lxw_doc_properties props{};
    props.created = *options.created;
    workbook_set_properties(book, &props);
  }
  return Book(book, std::move(temp), target, options.next_free);
}

tl::expected<fs::path, std::string> Book::finish(const std::vector<std::int32_t>& quote_xfs) {
  const lxw_error closed = workbook_close(std::exchange(book_, nullptr));
  if (closed != LXW_NO_ERROR) return tl::unexpected(why(closed));
  if (!quote_xfs.empty())
    if (auto patched = patch_styles(temp_, quote_xfs); !patched) return tl::unexpected(patched.error());
  auto placed = place(temp_, target_, next_free_);
  if (!placed) return tl::unexpected(why_text(placed.error()));
  temp_.clear();
  return placed;
}

}  // namespace vantrio::xlsxout::detail
