#include "zip_builder.h"

#include <zip.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace xlsx::testing {
namespace {

std::filesystem::path fresh_path(const std::string& suffix) {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("vantrio-xlsx-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string zip_bytes(const std::vector<Entry>& entries) {
  const auto path = fresh_path(".zip");
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("cannot create a test archive");
  for (const auto& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("cannot add a test entry");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write a test archive");
  std::string bytes = read_all(path);
  std::filesystem::remove(path);
  return bytes;
}

TempFile::TempFile(const std::string& bytes, const std::string& suffix) : path_(fresh_path(suffix)) {
  std::ofstream out(path_, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string with_declared_size(std::string archive, std::uint32_t size) {
  // Local file header: signature PK\3\4, uncompressed size at offset 22.
  if (archive.compare(0, 4, "PK\x03\x04") != 0) throw std::runtime_error("not a local header");
  put32(archive, 22, size);
  // Central directory header: signature PK\1\2, uncompressed size at offset 24.
  const auto central = archive.find("PK\x01\x02");
  if (central == std::string::npos) throw std::runtime_error("no central directory");
  put32(archive, central + 24, size);
  return archive;
}

std::string relationships(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, target] : targets) out += "<Relationship Id=\"" + id + "\" Target=\"" + target + "\"/>";
  return out + "</Relationships>";
}

std::string worksheet(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
         "</sheetData></worksheet>";
}

}  // namespace xlsx::testing
