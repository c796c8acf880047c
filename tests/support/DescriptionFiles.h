// Table structure descriptions for tests: a small builder that writes a signed packet
// document (filetype 4) with datasets, fields and indexes, as the maker would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/XMLUtils.h"

namespace kvr::test {

struct TFieldSpec {
  std::string Name;
  std::string Type;  // texts, so that tests can write what no maker would
  std::string Size;
};

struct TIndexSpec {
  std::string Name;
  std::string FieldNames;
  std::string Options;
};

struct TDatasetDef {
  std::string Name;
  std::string Version = "1";
  std::vector<TFieldSpec> Fields;
  std::vector<TIndexSpec> Indexes;
  std::string Element = "dataset";
};

// The description document; `sign` stores the right checksum, otherwise it keeps the
// start value (which does not pass the check).
inline std::unique_ptr<TXmlDocument> MakeDescription(const std::vector<TDatasetDef>& datasets,
                                                     bool sign = true, uint8_t fileType = 4) {
  auto doc = CreatePacketDocument(fileType, "2.4.0.117", "", "", TDateTime{});
  TXmlNode& root = *doc->DocumentElement();
  for (const auto& def : datasets) {
    TXmlNode& dataset = root.AppendElement(def.Element);
    dataset.SetStrAttr("Name", def.Name);
    dataset.SetStrAttr("ID", "1");
    if (!def.Version.empty()) dataset.SetStrAttr("Version", def.Version);
    for (const auto& field : def.Fields) {
      TXmlNode& node = dataset.AppendElement("field");
      node.SetStrAttr("Name", field.Name);
      node.SetStrAttr("Type", field.Type);
      node.SetStrAttr("Size", field.Size);
    }
    for (const auto& index : def.Indexes) {
      TXmlNode& node = dataset.AppendElement("index");
      node.SetStrAttr("Name", index.Name);
      node.SetStrAttr("FieldNames", index.FieldNames);
      node.SetStrAttr("Options", index.Options);
    }
  }
  if (sign) SetPacketChecksum(*doc);
  return doc;
}

inline void WriteDescription(const std::string& path, const std::vector<TDatasetDef>& datasets,
                             bool sign = true, uint8_t fileType = 4) {
  auto doc = MakeDescription(datasets, sign, fileType);
  doc->SaveToFile(path);
}

}  // namespace kvr::test
