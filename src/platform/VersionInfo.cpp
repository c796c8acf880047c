/*
 * Finds a version structure in a file, either the RT_VERSION resource of a PE file or the ELF
 * section named ElfVersionSection, parses it as a tree of VS_VERSIONINFO blocks to answer
 * backslash-separated string queries, and can also build such a structure. TFileReader does every
 * file read within the file's size, and TBytes decodes integers with bounds checks. ReadPeVersion
 * and ReadElfVersion locate the bytes, ParseBlock and FindChild walk the blocks, and TBlockWriter
 * writes them in the same layout. Every malformed or oversized input gives none or an empty
 * string; nothing throws.
 */
#include "platform/VersionInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "util/Encoding.h"

namespace kvr {

namespace {

// Limits on what is read from a file before anything is parsed. A version structure's
// length is a 16-bit field, so it never needs more than 64 KiB.
constexpr uint64_t MaxVersionBytes = 0x10000;
constexpr uint64_t MaxTableBytes = 16u << 20;  // section headers, string table, resources
constexpr uint32_t MaxPeSections = 96;         // the Windows loader's own limit
constexpr uint16_t RtVersion = 16;
// The ELF section type SHT_NOBITS: such a section occupies no bytes in the file.
constexpr uint32_t ElfNoBits = 8;

// A file read by position; every read is bounded by the file's size.
class TFileReader {
 public:
  // FSize stays 0 unless the file opens and is a regular file, so any later read of one or more
  // bytes from a directory, device or missing file fails.
  explicit TFileReader(const std::string& fileName) {
    FFd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (FFd >= 0 && fstat(FFd, &st) == 0 && S_ISREG(st.st_mode))
      FSize = static_cast<uint64_t>(st.st_size);
  }
  ~TFileReader() {
    if (FFd >= 0) close(FFd);
  }
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  uint64_t Size() const { return FSize; }

  // Exactly `count` bytes at `offset`, or none.
  std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t count) const {
    // The test is count > FSize - offset so that offset + count cannot wrap. A short read, end of
    // file (n == 0) or an error gives none.
    if (FFd < 0 || offset > FSize || count > FSize - offset) return std::nullopt;
    std::vector<uint8_t> data(static_cast<size_t>(count));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n =
          pread(FFd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) return std::nullopt;
      done += static_cast<size_t>(n);
    }
    return data;
  }

 private:
  int FFd = -1;
  uint64_t FSize = 0;
};

// Little- or big-endian integers from a byte buffer, with bounds checks.
struct TBytes {
  std::span<const uint8_t> Data;
  bool BigEndian = false;

  // Written without offset + count for the same reason. Get assumes Has passed: bytes 01 02 with
  // width 2 give 0x0201 little-endian and 0x0102 big-endian.
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= Data.size() && count <= Data.size() - offset;
  }
  uint64_t Get(uint64_t offset, unsigned width) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
      const uint64_t b = Data[static_cast<size_t>(offset + i)];
      v |= BigEndian ? b << (8 * (width - 1 - i)) : b << (8 * i);
    }
    return v;
  }
  std::optional<uint16_t> U16(uint64_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return static_cast<uint16_t>(Get(offset, 2));
  }
  std::optional<uint32_t> U32(uint64_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return static_cast<uint32_t>(Get(offset, 4));
  }
  std::optional<uint64_t> U64(uint64_t offset) const {
    if (!Has(offset, 8)) return std::nullopt;
    return Get(offset, 8);
  }
};

// ---- PE: the RT_VERSION resource ----

struct TPeSection {
  uint32_t VirtualSize, VirtualAddress, RawSize, RawPointer;
};

// Example: a section at VirtualAddress 0x1000 with VirtualSize 0x2000, RawSize 0x800 and
// RawPointer 0x400 maps rva 0x1100 of length 0x100 to offset 0x500. Rva 0x1900 lies in the span
// but past the raw data, so the result is none. The first section whose span holds the rva
// decides.
std::optional<uint64_t> RvaToOffset(const std::vector<TPeSection>& sections, uint32_t rva,
                                    uint32_t length) {
  for (const auto& s : sections) {
    const uint64_t span = std::max(s.VirtualSize, s.RawSize);
    if (rva < s.VirtualAddress || rva - s.VirtualAddress >= span) continue;
    const uint64_t delta = rva - s.VirtualAddress;
    // The bytes must lie in the section's data in the file, not in zero-filled memory.
    if (delta + length > s.RawSize) return std::nullopt;
    return s.RawPointer + delta;
  }
  return std::nullopt;
}

// The first entry of a resource directory that matches: by id (`id` >= 0) or any, and
// leading to a subdirectory or to data. Returns the entry's offset field.
std::optional<uint32_t> FindResourceEntry(const TBytes& rsrc, uint32_t dirOffset, int id,
                                          bool wantSubdirectory) {
  // A directory is a 16-byte header whose last two words count the named entries and the id
  // entries; 8-byte entries follow, named ones first.
  const auto named = rsrc.U16(dirOffset + 12);
  const auto ids = rsrc.U16(dirOffset + 14);
  if (!named || !ids) return std::nullopt;
  const uint32_t count = static_cast<uint32_t>(*named) + *ids;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = dirOffset + 16 + uint64_t{8} * i;
    const auto name = rsrc.U32(entry);
    const auto target = rsrc.U32(entry + 4);
    if (!name || !target) return std::nullopt;
    // Only id entries match an id: an entry whose name has the high bit set is a named one and is
    // skipped.
    if (id >= 0 && ((*name & 0x80000000u) != 0 || *name != static_cast<uint32_t>(id))) continue;
    const bool isDirectory = (*target & 0x80000000u) != 0;
    if (isDirectory != wantSubdirectory) continue;
    // The offset is relative to the start of the resource section, which is how the next lookup
    // and the data-entry read use it.
    return *target & 0x7FFFFFFFu;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ReadPeVersion(const TFileReader& file) {
  const auto dos = file.Read(0, 64);
  if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::nullopt;
  // The 64-byte read puts e_lfanew (at 0x3C) and the 'MZ' bytes in range, so these dereferences
  // cannot fail.
  const uint32_t peOffset = *TBytes{*dos}.U32(0x3C);
  const auto head = file.Read(peOffset, 24);
  if (!head || (*head)[0] != 'P' || (*head)[1] != 'E' || (*head)[2] != 0 || (*head)[3] != 0)
    return std::nullopt;
  const TBytes coff{*head};
  // `head` holds the 4-byte signature and then the COFF header, so NumberOfSections is at 6 and
  // SizeOfOptionalHeader at 20.
  const uint16_t sectionCount = *coff.U16(6);
  const uint16_t optionalSize = *coff.U16(20);
  if (sectionCount > MaxPeSections) return std::nullopt;
  const auto optional = file.Read(uint64_t{peOffset} + 24, optionalSize);
  if (!optional) return std::nullopt;
  const TBytes opt{*optional};
  const auto magic = opt.U16(0);
  if (!magic) return std::nullopt;
  uint64_t dirCountAt = 0, dirsAt = 0;
  // PE32 (0x10B) and PE32+ (0x20B) place NumberOfRvaAndSizes and the data directories at different
  // offsets. Each directory is 8 bytes and the resource table is index 2, so at least 3
  // directories are required.
  if (*magic == 0x10B) {
    dirCountAt = 92;
    dirsAt = 96;
  } else if (*magic == 0x20B) {
    dirCountAt = 108;
    dirsAt = 112;
  } else {
    return std::nullopt;
  }
  const auto dirCount = opt.U32(dirCountAt);
  if (!dirCount || *dirCount < 3) return std::nullopt;
  const auto rsrcRva = opt.U32(dirsAt + 2 * 8);
  const auto rsrcSize = opt.U32(dirsAt + 2 * 8 + 4);
  if (!rsrcRva || !rsrcSize || *rsrcRva == 0 || *rsrcSize < 16 || *rsrcSize > MaxTableBytes)
    return std::nullopt;

  // The section table follows the optional header, 40 bytes per section. Because the whole table
  // was read, the field dereferences below stay in range.
  const auto table = file.Read(uint64_t{peOffset} + 24 + optionalSize, uint64_t{40} * sectionCount);
  if (!table) return std::nullopt;
  std::vector<TPeSection> sections;
  const TBytes st{*table};
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = uint64_t{40} * i;
    sections.push_back({*st.U32(at + 8), *st.U32(at + 12), *st.U32(at + 16), *st.U32(at + 20)});
  }
  const auto rsrcOffset = RvaToOffset(sections, *rsrcRva, *rsrcSize);
  if (!rsrcOffset) return std::nullopt;
  const auto rsrcBytes = file.Read(*rsrcOffset, *rsrcSize);
  if (!rsrcBytes) return std::nullopt;
  const TBytes rsrc{*rsrcBytes};

  // Type RT_VERSION, then the first name, then the first language.
  const auto typeDir = FindResourceEntry(rsrc, 0, RtVersion, true);
  if (!typeDir) return std::nullopt;
  const auto nameDir = FindResourceEntry(rsrc, *typeDir, -1, true);
  if (!nameDir) return std::nullopt;
  const auto dataEntry = FindResourceEntry(rsrc, *nameDir, -1, false);
  if (!dataEntry) return std::nullopt;
  // The data entry holds an RVA of the image, not an offset inside the resource section, so it is
  // mapped through the section table again.
  const auto dataRva = rsrc.U32(*dataEntry);
  const auto dataSize = rsrc.U32(*dataEntry + 4);
  if (!dataRva || !dataSize || *dataSize == 0 || *dataSize > MaxVersionBytes) return std::nullopt;
  const auto dataOffset = RvaToOffset(sections, *dataRva, *dataSize);
  if (!dataOffset) return std::nullopt;
  return file.Read(*dataOffset, *dataSize);
}

// ---- ELF: the .kvrver section ----

std::optional<std::vector<uint8_t>> ReadElfVersion(const TFileReader& file) {
  // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 little, 2 big);
  // anything else is refused.
  const auto ident = file.Read(0, 64);
  if (!ident) return std::nullopt;  // too short to hold a header and any section
  const auto& h = *ident;
  if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return std::nullopt;
  const bool is64 = h[4] == 2;
  if (h[4] != 1 && h[4] != 2) return std::nullopt;
  if (h[5] != 1 && h[5] != 2) return std::nullopt;
  const TBytes eh{h, h[5] == 2};
  uint64_t shoff;
  uint16_t shentsize, shnum, shstrndx;
  if (is64) {
    // e_shoff, e_shentsize, e_shnum and e_shstrndx sit at these offsets of the 64-bit and 32-bit
    // headers, all inside the 64 bytes already read.
    shoff = *eh.U64(0x28);
    shentsize = *eh.U16(0x3A);
    shnum = *eh.U16(0x3C);
    shstrndx = *eh.U16(0x3E);
  } else {
    shoff = *eh.U32(0x20);
    shentsize = *eh.U16(0x2E);
    shnum = *eh.U16(0x30);
    shstrndx = *eh.U16(0x32);
  }
  const unsigned minEntry = is64 ? 64 : 40;
  // An entry size of at least the standard header size (64 or 40) keeps every read in parse()
  // inside its entry.
  if (shoff == 0 || shentsize < minEntry) return std::nullopt;

  struct TSection {
    uint32_t Name, Type, Link;
    uint64_t Offset, Size;
  };
  // Reads sh_name, sh_type, sh_link, sh_offset and sh_size at their 64-bit or 32-bit offsets.
  auto parse = [&](const TBytes& b, uint64_t at) -> TSection {
    if (is64)
      return {*b.U32(at), *b.U32(at + 4), *b.U32(at + 40), *b.U64(at + 24), *b.U64(at + 32)};
    return {*b.U32(at), *b.U32(at + 4), *b.U32(at + 24), *b.U32(at + 16), *b.U32(at + 20)};
  };

  // Many sections or a high string-table index move into section 0 (the extended form).
  uint64_t count = shnum;
  uint64_t strIndex = shstrndx;
  // shnum 0 takes the count from section 0's size; shstrndx 0xFFFF takes the index from section
  // 0's link.
  if (shnum == 0 || shstrndx == 0xFFFF) {
    const auto first = file.Read(shoff, shentsize);
    if (!first) return std::nullopt;
    const TSection s0 = parse(TBytes{*first, eh.BigEndian}, 0);
    if (shnum == 0) count = s0.Size;
    if (shstrndx == 0xFFFF) strIndex = s0.Link;
  }
  // Compared by division: count comes from the file and count * shentsize can wrap.
  if (count == 0 || strIndex >= count || count > MaxTableBytes / shentsize) return std::nullopt;
  const auto table = file.Read(shoff, count * shentsize);
  if (!table) return std::nullopt;
  const TBytes st{*table, eh.BigEndian};
  const TSection strings = parse(st, strIndex * shentsize);
  // A NOBITS string table has no bytes in the file to read.
  if (strings.Type == ElfNoBits || strings.Size > MaxTableBytes) return std::nullopt;
  const auto names = file.Read(strings.Offset, strings.Size);
  if (!names) return std::nullopt;

  for (uint64_t i = 0; i < count; ++i) {
    const TSection s = parse(st, i * shentsize);
    if (s.Name >= names->size()) continue;
    const auto* begin = reinterpret_cast<const char*>(names->data()) + s.Name;
    const size_t room = names->size() - s.Name;
    const std::string_view name(begin, strnlen(begin, room));
    // An offset past the table is skipped, and so is a name that runs to the table's end without a
    // terminator.
    if (name != ElfVersionSection || name.size() == room) continue;
    // Only the first section with the name counts: if it is NOBITS, empty or over 64 KiB, the
    // result is none and the search stops.
    if (s.Type == ElfNoBits || s.Size == 0 || s.Size > MaxVersionBytes) return std::nullopt;
    return file.Read(s.Offset, s.Size);
  }
  return std::nullopt;
}

// ---- VS_VERSIONINFO ----

// One block: wLength, wValueLength, wType, a zero-terminated UTF-16 key, the value and
// the children, each starting on a 32-bit boundary of the structure.
struct TBlock {
  size_t Begin = 0, End = 0;
  std::string Key;
  size_t ValueBegin = 0, ValueEnd = 0;
  size_t ChildrenBegin = 0;
  uint16_t Type = 0;
};

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
size_t Align4(size_t v) {
  return (v + 3) & ~size_t{3};
}

std::optional<TBlock> ParseBlock(const TBytes& b, size_t at, size_t limit) {
  const auto length = b.U16(at);
  const auto valueLength = b.U16(at + 2);
  const auto type = b.U16(at + 4);
  // A length of at least 6 covers the three header words and makes FindChild always move forward;
  // the block must also end within `limit`.
  if (!length || !valueLength || !type || *length < 6 || at + *length > limit) return std::nullopt;
  TBlock block;
  block.Begin = at;
  block.End = at + *length;
  block.Type = *type;
  size_t p = at + 6;
  std::string utf16;
  for (;;) {
    if (p + 2 > block.End) return std::nullopt;  // the key must end inside the block
    const uint16_t c = *b.U16(p);
    p += 2;
    if (c == 0) break;
    // Each code unit is stored as two little-endian bytes, the form Utf16LeToUtf8 takes.
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  block.Key = Utf16LeToUtf8(utf16);
  // Example: a block at 0 with key "VS_VERSION_INFO" (15 characters plus the terminator, 32 bytes)
  // ends its key at 38, so its value begins at 40. A binary value length of 52 then gives ValueEnd
  // 92.
  block.ValueBegin = std::min(Align4(p), block.End);
  // Text values count characters, binary ones bytes; some tools write bytes for text, so
  // the value is only ever read up to the block's end.
  const size_t valueBytes = *type == 1 ? size_t{*valueLength} * 2 : *valueLength;
  block.ValueEnd = std::min(block.ValueBegin + valueBytes, block.End);
  // ChildrenBegin equals End when nothing follows the aligned value, which QueryVersionString
  // takes as a leaf.
  block.ChildrenBegin = std::min(Align4(block.ValueEnd), block.End);
  return block;
}

std::optional<TBlock> FindChild(const TBytes& b, const TBlock& parent, std::string_view key) {
  size_t at = parent.ChildrenBegin;
  // A child header needs 6 bytes. A malformed child ends the search with none; it is not skipped.
  while (at + 6 <= parent.End) {
    const auto child = ParseBlock(b, at, parent.End);
    if (!child) return std::nullopt;
    if (SameText(child->Key, key)) return child;
    at = Align4(child->End);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadVersionResource(const std::string& fileName) {
  const TFileReader file(fileName);
  // Size is 0 for a file that is not regular, so such a file also stops here. The PE form is tried
  // first, then ELF.
  if (file.Size() < 4) return std::nullopt;
  if (auto pe = ReadPeVersion(file)) return pe;
  return ReadElfVersion(file);
}

std::optional<std::string> QueryVersionString(std::span<const uint8_t> versionInfo,
                                              std::string_view subBlock) {
  const TBytes b{versionInfo};
  auto node = ParseBlock(b, 0, versionInfo.size());
  // The structure must be rooted in a VS_VERSION_INFO block.
  if (!node || node->Key != "VS_VERSION_INFO") return std::nullopt;
  size_t pos = 0;
  bool descended = false;
  // Splits the query at backslashes and skips empty pieces: "\StringFileInfo\040904B0\FileVersion"
  // descends through three children. When the last piece ends at the query's end, pos passes the
  // size and the loop stops.
  while (pos <= subBlock.size()) {
    size_t next = subBlock.find('\\', pos);
    if (next == std::string_view::npos) next = subBlock.size();
    if (next > pos) {
      node = FindChild(b, *node, subBlock.substr(pos, next - pos));
      if (!node) return std::nullopt;
      descended = true;
    }
    pos = next + 1;
  }
  // Only a string value is an answer; a table or the root is not.
  if (!descended || node->ChildrenBegin < node->End) return std::nullopt;
  std::string utf16;
  // Reads UTF-16 up to the first zero unit or ValueEnd, whichever comes first.
  for (size_t p = node->ValueBegin; p + 2 <= node->ValueEnd; p += 2) {
    const uint16_t c = *b.U16(p);
    if (c == 0) break;
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  return Utf16LeToUtf8(utf16);
}

std::string GetFileVersionString(const std::string& fileName) {
  const auto info = ReadVersionResource(fileName);
  if (!info) return {};
  // Empty when the file has no version structure or the query finds no string; an empty string
  // value looks the same.
  return QueryVersionString(*info, FileVersionSubBlock).value_or(std::string());
}

std::string GetFileVersionText(std::string_view subBlock) {
  // The running program's own file, even when its name has been replaced meanwhile.
  const auto info = ReadVersionResource("/proc/self/exe");
  if (!info) return {};
  return QueryVersionString(*info, subBlock).value_or(std::string());
}

namespace {

// Writes little-endian blocks in the layout ParseBlock reads. Begin writes a length of 0 and End
// fills it in later, so End must come after all of a block's children, innermost block first.
class TBlockWriter {
 public:
  std::vector<uint8_t> Bytes;

  void U16(uint16_t v) {
    Bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    Bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v & 0xFFFF));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Pad() {
    while (Bytes.size() % 4 != 0) Bytes.push_back(0);
  }
  // Writes the text as UTF-16LE followed by one zero unit.
  void Text(std::string_view utf8) {
    const std::string utf16 = Utf8ToUtf16Le(utf8);
    Bytes.insert(Bytes.end(), utf16.begin(), utf16.end());
    U16(0);
  }
  // Starts a block; returns its offset for End().
  size_t Begin(std::string_view key, uint16_t valueLength, uint16_t type) {
    // The padding before the header starts each block on a 4-byte boundary, and the padding after
    // the key aligns the value the way ParseBlock expects.
    Pad();
    const size_t at = Bytes.size();
    U16(0);
    U16(valueLength);
    U16(type);
    Text(key);
    Pad();
    return at;
  }
  void End(size_t at) {
    // The length counts every byte from the block's start, children included, and only its low 16
    // bits are stored. No padding is added after the block; the next Begin adds it.
    const size_t length = Bytes.size() - at;
    Bytes[at] = static_cast<uint8_t>(length & 0xFF);
    Bytes[at + 1] = static_cast<uint8_t>(length >> 8);
  }
};

// Packs four 16-bit parts into two words: {1, 2, 3, 4} gives High 0x00010002 and Low 0x00030004.
uint32_t High(const uint16_t v[4]) {
  return (uint32_t{v[0]} << 16) | v[1];
}
uint32_t Low(const uint16_t v[4]) {
  return (uint32_t{v[2]} << 16) | v[3];
}

}  // namespace

std::vector<uint8_t> BuildVersionInfo(const TVersionInfoData& data) {
  TBlockWriter w;
  // The value length 52 is the 13 32-bit words written below; type 0 marks a binary value.
  const size_t root = w.Begin("VS_VERSION_INFO", 52, 0);
  w.U32(0xFEEF04BD);  // signature
  w.U32(0x00010000);  // structure version
  w.U32(High(data.FileVersion));
  w.U32(Low(data.FileVersion));
  w.U32(High(data.ProductVersion));
  w.U32(Low(data.ProductVersion));
  w.U32(0x3F);        // flags mask
  w.U32(0);           // flags
  w.U32(0x00040004);  // VOS_NT_WINDOWS32
  w.U32(1);           // VFT_APP
  w.U32(0);           // subtype
  w.U32(0);           // date, high
  w.U32(0);           // date, low

  const size_t fileInfo = w.Begin("StringFileInfo", 0, 1);
  const size_t table = w.Begin(data.StringTable, 0, 1);
  for (const auto& [name, value] : data.Strings) {
    // The value length counts UTF-16 units plus the terminator: "1.0" is 6 bytes, so 3 + 1 = 4,
    // which ParseBlock doubles back to 8 bytes for type 1.
    const auto chars = Utf8ToUtf16Le(value).size() / 2 + 1;
    const size_t entry = w.Begin(name, static_cast<uint16_t>(chars), 1);
    w.Text(value);
    w.End(entry);
  }
  w.End(table);
  w.End(fileInfo);

  const size_t varInfo = w.Begin("VarFileInfo", 0, 1);
  // A 4-byte binary value: the language and then the code page.
  const size_t var = w.Begin("Translation", 4, 0);
  w.U16(data.Language);
  w.U16(data.CodePage);
  w.End(var);
  w.End(varInfo);
  w.End(root);
  return std::move(w.Bytes);
}

std::optional<std::array<uint16_t, 4>> ParseVersionNumbers(std::string_view text) {
  std::array<uint16_t, 4> parts{};
  size_t pos = 0;
  for (size_t i = 0; i < 4; ++i) {
    // The fourth part runs to the end of the text, so "1.2.3.4.5" fails because "4.5" is not
    // wholly a number.
    const size_t next = i < 3 ? text.find('.', pos) : text.size();
    if (next == std::string_view::npos) return std::nullopt;
    const auto piece = text.substr(pos, next - pos);
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    // from_chars refuses a sign, blanks and values above 65535, and an empty piece (as in
    // "1..2.3") is refused too.
    if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty())
      return std::nullopt;
    pos = next + 1;
  }
  return parts;
}

}  // namespace kvr
