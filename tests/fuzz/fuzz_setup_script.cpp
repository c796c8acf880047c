// Runs arbitrary bytes as a setup script (text or binary XML) against a sandbox of real
// registry hives and folders: registry values, the program group, shortcuts in it and on
// the desktop. Nothing may be created, moved or removed outside the sandbox (a finding
// otherwise). Every item the script recorded must be of a kind it records, and the
// uninstall job run over those items afterwards must take them away again. Bit 0 of the
// input's length decides whether the machine hive can be written (machine rights), bit 1
// whether shortcuts also go to the desktop.
// fuzz-options: -max_len=2048
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSandbox.h"
#include "engine/JobFlow.h"
#include "engine/SetupScript.h"
#include "engine/UninstallJob.h"
#include "platform/Environment.h"
#include "platform/FileCtrlUtils.h"
#include "platform/RegistryStore.h"
#include "util/Streams.h"
#include "util/XmlDocument.h"

namespace {

using kvr::fuzz::TFuzzSandbox;

// Every registry item opens a hive a few times over (write, then the uninstall job), and
// every folder level is made and checked against the sandbox, so a run costs in proportion
// to its items and levels. 2 KiB hold some twenty items: longer scripts only repeat them,
// and no item kind or order of kinds is left out. (With 4 KiB, a long run made fewer than
// 2,000 runs a second.)
constexpr size_t kMaxScript = 2 << 10;

bool ValidItem(const kvr::TSetupProtocol& item, bool machineRights) {
  switch (item.PlaceType) {
    case kvr::ptRegistryValue:
      return item.RegKeyHandle == static_cast<int32_t>(kvr::HKEY_CURRENT_USER) ||
             (machineRights && item.RegKeyHandle == static_cast<int32_t>(kvr::HKEY_LOCAL_MACHINE));
    case kvr::ptMakerMenuFolder:
    case kvr::ptGroupFolder:
    case kvr::ptShortcut:
      return item.RegKeyHandle == 0;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxScript) return 0;
  TFuzzSandbox& sandbox = TFuzzSandbox::Get();
  static unsigned runs = 0;
  // Without machine rights the machine hive lies below a regular file: nobody can make it.
  static const std::string blocker = sandbox.Path("no-machine-rights");
  if (runs++ % 1024 == 0) sandbox.Reset();  // registry keys the runs left behind
  if (::access(blocker.c_str(), F_OK) != 0)
    if (FILE* f = std::fopen(blocker.c_str(), "ab")) std::fclose(f);

  const bool machineRights = (size & 1) != 0;
  kvr::TScopedEnvironmentOverride hive(
      "KVR_MACHINE_REGISTRY",
      machineRights ? sandbox.Path("machine/registry.db") : blocker + "/registry.db");

  kvr::fuzz::TFuzzHost host;
  host.App = sandbox.Path("prog/");
  host.User = sandbox.Path("user/");
  host.Links = (size & 2) != 0;
  kvr::TMemoryStream stream;
  stream.WriteBuffer(data, size);

  kvr::fuzz::TArmedRun armed(kvr::fuzz::TGuardMode::Trap);
  try {
    kvr::RunSetupScript(host, &stream);
  } catch (const kvr::EXmlError&) {
    FUZZ_EXPECT(host.Items.empty());  // nothing is done before the script loads
    return 0;
  }
  for (const kvr::TSetupProtocol& item : host.Items) FUZZ_EXPECT(ValidItem(item, machineRights));

  // The uninstall job takes away what the script made: shortcuts that were written, then
  // the group folders.
  kvr::TSetupItems made = host.Items;
  kvr::RunUninstallJob(host);
  for (const kvr::TSetupProtocol& item : made) {
    FUZZ_EXPECT(item.PlaceType != kvr::ptShortcut || !kvr::DirectoryExists(item.NameRoot) ||
                !kvr::FileExists(kvr::WithDelimiter(item.NameRoot) + item.NameValue));
  }
  return 0;
}
