#include "xlsx/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "engine_core/reference/unicode.h"

namespace xlsx {

Failure Failure::within(std::string context) && {
  contexts_.insert(contexts_.begin(), std::move(context));
  return std::move(*this);
}

std::string Failure::text() const {
  std::string out;
  for (const auto& context : contexts_) {
    out += context;
    out += ": ";
  }
  out += cause_;
  return out;
}

struct Package::Source {
  std::filesystem::path path;                // empty for a package in memory
  std::shared_ptr<const std::string> bytes;  // set for a package in memory
  std::string display;
  Limits limits;
  std::string format = ".xlsx";  // what the package should have been, for failures
};

struct Package::Budget {
  std::atomic<std::uint64_t> inflated{0};
};

namespace {

// 1234567 -> "1,234,567": the limits are shown to users.
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string zip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string message = zip_error_strerror(&error);
  zip_error_fini(&error);
  return message;
}

Failure not_a_package(const std::string& display, std::string_view format, std::string cause) {
  return Failure(std::move(cause)).within(fmt::format("{} is not a valid {} (zip) package", display, format));
}

constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr std::uint64_t kMostReserved = std::uint64_t{64} << 20;

}  // namespace

Package::Package(::zip* archive, std::shared_ptr<const Source> source, std::shared_ptr<Budget> budget)
    : archive_(archive), source_(std::move(source)), budget_(std::move(budget)), display_(source_->display) {}

Package::Package(Package&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      source_(std::move(other.source_)),
      budget_(std::move(other.budget_)),
      display_(std::move(other.display_)) {}

Package& Package::operator=(Package&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    source_ = std::move(other.source_);
    budget_ = std::move(other.budget_);
    display_ = std::move(other.display_);
  }
  return *this;
}

Package::~Package() {
  if (archive_ != nullptr) zip_discard(archive_);
}

tl::expected<Package, Failure> Package::open(const std::filesystem::path& path, Limits limits,
                                             std::string_view format) {
  auto source = std::make_shared<Source>(Source{path, nullptr, path.string(), limits, std::string(format)});
  return open_source(std::move(source), std::make_shared<Budget>());
}

tl::expected<Package, Failure> Package::from_bytes(std::string bytes, std::string display, Limits limits) {
  auto source = std::make_shared<Source>(
      Source{{}, std::make_shared<const std::string>(std::move(bytes)), std::move(display), limits});
  return open_source(std::move(source), std::make_shared<Budget>());
}

tl::expected<Package, Failure> Package::reopen() const { return open_source(source_, budget_); }

tl::expected<Package, Failure> Package::open_source(std::shared_ptr<const Source> source,
                                                    std::shared_ptr<Budget> budget) {
  if (source->bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(source->bytes->data(), source->bytes->size(), 0, &error);
    ::zip* archive = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &error);
    if (archive == nullptr) {
      std::string message = zip_error_strerror(&error);
      zip_error_fini(&error);
      if (src != nullptr) zip_source_free(src);
      return tl::unexpected(not_a_package(source->display, source->format, std::move(message)));
    }
    zip_error_fini(&error);
    return Package(archive, std::move(source), std::move(budget));
  }

  const int fd = ::open(source->path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  int code = fd < 0 ? errno : (::fstat(fd, &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : 0));
  if (code != 0) {
    if (fd >= 0) ::close(fd);
    return tl::unexpected(
        Failure(std::error_code(code, std::generic_category()).message()).within("opening " + source->display));
  }
  int zip_code = 0;
  ::zip* archive = zip_fdopen(fd, 0, &zip_code);
  if (archive == nullptr) {
    ::close(fd);
    return tl::unexpected(not_a_package(source->display, source->format, zip_message(zip_code)));
  }
  return Package(archive, std::move(source), std::move(budget));
}

std::vector<std::string> Package::names() const {
  std::vector<std::string> out;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0)) out.emplace_back(name);
  }
  return out;
}

namespace {

std::optional<zip_uint64_t> locate(::zip* archive, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const zip_int64_t index = zip_name_locate(archive, std::string(name).c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

}  // namespace

bool Package::contains(std::string_view name) const { return locate(archive_, name).has_value(); }

std::string Package::entry_name(std::string_view name) const {
  if (contains(name)) return std::string(name);
  for (auto& entry : names()) {
    if (engine_core::unicode::ascii_iequal(entry, name)) return entry;
  }
  return std::string(name);
}

std::optional<std::uint64_t> Package::declared_size(std::string_view name) const {
  const auto index = locate(archive_, name);
  zip_stat_t stat;
  if (!index || zip_stat_index(archive_, *index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return std::nullopt;
  }
  return stat.size;
}

PartRead<std::string> Package::read(std::string_view name) {
  const auto index = locate(archive_, name);
  if (!index) return std::nullopt;
  zip_file_t* file = zip_fopen_index(archive_, *index, 0);
  if (file == nullptr) return std::nullopt;

  const Limits& limits = source_->limits;
  std::string out;
  if (const auto declared = declared_size(name); declared && *declared <= kMostReserved && *declared <= limits.part) {
    out.reserve(static_cast<std::size_t>(*declared));
  }
  bool damaged = false;
  // Inflated into the room reserved while there is some; past it (the read that finds the end
  // of an entry of the declared size, or an entry that declares none or too little) through a
  // buffer of its own, so that the content is never moved to a larger allocation only to
  // learn that nothing more comes.
  std::string spare;
  while (true) {
    const std::size_t before = out.size();
    const std::size_t room = std::min(out.capacity() - before, kChunk);
    zip_int64_t n = 0;
    if (room > 0) {
      out.resize(before + room);
      n = zip_fread(file, out.data() + before, room);
      out.resize(before + static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
    } else {
      spare.resize(kChunk);
      n = zip_fread(file, spare.data(), kChunk);
      if (n > 0) out.append(spare, 0, static_cast<std::size_t>(n));
    }
    if (n <= 0) {
      damaged = n < 0;
      break;
    }
    const auto got = static_cast<std::uint64_t>(n);
    const std::uint64_t file_total = budget_->inflated.fetch_add(got) + got;
    if (out.size() > limits.part) {
      zip_fclose(file);
      return tl::unexpected(
          Failure(fmt::format("{} in {} expands to more than {} bytes, the limit for one part of a workbook", name,
                              display_, grouped(limits.part))));
    }
    if (file_total > limits.file) {
      zip_fclose(file);
      return tl::unexpected(
          Failure(fmt::format("{} expands to more than {} bytes in all, the limit for one workbook (reached in {})",
                              display_, grouped(limits.file), name)));
    }
  }
  // A checksum mismatch shows at the end of the data or when the entry is closed.
  if (zip_fclose(file) != 0 || damaged) return std::nullopt;
  return out;
}

PartRead<std::string> xml_part(Package& package, std::string_view name) {
  auto read = package.read(name);
  if (!read || !*read) return read;
  std::string& text = **read;
  if (!engine_core::unicode::is_valid_utf8(text)) return std::nullopt;
  if (text.find('\r') == std::string::npos) return read;
  // XML's end-of-line handling, once for the whole part: CR LF and lone CR become LF.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

}  // namespace xlsx
