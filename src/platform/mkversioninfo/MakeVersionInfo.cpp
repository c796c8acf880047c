// Build step: writes a VS_VERSIONINFO structure to a file, which the build then puts into
// a program's ".kvrver" section (see cmake/VersionResource.cmake).
//
//   kvr_mkversioninfo OUTPUT FILE_VERSION PRODUCT_VERSION [NAME=VALUE...]
//
// FileVersion and ProductVersion strings are added from the numbers unless given.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/VersionInfo.h"

int main(int argc, char** argv) {
  using namespace kvr;
  if (argc < 4) {
    std::cerr << "usage: kvr_mkversioninfo OUTPUT FILE_VERSION PRODUCT_VERSION [NAME=VALUE...]\n";
    return 2;
  }
  const auto fileVersion = ParseVersionNumbers(argv[2]);
  const auto productVersion = ParseVersionNumbers(argv[3]);
  if (!fileVersion || !productVersion) {
    std::cerr << "kvr_mkversioninfo: versions must have the form 1.2.3.4\n";
    return 2;
  }
  TVersionInfoData data;
  std::copy(fileVersion->begin(), fileVersion->end(), data.FileVersion);
  std::copy(productVersion->begin(), productVersion->end(), data.ProductVersion);
  bool hasFile = false, hasProduct = false;
  for (int i = 4; i < argc; ++i) {
    const std::string item = argv[i];
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::cerr << "kvr_mkversioninfo: expected NAME=VALUE, got " << item << "\n";
      return 2;
    }
    const std::string name = item.substr(0, eq);
    hasFile = hasFile || name == "FileVersion";
    hasProduct = hasProduct || name == "ProductVersion";
    data.Strings.emplace_back(name, item.substr(eq + 1));
  }
  if (!hasFile) data.Strings.emplace_back("FileVersion", argv[2]);
  if (!hasProduct) data.Strings.emplace_back("ProductVersion", argv[3]);
  const auto bytes = BuildVersionInfo(data);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "kvr_mkversioninfo: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
