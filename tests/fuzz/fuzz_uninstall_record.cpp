// Reads arbitrary bytes as the uninstall record, the way the uninstall mode does, and runs
// the uninstall job over what it read, inside a sandbox of real folders and registry hives.
// A record may name any path; removals it asks for outside the sandbox are refused, so the
// run touches nothing else. The sandbox is the working folder during a run: seeds name its
// files by relative paths (prog/, user/DATA/, the menu folders under data/applications/).
// Records are taken up to 4 KiB, some forty items: in a long run with no bound the inputs
// grew to 40 KiB and the runs fell under 1,800 a second.
// fuzz-options: -max_len=4096
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSandbox.h"
#include "engine/UninstallRecord.h"
#include "platform/RegistryUnit.h"
#include "util/XmlDocument.h"

namespace {

using kvr::fuzz::TFuzzSandbox;

void Touch(const std::string& path) {
  if (::access(path.c_str(), F_OK) == 0) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// What an installation left: program files, a table with its companions, the program
// group with a shortcut and registry values. Made again when a run removed it.
void Prepare(TFuzzSandbox& sandbox, bool registry) {
  sandbox.MakeFolders();
  std::error_code ec;
  std::filesystem::create_directories(sandbox.Path("data/applications/Orvek/ROVIvorevu"), ec);
  for (const char* f :
       {"prog/kvrsetup", "prog/kvrreports", "user/DATA/clients.dat", "user/DATA/clients.idx",
        "user/DATA/clients.blb", "data/applications/Orvek/ROVIvorevu/KVR.desktop",
        "home/Desktop/KVR.desktop"})
    Touch(sandbox.Path(f));
  if (!registry) return;
  kvr::TSharedRegKeyGuard key("SOFTWARE\\ORVEK\\ROVIvorevu", kvr::HKEY_CURRENT_USER);
  if (key) {
    kvr::RegWriteString("KVRRoot", sandbox.Path("prog/"));
    kvr::RegWriteString("KVRData", sandbox.Path("user/DATA/"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzSandbox& sandbox = TFuzzSandbox::Get();
  static const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  static unsigned runs = 0;
  // Registry keys and folders that runs leave behind are cleared now and then.
  const bool fresh = runs++ % 1024 == 0;
  if (fresh) sandbox.Reset();
  Prepare(sandbox, fresh);

  const std::string record = sandbox.Path("prog/kvrsetup.uninst");
  if (FILE* f = std::fopen(record.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }

  kvr::fuzz::TFuzzHost host;
  host.App = "prog/";
  host.User = "user/";
  // An item of an earlier job, of a kind the reader never takes: reading must clear it.
  host.Items.emplace_back(0, 0, "stale/", "from-before");
  if (::chdir(sandbox.Root().c_str()) != 0) std::abort();
  kvr::TJobOutcome outcome = kvr::TJobOutcome::NotStarted;
  bool loaded = true;
  {
    kvr::fuzz::TArmedRun armed(kvr::fuzz::TGuardMode::Refuse);
    try {
      outcome = kvr::ReadUninstallRecord(host, "prog/kvrsetup.uninst");
    } catch (const kvr::EXmlError&) {
      loaded = false;  // a record that cannot be read reaches the wizard
    }
  }
  if (::fchdir(home) != 0) std::abort();

  // Only items with a kind were taken, none of the earlier list survived, and the job
  // sorted them by kind and reported its end.
  for (size_t i = 0; i < host.Items.size(); ++i) {
    const kvr::TSetupProtocol& item = host.Items[i];
    FUZZ_EXPECT(item.PlaceType != 0);
    FUZZ_EXPECT(i == 0 || host.Items[i - 1].PlaceType <= item.PlaceType);
  }
  if (!loaded) {
    FUZZ_EXPECT(host.Items.empty());
    return 0;
  }
  FUZZ_EXPECT(!host.Lines.empty() && host.Lines.front().rfind("Открываем файл: ", 0) == 0);
  if (host.Items.empty()) {
    FUZZ_EXPECT(host.Lines.size() == 1);  // nothing to remove, nothing said
    return 0;
  }
  FUZZ_EXPECT(outcome == kvr::TJobOutcome::Finished);
  FUZZ_EXPECT(host.Lines.back() == "Удаление программы завершено !");
  return 0;
}
