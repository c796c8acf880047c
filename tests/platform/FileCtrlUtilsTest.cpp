// Path, folder, file-list and temporary-folder helpers on real folders.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>

#include "PlatformTestSupport.h"
#include "platform/FileCtrlUtils.h"

namespace kvr {
namespace {

using test::TTempDir;

// A delimiter is appended only when the name does not already end with one, so the root stays "/".
// A one-letter name is just a relative folder.
TEST(NormalizeFolderNameTest, AppendsTheDelimiterOnlyWhereMissing) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"/opt/Orvek/", "/opt/Orvek/"},
      {"/opt/Orvek", "/opt/Orvek/"},
      {"d", "d/"},  // no drive letters here: a plain relative name
      {"/", "/"},
      {"folder with blank", "folder with blank/"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFolderName(c.in), c.out) << c.in;
  const std::string cwd = std::filesystem::current_path().string();
  // An empty name resolves to the current folder. The ternary keeps the expectation "/" rather
  // than "//" when the test runs from the root.
  EXPECT_EQ(NormalizeFolderName(""), cwd == "/" ? "/" : cwd + "/");
}

// Surrounding blanks are trimmed and one trailing delimiter is dropped; the result is everything
// up to the delimiter before the last component. Trace: "/a//b/" becomes "/a//b", and cutting
// after the '/' before "b" gives "/a//". A URL keeps only its path part, so a bare host gives "".
// The root, blanks and names without a delimiter also give "".
TEST(ParentFolderTest, GivesTheFolderAboveTheLastComponent) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"/opt/Orvek/ROVIvorevu/DATA/", "/opt/Orvek/ROVIvorevu/"},
      {"/home/u/Orvek/ROVIvorevu/DATA", "/home/u/Orvek/ROVIvorevu/"},
      {"  /a/b/  ", "/a/"},
      {"/DATA/", "/"},  // directly below the root: the root, not the folder itself
      {"/DATA", "/"},
      {"/a//b/", "/a//"},  // empty components count
      {"https://host.example/download/data/", "/download/"},
      {"https://host.example", ""},
      {"/", ""},
      {"", ""},
      {"   ", ""},
      {"no-delimiter", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParentFolder(c.in), c.out) << '"' << c.in << '"';
}

// Each test gets a fresh temporary folder, removed with all its contents when the test ends.
class FolderTest : public ::testing::Test {
 protected:
  TTempDir FDir;
};

// The mask ignores case, also for Cyrillic letters, and matches hidden dot-files. The folder
// "folder.dat" matches the mask but is left out. "*.*" also matches "readme", which has no dot,
// giving six files.
TEST_F(FolderTest, ListFilesMatchesTheMaskWithoutRegardToCaseAndSkipsFolders) {
  for (const char* name :
       {"clients.dat", "ORDERS.DAT", ".hidden.dat", "clients.idx", "Таблица.DAT", "readme"})
    test::WriteFile(FDir / name, "x");
  std::filesystem::create_directory(FDir / "folder.dat");
  chmod((FDir / "clients.dat").c_str(), 0444);  // read-only files are listed too

  // The list is taken by value and a copy is sorted, so no order from ListFiles is relied on.
  // std::sort compares bytes: '.' comes before upper case, upper case before lower case, and the
  // multi-byte Cyrillic name comes last.
  auto sorted = [](TStringList list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(sorted(ListFiles(FDir.Path(), "*.dat", false)),
            (TStringList{".hidden.dat", "ORDERS.DAT", "clients.dat", "Таблица.DAT"}));
  // A true third argument gives full paths. The trailing delimiter on the folder does not double
  // the slash in the result.
  EXPECT_EQ(sorted(ListFiles(FDir.Path() + "/", "таблица.*", true)),
            (TStringList{FDir / "Таблица.DAT"}));
  EXPECT_EQ(ListFiles(FDir.Path(), "*.*", false).size(), 6u) << "every file, also without a dot";
  EXPECT_EQ(sorted(ListFiles(FDir.Path(), "clients.???", false)),
            (TStringList{"clients.dat", "clients.idx"}));
}

// A missing folder and an empty mask both give an empty list, not an error.
TEST_F(FolderTest, ListFilesGivesAnEmptyListWhenNothingMatches) {
  EXPECT_TRUE(ListFiles(FDir.Path(), "*.blb", true).empty());
  EXPECT_TRUE(ListFiles(FDir / "missing", "*.dat", false).empty());
  EXPECT_TRUE(ListFiles(FDir.Path(), "", false).empty());
}

// Every missing level is made, including a name with a blank in it. FileExists is false for a
// folder and DirectoryExists is false for a file, so the two tell them apart.
TEST_F(FolderTest, ForceDirectoriesMakesEveryMissingParent) {
  const std::string deep = FDir / "a/b c/d/";
  EXPECT_FALSE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep)) << "an existing folder is fine";
  test::WriteFile(FDir / "file", "x");
  EXPECT_TRUE(FileExists(FDir / "file"));
  EXPECT_FALSE(DirectoryExists(FDir / "file"));
  EXPECT_FALSE(FileExists(FDir.Path()));
  EXPECT_FALSE(ForceDirectories(FDir / "file/sub")) << "nothing can be made below a file";
}

TEST_F(FolderTest, ForceDirectoriesMakesRelativeFoldersFromTheFirstPart) {
  const auto previous = std::filesystem::current_path();
  // The working folder is restored before any expectation runs. A failed check then cannot leave
  // the process inside a folder that the fixture removes.
  std::filesystem::current_path(FDir.Path());
  const bool made = ForceDirectories("x/yz/");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(made);
  EXPECT_TRUE(DirectoryExists(FDir / "x/yz"));
}

TEST_F(FolderTest, PrivateTempFolderIsMadeForItsOwnerOnly) {
  // The folder is the base plus "kvrsetup-<uid>/" and is made with mode 0700. lstat is used so
  // that a link at that place would be seen as a link and not followed.
  const std::string folder = GetPrivateTempFolder(FDir.Path(), geteuid());
  EXPECT_EQ(folder, FDir / ("kvrsetup-" + std::to_string(geteuid()) + "/"));
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(GetPrivateTempFolder(FDir.Path() + "/", geteuid()), folder) << "found again";
}

// An empty string means refusal. The link is refused even though its target belongs to us. The
// folder for "other" is made by this process, so its owner is not "other".
TEST_F(FolderTest, PrivateTempFolderRefusesALinkAFileOrAnotherUsersFolder) {
  const uid_t me = geteuid();
  const uid_t other = me + 4242;
  // A link planted where the folder belongs, pointing at a folder of ours.
  std::filesystem::create_directory(FDir / "elsewhere");
  std::filesystem::create_directory_symlink(FDir / "elsewhere",
                                            FDir / ("kvrsetup-" + std::to_string(me)));
  EXPECT_EQ(GetPrivateTempFolder(FDir.Path(), me), "");
  // A plain file in its place.
  test::WriteFile(FDir / ("kvrsetup-" + std::to_string(me + 1)), "x");
  EXPECT_EQ(GetPrivateTempFolder(FDir.Path(), me + 1), "");
  // A folder that exists but is not owned by the user it is meant for.
  std::filesystem::create_directory(FDir / ("kvrsetup-" + std::to_string(other)));
  EXPECT_EQ(GetPrivateTempFolder(FDir.Path(), other), "");
}

TEST_F(FolderTest, PrivateTempFolderRefusesAFolderOfOursThatOthersCanEnter) {
  const std::string folder = FDir / ("kvrsetup-" + std::to_string(geteuid()));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Each of these modes gives some access to group or others, and each is refused; the same folder
  // is accepted again once it is back to 0700.
  for (const mode_t mode : {0750, 0705, 0777, 0711}) {
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    EXPECT_EQ(GetPrivateTempFolder(FDir.Path(), geteuid()), "") << std::oct << mode;
  }
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(GetPrivateTempFolder(FDir.Path(), geteuid()), folder + "/");
}

// TMPDIR is used, with or without a trailing delimiter, when it names a folder. When it names a
// file, the result is the per-user private folder below /tmp.
TEST_F(FolderTest, TempFolderIsTmpDirWhenThatIsAFolder) {
  {
    TScopedEnvironmentOverride tmp("TMPDIR", FDir.Path());
    EXPECT_EQ(GetTempFolder(), FDir.Path() + "/");
  }
  {
    TScopedEnvironmentOverride tmp("TMPDIR", FDir.Path() + "/");
    EXPECT_EQ(GetTempFolder(), FDir.Path() + "/");
  }
  test::WriteFile(FDir / "notafolder", "x");
  TScopedEnvironmentOverride tmp("TMPDIR", FDir / "notafolder");
  const std::string fallback = GetTempFolder();
  EXPECT_EQ(fallback, "/tmp/kvrsetup-" + std::to_string(geteuid()) + "/");
}

// For paths that do not exist, the figure comes from the nearest parent that exists. This holds
// even when that parent is a regular file.
TEST_F(FolderTest, FreeDiskSpaceComesFromTheNearestExistingParent) {
  const int64_t here = GetFreeDiskSpace(FDir.Path());
  EXPECT_GT(here, 0);
  EXPECT_GT(GetFreeDiskSpace(FDir / "not/yet/made/"), 0);
  test::WriteFile(FDir / "file", "x");
  EXPECT_GT(GetFreeDiskSpace(FDir / "file/below"), 0);
}

// An empty result is allowed, for example with no network. Any other result must parse as IPv4
// with inet_pton.
TEST(SystemHelpersTest, LocalAddressIsEmptyOrADottedIPv4Address) {
  const std::string address = GetLocalIPAddress();
  if (!address.empty()) {
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
  }
}

// The result is the full path of the running executable, the test binary "test_platform".
TEST(SystemHelpersTest, ApplicationFileNameIsThisProgram) {
  EXPECT_TRUE(ApplicationFileName().ends_with("/test_platform")) << ApplicationFileName();
}

}  // namespace
}  // namespace kvr
