/*
 * Exercises the Base64 pair and replace_file, the latter on real files. The Base64 test works on
 * literals and on encoded output fed back to the decoder. The ReplaceFile fixture gives a test its
 * own temporary folder, and the tests look at content, permission bits and the number of entries,
 * since a leftover temporary file shows up as an extra entry.
 */
#include "shell/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

using namespace quorva::shell;
namespace fs = std::filesystem;

namespace {

TEST(Base64, DecodesStandardTextAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QQ", std::nullopt},
      {"QUJ", std::nullopt},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJD\r\nREVG\n", "ABCDEF"},
      {" QU JD ", "ABC"},
      {"+/8=", "\xfb\xff"},
      {"Q", std::nullopt},
      {"QQ=", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ==QQ==", std::nullopt},
      {"QQ=A", std::nullopt},
      {"QUJD=", std::nullopt},
      {"-_8=", std::nullopt},
      {"QU\x01JD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  std::string every;
  for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
  // Dropping 0 to 4 leading bytes leaves 256, 255, 254, 253 and 252 bytes, so the remainders 1, 0
  // and 2 by three, and with them both padded endings and the unpadded one, are covered.
  for (size_t n = 0; n < 5; ++n) EXPECT_EQ(decode_base64(encode_base64(every.substr(n))), every.substr(n));
}

struct ReplaceFile : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // mkdtemp replaces the X's in the string itself, so dir is taken from pattern after the call.
    std::string pattern = (fs::temp_directory_path() / "quorva-files-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
};

TEST_F(ReplaceFile, WritesWholeAndKeepsOrSetsThePermissions) {
  // With the mask fixed, a file created with the usual default permissions would come out as 0644,
  // which the 0600 below rules out.
  const mode_t mask = umask(022);
  fs::path file = dir / "a.txt";
  EXPECT_FALSE(replace_file(file, "one"));
  EXPECT_EQ(read(file), "one");
  // A new file is the user's only (backups were 0644).
  EXPECT_EQ(mode_of(file), 0600u);
  chmod(file.c_str(), 0640);
  EXPECT_FALSE(replace_file(file, "two"));
  EXPECT_EQ(read(file), "two");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_FALSE(replace_file(file, "three", 0755));
  EXPECT_EQ(mode_of(file), 0755u);
  EXPECT_EQ(entries(), 1u);
  umask(mask);
}

TEST_F(ReplaceFile, AFailureLeavesTheOldStateAndNoTemporaryFile) {
  auto missing = replace_file(dir / "no" / "a.txt", "x");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->step, ReplaceFailure::Step::Create);
  EXPECT_EQ(missing->error, ENOENT);

  // A folder in the way: the rename fails, the folder stays as it was.
  fs::create_directory(dir / "taken");
  // A file cannot be renamed over a folder, so the failure comes at the Replace step and not at
  // Create.
  std::ofstream(dir / "taken" / "inside") << "kept";
  auto taken = replace_file(dir / "taken", "x");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->step, ReplaceFailure::Step::Replace);
  EXPECT_EQ(read(dir / "taken" / "inside"), "kept");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
