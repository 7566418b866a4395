#pragma once
// One workbook being written: libxlsxwriter's workbook over a temporary file beside the
// target, and its finishing (the quote-prefix styles, then the link to a free name).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/xlsxout/xlsxout.h"

struct lxw_workbook;

namespace vantrio::xlsxout::detail {

// Excel's limits on sizes, in pixels: a column of 255 characters, a row of 409 points.
inline constexpr std::uint32_t kMaxColumnPixels = 1790;
inline constexpr std::uint32_t kMaxRowPixels = 545;

class Book {
 public:
  // A workbook whose file will be `target` (or its first free " (n)" name).
  static tl::expected<Book, std::string> create(const std::filesystem::path& target, const Options& options,
                                                bool constant_memory, bool large);
  Book(Book&& other) noexcept;
  Book& operator=(Book&&) = delete;
  Book(const Book&) = delete;
  ~Book();

  lxw_workbook* get() const { return book_; }

  // Saves the package, gives the cell styles of `quote_xfs` (indices of cellXfs) the quote
  // prefix, and links the file to the target name. Answers the path written.
  tl::expected<std::filesystem::path, std::string> finish(const std::vector<std::int32_t>& quote_xfs);

 private:
  Book(lxw_workbook* book, std::filesystem::path temp, std::filesystem::path target, bool next_free);
  lxw_workbook* book_ = nullptr;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool next_free_ = true;
};

// The one worksheet of a new workbook, named `name`. Besides the writer's own checks a blank
// name and "History" (which Excel keeps for itself) are refused: the writer would accept
// both, and Excel would then refuse to open the file.
tl::expected<lxw_worksheet*, std::string> add_sheet(lxw_workbook* book, const std::string& name);

// "writing the workbook: {}" with a cause of our own or of the file system.
std::string why_text(std::string_view cause);

// Adds quotePrefix="1" to the listed <xf> entries of the <cellXfs> list of a styles part.
// False when the part has no such list or an index is past its end.
bool mark_quote_prefix(std::string& styles, const std::vector<std::int32_t>& xfs);

// Moves `from` to `to` unless `to` exists; then, when `next_free`, to "stem (2).ext",
// "stem (3).ext", … Answers the name taken, or the system's error text.
tl::expected<std::filesystem::path, std::string> place(const std::filesystem::path& from,
                                                       const std::filesystem::path& to, bool next_free);

}  // namespace vantrio::xlsxout::detail
