/*
 * Implements the typed values of XML attributes and text nodes. The factory functions set the type
 * tag and one payload field, and the As* conversions switch on that tag. Every text-based
 * conversion first goes through VariantToString, so texts are parsed from the same form the writer
 * saves. Date-times are day counts converted to and from calendar parts through a days-since-1970
 * civil algorithm shifted by kUnixToDelphi. Every conversion failure is raised as EConvertError by
 * one of two helpers, one for bad texts and one for impossible casts.
 */
#include "util/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "util/Encoding.h"

namespace kvr {

namespace {

// 24 × 60 × 60 × 1000; a TDateTime fraction times this gives the time of day in milliseconds, e.g.
// 0.25 gives 21600000, which is 06:00.
constexpr int64_t kMsPerDay = 86400000;
// Day numbers (days since 30 December 1899) of 1 January 0001 and 31 December 9999.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;
// Days from 1 January 1970 back to 30 December 1899.
constexpr int64_t kUnixToDelphi = 25569;

// Days since 1 January 1970 of a proleptic Gregorian date (H. Hinnant's civil algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end of the counted year; this spares the day-of-year formula a leap test.
  y -= m <= 2;
  // A floor division by 400 that also holds for negative years; each 400-year era has 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the origin from the start of the March-based count to the Unix epoch, so the
  // result is days since 1970.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: z is days since the Unix epoch, and the date is written into the
// three int references.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Year of the era from the day of the era, correcting for the leap days of the 4-, 100- and
  // 400-year cycles.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the next civil year in the March-based count.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12; EncodeDateTime checks the month before it calls this.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// The message quotes the text as given, e.g. "'12a' is not a valid integer value".
[[noreturn]] void ConvertFailed(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// Supplies the type names for CastFailed messages; a tag outside the enum reads "Unknown".
const char* TypeName(TVarType t) {
  switch (t) {
    case TVarType::varEmpty:
      return "Empty";
    case TVarType::varNull:
      return "Null";
    case TVarType::varSmallint:
      return "Smallint";
    case TVarType::varInteger:
      return "Integer";
    case TVarType::varSingle:
      return "Single";
    case TVarType::varDouble:
      return "Double";
    case TVarType::varCurrency:
      return "Currency";
    case TVarType::varDate:
      return "Date";
    case TVarType::varOleStr:
      return "OleStr";
    case TVarType::varBoolean:
      return "Boolean";
    case TVarType::varByte:
      return "Byte";
    case TVarType::varString:
      return "String";
    case TVarType::varByteArray:
      return "Array Byte";
  }
  return "Unknown";
}

// E.g. a null asked for as Integer gives "Could not convert variant of type (Null) into type
// (Integer)".
[[noreturn]] void CastFailed(TVarType from, const char* to) {
  throw EConvertError(std::string("Could not convert variant of type (") + TypeName(from) +
                      ") into type (" + to + ")");
}

// Only spaces and tabs count as blanks. StrToInt32 trims the front only, so trailing blanks make
// its text invalid.
std::string_view TrimLeadingBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeadingBlanks(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int32_t RoundToInt32(double v, TVarType from) {
  const double r = std::nearbyint(v);  // the default rounding mode: half to even
  // The negated range test also catches NaN. E.g. 2.5 gives 2 and 3.5 gives 4, while 2147483647.6
  // rounds to 2147483648 and fails.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) CastFailed(from, "Integer");
  return static_cast<int32_t>(r);
}

std::string CurrencyToString(int64_t scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 value representable.
  const uint64_t magnitude =
      negative ? ~static_cast<uint64_t>(scaled) + 1 : static_cast<uint64_t>(scaled);
  std::string out = negative ? "-" : "";
  // E.g. -125000 gives magnitude 125000: "12", then fraction 5000, written "5000" and trimmed to
  // "5", for "-12.5". A scaled 50 gives "0.005".
  out += std::to_string(magnitude / 10000);
  uint64_t frac = magnitude % 10000;
  if (frac != 0) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(frac));
    std::string f(digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// DecodeDateTime rounds to the millisecond, which this form then drops. An out-of-range value
// throws EConvertError from there.
std::string DateTimeToString(TDateTime v) {
  const TDateTimeParts p = DecodeDateTime(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d-%.2d-%.2d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return buf;
}

// Parses the writer's date-time form, also with ":" between the time parts, or a date
// alone.
bool ParseDateTime(std::string_view s, TDateTime& out) {
  // Fixed widths 4, 2, 2, 2, 2, 2, with one separator before each part after the first: '-' inside
  // the date, 'T' or a blank before the hour, and '-' or ':' in the time, which may be mixed.
  s = Trim(s);
  int part[6] = {0, 0, 0, 0, 0, 0};
  size_t pos = 0;
  const size_t widths[6] = {4, 2, 2, 2, 2, 2};
  const char seps[6] = {0, '-', '-', 'T', 0, 0};
  for (int i = 0; i < 6; ++i) {
    // The text may end after the day. Once an hour is present, minutes and seconds are required,
    // so "YYYY-MM-DDTHH" fails.
    if (i == 3 && pos == s.size()) break;  // date only
    if (i > 0) {
      if (pos >= s.size()) return false;
      const char c = s[pos];
      const bool ok = i == 3  ? (c == 'T' || c == ' ')
                      : i < 3 ? c == seps[i]
                              : (c == '-' || c == ':');
      if (!ok) return false;
      ++pos;
    }
    // Each part needs exactly its width in digits, so a one-digit month or a sign fails.
    if (pos + widths[i] > s.size()) return false;
    for (size_t k = 0; k < widths[i]; ++k) {
      const char c = s[pos + k];
      if (c < '0' || c > '9') return false;
      part[i] = part[i] * 10 + (c - '0');
    }
    pos += widths[i];
  }
  // Any text after the seconds fails.
  if (pos != s.size()) return false;
  // Impossible values (day 31 of a 30-day month, hour 24) become false, so AsDateTime reports them
  // with its own message. Milliseconds are always 0 here.
  try {
    out = EncodeDateTime({part[0], part[1], part[2], part[3], part[4], part[5], 0});
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

}  // namespace

TDateTime EncodeDateTime(const TDateTimeParts& p) {
  // The date is checked before the time, and the month before DaysInMonth indexes its table.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month))
    throw EConvertError("Invalid argument to date encode");
  if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
      p.MilliSecond < 0 || p.MilliSecond > 999)
    throw EConvertError("Invalid argument to time encode");
  // Day zero itself gives DaysFromCivil = -25569, so date is 0.
  const double date = static_cast<double>(DaysFromCivil(p.Year, p.Month, p.Day) + kUnixToDelphi);
  // E.g. 06:00:00.000 is 21600000 ms, which gives 0.25.
  const double time =
      static_cast<double>(((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.MilliSecond) /
      static_cast<double>(kMsPerDay);
  // Before the epoch the time of day still counts forward from midnight.
  return TDateTime{date >= 0 ? date + time : date - time};
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  const double v = value.Value;
  // A coarse range check, with one day of margin, before the cast to int64; the exact bounds are
  // checked again after the millisecond rounding below.
  if (!std::isfinite(v) || v < static_cast<double>(kFirstDay - 1) ||
      v > static_cast<double>(kLastDay + 1))
    throw EConvertError("Invalid floating point value for a date-time");
  const double whole = std::trunc(v);
  int64_t day = static_cast<int64_t>(whole);
  // The fraction is read as a distance from midnight whatever the sign: -1.25 gives day -1 and
  // 21600000 ms, which is 06:00.
  int64_t ms = std::llround(std::fabs(v - whole) * static_cast<double>(kMsPerDay));
  if (ms >= kMsPerDay) {  // rounded up to midnight: the next calendar day
    ms -= kMsPerDay;
    ++day;
  }
  if (day < kFirstDay || day > kLastDay)
    throw EConvertError("Invalid floating point value for a date-time");
  TDateTimeParts p;
  // Day numbers are shifted back to days since 1970 for the civil algorithm.
  CivilFromDays(day - kUnixToDelphi, p.Year, p.Month, p.Day);
  p.MilliSecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // Local time from the realtime clock. A leap second 60 is clamped to 59 because EncodeDateTime
  // refuses it, and nanoseconds are cut down to whole milliseconds.
  return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                         static_cast<int>(ts.tv_nsec / 1000000)});
}

// Each factory starts from an empty value and sets the tag and one payload. The other payloads
// stay zero or empty, and the defaulted operator== compares them too.
TVariant TVariant::Null() {
  TVariant v;
  v.FType = TVarType::varNull;
  return v;
}

TVariant TVariant::FromSmallint(int16_t x) {
  TVariant v;
  v.FType = TVarType::varSmallint;
  v.FInt = x;
  return v;
}

TVariant TVariant::FromInteger(int32_t x) {
  TVariant v;
  v.FType = TVarType::varInteger;
  v.FInt = x;
  return v;
}

TVariant TVariant::FromByte(uint8_t x) {
  TVariant v;
  v.FType = TVarType::varByte;
  v.FInt = x;
  return v;
}

TVariant TVariant::FromBoolean(bool x) {
  TVariant v;
  v.FType = TVarType::varBoolean;
  // Stored as 0 or 1, which makes the text form "0" or "1".
  v.FInt = x ? 1 : 0;
  return v;
}

TVariant TVariant::FromSingle(float x) {
  TVariant v;
  v.FType = TVarType::varSingle;
  v.FFloat = x;
  return v;
}

TVariant TVariant::FromDouble(double x) {
  TVariant v;
  v.FType = TVarType::varDouble;
  v.FFloat = x;
  return v;
}

TVariant TVariant::FromCurrency(int64_t scaled) {
  TVariant v;
  v.FType = TVarType::varCurrency;
  v.FInt = scaled;
  return v;
}

TVariant TVariant::FromDateTime(TDateTime x) {
  TVariant v;
  v.FType = TVarType::varDate;
  v.FFloat = x.Value;
  return v;
}

TVariant TVariant::FromString(std::string utf8) {
  TVariant v;
  v.FType = TVarType::varString;
  v.FStr = std::move(utf8);
  return v;
}

// Stores the same UTF-8 text as FromString; only the tag differs.
TVariant TVariant::FromWideString(std::string utf8) {
  TVariant v;
  v.FType = TVarType::varOleStr;
  v.FStr = std::move(utf8);
  return v;
}

TVariant TVariant::FromBytes(std::vector<uint8_t> bytes) {
  TVariant v;
  v.FType = TVarType::varByteArray;
  v.FBytes = std::move(bytes);
  return v;
}

int32_t TVariant::AsInteger() const {
  switch (FType) {
    case TVarType::varEmpty:
      return 0;
    case TVarType::varNull:
      // CastFailed never returns, so control does not fall into the integer cases.
      CastFailed(FType, "Integer");
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varByte:
    case TVarType::varBoolean:
      return static_cast<int32_t>(FInt);
    case TVarType::varCurrency:
      // Rounds half to even: 125000 is 12.5 and gives 12; 135000 is 13.5 and gives 14.
      return RoundToInt32(static_cast<double>(FInt) / 10000.0, FType);
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate:
      return RoundToInt32(FFloat, FType);
    case TVarType::varOleStr:
    case TVarType::varString:
    case TVarType::varByteArray:
      // Strings and byte arrays are parsed from their text form; a byte array's bytes are decoded
      // to UTF-8 first.
      return StrToInt32(AsString());
  }
  // Reached only for a tag outside the enum.
  CastFailed(FType, "Integer");
}

bool TVariant::AsBoolean() const {
  switch (FType) {
    case TVarType::varEmpty:
      return false;
    case TVarType::varNull:
      CastFailed(FType, "Boolean");
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varByte:
    case TVarType::varBoolean:
    case TVarType::varCurrency:
      return FInt != 0;
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate:
      return FFloat != 0;
    case TVarType::varOleStr:
    case TVarType::varString:
    case TVarType::varByteArray: {
      const std::string s = AsString();
      const std::string_view t = Trim(s);
      if (SameText(t, "true")) return true;
      if (SameText(t, "false")) return false;
      try {
        // A number is parsed from the trimmed text, so "TRUE", " 1 " and "-7" are all true. A
        // failure is re-reported as a Boolean error quoting the untrimmed text.
        return StrToInt32(t) != 0;
      } catch (const EConvertError&) {
        ConvertFailed(s, "Boolean value");
      }
    }
  }
  CastFailed(FType, "Boolean");
}

double TVariant::AsFloat() const {
  switch (FType) {
    case TVarType::varEmpty:
      return 0;
    case TVarType::varNull:
      CastFailed(FType, "Double");
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varByte:
    case TVarType::varBoolean:
      return static_cast<double>(FInt);
    case TVarType::varCurrency:
      return static_cast<double>(FInt) / 10000.0;
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate:
      return FFloat;
    case TVarType::varOleStr:
    case TVarType::varString:
    case TVarType::varByteArray: {
      const std::string s = AsString();
      const std::string_view t = Trim(s);
      double d = 0;
      // from_chars ignores the locale and uses "."; it refuses a leading '+'. The whole trimmed
      // text must be consumed, so "1.5x" fails, and empty text is refused explicitly.
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        ConvertFailed(s, "floating point value");
      return d;
    }
  }
  CastFailed(FType, "Double");
}

TDateTime TVariant::AsDateTime() const {
  switch (FType) {
    case TVarType::varOleStr:
    case TVarType::varString:
    case TVarType::varByteArray: {
      const std::string s = AsString();
      TDateTime d;
      if (!ParseDateTime(s, d)) ConvertFailed(s, "date and time");
      return d;
    }
    case TVarType::varNull:
      CastFailed(FType, "Date");
    // Empty gives 0, which is day zero at midnight. Numbers are read as day counts, and currency
    // is divided by 10000 first.
    default:
      return TDateTime{AsFloat()};
  }
}

std::string TVariant::AsString() const {
  return VariantToString(*this);
}

std::string VariantToString(const TVariant& v) {
  switch (v.Type()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return {};
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varByte:
    case TVarType::varBoolean:
      return std::to_string(v.IntPayload());
    case TVarType::varSingle:
      // 7 digits hide a float's widening noise: FromSingle(0.1f) gives "0.1".
      return FormatFloatGeneral(v.FloatPayload(), 7);
    case TVarType::varDouble:
      return FormatFloatGeneral(v.FloatPayload(), 15);
    case TVarType::varCurrency:
      return CurrencyToString(v.IntPayload());
    case TVarType::varDate:
      return DateTimeToString(TDateTime{v.FloatPayload()});
    case TVarType::varOleStr:
    case TVarType::varString:
      return v.StrPayload();
    case TVarType::varByteArray: {
      const auto& b = v.BytesPayload();
      return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
  }
  return {};
}

std::string FormatFloatGeneral(double v, int precision) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0) return "0";
  if (precision < 1) precision = 1;
  if (precision > 17) precision = 17;
  // The rounded digits and the decimal exponent, from the C library's scientific form.
  char buf[64];
  // "%.*e" rounds to `precision` significant digits, e.g. 1.5 with 15 gives
  // "1.50000000000000e+00".
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, v);
  std::string_view s(buf);
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars refuses a '+', so it is skipped, while a '-' is kept for the exponent's sign.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  // Scientific form when the exponent reaches the precision or is below -5: 1e20 gives "1E20" and
  // 1e-6 gives "1E-6", but 0.00001 stays "0.00001".
  if (exponent >= precision || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent >= 0) {
    // E.g. 1234.5 gives digits "12345" and exponent 3, so "1234.5"; 1500 gives digits "15", padded
    // to "1500".
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out += digits + std::string(intDigits - digits.size(), '0');
    } else {
      out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
  } else {
    // E.g. 0.0125 gives exponent -2, so "0.0" plus "125".
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

int32_t StrToInt32(std::string_view text) {
  const std::string_view t = TrimLeadingBlanks(text);
  size_t pos = 0;
  bool negative = false;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) negative = t[pos++] == '-';
  // Empty text, blanks only, or a sign alone all fail.
  if (pos == t.size()) ConvertFailed(text, "integer value");
  int64_t value = 0;
  for (; pos < t.size(); ++pos) {
    const char c = t[pos];
    // Trailing blanks and any other non-digit fail here.
    if (c < '0' || c > '9') ConvertFailed(text, "integer value");
    value = value * 10 + (c - '0');
    // The limit 2147483648 lets "-2147483648" through; the positive text "2147483648" then fails
    // below. Checking at each digit keeps int64 from overflowing on long texts.
    if (value > 2147483648LL) ConvertFailed(text, "integer value");
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) ConvertFailed(text, "integer value");
  return static_cast<int32_t>(value);
}

}  // namespace kvr
