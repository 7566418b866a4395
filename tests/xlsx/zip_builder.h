#pragma once
// Builds small ZIP packages for the tests, in memory or as files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace xlsx::testing {

struct Entry {
  std::string name;
  std::string content;
  bool stored = false;  // kept uncompressed instead of deflated
};

// The bytes of a ZIP archive holding the entries in the given order.
std::string zip_bytes(const std::vector<Entry>& entries);

// A file removed when the object goes away.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes, const std::string& suffix = ".xlsx");
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The parts of a small workbook package: a relationships part of (id, target) pairs, and a
// worksheet part holding the given <row> elements.
std::string relationships(const std::vector<std::pair<std::string, std::string>>& targets);
std::string worksheet(const std::string& rows);

// Rewrites the uncompressed size that the local header and the central directory declare for
// the only entry of an archive (the archive must hold exactly one entry).
std::string with_declared_size(std::string archive, std::uint32_t size);

}  // namespace xlsx::testing
