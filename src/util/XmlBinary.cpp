// The binary XML form: reader and writer.
//
// The reader pulls the input through one 64 KiB buffer. Counts and lengths in the input
// are never used to size memory up front: strings grow as their bytes arrive, lists as
// their entries are read, so a document that claims two billion names fails with "input
// ends early" after reading what is there instead of asking for gigabytes. What is really
// there is bounded too (kXmlMaxItems, kXmlMaxBytes): ten million tiny nodes fit in 20 MB.
//
// Whatever is read must mean the same once written as text (kvrpack xml does that, and
// checksums are computed over the text form), so names that are not XML names, comments
// and instructions the text form cannot hold are refused.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "util/Encoding.h"
#include "util/XmlFormats.h"

namespace kvr {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

enum : uint8_t {
  kNodeElement = 1,
  kNodeText = 3,
  kNodeCData = 4,
  kNodeProcessingInstruction = 7,
  kNodeComment = 8
};

// An element's own value becomes a text child only when it has something to say.
bool HasContent(const TVariant& v) {
  switch (v.Type()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return false;
    case TVarType::varString:
    case TVarType::varOleStr:
      return !v.StrPayload().empty();
    case TVarType::varByteArray:
      return !v.BytesPayload().empty();
    default:
      return true;
  }
}

class TBinaryReader {
 public:
  explicit TBinaryReader(TStream& stream) : FStream(stream), FBuffer(kBufferSize) {}

  void Read(TXmlDocument& doc) {
    uint8_t options[4];
    ReadRaw(options, sizeof options);  // the producer's options; names are always byte strings
    const int32_t nameCount = ReadInt();
    for (int32_t i = 0; i < nameCount; ++i) {
      Count();
      FNames.push_back(AnsiToUtf8(ReadBytes(ReadInt())));
    }
    // The producer's hash chains: the names are looked up by number, so they are skipped.
    ReadInt();  // bucket count
    const int32_t usedBuckets = ReadInt();
    for (int32_t i = 0; i < usedBuckets; ++i) {
      ReadInt();  // bucket index
      const int32_t chain = ReadInt();
      if (chain > 0) Skip(static_cast<uint64_t>(chain) * 4);
    }
    ReadBody(doc.Node(), 0);
    // Give back what the buffer read beyond the document.
    if (FEnd > FPos) FStream.Seek(-static_cast<int64_t>(FEnd - FPos), TSeekOrigin::soCurrent);
  }

 private:
  [[noreturn]] static void DataError() { throw EXmlError(kXmlReadDataError); }
  [[noreturn]] static void UnwritableError() { throw EXmlError(kXmlUnwritableNodeError); }

  // One more node, attribute or name; a document may have only so many.
  void Count() {
    if (++FItems > kXmlMaxItems) DataError();
  }

  bool Fill() {
    FPos = 0;
    FEnd = FStream.Read(FBuffer.data(), FBuffer.size());
    return FEnd > 0;
  }

  uint8_t ReadByte() {
    if (FPos == FEnd && !Fill()) DataError();
    return FBuffer[FPos++];
  }

  void ReadRaw(void* to, size_t count) {
    auto* p = static_cast<uint8_t*>(to);
    while (count > 0) {
      if (FPos == FEnd && !Fill()) DataError();
      const size_t n = std::min(count, FEnd - FPos);
      std::memcpy(p, FBuffer.data() + FPos, n);
      FPos += n;
      p += n;
      count -= n;
    }
  }

  void Skip(uint64_t count) {
    while (count > 0) {
      if (FPos == FEnd && !Fill()) DataError();
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count, FEnd - FPos));
      FPos += n;
      count -= n;
    }
  }

  // `count` bytes, collected as they arrive; a negative count reads nothing.
  std::string ReadBytes(int64_t count) {
    std::string out;
    if (count > 0 && static_cast<uint64_t>(count) > kXmlMaxBytes - FBytes) DataError();
    if (count > 0) FBytes += static_cast<size_t>(count);
    while (count > 0) {
      if (FPos == FEnd && !Fill()) DataError();
      const size_t n =
          static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(FEnd - FPos)));
      out.append(reinterpret_cast<const char*>(FBuffer.data() + FPos), n);
      FPos += n;
      count -= static_cast<int64_t>(n);
    }
    return out;
  }

  uint32_t ReadLE(size_t bytes) {
    uint8_t b[4] = {0, 0, 0, 0};
    ReadRaw(b, bytes);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }

  uint64_t ReadLE64() {
    const uint64_t low = ReadLE(4);
    return low | static_cast<uint64_t>(ReadLE(4)) << 32;
  }

  double ReadDouble() {
    const uint64_t bits = ReadLE64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  int32_t ReadInt() {
    const uint8_t b = ReadByte();
    if (b < 0x80) return b;
    if (b < 0xFF) return (b & 0x7F) * 256 + ReadByte();
    return static_cast<int32_t>(ReadLE(4));
  }

  const std::string& ReadName() {
    const int32_t index = ReadInt();
    if (index < 0 || static_cast<size_t>(index) >= FNames.size()) DataError();
    return FNames[static_cast<size_t>(index)];
  }

  // An element, attribute or instruction name, which the text form writes as it is.
  const std::string& ReadXmlName() {
    const std::string& name = ReadName();
    if (!IsXmlName(name)) UnwritableError();
    return name;
  }

  std::string ReadAnsiString() { return AnsiToUtf8(ReadBytes(ReadInt())); }

  TVariant ReadValue() {
    switch (ReadInt()) {
      case 0:
        return {};
      case 1:
        return TVariant::Null();
      case 2:
        return TVariant::FromSmallint(static_cast<int16_t>(ReadLE(2)));
      case 3:
        return TVariant::FromInteger(static_cast<int32_t>(ReadLE(4)));
      case 4: {
        const uint32_t bits = ReadLE(4);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return TVariant::FromSingle(f);
      }
      case 5:
        return TVariant::FromDouble(ReadDouble());
      case 6:
        return TVariant::FromCurrency(static_cast<int64_t>(ReadLE64()));
      case 7:
        return TVariant::FromDateTime(TDateTime{ReadDouble()});
      case 8:
        return TVariant::FromWideString(Utf16LeToUtf8(ReadBytes(int64_t{ReadInt()} * 2)));
      case 11:
        return TVariant::FromBoolean(ReadLE(2) != 0);
      case 17:
        return TVariant::FromByte(ReadByte());
      case 256:
        return TVariant::FromString(ReadAnsiString());
      case 0x2011: {
        const std::string bytes = ReadBytes(ReadInt());
        return TVariant::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      }
      default:
        throw EXmlError(kXmlValueTypeError);
    }
  }

  // `level` is the node's nesting level (the document node is level 0).
  void ReadBody(TXmlNode& node, int level) {
    const int32_t attributes = ReadInt();
    for (int32_t i = 0; i < attributes; ++i) {
      Count();
      std::string name = ReadXmlName();
      node.AppendAttr(std::move(name), ReadValue());
    }
    const int32_t children = ReadInt();
    for (int32_t i = 0; i < children; ++i) ReadChild(node, level);
  }

  void ReadChild(TXmlNode& parent, int parentLevel) {
    if (parentLevel >= kXmlMaxDepth) throw EXmlError(kXmlTooDeepError);
    Count();
    switch (ReadByte()) {
      case kNodeElement: {
        TXmlNode& e = parent.AppendElement(ReadXmlName());
        TVariant value = ReadValue();
        if (HasContent(value)) {
          Count();
          e.AppendText(std::move(value));
        }
        ReadBody(e, parentLevel + 1);
        break;
      }
      case kNodeText:
        parent.AppendText(ReadValue());
        break;
      case kNodeCData:
        parent.AppendCData(ReadAnsiString());
        break;
      case kNodeProcessingInstruction: {
        std::string target = ReadXmlName();
        std::string data = ReadAnsiString();
        // The declaration is stored as the instruction "xml" whose attributes are its parts.
        // Any other instruction is written as "<?target data?>": attributes or children
        // would be lost there, "?>" in the data would end it early, and a target that
        // differs from "xml" only in letter case is reserved.
        const bool declaration = target == "xml";
        if (!declaration && (SameText(target, "xml") || data.find("?>") != std::string::npos))
          UnwritableError();
        TXmlNode& pi = declaration
                           ? parent.AppendChild(std::make_unique<TXmlNode>(
                                 TXmlNodeKind::xnDeclaration, std::move(target)))
                           : parent.AppendProcessingInstruction(std::move(target), std::move(data));
        ReadBody(pi, parentLevel + 1);
        if (pi.ChildCount() > 0 || (!declaration && !pi.Attributes().empty())) UnwritableError();
        break;
      }
      case kNodeComment: {
        // "--" inside, or a "-" at the end, would end the comment early in text.
        std::string text = ReadAnsiString();
        if (text.find("--") != std::string::npos || (!text.empty() && text.back() == '-'))
          UnwritableError();
        parent.AppendComment(std::move(text));
        break;
      }
      default:
        throw EXmlError(kXmlNodeKindError);
    }
  }

  TStream& FStream;
  std::vector<uint8_t> FBuffer;
  size_t FPos = 0, FEnd = 0;
  std::vector<std::string> FNames;
  size_t FItems = 0;  // nodes, attributes and names read so far
  size_t FBytes = 0;  // string bytes read so far
};

// ---------------------------------------------------------------- writing

void PutLE(std::string& out, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutInt(std::string& out, int32_t v) {
  if (v >= 0 && v < 0x80) {
    out += static_cast<char>(v);
  } else if (v >= 0x80 && v <= 32511) {
    out += static_cast<char>(0x80 | (v >> 8));
    out += static_cast<char>(v & 0xFF);
  } else {
    out += '\xFF';
    PutLE(out, static_cast<uint32_t>(v), 4);
  }
}

void PutBytes(std::string& out, std::string_view bytes) {
  PutInt(out, static_cast<int32_t>(bytes.size()));
  out += bytes;
}

class TBinaryWriter {
 public:
  std::string Write(const TXmlDocument& doc) {
    WriteBody(doc.Node());
    std::string out(kBinaryXmlSignature);
    PutLE(out, 0, 4);  // options: names and texts as byte strings
    PutInt(out, static_cast<int32_t>(FNames.size()));
    for (const auto& name : FNames) PutBytes(out, name);
    WriteHashChains(out);
    out += FBody;
    return out;
  }

 private:
  // Readers may look names up through the producer's hash table; ours is a plain
  // multiplicative hash over the name bytes into a power-of-two number of buckets.
  void WriteHashChains(std::string& out) const {
    uint32_t buckets = 16;
    while (buckets < FNames.size()) buckets *= 2;
    std::vector<std::vector<uint32_t>> chains(buckets);
    for (size_t i = 0; i < FNames.size(); ++i) {
      uint32_t h = 0;
      for (unsigned char c : FNames[i]) h = h * 31 + c;
      chains[h & (buckets - 1)].push_back(static_cast<uint32_t>(i));
    }
    PutInt(out, static_cast<int32_t>(buckets));
    int32_t used = 0;
    for (const auto& c : chains) used += c.empty() ? 0 : 1;
    PutInt(out, used);
    for (uint32_t b = 0; b < buckets; ++b) {
      if (chains[b].empty()) continue;
      PutInt(out, static_cast<int32_t>(b));
      PutInt(out, static_cast<int32_t>(chains[b].size()));
      for (uint32_t index : chains[b]) PutLE(out, index, 4);
    }
  }

  void PutName(const std::string& utf8) {
    auto [it, added] = FNameIndex.try_emplace(utf8, static_cast<int32_t>(FNames.size()));
    if (added) FNames.push_back(Utf8ToAnsi(utf8));
    PutInt(FBody, it->second);
  }

  void PutValue(const TVariant& v) {
    PutInt(FBody, static_cast<int32_t>(v.Type()));
    switch (v.Type()) {
      case TVarType::varEmpty:
      case TVarType::varNull:
        break;
      case TVarType::varSmallint:
      case TVarType::varBoolean:
        PutLE(FBody, static_cast<uint64_t>(v.IntPayload()), 2);
        break;
      case TVarType::varInteger:
        PutLE(FBody, static_cast<uint64_t>(v.IntPayload()), 4);
        break;
      case TVarType::varByte:
        PutLE(FBody, static_cast<uint64_t>(v.IntPayload()), 1);
        break;
      case TVarType::varSingle: {
        const float f = static_cast<float>(v.FloatPayload());
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        PutLE(FBody, bits, 4);
        break;
      }
      case TVarType::varDouble:
      case TVarType::varDate: {
        const double d = v.FloatPayload();
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        PutLE(FBody, bits, 8);
        break;
      }
      case TVarType::varCurrency:
        PutLE(FBody, static_cast<uint64_t>(v.IntPayload()), 8);
        break;
      case TVarType::varOleStr: {
        const std::string wide = Utf8ToUtf16Le(v.StrPayload());
        PutInt(FBody, static_cast<int32_t>(wide.size() / 2));
        FBody += wide;
        break;
      }
      case TVarType::varString:
        PutBytes(FBody, Utf8ToAnsi(v.StrPayload()));
        break;
      case TVarType::varByteArray: {
        const auto& b = v.BytesPayload();
        PutBytes(FBody, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        break;
      }
    }
  }

  void WriteBody(const TXmlNode& n, bool withChildren = true) {
    PutInt(FBody, static_cast<int32_t>(n.Attributes().size()));
    for (const auto& a : n.Attributes()) {
      PutName(a.Name);
      PutValue(a.Value);
    }
    if (!withChildren) {
      PutInt(FBody, 0);
      return;
    }
    PutInt(FBody, static_cast<int32_t>(n.ChildCount()));
    for (const auto& c : n.Children()) WriteNode(*c);
  }

  void WriteNode(const TXmlNode& n) {
    switch (n.Kind()) {
      case TXmlNodeKind::xnDocument:  // never a child
        break;
      case TXmlNodeKind::xnElement: {
        FBody += static_cast<char>(kNodeElement);
        PutName(n.Name());
        // An element holding just one text keeps it as its own value.
        const bool ownValue = n.ChildCount() == 1 && n.Child(0).Kind() == TXmlNodeKind::xnText;
        PutValue(ownValue ? n.Child(0).Value() : TVariant());
        WriteBody(n, !ownValue);
        break;
      }
      case TXmlNodeKind::xnText:
        FBody += static_cast<char>(kNodeText);
        PutValue(n.Value());
        break;
      case TXmlNodeKind::xnCData:
        FBody += static_cast<char>(kNodeCData);
        PutBytes(FBody, Utf8ToAnsi(VariantToString(n.Value())));
        break;
      case TXmlNodeKind::xnComment:
        FBody += static_cast<char>(kNodeComment);
        PutBytes(FBody, Utf8ToAnsi(VariantToString(n.Value())));
        break;
      case TXmlNodeKind::xnProcessingInstruction:
      case TXmlNodeKind::xnDeclaration:
        FBody += static_cast<char>(kNodeProcessingInstruction);
        PutName(n.Name());
        PutBytes(FBody, n.Kind() == TXmlNodeKind::xnDeclaration
                            ? std::string()
                            : Utf8ToAnsi(VariantToString(n.Value())));
        WriteBody(n);
        break;
    }
  }

  std::string FBody;
  std::vector<std::string> FNames;  // Windows-1251
  std::unordered_map<std::string, int32_t> FNameIndex;
};

}  // namespace

void ReadBinaryXml(TXmlDocument& doc, TStream& stream) {
  TBinaryReader(stream).Read(doc);
}

void WriteBinaryXml(const TXmlDocument& doc, TStream& stream) {
  const std::string bytes = TBinaryWriter().Write(doc);
  stream.WriteBuffer(bytes.data(), bytes.size());
}

std::string EncodePackedInt(int32_t value) {
  std::string out;
  PutInt(out, value);
  return out;
}

}  // namespace kvr
