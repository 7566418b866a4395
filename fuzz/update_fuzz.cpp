// Feeds arbitrary bytes to the updater's readers of what a release server sends: the public
// key and signature texts, and the archive as a bundle's ZIP, which must never write outside
// a fresh folder beside the bundle nor leave anything there on a refusal.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/update/bundle.h"
#include "platform/update/minisign.h"

namespace up = vantrio::platform::update;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/vantrio-update-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first line feed splits a key text from a signature text; the whole input is also the data.
  const std::size_t cut = bytes.find('\n');
  const std::string_view key_text = bytes.substr(0, cut);
  (void)up::read_public_key(key_text);
  (void)up::read_public_key_file(bytes);
  up::PublicKey key;
  (void)up::verify(key, bytes, bytes, "vantrio 1.0.0");
  (void)up::from_base64(bytes);

  // The archive: a refusal leaves the bundle and its folder as they were.
  const fs::path apps = scratch() / "Applications";
  const fs::path bundle = apps / "Vantrio.app";
  std::error_code ec;
  fs::remove_all(apps, ec);
  fs::create_directories(bundle);
  const auto installed = up::install_bundle(bundle, bytes, {.max_inflated = 1 << 20, .max_entries = 64});
  std::size_t beside = 0;
  for (const auto& e : fs::directory_iterator(apps)) (void)e, ++beside;
  if (beside != 1) std::abort();
  if (!installed && !fs::is_empty(bundle)) std::abort();
  if (installed && !fs::is_regular_file(*installed)) std::abort();
  return 0;
}
