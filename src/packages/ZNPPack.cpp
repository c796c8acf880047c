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
#include "platform/FileCtrlUtils.h"
#include "util/Encoding.h"
#include "util/StrUtils.h"

namespace kvr {

// ---------------------------------------------------------------------------------------
// TZNPPackage

int32_t TZNPPackage::ReadInt(size_t offset) const {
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
  const size_t length = strnlen(begin, 32);
  return AnsiToUtf8(std::string_view(begin, length));
}

void TZNPPackage::WriteText(size_t offset, const std::string& text) {
  const std::string ansi = Utf8ToAnsi(text);
  std::fill_n(FRecord.begin() + static_cast<std::ptrdiff_t>(offset), 32, uint8_t{0});
  const size_t n = std::min<size_t>(strnlen(ansi.c_str(), ansi.size()), 31);
  std::memcpy(FRecord.data() + offset, ansi.data(), n);
}

void TZNPPackage::SetName(const std::string& name) { WriteText(4, name); }

void TZNPPackage::LoadData() {
  FData.reset();
  if (FOwner == nullptr || FOwner->SourceKind == skNone || DataSize() == 0) return;
  if (FOwner->OnPackageLoad) FOwner->OnPackageLoad(Name());
  FData = FOwner->ReadData(DataOffset(), DataSize());
}

void TZNPPackage::LoadFromFile(const std::string& fileName) {
  struct stat st {};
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
  FRecord[100] = 0;
  FData = std::move(data);
  if (FData) FData->SetPosition(0);
}

std::unique_ptr<TMemoryStream> TZNPPackage::GetStream() {
  if (!FData) LoadData();
  if (!FData) return nullptr;
  FData->SetPosition(0);
  if (Compressed() && FOwner != nullptr) return FOwner->Expand(FData.get());
  auto copy = std::make_unique<TMemoryStream>(FData->Bytes());
  FData->SetPosition(0);
  return copy;
}

namespace {

bool IsProgramType(int32_t type) {
  return type == ptSetupProgram || type == ptMainProgram || type == ptProgram ||
         type == ptPatchLibrary;
}

// A running program cannot be opened for writing; that is what "in use" means here.
bool IsInUse(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == ETXTBSY;
}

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

std::string FolderPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Writes all bytes to a descriptor; 0 or the errno of the failure.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Fills a new file: 0 when done, an errno value when writing failed, or kNoContent when
// there was nothing to write after all (the file is then not made).
constexpr int kNoContent = -1;
using TFileFiller = std::function<int(int fd)>;

// Writes the content under a temporary name beside the target and renames it over the
// target, so that a crash never leaves a half-written file behind. A file that replaces
// an existing one reaches the disk before the rename, so the old content is never lost
// to an empty new file; a new file needs no such wait. False when there was no content.
bool WriteFileAtomically(const std::string& path, mode_t mode, const TFileFiller& fill) {
  const bool replacing = ::access(path.c_str(), F_OK) == 0;
  std::string temp = FolderPart(path) + "." + FileNamePart(path) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  auto fail = [&](int err, const char* what) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw EWriteError(std::string(what) + " \"" + path + "\". " + std::strerror(err));
  };
  const int filled = fill(fd);
  if (filled == kNoContent) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (filled != 0) fail(filled, "Cannot write");
  if (::fchmod(fd, mode) != 0 || (replacing && ::fsync(fd) != 0)) fail(errno, "Cannot write");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw EWriteError("Cannot write \"" + path + "\". " + std::strerror(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw EWriteError("Cannot replace \"" + path + "\". " + std::strerror(err));
  }
  return true;
}

}  // namespace

bool TZNPPackage::SaveToFile(const std::string& fileName) {
  const bool inUse = IsInUse(fileName);
  const mode_t mode = IsProgramType(PackageType()) ? 0755 : 0644;
  std::string target;
  bool written;
  if (!FData && !Compressed() && FOwner != nullptr && FOwner->SourceKind == skFile) {
    // Stored content not fetched yet goes from the container straight into the file,
    // without passing through memory.
    if (DataSize() == 0) return false;
    target = inUse ? TempCopyPath(fileName) : fileName;
    if (FOwner->OnPackageLoad) FOwner->OnPackageLoad(Name());
    written = WriteFileAtomically(target, mode, [&](int fd) {
      return FOwner->CopyData(DataOffset(), DataSize(), fd);
    });
  } else {
    // Stored content is written from the fetched bytes; only a compressed package needs
    // a stream of its own.
    std::unique_ptr<TMemoryStream> expanded;
    const TMemoryStream* content = nullptr;
    if (!FData) LoadData();
    if (FData && !(Compressed() && FOwner != nullptr)) {
      content = FData.get();
    } else {
      expanded = GetStream();
      content = expanded.get();
    }
    if (content == nullptr) return false;
    target = inUse ? TempCopyPath(fileName) : fileName;
    written = WriteFileAtomically(target, mode, [&](int fd) {
      return WriteAll(fd, content->Bytes().data(), content->Bytes().size());
    });
  }
  if (written && inUse) AddPendingReplacement(fileName, target);
  return written;
}

std::string TZNPPackage::SaveToFolder(const std::string& folder) {
  const std::string name = Name();
  if (!IsPlainFileName(name)) {
    if (FOwner != nullptr) ++FOwner->ErrorCount;
    return {};
  }
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  SaveToFile(path);
  return path;
}

void TZNPPackage::AddPendingReplacement(const std::string& target, const std::string& copy) {
  if (target.empty() || copy.empty() || FOwner == nullptr) return;
  // Paths keep their letter case: the file system tells "A" from "a".
  FOwner->AddPendingEntry(target + "@@" + copy);
}

int ComparePackages(const TZNPPackage& a, const TZNPPackage& b) {
  const int64_t byType = static_cast<int64_t>(a.PackageType()) - b.PackageType();
  if (byType != 0) return byType < 0 ? -1 : 1;
  const auto* na = reinterpret_cast<const char*>(a.Record().data() + 4);
  const auto* nb = reinterpret_cast<const char*>(b.Record().data() + 4);
  const std::string_view sa(na, strnlen(na, 32)), sb(nb, strnlen(nb, 32));
  const int c = sa.compare(sb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// ---------------------------------------------------------------------------------------
// TZNPPackages

TZNPPackages::TZNPPackages() = default;

TZNPPackages::~TZNPPackages() { Clear(); }

void TZNPPackages::Add(std::unique_ptr<TZNPPackage> package) {
  FItems.push_back(std::move(package));
}

void TZNPPackages::Clear() {
  while (!FItems.empty()) FItems.pop_back();  // last to first
}

void TZNPPackages::Reset(TSourceKind kind) {
  Clear();
  FFile.reset();
  if (SourceKind != skNone) ErrorCount = 0;
  SourceFileName.clear();
  FPendingReplacements.clear();
  SourceKind = kind;
}

void TZNPPackages::Sort() {
  if (FItems.size() < 2) return;
  std::sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) {
    return ComparePackages(*a, *b) < 0;
  });
}

std::vector<TZNPPackage*> TZNPPackages::FindByPrefix(const std::string& prefix) const {
  std::vector<TZNPPackage*> found;
  if (prefix.empty()) return found;
  const std::string ansiPrefix = Utf8ToAnsi(prefix);
  auto lowerLatin = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& p : FItems) {
    const auto* raw = reinterpret_cast<const char*>(p->Record().data() + 4);
    const std::string_view name(raw, strnlen(raw, 32));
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
  ++ErrorCount;
}

std::unique_ptr<TMemoryStream> TZNPPackages::Expand(TStream* stream) {
  if (stream == nullptr) return nullptr;
  if (!FCompressor) {
    FCompressor = std::make_unique<TStreamCodec>();
    FCompressor->OnShowProgress = [this](int32_t& percent) {
      if (OnExpandProgress) OnExpandProgress(percent);
    };
  }
  auto out = std::make_unique<TMemoryStream>();
  try {
    stream->SetPosition(0);
    FCompressor->ExpandStream(*out, *stream);
    stream->SetPosition(0);
    out->SetPosition(0);
  } catch (const std::exception&) {
    ++ErrorCount;
    return nullptr;
  }
  return out;
}

bool TZNPPackages::LoadFromFile(const std::string& fileName) {
  Reset(skFile);
  SourceFileName = fileName;
  try {
    FFile = std::make_unique<TFileStream>(fileName, TFileStream::TMode::fmOpenRead);
  } catch (const EStreamError&) {
    return false;  // missing or unreadable: an empty list, no error
  }
  try {
    uint8_t countBytes[4];
    if (FFile->Read(countBytes, 4) < 4) return ErrorCount == 0;  // shorter than the count
    const int32_t count = static_cast<int32_t>(
        static_cast<uint32_t>(countBytes[0]) | (static_cast<uint32_t>(countBytes[1]) << 8) |
        (static_cast<uint32_t>(countBytes[2]) << 16) | (static_cast<uint32_t>(countBytes[3]) << 24));
    // Offsets are signed 32-bit, so no table can reach past 2 GiB: such a count is
    // damage, refused before anything is allocated for it.
    const int64_t tableSize = static_cast<int64_t>(count) * static_cast<int64_t>(kPackageRecordSize);
    if (count < 0 || 4 + tableSize > std::numeric_limits<int32_t>::max())
      throw EReadError("Bad record count");
    // A table longer than the file gives no packages; only bytes that are there are read.
    if (tableSize > FFile->Size() - 4) return ErrorCount == 0;
    std::vector<uint8_t> table(static_cast<size_t>(tableSize));
    FFile->ReadBuffer(table.data(), table.size());
    for (int32_t i = 0; i < count; ++i) {
      auto p = std::make_unique<TZNPPackage>(this);
      std::memcpy(p->Record().data(), table.data() + static_cast<size_t>(i) * kPackageRecordSize,
                  kPackageRecordSize);
      FItems.push_back(std::move(p));
    }
    return ErrorCount == 0;
  } catch (const std::exception&) {
    Reset(skNone);
    ++ErrorCount;
    return false;
  }
}

std::unique_ptr<TMemoryStream> TZNPPackages::ReadData(int32_t offset, int32_t size) {
  if (size == 0 || ErrorCount != 0) return nullptr;
  if (SourceKind != skFile) {
    // Only containers on disk are read here; anything else is not a source of bytes.
    ++ErrorCount;
    return nullptr;
  }
  auto stream = std::make_unique<TMemoryStream>();
  if (!FFile) return stream;
  try {
    // The block must lie inside the file before room is made for it.
    if (offset < 0 || size < 0 || static_cast<int64_t>(offset) + size > FFile->Size())
      throw EReadError("Package data beyond the end of the container");
    stream->SetSize(size);
    FFile->SetPosition(offset);
    FFile->ReadBuffer(stream->Bytes().data(), static_cast<size_t>(size));
    stream->SetPosition(0);
    return stream;
  } catch (const std::exception&) {
    ++ErrorCount;
    return nullptr;
  }
}

int TZNPPackages::CopyData(int32_t offset, int32_t size, int fd) {
  if (size == 0 || ErrorCount != 0 || !FFile) return -1;
  try {
    if (offset < 0 || size < 0 || static_cast<int64_t>(offset) + size > FFile->Size())
      throw EReadError("Package data beyond the end of the container");
  } catch (const EStreamError&) {
    ++ErrorCount;
    return -1;
  }
  loff_t from = offset;
  size_t left = static_cast<size_t>(size);
  // The kernel copies between the files; where it cannot, a buffer does.
  while (left > 0) {
    const ssize_t n = ::copy_file_range(FFile->Handle(), &from, fd, nullptr, left, 0);
    if (n > 0) {
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return errno;
    break;
  }
  std::vector<uint8_t> buffer(std::min<size_t>(left, 1u << 20));
  while (left > 0) {
    const size_t want = std::min(left, buffer.size());
    const ssize_t n = ::pread(FFile->Handle(), buffer.data(), want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ++ErrorCount;  // the container shrank under us
      return -1;
    }
    if (const int err = WriteAll(fd, buffer.data(), static_cast<size_t>(n)); err != 0) return err;
    from += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

void TZNPPackages::AddPendingEntry(const std::string& entry) {
  const auto it = std::lower_bound(FPendingReplacements.begin(), FPendingReplacements.end(), entry);
  if (it == FPendingReplacements.end() || *it != entry) FPendingReplacements.insert(it, entry);
}

std::string TZNPPackages::SaveKeptPackages(const std::string& folder) {
  std::string dir = folder.empty() ? GetTempFolder() : folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  const std::string fileName = dir + "update" + date + ".inst";

  int32_t kept = 0;
  for (const auto& p : FItems) kept += p->Keep() ? 1 : 0;
  if (kept == 0) return {};
  // No usable temporary folder: the pack must not land in the current folder instead.
  if (dir.empty())
    throw EFCreateError("Cannot create file \"" + fileName +
                        "\". No usable temporary folder");
  Sort();

  std::vector<TZNPPackage*> keptPackages;
  for (const auto& p : FItems) {
    if (!p->Keep()) continue;
    if (p->Data() == nullptr) p->LoadData();
    keptPackages.push_back(p.get());
  }
  SaveContainer(fileName, keptPackages);
  return fileName;
}

void SaveContainer(const std::string& fileName, const std::vector<TZNPPackage*>& packages) {
  if (packages.size() > static_cast<size_t>((std::numeric_limits<int32_t>::max() - 4) /
                                            static_cast<int32_t>(kPackageRecordSize)))
    throw EWriteError("Too many packages for one container");
  std::vector<uint8_t> table(packages.size() * kPackageRecordSize);
  int64_t next = 4 + static_cast<int64_t>(table.size());
  for (size_t slot = 0; slot < packages.size(); ++slot) {
    TZNPPackage* p = packages[slot];
    const int64_t size = p->Data() ? p->Data()->Size() : 0;
    if (next + size > std::numeric_limits<int32_t>::max())
      throw EWriteError("A container cannot pass 2 GiB: \"" + fileName + "\"");
    p->SetDataSize(static_cast<int32_t>(size));
    p->SetDataOffset(static_cast<int32_t>(next));
    next += size;
    std::memcpy(table.data() + slot * kPackageRecordSize, p->Record().data(), kPackageRecordSize);
  }
  const auto count = static_cast<uint32_t>(packages.size());
  const uint8_t countBytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                 static_cast<uint8_t>(count >> 16),
                                 static_cast<uint8_t>(count >> 24)};
  // Replaced whole or not at all: a pack cut short by a full disk would still open and
  // would take the place of a good one of the same name.
  WriteFileAtomically(fileName, 0644, [&](int fd) {
    int err = WriteAll(fd, countBytes, 4);
    if (err == 0) err = WriteAll(fd, table.data(), table.size());
    for (TZNPPackage* p : packages)
      if (err == 0 && p->Data() != nullptr)
        err = WriteAll(fd, p->Data()->Bytes().data(), p->Data()->Bytes().size());
    return err;
  });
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
