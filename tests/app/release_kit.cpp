#include "release_kit.h"

#include <sodium.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace vantrio::testing {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

namespace {
std::string as_text(const unsigned char* bytes, std::size_t n) { return std::string(reinterpret_cast<const char*>(bytes), n); }
}  // namespace

Signer::Signer() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(id_.data(), id_.size());
}

Signer Signer::with_id(const std::array<unsigned char, 8>& id) const {
  Signer other = *this;
  other.id_ = id;
  return other;
}

std::string Signer::public_key_file() const {
  const std::string line = "Ed" + as_text(id_.data(), 8) + as_text(public_.data(), 32);
  return "untrusted comment: minisign public key of a test\n" + base64(line) + "\n";
}

std::string Signer::public_key_base64() const { return base64(public_key_file()); }

std::string Signer::sign(std::string_view data, std::string_view trusted_comment, std::string_view algorithm) const {
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  unsigned char sig[crypto_sign_BYTES];
  if (algorithm == "ED")
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, secret_.data());
  else
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), secret_.data());
  const std::string covered = as_text(sig, sizeof sig) + std::string(trusted_comment);
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                       secret_.data());
  return fmt::format("untrusted comment: signature from a test key\n{}\ntrusted comment: {}\n{}\n",
                     base64(std::string(algorithm) + as_text(id_.data(), 8) + as_text(sig, sizeof sig)),
                     trusted_comment, base64(as_text(global, sizeof global)));
}

std::string zip_of(const std::vector<ZipItem>& items) {
  char name[] = "/tmp/vantrio-release-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  int error = 0;
  zip_t* z = zip_open(name, ZIP_TRUNCATE, &error);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const ZipItem& item : items) {
    zip_source_t* source = zip_source_buffer(z, item.content.data(), item.content.size(), 0);
    const zip_int64_t at = item.name.ends_with("/") ? zip_dir_add(z, item.name.c_str(), ZIP_FL_ENC_UTF_8)
                                                    : zip_file_add(z, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (item.name.ends_with("/")) zip_source_free(source);
    if (at < 0) throw std::runtime_error("zip_file_add " + item.name + ": " + zip_strerror(z));
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(at), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(item.mode) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(name);
  return bytes.str();
}

std::vector<ZipItem> bundle_items(std::string_view version, std::string_view top) {
  const std::string t(top);
  return {
      {t + "Contents/", "", 040755},
      {t + "Contents/MacOS/vantrio", fmt::format("#!/bin/sh\necho {}\n", version), 0100755},
      {t + "Contents/Info.plist",
       fmt::format("<plist><dict><key>CFBundleShortVersionString</key><string>{}</string></dict></plist>\n", version),
       0100644},
  };
}

}  // namespace vantrio::testing
