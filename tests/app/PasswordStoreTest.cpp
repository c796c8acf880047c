// The proxy password in the secret store, through a stand-in for its command-line client.
#include "app/PasswordStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kvr {
namespace {

namespace fs = std::filesystem;

class SecretToolStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("kvr-secret-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Tool = (Dir / "secret-tool").string();
    // Keeps the secret in a file beside itself and logs its arguments, one call a line.
    std::ofstream(Tool) << "#!/bin/sh\n"
                           "d=$(dirname \"$0\")\n"
                           "echo \"$*\" >> \"$d/calls\"\n"
                           "case \"$1\" in\n"
                           "  store) cat > \"$d/secret\" ;;\n"
                           "  lookup) [ -f \"$d/secret\" ] || exit 1; cat \"$d/secret\" ;;\n"
                           "  clear) rm -f \"$d/secret\" ;;\n"
                           "  *) exit 2 ;;\n"
                           "esac\n";
    chmod(Tool.c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Read(const char* name) {
    std::ifstream in(Dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path Dir;
  std::string Tool;
};

TEST_F(SecretToolStoreTest, PasswordTravelsThroughThePipeNotTheCommandLine) {
  TSecretToolStore store(Tool);
  EXPECT_EQ(store.Load(), std::nullopt);  // nothing stored: the client fails
  EXPECT_TRUE(store.Save("p@ss word\twith tab"));
  EXPECT_EQ(Read("secret"), "p@ss word\twith tab");
  EXPECT_EQ(store.Load(), "p@ss word\twith tab");
  EXPECT_EQ(Read("calls").find("p@ss"), std::string::npos);
  EXPECT_NE(Read("calls").find("store --label=KVR~Reports Setup: proxy password service kvrsetup "
                               "setting proxy-password"),
            std::string::npos);
  // An empty password forgets the stored one.
  EXPECT_TRUE(store.Save(""));
  EXPECT_FALSE(fs::exists(Dir / "secret"));
  EXPECT_EQ(store.Load(), std::nullopt);
}

TEST_F(SecretToolStoreTest, MissingClientMeansNothingIsRemembered) {
  TSecretToolStore store((Dir / "no-such-tool").string());
  EXPECT_FALSE(store.Save("secret"));
  EXPECT_EQ(store.Load(), std::nullopt);
}

}  // namespace
}  // namespace kvr
