// Version resources: the VS_VERSIONINFO structure (Microsoft's documented layout) read
// from the RT_VERSION resource of a PE file (Windows program files) or from an ELF section
// named ".kvrver" (our own Linux programs carry the same structure there).
//
// Every length and offset read from a file is checked against the bytes at hand; a
// damaged or absent structure gives an empty result, never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// The string table the program reads versions from: Ukrainian, Windows-1251.
inline constexpr std::string_view VersionStringTable = "042204E3";
inline constexpr std::string_view FileVersionSubBlock = "\\StringFileInfo\\042204E3\\FileVersion";
// The ELF section that holds our programs' version structure.
inline constexpr std::string_view ElfVersionSection = ".kvrver";

// The raw VS_VERSIONINFO bytes of a file (PE resource or ELF section); none for any other
// file, a file without one, or one that cannot be read.
std::optional<std::vector<uint8_t>> ReadVersionResource(const std::string& fileName);

// Looks up a string value in a VS_VERSIONINFO block by its path, e.g.
// "\StringFileInfo\042204E3\FileVersion" (names compared without regard to letter case).
// None when the path does not lead to a string value.
std::optional<std::string> QueryVersionString(std::span<const uint8_t> versionInfo,
                                              std::string_view subBlock);

// The file's "\StringFileInfo\042204E3\FileVersion"; empty when anything is missing.
std::string GetFileVersionString(const std::string& fileName);

// A value of the running program's own version resource; empty when missing.
std::string GetFileVersionText(std::string_view subBlock);

// What a version resource built by BuildVersionInfo holds.
struct TVersionInfoData {
  uint16_t FileVersion[4] = {0, 0, 0, 0};
  uint16_t ProductVersion[4] = {0, 0, 0, 0};
  std::string StringTable{VersionStringTable};  // 8 hex digits: language and code page
  uint16_t Language = 0x0422;
  uint16_t CodePage = 0x04E3;
  // Name and value pairs of the string table, in order (UTF-8).
  std::vector<std::pair<std::string, std::string>> Strings;
};

// Builds a VS_VERSIONINFO structure (fixed file info, one string table, the translation).
std::vector<uint8_t> BuildVersionInfo(const TVersionInfoData& data);

// Parses "1.0.1.8" into four parts; none for anything else.
std::optional<std::array<uint16_t, 4>> ParseVersionNumbers(std::string_view text);

}  // namespace kvr
