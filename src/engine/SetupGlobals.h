// Values that live for the whole run of the wizard and that both the wizard and the jobs
// read and change: the task and the update file. The program entry owns the one instance;
// the wizard and the jobs share it. (Whether the machine-wide settings may be written is
// the registry layer's own process-wide HasMachineRights.)
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

// The task of the wizard. The numbers are stored in the registry as "SetupType".
enum : uint8_t {
  smNothing = 0,
  smInstall = 1,
  smUpdateFromFile = 2,
  smUpdateFromInet = 3,
  smUninstall = 4,
};

struct TSetupGlobals {
  uint8_t SetupMode = smNothing;
  std::string UpdateFileName;
  // Full path of the running wizard's program file: the install container, the uninstall
  // record and the copier's self-removal are all found through it.
  std::string ProgramFile;
};

}  // namespace kvr
