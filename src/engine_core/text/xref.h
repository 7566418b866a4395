#pragma once
// Sheet prefixes of references: a sheet, a run of sheets (3-D span), or another workbook
// given by file name, by folder and file name, or by the number of an external link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine_core::ast {
struct Span3D;
}

namespace engine_core::xref {

// Which other workbook an external reference means.
struct XSource {
  struct Workbook {
    std::optional<std::string> dir;  // what stands before the file name, separator included
    std::string file;
    friend bool operator==(const Workbook&, const Workbook&) = default;
  };
  struct Index {
    std::uint32_t number = 0;  // "[n]": the workbook's own n-th external link
    friend bool operator==(const Index&, const Index&) = default;
  };
  std::variant<Workbook, Index> v;

  const Workbook* workbook() const { return std::get_if<Workbook>(&v); }
  const Index* index() const { return std::get_if<Index>(&v); }
  friend bool operator==(const XSource&, const XSource&) = default;
};

// What a prefix (the text before "!") names. Transient: the parser turns it into a sheet
// qualifier or a node at once.
struct Prefix {
  struct Sheet {
    std::string name;
    friend bool operator==(const Sheet&, const Sheet&) = default;
  };
  struct Book {
    XSource source;
    std::optional<std::string> sheet;
    friend bool operator==(const Book&, const Book&) = default;
  };
  struct Span {
    std::string first;
    std::string last;
    friend bool operator==(const Span&, const Span&) = default;
  };
  std::variant<Sheet, Book, Span> v;
  friend bool operator==(const Prefix&, const Prefix&) = default;
};

// Reads a prefix (without its "!"); every text reads as one of the three kinds.
Prefix parse_prefix(std::string_view text);

// The run of `sheets` (workbook order) from the span's first to its last sheet, either way
// round; names match with A-Z folded. Nothing when either end is missing.
std::optional<std::vector<std::string>> span_sheets(const ast::Span3D& span, const std::vector<std::string>& sheets);

// The file name without its last extension ("archive.tar.gz" gives "archive.tar").
std::string_view stem(std::string_view file);

}  // namespace engine_core::xref
