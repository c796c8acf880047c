// One artefact that an installation created, as the uninstall record stores it and the
// uninstall job removes it again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvr {

// PlaceType values.
enum : uint8_t {
  ptRegistryKey = 1,
  ptRegistryValue = 2,
  ptMakerMenuFolder = 3,
  ptFile = 4,
  ptGroupFolder = 5,
  ptShortcut = 6,
};

class TSetupProtocol {
 public:
  TSetupProtocol() = default;
  TSetupProtocol(uint8_t placeType, int32_t regKeyHandle, std::string nameRoot,
                 std::string nameValue)
      : PlaceType(placeType),
        RegKeyHandle(regKeyHandle),
        NameRoot(std::move(nameRoot)),
        NameValue(std::move(nameValue)) {}

  uint8_t PlaceType = 0;
  int32_t RegKeyHandle = 0;  // registry root for registry items, else 0
  std::string NameRoot;      // the folder, or the registry key path
  std::string NameValue;     // the file name within NameRoot, or the value name

  friend bool operator==(const TSetupProtocol&, const TSetupProtocol&) = default;
};

using TSetupItems = std::vector<TSetupProtocol>;

// A line of FPendingReplacements with its small integer tag: 0 is "target@@source" for the
// copier, 1 is a single file for the copier to delete.
struct TTaggedLine {
  std::string Text;
  int Tag = 0;
  friend bool operator==(const TTaggedLine&, const TTaggedLine&) = default;
};

}  // namespace kvr
