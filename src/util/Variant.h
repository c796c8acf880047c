// Typed values of XML attributes and text nodes, and the calendar type they carry.
//
// The binary XML form stores every attribute and text value with its type (16- and 32-bit
// integers, unsigned bytes, Booleans, floats, currency, date-times, strings, byte arrays),
// and documents keep those types in memory. Whatever the type, VariantToString gives the
// one text form that the XML writer saves and that string reads return:
//   empty, null            ""
//   integers, unsigned     decimal, leading "-" when negative
//   Boolean                "0" / "1"
//   single, double         general format ("1.5", "1E20", "0.00001"), "." as decimal point,
//                          7 (single) or 15 (double) significant digits
//   currency               the value / 10000 with at most four decimals ("12.5", "-3")
//   date-time              "YYYY-MM-DDTHH-NN-SS" (time parts joined by "-", not ":"),
//                          the value taken to the nearest millisecond first
//   strings                unchanged (UTF-8 inside the program)
//   byte array             the bytes read as Windows-1251 text
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// A value that cannot be converted to the type asked for ("'12a' is not a valid integer
// value"), or a date-time outside the years 1 to 9999.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Days since 30 December 1899; the fraction is the time of day. Before that day the
// fraction still counts forward from midnight (-1.25 is 29 December 1899, 06:00).
struct TDateTime {
  double Value = 0;
  friend bool operator==(TDateTime a, TDateTime b) { return a.Value == b.Value; }
};

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  friend bool operator==(const TDateTimeParts&, const TDateTimeParts&) = default;
};

// Throws EConvertError for a date that does not exist or lies outside the years 1..9999,
// or a time part out of range.
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Splits a value, rounded to the nearest millisecond; throws EConvertError outside the
// years 1..9999 and for NaN or infinities.
TDateTimeParts DecodeDateTime(TDateTime value);
// The local date and time now, to the millisecond.
TDateTime Now();

// Type codes, numbered as the binary XML form stores them.
enum class TVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,  // wide string (UTF-16 in the binary form)
  varBoolean = 11,
  varByte = 17,
  varString = 256,       // byte string (Windows-1251 in the binary form)
  varByteArray = 0x2011  // array of unsigned bytes
};

class TVariant {
 public:
  TVariant() = default;  // empty

  static TVariant Null();
  static TVariant FromSmallint(int16_t v);
  static TVariant FromInteger(int32_t v);
  static TVariant FromByte(uint8_t v);
  static TVariant FromBoolean(bool v);
  static TVariant FromSingle(float v);
  static TVariant FromDouble(double v);
  // `scaled` is the amount times 10000.
  static TVariant FromCurrency(int64_t scaled);
  static TVariant FromDateTime(TDateTime v);
  static TVariant FromString(std::string utf8);
  static TVariant FromWideString(std::string utf8);
  static TVariant FromBytes(std::vector<uint8_t> bytes);

  TVarType Type() const { return FType; }
  // Empty or null: the value of a missing or unset item.
  bool IsEmpty() const { return FType == TVarType::varEmpty || FType == TVarType::varNull; }

  // Raw payloads, meaningful for their own types only.
  int64_t IntPayload() const { return FInt; }             // integers, Boolean (0/1), currency
  double FloatPayload() const { return FFloat; }          // single, double, date-time
  const std::string& StrPayload() const { return FStr; }  // both string types
  const std::vector<uint8_t>& BytesPayload() const { return FBytes; }  // byte array

  // Conversions; all throw EConvertError when the value has no such meaning.
  // Integers: numbers round half to even; texts must be a decimal 32-bit number (blanks in
  // front allowed); Boolean gives 0 or 1; empty gives 0; null refuses.
  int32_t AsInteger() const;
  // Booleans: numbers are true when not 0; texts "0"/"1", "true"/"false" (any case), or a
  // number.
  bool AsBoolean() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;

  friend bool operator==(const TVariant&, const TVariant&) = default;

 private:
  TVarType FType = TVarType::varEmpty;
  int64_t FInt = 0;
  double FFloat = 0;
  std::string FStr;
  std::vector<uint8_t> FBytes;
};

// The text form of any value (table above).
std::string VariantToString(const TVariant& v);

// The general floating-point form with `precision` significant digits.
std::string FormatFloatGeneral(double v, int precision);

// A decimal 32-bit integer as the XML library's integer reads accept it; throws
// EConvertError "'<text>' is not a valid integer value" otherwise.
int32_t StrToInt32(std::string_view text);

}  // namespace kvr
