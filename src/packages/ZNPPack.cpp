/*
 * Implements the fields of a package record, the fetching and writing of one package's bytes, and
 * the package list that owns the source those bytes come from. A TZNPPackage reads and writes its
 * fields straight in its fixed record bytes and keeps fetched stored bytes in FData. LoadData,
 * GetStream and SaveToFile reach the owner's source through ReadData, OpenData, CopyData, Expand
 * and ExpandInto. The list counts each failure in ErrorCount, with its reason in FLastError, and
 * while ErrorCount is not 0 those reading methods give nothing. NeedNext starts expanding the next
 * announced package on another thread, and SaveToFile collects that content through
 * TakeExpandedAhead.
 */
#include "packages/ZNPPack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

#include "packages/Compress.h"
#include "packages/ExpandAhead.h"
#include "platform/AtomicFile.h"
#include "platform/FileCtrlUtils.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"

namespace kvr {

// ---------------------------------------------------------------------------------------
// TZNPPackage

int32_t TZNPPackage::ReadInt(size_t offset) const {
  // Little-endian: the bytes 01 00 00 00 give 1, and FF FF FF FF give -1 after the cast to a
  // signed value.
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(FRecord[offset + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

void TZNPPackage::WriteInt(size_t offset, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) FRecord[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string TZNPPackage::ReadText(size_t offset) const {
  const auto* begin = reinterpret_cast<const char*>(FRecord.data() + offset);
  // Each text field is 32 bytes and may fill all of them without a terminating zero, so the length
  // is bounded rather than read up to a zero.
  const size_t length = strnlen(begin, 32);
  return AnsiToUtf8(std::string_view(begin, length));
}

void TZNPPackage::WriteText(size_t offset, const std::string& text) {
  const std::string ansi = Utf8ToAnsi(text);
  // Clearing all 32 bytes first removes the tail of a longer earlier text; copying at most 31
  // bytes keeps a zero at the end, and strnlen stops at a zero inside the converted text.
  std::fill_n(FRecord.begin() + static_cast<std::ptrdiff_t>(offset), 32, uint8_t{0});
  const size_t n = std::min<size_t>(strnlen(ansi.c_str(), ansi.size()), 31);
  std::memcpy(FRecord.data() + offset, ansi.data(), n);
}

void TZNPPackage::SetName(const std::string& name) {
  WriteText(4, name);
}

void TZNPPackage::LoadData() {
  FData.reset();
  // With no owner, no source kind or a size of 0, FData stays empty, so GetStream then gives none
  // and SaveToFile gives false.
  if (FOwner == nullptr || FOwner->SourceKind == skNone || DataSize() == 0) return;
  if (FOwner->OnPackageLoad) FOwner->OnPackageLoad(Name());
  FData = FOwner->ReadData(DataOffset(), DataSize());
}

void TZNPPackage::LoadFromFile(const std::string& fileName) {
  struct stat st {};
  // A failed stat or a path that is not a regular file, such as a folder, leaves the current
  // content untouched.
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto content = std::make_unique<TMemoryStream>();
  content->LoadFromFile(fileName);
  SetData(std::move(content));
}

void TZNPPackage::SetData(TStream* stream) {
  std::unique_ptr<TMemoryStream> copy;
  if (stream != nullptr) {
    copy = std::make_unique<TMemoryStream>();
    copy->CopyFrom(*stream, 0);
  }
  SetData(std::move(copy));
}

void TZNPPackage::SetData(std::unique_ptr<TMemoryStream> data) {
  // Content set here counts as stored as it is: clearing the compressed byte stops GetStream and
  // SaveToFile from expanding it.
  FRecord[100] = 0;
  FData = std::move(data);
  if (FData) FData->SetPosition(0);
}

std::unique_ptr<TMemoryStream> TZNPPackage::GetStream() {
  if (!FData) LoadData();
  if (!FData) return nullptr;
  FData->SetPosition(0);
  // Without an owner there is no codec, so compressed bytes are handed back as they are stored.
  if (Compressed() && FOwner != nullptr) return FOwner->Expand(FData.get());
  // The caller gets its own copy, and FData is rewound again for the next reader.
  auto copy = std::make_unique<TMemoryStream>(FData->Bytes());
  FData->SetPosition(0);
  return copy;
}

namespace {

// These types are committed with mode 0755; every other type gets 0644.
bool IsProgramType(int32_t type) {
  return type == ptSetupProgram || type == ptMainProgram || type == ptProgram ||
         type == ptPatchLibrary;
}

// "/opt/app/run" gives "run"; a path with no slash is returned whole.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a copy of an in-use target goes. GetTempFolder() is empty when no usable folder
// exists (the private one was taken by someone else); writing then must fail rather than
// drop the file into whatever the current folder happens to be.
std::string TempCopyPath(const std::string& fileName) {
  const std::string folder = GetTempFolder();
  if (folder.empty())
    throw EFCreateError("Cannot create file \"" + FileNamePart(fileName) +
                        "\". No usable temporary folder");
  return folder + FileNamePart(fileName);
}

}  // namespace

bool TZNPPackage::SaveToFile(const std::string& fileName, std::string* writtenTo) {
  if (writtenTo != nullptr) writtenTo->clear();
  // A package of a source that reads in place is written from the source each time; any
  // other package from its fetched bytes (fetched now when missing).
  TPackageSource* source = FOwner != nullptr ? FOwner->Source() : nullptr;
  // Bytes fetched earlier or set through SetData take precedence over reading the source again.
  const bool fromSource = !FData && source != nullptr && source->ReadsInPlace();
  if (fromSource) {
    // After a counted error the source calls give nothing, so this returns before any target file
    // is created.
    if (DataSize() == 0 || FOwner->ErrorCount != 0) return false;
  } else {
    if (!FData) LoadData();
    if (!FData) return false;
  }
  const bool expand = Compressed() && FOwner != nullptr;
  const bool inUse = IsFileInUse(fileName);
  // When the target is in use, TempCopyPath may throw before anything is written.
  const std::string target = inUse ? TempCopyPath(fileName) : fileName;
  TAtomicFile file(target);
  if (fromSource && FOwner->OnPackageLoad) FOwner->OnPackageLoad(Name());
  // Nothing below changes the target until Commit; every early return comes before it.
  if (!expand && fromSource) {
    // Stored content goes from the container straight into the file.
    const int err = FOwner->CopyData(DataOffset(), DataSize(), file.Handle());
    if (err == -1) return false;  // counted by CopyData; the temporary file goes
    // Any other nonzero result is the errno of the failed write.
    if (err != 0) throw EWriteError("Cannot write \"" + target + "\". " + std::strerror(err));
  } else if (!expand) {
    file.WriteBuffer(FData->Bytes().data(), FData->Bytes().size());
  } else {
    // Expanded through the codec's fixed buffers straight into the file.
    std::unique_ptr<TStream> range;
    TStream* stored = FData.get();
    std::unique_ptr<TMemoryStream> ready;
    // TakeExpandedAhead ends the package's turn ahead whether it returns content or not.
    if (fromSource) ready = FOwner->TakeExpandedAhead(*this);
    if (ready) {
      // Expanded on another thread while the package before was written.
      file.WriteBuffer(ready->Bytes().data(), ready->Bytes().size());
    } else {
      if (fromSource) {
        // The range is read as the codec consumes it, so the stored bytes are never held whole in
        // memory.
        range = FOwner->OpenData(DataOffset(), DataSize());
        if (!range) return false;
        stored = range.get();
      }
      const bool expanded = FOwner->ExpandInto(file, *stored);
      // Rewinding lets a later GetStream or SaveToFile read the fetched bytes from their start.
      if (FData) FData->SetPosition(0);
      if (!expanded) return false;
    }
  }
  file.Commit(IsProgramType(PackageType()) ? 0755 : 0644, TAtomicSync::WhenReplacing);
  // The replacement is recorded only once the copy has been committed.
  if (inUse) AddPendingReplacement(fileName, target);
  if (writtenTo != nullptr) *writtenTo = target;
  return true;
}

std::string TZNPPackage::SaveToFolder(const std::string& folder, std::string* writtenTo) {
  if (writtenTo != nullptr) writtenTo->clear();
  const std::string name = Name();
  // A record name such as "../x" or "a/b" would place the file outside the folder.
  if (!IsPlainFileName(name)) {
    if (FOwner != nullptr) FOwner->CountError("\"" + name + "\" is not a plain file name");
    return {};
  }
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  // The path is returned even when SaveToFile wrote nothing; writtenTo stays empty in that case.
  SaveToFile(path, writtenTo);
  return path;
}

void TZNPPackage::AddPendingReplacement(const std::string& target, const std::string& copy) {
  if (target.empty() || copy.empty() || FOwner == nullptr) return;
  // Paths keep their letter case: the file system tells "A" from "a".
  FOwner->AddPendingReplacement({target, copy});
}

int ComparePackages(const TZNPPackage& a, const TZNPPackage& b) {
  // The difference is taken in 64 bits because INT32_MIN minus 1 would overflow a 32-bit int.
  const int64_t byType = static_cast<int64_t>(a.PackageType()) - b.PackageType();
  if (byType != 0) return byType < 0 ? -1 : 1;
  // Raw record bytes are compared, not the UTF-8 names, so the order follows the stored byte
  // values.
  const auto* na = reinterpret_cast<const char*>(a.Record().data() + 4);
  const auto* nb = reinterpret_cast<const char*>(b.Record().data() + 4);
  const std::string_view sa(na, strnlen(na, 32)), sb(nb, strnlen(nb, 32));
  const int c = sa.compare(sb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool IsPlainFileName(const std::string& name) {
  // The explicit length of 3 keeps the zero byte in the set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// ---------------------------------------------------------------------------------------
// TZNPPackages

TZNPPackages::TZNPPackages() = default;

TZNPPackages::~TZNPPackages() {
  Clear();
}

void TZNPPackages::Add(std::unique_ptr<TZNPPackage> package) {
  FItems.push_back(std::move(package));
}

void TZNPPackages::Clear() {
  // The expansion ahead points at one of the packages, so it is dropped before they go.
  DropExpandedAhead();
  while (!FItems.empty()) FItems.pop_back();  // last to first
}

void TZNPPackages::Reset(TSourceKind kind) {
  Clear();
  FSource.reset();
  // Errors counted while the kind was skNone survive the reset.
  if (SourceKind != skNone) ErrorCount = 0;
  FLastError.clear();
  SourceFileName.clear();
  FPendingReplacements.clear();
  SourceKind = kind;
}

void TZNPPackages::Sort() {
  if (FItems.size() < 2) return;
  std::sort(FItems.begin(), FItems.end(),
            [](const auto& a, const auto& b) { return ComparePackages(*a, *b) < 0; });
}

std::vector<TZNPPackage*> TZNPPackages::FindByPrefix(const std::string& prefix) const {
  std::vector<TZNPPackage*> found;
  if (prefix.empty()) return found;
  // Matching runs on the stored Windows-1251 bytes, and only A to Z are folded, so other letters
  // must match in case: "Ab" finds "abc.dll".
  const std::string ansiPrefix = Utf8ToAnsi(prefix);
  auto lowerLatin = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& p : FItems) {
    const auto* raw = reinterpret_cast<const char*>(p->Record().data() + 4);
    const std::string_view name(raw, strnlen(raw, 32));
    // A name shorter than the prefix gives a shorter cut and fails the size test.
    const std::string_view cut = name.substr(0, std::min(name.size(), ansiPrefix.size()));
    if (cut.size() == ansiPrefix.size() &&
        std::equal(cut.begin(), cut.end(), ansiPrefix.begin(),
                   [&](char a, char b) { return lowerLatin(a) == lowerLatin(b); }))
      found.push_back(p.get());
  }
  return found;
}

void TZNPPackages::Abort() {
  Aborted = true;
  CountError("Reading was aborted");
  if (FSource) FSource->Abort();
  DropExpandedAhead();
}

// FAnnouncements numbers the calls. Example: P announced at call 5 gets turn 5; at call 6, which
// names Q, 5 + 1 == 6 keeps P; if P is still unsaved at call 7, it is dropped.
void TZNPPackages::NeedNext(TZNPPackage* next) {
  ++FAnnouncements;
  if (FAhead) {
    if (FAhead->Package() == next) {
      // Announcing the same package again moves its turn to this call.
      FAhead->SetTurn(FAnnouncements);
      return;
    }
    // A package announced at the call before is the one the job is on now: it stays
    // until its SaveToFile takes it, and the thread is busy until then (the job's thread
    // expands the packages in between itself, so the two take turns). One announced
    // earlier than that was never saved: it goes.
    if (FAhead->Turn() + 1 == FAnnouncements) return;
    DropExpandedAhead();
  }
  // No expansion ahead for a package that is already fetched or empty, for a source that does not
  // read in place, while progress events are wanted, or after an error or abort.
  if (next == nullptr || next->Owner() != this || !next->Compressed() || next->Data() != nullptr ||
      next->DataSize() <= 0 || OnExpandProgress || !FSource || !FSource->ReadsInPlace() ||
      ErrorCount != 0 || Aborted)
    return;
  auto stored = FSource->OpenRangeForThread(next->DataOffset(), next->DataSize());
  if (!stored) return;  // SaveToFile meets and counts the fault
  // The codec's key is used when the codec exists, else 0.
  FAhead = std::make_unique<TExpandAhead>(next, next->DataOffset(), next->DataSize(),
                                          std::move(stored), FCompressor ? FCompressor->Key : 0,
                                          kMaxContentInMemory, FAnnouncements);
}

std::unique_ptr<TMemoryStream> TZNPPackages::TakeExpandedAhead(const TZNPPackage& package) {
  if (!FAhead || FAhead->Package() != &package) return nullptr;
  // Moving the job out of FAhead ends this package's turn even when the checks below refuse it.
  const std::unique_ptr<TExpandAhead> ahead = std::move(FAhead);
  // A record changed since the announcement names other bytes.
  if (ahead->DataOffset() != package.DataOffset() || ahead->DataSize() != package.DataSize())
    return nullptr;
  return ahead->Take();
}

bool TZNPPackages::ExpandingAhead(const TZNPPackage& package) const {
  return FAhead && FAhead->Package() == &package;
}

void TZNPPackages::DropExpandedAhead() {
  FAhead.reset();
}

void TZNPPackages::CountError(const std::string& reason) {
  ++ErrorCount;
  FLastError = reason;
}

TStreamCodec& TZNPPackages::Compressor() {
  // The codec is made on first use; its progress reaches OnExpandProgress only while that handler
  // is set.
  if (!FCompressor) {
    FCompressor = std::make_unique<TStreamCodec>();
    FCompressor->OnShowProgress = [this](int32_t& percent) {
      if (OnExpandProgress) OnExpandProgress(percent);
    };
  }
  return *FCompressor;
}

std::unique_ptr<TMemoryStream> TZNPPackages::Expand(TStream* stream) {
  if (stream == nullptr) return nullptr;
  TStreamCodec& codec = Compressor();
  auto out = std::make_unique<TMemoryStream>();
  try {
    stream->SetPosition(0);
    // Expansion into memory is bounded; ExpandInto sets 0 below, which lifts the bound for writing
    // into a file.
    codec.OutputLimit = kMaxContentInMemory;
    codec.ExpandStream(*out, *stream);
    stream->SetPosition(0);
    out->SetPosition(0);
  } catch (const std::exception& e) {
    CountError(e.what());
    return nullptr;
  }
  return out;
}

bool TZNPPackages::ExpandInto(TStream& dest, TStream& stream) {
  TStreamCodec& codec = Compressor();
  try {
    stream.SetPosition(0);
    codec.OutputLimit = 0;
    codec.ExpandStream(dest, stream);
    return true;
  } catch (const EWriteError&) {
    throw;  // the file system's failure reaches the caller
  } catch (const std::exception& e) {
    CountError(e.what());
    return false;
  }
}

bool TZNPPackages::LoadFromFile(const std::string& fileName) {
  // Open resets again, keeping SourceFileName across that reset.
  Reset(skFile);
  SourceFileName = fileName;
  std::string error;
  auto source = OpenFileSource(fileName, error);
  if (!source) return false;  // missing or unreadable: an empty list, no error
  const bool opened = Open(std::move(source), skFile);
  // After a damaged table, Open has reset to skNone and cleared the name, so it stays empty.
  if (opened || SourceKind != skNone) SourceFileName = fileName;
  return opened;
}

bool TZNPPackages::Open(std::unique_ptr<TPackageSource> source, TSourceKind kind,
                        int32_t maxCount) {
  const std::string fileName = SourceFileName;
  Reset(kind);
  SourceFileName = fileName;
  if (!source) return false;
  std::vector<TPackageRecord> records;
  std::string error;
  switch (ReadContainerTable(*source, maxCount, records, error)) {
    case TTableRead::Damaged:
      // Resetting before counting leaves one error whose reason is the table's.
      Reset(skNone);
      CountError(error);
      return false;
    // An empty table keeps the source open with no packages.
    case TTableRead::Empty:
      FSource = std::move(source);
      return ErrorCount == 0;
    case TTableRead::Read:
      break;
  }
  FSource = std::move(source);
  for (const TPackageRecord& record : records) {
    auto p = std::make_unique<TZNPPackage>(this);
    p->Record() = record;
    FItems.push_back(std::move(p));
  }
  return ErrorCount == 0;
}

std::unique_ptr<TMemoryStream> TZNPPackages::ReadData(int32_t offset, int32_t size) {
  if (size == 0 || ErrorCount != 0) return nullptr;
  auto stream = std::make_unique<TMemoryStream>();
  if (!FSource) {
    if (SourceKind == skNone) {
      CountError("No source is open");
      return nullptr;
    }
    return stream;  // a source kind without a source: nothing to read
  }
  // The bytes arrive before room is made for them; a file source has checked the range.
  if (FSource->Size() >= 0 && offset >= 0 && size > 0 && offset + int64_t{size} <= FSource->Size())
    stream->Reserve(static_cast<size_t>(size));
  const bool read = FSource->ReadRange(offset, size, [&](const uint8_t* data, size_t n) {
    // Refusing bytes beyond size makes a source that delivers too much fail instead of growing the
    // stream.
    if (stream->Size() + static_cast<int64_t>(n) > size) return false;
    stream->WriteBuffer(data, n);
    return true;
  });
  // A short read counts as an error too, with the source's reason when it gives one.
  if (!read || stream->Size() != size) {
    CountError(FSource->LastError().empty() ? "Package data could not be read"
                                            : FSource->LastError());
    return nullptr;
  }
  stream->SetPosition(0);
  return stream;
}

std::unique_ptr<TStream> TZNPPackages::OpenData(int32_t offset, int32_t size) {
  if (size == 0 || ErrorCount != 0 || !FSource) return nullptr;
  auto stream = FSource->OpenRange(offset, size);
  if (!stream) CountError(FSource->LastError());
  return stream;
}

int TZNPPackages::CopyData(int32_t offset, int32_t size, int fd) {
  // These early cases return -1 without counting an error.
  if (size == 0 || ErrorCount != 0 || !FSource) return -1;
  const int result = FSource->CopyRange(offset, size, fd);
  if (result == -1) CountError(FSource->LastError());
  return result;
}

void TZNPPackages::AddPendingReplacement(TPendingReplacement replacement) {
  // The sorted insert, using operator<=>, keeps the list ordered and drops an exact duplicate; the
  // same target with a different copy is kept as a second entry.
  const auto it =
      std::lower_bound(FPendingReplacements.begin(), FPendingReplacements.end(), replacement);
  if (it == FPendingReplacements.end() || *it != replacement)
    FPendingReplacements.insert(it, std::move(replacement));
}

std::string TZNPPackages::SaveKeptPackages(const std::string& folder) {
  std::string dir = folder.empty() ? GetTempFolder() : folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  // The name is built before the checks so that the exception text can carry it.
  const std::string fileName = dir + "update" + date + ".inst";

  int32_t kept = 0;
  for (const auto& p : FItems) kept += p->Keep() ? 1 : 0;
  // When nothing is kept, no file is made, even when no folder could be found.
  if (kept == 0) return {};
  // No usable temporary folder: the pack must not land in the current folder instead.
  if (dir.empty())
    throw EFCreateError("Cannot create file \"" + fileName + "\". No usable temporary folder");
  // Sorting puts the pack in type-then-name order and reorders the list itself, so Items indexes
  // change.
  Sort();

  std::vector<TZNPPackage*> keptPackages;
  for (const auto& p : FItems) {
    if (!p->Keep()) continue;
    // Stored bytes not yet fetched are loaded here, before SaveContainer writes the pack.
    if (p->Data() == nullptr) p->LoadData();
    keptPackages.push_back(p.get());
  }
  SaveContainer(fileName, keptPackages);
  return fileName;
}

// ---------------------------------------------------------------------------------------
// Versions

std::pair<std::string, std::string> SplitVersionText(const std::string& versionText) {
  std::string text = versionText, build, version;
  const size_t last = text.rfind('.');
  if (last != std::string::npos) {
    build = PadLeftZeros(text.substr(last + 1), 10);
    text.erase(last);
  }
  for (size_t dot; (dot = text.find('.')) != std::string::npos;) {
    version += PadLeftZeros(text.substr(0, dot), 5);
    text.erase(0, dot + 1);
  }
  if (!text.empty()) version += PadLeftZeros(text, 5);
  return {build, version};
}

std::pair<std::string, std::string> SplitFileVersion(const std::string& fileName) {
  return SplitVersionText(GetFileVersionString(fileName));
}

}  // namespace kvr
