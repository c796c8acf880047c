// Packages and the package list.
//
// A package is one file the wizard installs or updates, described by a fixed 141-byte
// record (the same bytes in memory and in a container file) plus its stored bytes, which
// may be a compressed stream. TZNPPackages is the ordered list of packages together with
// the source they come from. Failures inside the list never throw to the caller: they
// raise ErrorCount and give none or false. Errors of the file system while writing a
// package's file do reach the caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packages/ContainerTable.h"
#include "packages/HttpClient.h"
#include "packages/PackageSource.h"
#include "platform/VersionInfo.h"
#include "util/StrUtils.h"
#include "util/Streams.h"

namespace kvr {

class TZNPPackages;
class TStreamCodec;
class TExpandAhead;

// One dataset of a structure description as the package-side views list it: the name in
// lower case and its version (1 when missing or not a number).
struct TDatasetEntry {
  std::string Name;
  int32_t Version = 1;
};
using TDatasetList = std::vector<TDatasetEntry>;

// Package type codes.
enum : int32_t {
  ptSetupProgram = 8,   // the wizard's own program file
  ptMainProgram = 10,   // the main program file
  ptTable = 20,         // a database table file
  ptProgram = 60,       // another program file
  ptPatchLibrary = 70,  // the database patch library
  ptStructure = 97,     // the database structure description
  ptScript1 = 98,       // setup scripts
  ptScript2 = 99,
};

enum TSourceKind : uint8_t { skNone = 0, skFile = 1, skInternet = 2 };

// The most bytes a package's content may take when it is expanded in memory (GetStream:
// scripts, descriptions, records). Far above any of those; a bigger package is written
// into its file (SaveToFile) and never held in memory whole.
constexpr int64_t kMaxContentInMemory = 64 << 20;

// A file that was in use and was written elsewhere: the copier puts Source in Target's
// place once the wizard has ended. Only the wizard's list of pending lines holds it as
// the text Target + "@@" + Source (Line()).
struct TPendingReplacement {
  std::string Target;
  std::string Source;

  std::string Line() const { return Target + "@@" + Source; }
  auto operator<=>(const TPendingReplacement&) const = default;
};

class TZNPPackage {
 public:
  explicit TZNPPackage(TZNPPackages* owner = nullptr) : FOwner(owner) { FRecord.fill(0); }

  TZNPPackages* Owner() const { return FOwner; }

  // Record fields. Texts are read up to the first zero byte, at most 32 bytes, and are
  // returned in UTF-8.
  int32_t PackageType() const { return ReadInt(0); }
  std::string Name() const { return ReadText(4); }
  std::string Version() const { return ReadText(36); }
  std::string Build() const { return ReadText(68); }
  uint8_t CompressedByte() const { return FRecord[100]; }
  bool Compressed() const { return FRecord[100] == 1; }
  bool Keep() const { return FRecord[101] == 1; }
  int32_t DataOffset() const { return ReadInt(133); }
  int32_t DataSize() const { return ReadInt(137); }

  // Stores at most the first 31 bytes of the name's Windows-1251 form, zero-terminated.
  void SetName(const std::string& name);
  void SetPackageType(int32_t type) { WriteInt(0, type); }
  void SetKeep(bool keep) { FRecord[101] = keep ? 1 : 0; }
  // Record fields the maker's tool fills in when it builds a container.
  void SetVersion(const std::string& version) { WriteText(36, version); }
  void SetBuild(const std::string& build) { WriteText(68, build); }
  void SetCompressed(bool compressed) { FRecord[100] = compressed ? 1 : 0; }
  void SetDataOffset(int32_t offset) { WriteInt(133, offset); }
  void SetDataSize(int32_t size) { WriteInt(137, size); }

  const TPackageRecord& Record() const { return FRecord; }
  TPackageRecord& Record() { return FRecord; }

  // The stored bytes as they stand in the source, or none while nothing was fetched.
  TMemoryStream* Data() const { return FData.get(); }

  // Fetches the stored bytes from the owner's source (calls OnPackageLoad first).
  void LoadData();
  // Reads a whole file as the package's content; a missing file changes nothing.
  void LoadFromFile(const std::string& fileName);
  // Replaces the content with a copy of the whole stream (none: no content), stored.
  void SetData(TStream* stream);
  // The same with a stream the package takes over as it is, without a copy.
  void SetData(std::unique_ptr<TMemoryStream> data);
  // The package's content (expanded when compressed), positioned at 0, or none.
  std::unique_ptr<TMemoryStream> GetStream();

  // Writes the content to a file. A target that is in use (a running program) is written
  // to the temporary folder instead and recorded as a pending replacement; every other
  // target is replaced atomically. Program files get mode 0755. A compressed package is
  // expanded straight into the file through a fixed buffer, and a package of a container
  // file is read from it as it is written, so no package is ever held in memory whole.
  // Returns false when there was no content to write (a failed fetch or expansion counts
  // an error of the owner, with its reason in the owner's LastError). `writtenTo`, when
  // given, receives the path really written (the copy in the temporary folder for a
  // target in use), empty when nothing was. Throws EStreamError when the file cannot be
  // written.
  bool SaveToFile(const std::string& fileName, std::string* writtenTo = nullptr);
  // Writes the content into a folder under the package's name and returns the path; an
  // empty result when the name is not a plain file name (counted as an error of the
  // owner, nothing written). `writtenTo` as for SaveToFile.
  std::string SaveToFolder(const std::string& folder, std::string* writtenTo = nullptr);

  void AddPendingReplacement(const std::string& target, const std::string& copy);

  // Views of a structure description package (type 97; any other type gives empty
  // results). Only root children named exactly "dataset" count. A content that cannot be
  // read or parsed gives an empty result; nothing here throws.
  // The datasets, sorted without regard to letter case, each name once (lower-cased, with
  // the version of its first element).
  TDatasetList GetDatasets();
  // The field lines ("name|type|size") or index lines ("name|fieldnames|options") of every
  // dataset element of that name (case ignored), raw attribute texts, lower-cased, sorted,
  // each line once.
  TStringList GetDatasetItems(bool isIndex, const std::string& datasetName);
  // Those lines joined with CR LF after each, trimmed of blanks and control characters.
  std::string FieldDefsText(const std::string& datasetName);
  std::string IndexDefsText(const std::string& datasetName);

 private:
  int32_t ReadInt(size_t offset) const;
  void WriteInt(size_t offset, int32_t value);
  std::string ReadText(size_t offset) const;
  void WriteText(size_t offset, const std::string& text);

  TZNPPackages* FOwner;
  TPackageRecord FRecord{};
  std::unique_ptr<TMemoryStream> FData;
};

// Signed order of two packages: type code first, then the name bytes (case-sensitive).
int ComparePackages(const TZNPPackage& a, const TZNPPackage& b);

// True when a package name can be joined to a folder: not empty, not "." or "..", no
// folder delimiter of either system and no zero byte.
bool IsPlainFileName(const std::string& name);

class TZNPPackages {
 public:
  TZNPPackages();
  ~TZNPPackages();
  TZNPPackages(const TZNPPackages&) = delete;
  TZNPPackages& operator=(const TZNPPackages&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TZNPPackage* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  void Add(std::unique_ptr<TZNPPackage> package);
  void Clear();

  void Reset(TSourceKind kind);
  void Sort();
  // Packages whose names start with the prefix, without regard to the case of Latin
  // letters, in list order; empty for an empty prefix or no match.
  std::vector<TZNPPackage*> FindByPrefix(const std::string& prefix) const;
  // Sets Aborted, counts an error and aborts the source, so a running read stops too.
  void Abort();
  // Expands a compressed stream into a new memory stream, or none (ErrorCount + 1). The
  // content may take at most kMaxContentInMemory bytes, whatever the stream's header says.
  std::unique_ptr<TMemoryStream> Expand(TStream* stream);
  // Expands a compressed stream into `dest` (a file) without any bound but the data's
  // own. False (ErrorCount + 1, LastError the codec's message) when it fails.
  bool ExpandInto(TStream& dest, TStream& stream);

  // Tells the list that, after the package the job is on now, it will save `next` into
  // a file (none: nothing more). A compressed package of a source that reads in place is
  // then expanded into memory on another thread while the job goes on, and its
  // SaveToFile writes that content instead of expanding it again. At most one package is
  // held ahead, and only up to kMaxContentInMemory bytes; a package that could not be
  // expanded ahead is expanded by SaveToFile as always, so what the job sees (errors,
  // their texts and moments) stays the same. A source that transfers each range (the
  // Internet) is never read ahead, nor is anything while OnExpandProgress is set (its
  // events belong to the job's thread). Call it on the job's thread, before saving the
  // package the job is on.
  void NeedNext(TZNPPackage* next);
  // True while `package` is being or has been expanded ahead and not yet saved.
  bool ExpandingAhead(const TZNPPackage& package) const;

  // Opens a container file and reads its record table; the file stays open for the
  // package bytes. False when it cannot be opened or its table is damaged.
  bool LoadFromFile(const std::string& fileName);
  // Reads the record table from any source and keeps the source for the package bytes
  // (SourceKind becomes `kind`). At most `maxCount` records are accepted. False when the
  // table is damaged (ErrorCount + 1, SourceKind skNone).
  bool Open(std::unique_ptr<TPackageSource> source, TSourceKind kind,
            int32_t maxCount = kMaxContainerRecords);
  // Opens the container at URL on a server (an update over the Internet): the proxy of
  // the members below, or the local address; then the count and the record table, two
  // range requests, at most kMaxInternetRecords records. Package bytes are fetched one
  // range each when a package is loaded. False when the proxy settings are refused, a
  // request fails three times or the table is damaged (ErrorCount + 1, LastError why).
  bool OpenURL();
  // The open source, or none.
  TPackageSource* Source() const { return FSource.get(); }
  // Stored bytes of one package from the open source, or none (ErrorCount + 1).
  std::unique_ptr<TMemoryStream> ReadData(int32_t offset, int32_t size);
  // The stored bytes of one package as a stream read from the source as it is used; the
  // checks and error counting of ReadData apply. None when they cannot be had.
  std::unique_ptr<TStream> OpenData(int32_t offset, int32_t size);
  // Writes the kept packages as an update pack "update" + yyyymmdd + ".inst" into the
  // folder (the temporary folder when empty); returns the file written, empty when
  // nothing was kept. Throws EStreamError when the file cannot be written.
  std::string SaveKeptPackages(const std::string& folder);

  // Copies the stored bytes of a block straight into an open file descriptor; the checks
  // and error counting of ReadData apply. 0 when done, -1 when the block could not be read
  // (ErrorCount raised, or nothing to read), else the errno of a failed write.
  int CopyData(int32_t offset, int32_t size, int fd);

  // Targets that were in use and the copies written for them, sorted, without duplicates.
  const std::vector<TPendingReplacement>& PendingReplacements() const {
    return FPendingReplacements;
  }
  void AddPendingReplacement(TPendingReplacement replacement);

  // Why the last counted error happened (the codec's or the source's message), for a
  // person; empty while ErrorCount is 0 after an open.
  const std::string& LastError() const { return FLastError; }

  bool Aborted = false;
  std::string SourceFileName;
  TSourceKind SourceKind = skNone;
  int32_t ErrorCount = 0;

  // The container on a server (OpenURL): its address, the proxy of the update page (used
  // when UseProxy is set and ProxyServer is not empty) and whether the connection is kept
  // between range requests.
  std::string URL;
  bool UseProxy = false;
  std::string ProxyServer;
  int32_t ProxyPort = 0;
  std::string ProxyUserName;
  std::string ProxyPassword;
  bool KeepAlive = true;
  // Transfer events of the server's client, passed on as they come (OpenURL's source).
  std::function<void(TWorkMode mode, int64_t expected)> OnWorkBegin;
  std::function<void(TWorkMode mode, int64_t count)> OnWork;
  std::function<void(TWorkMode mode)> OnWorkEnd;
  std::function<void(THttpStatus status, const std::string& text)> OnStatus;
  std::function<void()> OnDisconnected;

  std::function<void(int32_t& percent)> OnExpandProgress;
  std::function<void(const std::string& name)> OnPackageLoad;

  // Counts one error and keeps its reason.
  void CountError(const std::string& reason);

 private:
  friend class TZNPPackage;

  TStreamCodec& Compressor();
  // The content expanded ahead for `package` when it is ready or being made (waits for
  // it), else none; the package's turn ahead is over either way.
  std::unique_ptr<TMemoryStream> TakeExpandedAhead(const TZNPPackage& package);
  // Stops an expansion ahead and drops its content.
  void DropExpandedAhead();

  std::vector<std::unique_ptr<TZNPPackage>> FItems;
  std::unique_ptr<TPackageSource> FSource;
  std::unique_ptr<TStreamCodec> FCompressor;
  std::vector<TPendingReplacement> FPendingReplacements;
  std::string FLastError;
  uint64_t FAnnouncements = 0;
  // Last, so that it is stopped before the source it reads goes.
  std::unique_ptr<TExpandAhead> FAhead;
};

// Datasets of the description New whose version rose against the installed Old (both
// type-97 packages): sorted lower-case names; none when the comparison failed.
std::optional<TStringList> RaisedVersionDatasets(TZNPPackage& oldPackage, TZNPPackage& newPackage);
// Datasets of New that Old lacks or whose field or index lines differ (byte-wise); on a
// failure every dataset of New. Sorted lower-case names.
TStringList ChangedStructureDatasets(TZNPPackage& oldPackage, TZNPPackage& newPackage);

// GetFileVersionString (the file's "\StringFileInfo\042204E3\FileVersion") comes from
// platform/VersionInfo.h.
// The file's version as the pair (build, version) of zero-padded texts: 1.2.3.45 gives
// ("0000000045", "000010000200003"); no version gives two empty texts.
std::pair<std::string, std::string> SplitFileVersion(const std::string& fileName);
// The same split of a version text.
std::pair<std::string, std::string> SplitVersionText(const std::string& versionText);

}  // namespace kvr
