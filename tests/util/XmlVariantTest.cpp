// Typed values: their text forms, conversions and the date-time calendar.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/Variant.h"

namespace kvr {
namespace {

// An empty variant and Null both print as "". Doubles use 15 significant digits and switch to the
// E form once the exponent reaches 15 or falls below -5 (0.00001 stays fixed, 0.000001 becomes
// 1E-6); the exponent has no plus sign and no padding. Singles use 7 digits. Currency is an int64
// count of ten-thousandths, so 125000 prints as 12.5 with the trailing zeros dropped.
TEST(VariantToStringTest, EveryTypeHasItsTextForm) {
  struct Case {
    TVariant value;
    const char* text;
  };
  // Day 0 is 1899-12-30. For -1.25 the day part counts back to 12-29, and the .25 fraction still
  // gives a time of 06:00.
  const Case cases[] = {
      {TVariant(), ""},
      {TVariant::Null(), ""},
      {TVariant::FromSmallint(-300), "-300"},
      {TVariant::FromInteger(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {TVariant::FromInteger(2147483647), "2147483647"},
      {TVariant::FromByte(255), "255"},
      {TVariant::FromBoolean(true), "1"},
      {TVariant::FromBoolean(false), "0"},
      {TVariant::FromDouble(1.5), "1.5"},
      {TVariant::FromDouble(-0.25), "-0.25"},
      {TVariant::FromDouble(100), "100"},
      {TVariant::FromDouble(0.1), "0.1"},
      {TVariant::FromDouble(1.0 / 3), "0.333333333333333"},
      {TVariant::FromDouble(1e20), "1E20"},
      {TVariant::FromDouble(123456789012345.0), "123456789012345"},
      {TVariant::FromDouble(1234567890123456.0), "1.23456789012346E15"},
      {TVariant::FromDouble(0.00001), "0.00001"},
      {TVariant::FromDouble(0.000001), "1E-6"},
      {TVariant::FromDouble(-2.5e-7), "-2.5E-7"},
      {TVariant::FromSingle(0.1f), "0.1"},
      {TVariant::FromSingle(3.14159265f), "3.141593"},
      {TVariant::FromCurrency(125000), "12.5"},
      {TVariant::FromCurrency(-30000), "-3"},
      {TVariant::FromCurrency(1), "0.0001"},
      {TVariant::FromCurrency(std::numeric_limits<int64_t>::min()), "-922337203685477.5808"},
      {TVariant::FromDateTime(EncodeDateTime({2018, 7, 26, 12, 36, 54, 0})), "2018-07-26T12-36-54"},
      {TVariant::FromDateTime(TDateTime{0}), "1899-12-30T00-00-00"},
      {TVariant::FromDateTime(TDateTime{-1.25}), "1899-12-29T06-00-00"},
      {TVariant::FromString("Строка"), "Строка"},
      {TVariant::FromWideString("Ъ"), "Ъ"},
      {TVariant::FromBytes({0xC0, 0x62}), "Аb"},
  };
  // The expected text is streamed after the assertion so a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(VariantToString(c.value), c.text) << c.text;
}

// NaN and infinities print as upper-case words, and zero prints as a plain 0.
TEST(VariantToStringTest, FloatSpecialValues) {
  EXPECT_EQ(FormatFloatGeneral(std::nan(""), 15), "NAN");
  EXPECT_EQ(FormatFloatGeneral(-INFINITY, 15), "-INF");
  EXPECT_EQ(FormatFloatGeneral(0.0, 15), "0");
  // Rounding to the precision can carry into a new digit and move to the exponent form.
  EXPECT_EQ(FormatFloatGeneral(999999999999999.9, 15), "1E15");
}

// With 86400000 ms in a day, 1e-10 of a day is well under half a millisecond, so the time still
// rounds to :58.
TEST(DateTimeTest, DecodeRoundsToTheNearestMillisecond) {
  const TDateTime t = EncodeDateTime({1999, 12, 31, 23, 59, 58, 0});
  // A hair below the second still prints that second.
  EXPECT_EQ(VariantToString(TVariant::FromDateTime(TDateTime{t.Value - 1e-10})),
            "1999-12-31T23-59-58");
  // Half a millisecond before midnight rounds into the next day.
  const TDateTime nearMidnight{EncodeDateTime({2000, 2, 28, 0, 0, 0, 0}).Value +
                               (86400000.0 - 0.4) / 86400000.0};
  EXPECT_EQ(DecodeDateTime(nearMidnight), (TDateTimeParts{2000, 2, 29, 0, 0, 0, 0}));
}

// The samples cover year 1, a date before day 0, the last milliseconds of a day, a leap day and
// year 9999; each must decode back to exactly the parts it was encoded from.
TEST(DateTimeTest, EncodeAndDecodeAgree) {
  const TDateTimeParts samples[] = {{1, 1, 1, 0, 0, 0, 0},
                                    {1899, 12, 29, 6, 0, 0, 0},
                                    {1900, 2, 28, 23, 59, 59, 999},
                                    {2000, 2, 29, 12, 0, 0, 500},
                                    {9999, 12, 31, 23, 59, 59, 0}};
  for (const auto& p : samples) EXPECT_EQ(DecodeDateTime(EncodeDateTime(p)), p) << p.Year;
  EXPECT_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}).Value, 0.0);
  // Noon on 1900-01-01 is two whole days after 1899-12-30 plus half a day, which gives 2.5.
  EXPECT_EQ(EncodeDateTime({1900, 1, 1, 12, 0, 0, 0}).Value, 2.5);
}

// Impossible dates such as a leap day in 2019 or hour 24 are refused when encoding. Values that
// are too large, NaN, or more than 1e9 days before day 0 are refused when decoding, and
// VariantToString passes that error on.
TEST(DateTimeTest, OutOfRangeIsRefused) {
  EXPECT_THROW(EncodeDateTime({2019, 2, 29, 0, 0, 0, 0}), EConvertError);
  EXPECT_THROW(EncodeDateTime({2019, 1, 1, 24, 0, 0, 0}), EConvertError);
  EXPECT_THROW(DecodeDateTime(TDateTime{1e300}), EConvertError);
  EXPECT_THROW(DecodeDateTime(TDateTime{std::nan("")}), EConvertError);
  EXPECT_THROW(VariantToString(TVariant::FromDateTime(TDateTime{-1e9})), EConvertError);
}

// String reads allow blanks before the number but not after, and reject hex, decimal points and
// anything beyond int32. Doubles round half to even, so 2.5 gives 2 and 3.5 gives 4. Currency
// 15000 is 1.5 and rounds to 2. An empty variant gives 0, while Null throws.
TEST(VariantConversionTest, IntegerReads) {
  EXPECT_EQ(TVariant::FromString("42").AsInteger(), 42);
  EXPECT_EQ(TVariant::FromString("  -7").AsInteger(), -7);
  EXPECT_EQ(TVariant::FromString("-2147483648").AsInteger(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(TVariant::FromBoolean(true).AsInteger(), 1);
  EXPECT_EQ(TVariant::FromDouble(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(TVariant::FromDouble(3.5).AsInteger(), 4);
  EXPECT_EQ(TVariant::FromCurrency(15000).AsInteger(), 2);
  EXPECT_EQ(TVariant().AsInteger(), 0);
  for (const char* bad : {"12a", "", "-", "2147483648", "4294967295", "1 ", "0x10", "1.0"})
    EXPECT_THROW(TVariant::FromString(bad).AsInteger(), EConvertError) << bad;
  EXPECT_THROW(TVariant::Null().AsInteger(), EConvertError);
  EXPECT_THROW(TVariant::FromDouble(3e9).AsInteger(), EConvertError);
  // Pins the exact error text, with the input in single quotes; FAIL() catches a call that returns
  // instead of throwing.
  try {
    StrToInt32("12a");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
}

// Booleans accept TRUE, 0 and -1 (any nonzero number reads as true) but not other words. Floats
// take only '.' as the decimal point. Dates accept either '-' or ':' between the time fields, and
// month 13 is refused.
TEST(VariantConversionTest, OtherReads) {
  EXPECT_TRUE(TVariant::FromString("TRUE").AsBoolean());
  EXPECT_FALSE(TVariant::FromString("0").AsBoolean());
  EXPECT_TRUE(TVariant::FromString("-1").AsBoolean());
  EXPECT_THROW(TVariant::FromString("yes").AsBoolean(), EConvertError);
  EXPECT_DOUBLE_EQ(TVariant::FromString("1.25").AsFloat(), 1.25);
  EXPECT_THROW(TVariant::FromString("1,25").AsFloat(), EConvertError);
  const TDateTime d = TVariant::FromString("2018-07-26T12-36-54").AsDateTime();
  EXPECT_EQ(DecodeDateTime(d), (TDateTimeParts{2018, 7, 26, 12, 36, 54, 0}));
  EXPECT_EQ(TVariant::FromString("2018-07-26T12:36:54").AsDateTime(), d);
  EXPECT_THROW(TVariant::FromString("2018-13-01").AsDateTime(), EConvertError);
}

}  // namespace
}  // namespace kvr
