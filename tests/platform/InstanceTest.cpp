// Named objects as lock files and the activation channel, across real processes.
#include <sys/stat.h>

#include "PlatformTestSupport.h"
#include "platform/Instance.h"

namespace kvr {
namespace {

using test::TTempDir;

class InstanceTest : public ::testing::Test {
 protected:
  TTempDir FDir;
  test::TSandboxEnvironment FEnv{FDir.Path()};

  // Starts a child that takes the named object, then waits for a line on `release` before
  // ending. Returns when the child holds it.
  pid_t HoldInChild(std::string_view name, int release[2]) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      auto object = TNamedObject::Create(name);
      const char state = object->Held() ? 'H' : 'N';
      [[maybe_unused]] auto w = write(ready[1], &state, 1);
      char c;
      [[maybe_unused]] auto r = read(release[0], &c, 1);
      _exit(0);
    }
    char state = 0;
    EXPECT_EQ(read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, 'H');
    close(ready[0]);
    close(ready[1]);
    return pid;
  }

  static void Finish(pid_t pid, int release[2]) {
    [[maybe_unused]] auto w = write(release[1], "x", 1);
    close(release[0]);
    close(release[1]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

TEST_F(InstanceTest, RuntimeFolderIsPrivateBelowXdgRuntimeDir) {
  const std::string folder = RuntimeFolder();
  EXPECT_EQ(folder, FDir / "run/orvek/");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  TScopedEnvironmentOverride noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(RuntimeFolder(), FDir / "tmp/") << "the user's temporary folder otherwise";
}

TEST_F(InstanceTest, AnObjectHeldByAnotherProcessAlreadyExists) {
  int release[2];
  const pid_t holder = HoldInChild(ProductObjectName, release);
  auto probe = TNamedObject::Create(ProductObjectName);
  EXPECT_TRUE(probe->AlreadyExists());
  EXPECT_FALSE(probe->Held());
  EXPECT_EQ(probe->LockFile(), FDir / "run/orvek/ROVIvorevu.lock");
  // A different name is free.
  auto setup = TNamedObject::Create(SetupObjectName);
  EXPECT_FALSE(setup->AlreadyExists());
  EXPECT_TRUE(setup->Held());
  Finish(holder, release);

  // Once the holder has ended, the object can be taken.
  auto again = TNamedObject::Create(ProductObjectName);
  EXPECT_FALSE(again->AlreadyExists());
  EXPECT_TRUE(again->Held());
}

TEST_F(InstanceTest, ReleasingLetsAnotherProcessTakeTheObject) {
  auto mine = TNamedObject::Create(SetupObjectName);
  ASSERT_TRUE(mine->Held());
  auto childSees = [] { return TNamedObject::Create(SetupObjectName)->AlreadyExists() ? 1 : 0; };
  EXPECT_EQ(test::RunInChild(childSees), 1);
  mine->Release();
  EXPECT_EQ(test::RunInChild(childSees), 0);
}

TEST_F(InstanceTest, AnObjectThatCannotBeMadeDoesNotCountAsExisting) {
  // A folder where the lock file belongs: the file cannot be opened, and that is not
  // "another process holds it".
  std::filesystem::create_directories(FDir / "run/orvek/KVRSETUP.lock");
  auto object = TNamedObject::Create(SetupObjectName);
  EXPECT_FALSE(object->AlreadyExists());
  EXPECT_FALSE(object->Held());
}

TEST_F(InstanceTest, TheActivationMessageReachesTheFirstProcess) {
  auto first = TNamedObject::Create(SetupObjectName);
  ASSERT_TRUE(first->Held());
  auto listener = TActivationListener::Listen();
  ASSERT_NE(listener, nullptr);
  EXPECT_FALSE(listener->TakeActivation()) << "nothing sent yet";

  // The second wizard: finds the object taken, asks the first to come forward, ends.
  const int code = test::RunInChild([] {
    auto second = TNamedObject::Create(SetupObjectName);
    if (!second->AlreadyExists()) return 2;
    return SendActivation() ? 0 : 3;
  });
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(listener->WaitForActivation(10000));
  EXPECT_FALSE(listener->TakeActivation()) << "one message, taken once";
}

TEST_F(InstanceTest, NobodyListeningMeansTheMessageIsNotDelivered) {
  EXPECT_FALSE(SendActivation());
  {
    auto listener = TActivationListener::Listen();
    ASSERT_NE(listener, nullptr);
  }
  EXPECT_FALSE(SendActivation()) << "the socket file goes with the listener";
}

TEST_F(InstanceTest, AStaleSocketFileIsReplaced) {
  std::filesystem::create_directories(FDir / "run/orvek");
  test::WriteFile(FDir / "run/orvek/KVRSETUP.sock", "left by a crashed run");
  auto listener = TActivationListener::Listen();
  ASSERT_NE(listener, nullptr);
  ASSERT_TRUE(SendActivation());
  EXPECT_TRUE(listener->WaitForActivation(10000));
}

}  // namespace
}  // namespace kvr
