/*
 * Replaces an installed application bundle with the tree held in an in-memory ZIP archive.
 * install_bundle unpacks into a hidden folder beside the bundle and then gives that folder the
 * bundle's place by renaming, so a bad archive or a full disk shows up while the old tree still
 * stands. entries_of checks the whole list before write_entry creates anything, and one running
 * byte count passes through the write_entry calls. Failures travel up as text in tl::expected, and
 * install_bundle then removes the hidden folder.
 */
#include "platform/update/bundle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace vantrio::platform::update {

namespace fs = std::filesystem;

namespace {

struct Entry {
  // The position in the archive, by which write_entry opens the entry; it stays right when names
  // are shortened or other entries are erased from the vector.
  zip_uint64_t index = 0;
  std::string name;  // relative to the bundle
  bool folder = false;
  bool executable = false;
};

struct ZipCloser {
  // Closes without writing anything back, and releases the source the opened archive took over.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string system_error(int code) { return std::strerror(code); }

// A name that stays inside the bundle: relative, no "." or ".." part, no empty part but a
// folder's final "/", no backslash.
bool inside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  std::string_view rest = name;
  // With the final slash dropped, "a/b/" is checked as "a" and "b", while "a//" leaves "a/" and
  // fails on the empty part after it.
  if (rest.back() == '/') rest.remove_suffix(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// The entries, checked, with the common "X.app/" folder taken off when every entry is in it.
tl::expected<std::vector<Entry>, std::string> entries_of(zip_t* z, const Unpacking& limits) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) return tl::make_unexpected(std::string("the archive cannot be read"));
  if (static_cast<std::uint64_t>(count) > limits.max_entries)
    return tl::make_unexpected(fmt::format("the archive holds more than {} entries", limits.max_entries));
  std::vector<Entry> entries;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return tl::make_unexpected(std::string("the archive cannot be read"));
    Entry e{i, raw, false, false};
    if (!inside(e.name)) return tl::make_unexpected(fmt::format("the archive holds an entry outside the bundle: {}", e.name));
    e.folder = e.name.back() == '/';
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, i, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
      // The upper 16 bits hold the Unix mode: 0x81ED0000 gives octal 0100755, a regular file with
      // execute bits. A mode of 0 passes, and the name alone then tells a folder from a file.
      const mode_t mode = static_cast<mode_t>(attributes >> 16);
      // Refused before anything is written, so no entry's path can lead through an unpacked link
      // out of the root.
      if (S_ISLNK(mode)) return tl::make_unexpected(fmt::format("the archive holds a link: {}", e.name));
      if (mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode))
        return tl::make_unexpected(fmt::format("the archive holds a special file: {}", e.name));
      if (S_ISDIR(mode)) e.folder = true;
      e.executable = (mode & 0111) != 0;
    }
    entries.push_back(std::move(e));
  }
  // "Vantrio.app/Contents/..." for every entry: the bundle is that folder.
  if (!entries.empty()) {
    const std::string& first = entries.front().name;
    const std::string top = first.substr(0, first.find('/'));
    const bool wrapped = top.size() > 4 && top.ends_with(".app") &&
                         std::all_of(entries.begin(), entries.end(), [&](const Entry& e) {
                           // The slash is part of the comparison, so "X.app2/a" does not count as
                           // inside "X.app". One entry outside the folder leaves every name as it
                           // is.
                           return e.name.size() > top.size() && e.name.compare(0, top.size() + 1, top + "/") == 0;
                         });
    if (wrapped) {
      // "X.app/Contents/a" becomes "Contents/a"; "X.app/" becomes empty and is erased next, as the
      // root already exists. No name can start with a slash now, since inside() refused empty
      // parts.
      for (Entry& e : entries) e.name.erase(0, top.size() + 1);
      std::erase_if(entries, [](const Entry& e) { return e.name.empty(); });
    }
  }
  return entries;
}

tl::expected<void, std::string> write_entry(zip_t* z, const Entry& e, const fs::path& root, std::uint64_t& inflated,
                                            const Unpacking& limits) {
  const fs::path target = root / e.name;
  std::error_code ec;
  if (e.folder) {
    fs::create_directories(target, ec);
    if (ec) return tl::make_unexpected(fmt::format("creating {}: {}", e.name, ec.message()));
    return {};
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return tl::make_unexpected(fmt::format("creating the folder of {}: {}", e.name, ec.message()));
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z, e.index, 0));
  if (!in) return tl::make_unexpected(fmt::format("reading {}: {}", e.name, zip_strerror(z)));
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.executable ? 0755 : 0644);
  if (fd < 0) return tl::make_unexpected(fmt::format("writing {}: {}", e.name, system_error(errno)));
  std::vector<char> buffer(64 * 1024);
  tl::expected<void, std::string> done;
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      done = tl::make_unexpected(fmt::format("reading {}: {}", e.name, zip_file_strerror(in.get())));
      break;
    }
    if (n == 0) break;
    // Counts the bytes that really come out, across all entries, and is checked before the write,
    // so no more than max_inflated bytes reach the disk.
    inflated += static_cast<std::uint64_t>(n);
    if (inflated > limits.max_inflated) {
      done = tl::make_unexpected(fmt::format("the archive inflates to more than {} bytes", limits.max_inflated));
      break;
    }
    for (zip_int64_t written = 0; written < n;) {
      const ssize_t w = ::write(fd, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        done = tl::make_unexpected(fmt::format("writing {}: {}", e.name, system_error(errno)));
        break;
      }
      written += w;
    }
    if (!done) break;
  }
  // Closing can report a write error late; it counts only when nothing failed before, so the first
  // reason is kept.
  if (::close(fd) != 0 && done) done = tl::make_unexpected(fmt::format("writing {}: {}", e.name, system_error(errno)));
  return done;
}

// A fresh folder beside the bundle, named after it.
tl::expected<fs::path, std::string> fresh_folder(const fs::path& bundle, std::string_view what) {
  // For /opt/X.app and "new" this is /opt/.X.app.new-XXXXXX, whose X's mkdtemp replaces in place.
  // Sharing the bundle's parent lets the later renames work, as rename cannot cross file systems.
  std::string pattern = (bundle.parent_path() / fmt::format(".{}.{}-XXXXXX", bundle.filename().string(), what)).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return tl::make_unexpected(fmt::format("creating a folder beside {}: {}", bundle.string(), system_error(errno)));
  return fs::path(pattern);
}

tl::expected<void, std::string> unpack(std::string_view archive, const fs::path& root, const Unpacking& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the memory with the caller: libzip reads it in place, so the archive's bytes must
  // outlive z.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return tl::make_unexpected(std::string("the archive cannot be read"));
  }
  std::unique_ptr<zip_t, ZipCloser> z(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!z) {
    // Copied before zip_error_fini releases the text. After a failed open the source is still ours
    // to free; after a successful one it belongs to z.
    const std::string why = zip_error_strerror(&error);
    zip_source_free(source);
    zip_error_fini(&error);
    return tl::make_unexpected(fmt::format("the archive is not a ZIP file: {}", why));
  }
  zip_error_fini(&error);
  const auto entries = entries_of(z.get(), limits);
  if (!entries) return tl::make_unexpected(entries.error());
  std::uint64_t inflated = 0;
  for (const Entry& e : *entries) {
    if (auto written = write_entry(z.get(), e, root, inflated, limits); !written) return written;
  }
  struct stat st {};
  const fs::path executable = root / kExecutable;
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return tl::make_unexpected(fmt::format("the archive holds no {}", kExecutable));
  // An archive made without Unix modes still gives a program that runs.
  if (::chmod(executable.c_str(), 0755) != 0)
    return tl::make_unexpected(fmt::format("making {} executable: {}", kExecutable, system_error(errno)));
  return {};
}

// Puts `fresh` where `bundle` is; `fresh` then holds the old tree. False with the reason when
// the bundle is untouched.
tl::expected<void, std::string> swap_in(const fs::path& fresh, const fs::path& bundle, const Unpacking& limits) {
  // Swaps both names in one atomic step, so the bundle's path always leads to a whole tree. Only
  // errors that mean the exchange is unsupported go on to the renames below.
  if (limits.exchange && ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (limits.exchange && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return tl::make_unexpected(fmt::format("swapping in the new bundle: {}", system_error(errno)));
  // The file system cannot exchange: the old bundle moves aside, the new one takes its name,
  // and the old one moves into the fresh folder's name, which is the tree removed afterwards.
  const auto aside = fresh_folder(bundle, "old");
  if (!aside) return tl::make_unexpected(aside.error());
  // A folder may be renamed onto an empty one, which is why aside can be created first to reserve
  // its name.
  if (::rename(bundle.c_str(), aside->c_str()) != 0) {
    // Saved because the clean-up call may change errno.
    const int code = errno;
    ::rmdir(aside->c_str());
    return tl::make_unexpected(fmt::format("moving the old bundle aside: {}", system_error(code)));
  }
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    const int code = errno;
    (void)::rename(aside->c_str(), bundle.c_str());
    return tl::make_unexpected(fmt::format("moving the new bundle in: {}", system_error(code)));
  }
  (void)::rename(aside->c_str(), fresh.c_str());
  std::error_code ec;
  // Finds nothing when the old tree moved to fresh's name; otherwise it removes the old tree here,
  // as the caller only clears fresh.
  fs::remove_all(*aside, ec);
  return {};
}

}  // namespace

tl::expected<fs::path, std::string> install_bundle(const fs::path& bundle, std::string_view archive,
                                                   const Unpacking& limits) {
  struct stat st {};
  // lstat does not follow a link, so a bundle path that is itself a link is refused.
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return tl::make_unexpected(fmt::format("the installed bundle {} is not a folder", bundle.string()));
  const auto fresh = fresh_folder(bundle, "new");
  if (!fresh) return tl::make_unexpected(fresh.error());
  std::error_code ec;
  if (auto unpacked = unpack(archive, *fresh, limits); !unpacked) {
    fs::remove_all(*fresh, ec);
    return tl::make_unexpected(unpacked.error());
  }
  // mkdtemp made the folder with mode 0700; it takes the old bundle's permission bits before the
  // swap, so the new bundle never appears closed to other users.
  if (::chmod(fresh->c_str(), st.st_mode & 07777) != 0) {
    const int code = errno;
    fs::remove_all(*fresh, ec);
    return tl::make_unexpected(fmt::format("setting the new bundle's permissions: {}", system_error(code)));
  }
  if (auto swapped = swap_in(*fresh, bundle, limits); !swapped) {
    fs::remove_all(*fresh, ec);
    return tl::make_unexpected(swapped.error());
  }
  // The old tree; a part that cannot be removed is left behind, the update still stands.
  fs::remove_all(*fresh, ec);
  return bundle / kExecutable;
}

}  // namespace vantrio::platform::update
