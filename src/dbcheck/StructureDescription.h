// The table structure description in the form the checker keeps it: per dataset its
// fields and indexes in document order and its version, plus the index option letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// Field data type codes (the ordinals the description's `Type` values use).
enum TFieldTypeCode : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
  ftOraTimeStamp = 40,
  ftOraInterval = 41,
};

// Index options, as bits.
using TIndexOptions = uint8_t;
inline constexpr TIndexOptions ixPrimary = 1;
inline constexpr TIndexOptions ixUnique = 2;
inline constexpr TIndexOptions ixDescending = 4;
inline constexpr TIndexOptions ixCaseInsensitive = 8;

enum class TIndexCompression : uint8_t {
  icNone = 0,
  icDuplicateByte = 1,
  icTrailingByte = 2,
  icFull = 3,
};

struct TDecodedIndexOptions {
  TIndexOptions Options = 0;
  TIndexCompression Compression = TIndexCompression::icFull;
};

// The option letters, upper-cased and read one by one: P primary, U unique, D descending,
// I case-insensitive; B, T, F choose the compression (the last one counts; full without
// any); every other character is ignored.
TDecodedIndexOptions DecodeIndexOptions(std::string_view options);

// Lengths the checker keeps of the description's texts (in characters).
inline constexpr size_t kDescriptionNameLength = 25;
inline constexpr size_t kDescriptionFieldNamesLength = 150;
inline constexpr size_t kDescriptionOptionsLength = 7;

struct TFieldDescription {
  std::string Name;  // at most 25 characters
  uint8_t FieldType = ftUnknown;
  int32_t Size = 0;
};

struct TIndexDescription {
  std::string Name;        // at most 25 characters
  std::string FieldNames;  // at most 150 characters, fields separated by ';'
  std::string Options;     // at most 7 characters
};

using TFieldDescriptions = std::vector<TFieldDescription>;
using TIndexDescriptions = std::vector<TIndexDescription>;

struct TDatasetDescription {
  TFieldDescriptions Fields;
  TIndexDescriptions Indexes;
  uint16_t Version = 1;
};

// The first `count` characters of a UTF-8 text (never splitting a character).
std::string CutText(std::string_view text, size_t count);

}  // namespace kvr
