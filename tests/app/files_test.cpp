// Whole-file reading: every byte of a file of any size, a file whose size the system does not
// report, and the failures.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/files/files.h"

namespace vantrio {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrio-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
};

// Bytes of every value, so that a byte read into the wrong place shows.
std::string bytes_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return out;
}

TEST_F(Files, ReadGivesEveryByteOfAFileOfAnySize) {
  // Around the reading's own piece size, and one large enough to be read into large pages.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{200'001}, std::size_t{9u << 20}}) {
    const fs::path path = folder / "f.dat";
    const std::string want = bytes_of(size);
    ASSERT_TRUE(files::replace(path, want));
    const auto got = files::read(path);
    ASSERT_TRUE(got) << size << ": " << got.error();
    EXPECT_EQ(got->size(), size);
    EXPECT_TRUE(*got == want) << size;
  }
}

TEST_F(Files, ReadTakesAFileWhoseSizeIsUnknownWhole) {
  // A pipe reports no size: what its writer sends, across many reading pieces, still all comes.
  const fs::path path = folder / "pipe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string want = bytes_of(300'007);
  std::thread writer([&] { std::ofstream(path, std::ios::binary) << want; });
  const auto got = files::read(path);
  writer.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), want.size());
  EXPECT_TRUE(*got == want);
}

TEST_F(Files, ReadOfAMissingFileOrAFolderFailsWithTheSystemsText) {
  const auto missing = files::read(folder / "absent.dat");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::generic_category()).message());
  const auto directory = files::read(folder);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), std::error_code(EISDIR, std::generic_category()).message());
}

TEST(LargePages, AdviceLeavesTheBlockAsItWas) {
  // Any address and size: the advice never touches the bytes around or inside the block.
  std::vector<char> block(9u << 20, 'x');
  for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{4097}})
    files::prefer_large_pages(block.data() + offset, block.size() - offset);
  files::prefer_large_pages(block.data(), 100);
  files::prefer_large_pages(nullptr, 0);
  EXPECT_EQ(std::count(block.begin(), block.end(), 'x'), static_cast<std::ptrdiff_t>(block.size()));
}

}  // namespace
}  // namespace vantrio
