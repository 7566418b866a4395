#pragma once
// Signed releases made on the spot: a minisign key pair made with libsodium (key file and
// signature files in minisign's format), and ZIP archives of bundles with Unix modes.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantrio::testing {

class Signer {
 public:
  Signer();
  // The public-key file in base64, as the build settings carry it.
  std::string public_key_base64() const;
  std::string public_key_file() const;
  // A signature file of `data` with this trusted comment; `algorithm` "ED" (prehashed) or "Ed".
  std::string sign(std::string_view data, std::string_view trusted_comment, std::string_view algorithm = "ED") const;
  // The same key pair under another key id.
  Signer with_id(const std::array<unsigned char, 8>& id) const;
  const std::array<unsigned char, 8>& id() const { return id_; }

 private:
  std::array<unsigned char, 8> id_{};
  std::array<unsigned char, 32> public_{};
  std::array<unsigned char, 64> secret_{};
};

std::string base64(std::string_view bytes);

struct ZipItem {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // Unix mode with its type bits: 0100755 a program, 0120777 a link
};

// A ZIP archive of the items, in order.
std::string zip_of(const std::vector<ZipItem>& items);

// A bundle as an update ships it: Contents/MacOS/vantrio (a program printing `version`) and
// Contents/Info.plist naming the version, under `top` ("" or "Vantrio.app/").
std::vector<ZipItem> bundle_items(std::string_view version, std::string_view top = "");

}  // namespace vantrio::testing
