// The package-side views of a table structure description and the two comparisons the
// update rules make between the installed description and a new one.
#include <algorithm>
#include <exception>

#include "packages/ZNPPack.h"
#include "util/Encoding.h"
#include "util/Variant.h"
#include "util/XMLUtils.h"
#include "util/XmlDocument.h"

namespace kvr {

namespace {

constexpr const char* kDatasetElement = "dataset";

// The description's document, or none when the package holds no readable description.
std::unique_ptr<TXmlDocument> LoadDescription(TZNPPackage& package) {
  if (package.PackageType() != ptStructure) return nullptr;
  auto stream = package.GetStream();
  if (!stream) return nullptr;
  auto doc = std::make_unique<TXmlDocument>();
  doc->LoadFromStream(*stream);
  if (!doc->DocumentElement()) return nullptr;
  return doc;
}

// Inserts into a list kept sorted without regard to letter case; an equal entry is not
// added again. True when it was added.
bool InsertSorted(TStringList& list, std::string text) {
  const auto less = [](const std::string& a, const std::string& b) {
    return AnsiCompareText(a, b) < 0;
  };
  const auto at = std::lower_bound(list.begin(), list.end(), text, less);
  if (at != list.end() && AnsiCompareText(*at, text) == 0) return false;
  list.insert(at, std::move(text));
  return true;
}

std::string JoinLines(const TStringList& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  // Trimmed of blanks and control characters at both ends, as a text comparison needs.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

const TDatasetEntry* FindEntry(const TDatasetList& list, const std::string& name) {
  for (const auto& entry : list)
    if (entry.Name == name) return &entry;
  return nullptr;
}

// The datasets of a loaded description (none without one, or when it cannot be read),
// by name in lower case, sorted without regard to case, each name once.
TDatasetList DatasetsOf(const TXmlDocument* doc) {
  TDatasetList result;
  if (!doc) return result;
  try {
    TStringList names;
    for (const TXmlNode* dataset : doc->DocumentElement()->ChildElements(kDatasetElement)) {
      const int32_t version = ReadIntAttrOr(*dataset, "Version", 1);
      std::string name = AnsiLowerCase(dataset->GetAttr("Name"));
      if (!InsertSorted(names, name)) continue;
      const auto at = std::find(names.begin(), names.end(), name);
      result.insert(result.begin() + (at - names.begin()), TDatasetEntry{name, version});
    }
  } catch (const std::exception&) {
    result.clear();
  }
  return result;
}

// The item lines of a dataset in a loaded description (none without one), in lower case,
// sorted without regard to case.
TStringList DatasetItems(const TXmlDocument* doc, bool isIndex, const std::string& datasetName) {
  TStringList result;
  if (!doc) return result;
  const char* itemName = isIndex ? "index" : "field";
  for (const TXmlNode* dataset : doc->DocumentElement()->ChildElements(kDatasetElement)) {
    if (!SameText(dataset->GetAttr("Name"), datasetName)) continue;
    for (const TXmlNode* item : dataset->ChildElements()) {
      if (!SameText(item->Name(), itemName)) continue;
      const std::string line = isIndex ? item->GetAttr("Name") + "|" + item->GetAttr("FieldNames") +
                                             "|" + item->GetAttr("Options")
                                       : item->GetAttr("Name") + "|" + item->GetAttr("Type") + "|" +
                                             item->GetAttr("Size");
      InsertSorted(result, AnsiLowerCase(line));
    }
  }
  return result;
}

// The description loaded once for many views; none when it cannot be read, which the
// views take as a description without items.
std::unique_ptr<TXmlDocument> TryLoadDescription(TZNPPackage& package) {
  try {
    return LoadDescription(package);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

TDatasetList TZNPPackage::GetDatasets() {
  try {
    const auto doc = LoadDescription(*this);
    return DatasetsOf(doc.get());
  } catch (const std::exception&) {
    return {};
  }
}

TStringList TZNPPackage::GetDatasetItems(bool isIndex, const std::string& datasetName) {
  try {
    const auto doc = LoadDescription(*this);
    return DatasetItems(doc.get(), isIndex, datasetName);
  } catch (const std::exception&) {
    return {};
  }
}

std::string TZNPPackage::FieldDefsText(const std::string& datasetName) {
  if (PackageType() != ptStructure) return {};
  return JoinLines(GetDatasetItems(false, datasetName));
}

std::string TZNPPackage::IndexDefsText(const std::string& datasetName) {
  if (PackageType() != ptStructure) return {};
  return JoinLines(GetDatasetItems(true, datasetName));
}

std::optional<TStringList> RaisedVersionDatasets(TZNPPackage& oldPackage, TZNPPackage& newPackage) {
  try {
    const auto oldDoc = TryLoadDescription(oldPackage);
    const auto newDoc = TryLoadDescription(newPackage);
    const TDatasetList fresh = DatasetsOf(newDoc.get());
    const TDatasetList installed = DatasetsOf(oldDoc.get());
    TStringList result;
    for (const auto& entry : fresh) {
      const TDatasetEntry* old = FindEntry(installed, entry.Name);
      if (old && old->Version < entry.Version) InsertSorted(result, entry.Name);
    }
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TStringList ChangedStructureDatasets(TZNPPackage& oldPackage, TZNPPackage& newPackage) {
  TDatasetList fresh;
  try {
    // Each description is read once for all its datasets, not once per dataset and view.
    const auto oldDoc = TryLoadDescription(oldPackage);
    const auto newDoc = TryLoadDescription(newPackage);
    fresh = DatasetsOf(newDoc.get());
    const TDatasetList installed = DatasetsOf(oldDoc.get());
    const auto sameItems = [&](bool isIndex, const std::string& name) {
      return JoinLines(DatasetItems(oldDoc.get(), isIndex, name)) ==
             JoinLines(DatasetItems(newDoc.get(), isIndex, name));
    };
    TStringList result;
    for (const auto& entry : fresh) {
      const bool changed = !FindEntry(installed, entry.Name) || !sameItems(false, entry.Name) ||
                           !sameItems(true, entry.Name);
      if (changed) InsertSorted(result, entry.Name);
    }
    return result;
  } catch (const std::exception&) {
    TStringList all;
    for (const auto& entry : fresh) InsertSorted(all, entry.Name);
    return all;
  }
}

}  // namespace kvr
