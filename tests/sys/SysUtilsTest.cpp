/*
 * Checks the platform's text, number, date, variant, SQL parameter and encoding helpers against
 * fixed expected values. Number and date tests pass Brazilian settings explicitly, so the
 * machine's locale has no say in them. Accented literals must be Windows-1252 bytes at run time:
 * the case and encoding tests depend on it.
 */
#include <gtest/gtest.h>

#include "platform/db/Params.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/SysUtils.h"
#include "platform/sys/Variant.h"

using namespace vcl;

TEST(SysUtils, TrimDropsControlBytesAndBlanks) {
    EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
}

TEST(SysUtils, CaseOverWindows1252) {
    EXPECT_TRUE(AnsiSameText("crédito", "CRÉDITO"));
    EXPECT_FALSE(SameText("crédito", "CRÉDITO"));  // ASCII only
    EXPECT_EQ(AnsiUpperCase("ação"), "AÇÃO");
    EXPECT_EQ(UpperCase("ação"), "AçãO");
}

TEST(SysUtils, IntegerConversion) {
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt(" -7"), -7);
    EXPECT_EQ(StrToInt("0x1F90"), 8080);
    // The rejected texts are trailing letters, nothing at all, and a number too large for a 32-bit
    // int.
    int v = 0;
    EXPECT_FALSE(TryStrToInt("8080a", v));
    EXPECT_FALSE(TryStrToInt("", v));
    EXPECT_FALSE(TryStrToInt("99999999999", v));
    try {
        StrToInt("x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'x' is not a valid integer value");
    }
}

TEST(SysUtils, FormatFloatPatterns) {
    TFormatSettings br = TFormatSettings::Brazilian();
    // In the pattern, comma and point only mark grouping and decimals; the characters printed come
    // from br. The double 2.675 lies just below the tie, so "2,68" requires rounding by its
    // decimal digits rather than its exact binary value.
    struct Case { const char* fmt; double v; const char* out; } cases[] = {
        {"0.0000", 1234.5, "1234,5000"},
        {"0.0000", -0.125, "-0,1250"},
        {"0.0000", 0, "0,0000"},
        {"#,###,###,##0.00", 1234567.891, "1.234.567,89"},
        {"#,###,###,##0.00", 0.005, "0,01"},
        {"#,###,###,##0.00", 12.345, "12,35"},
        {"00", 7, "07"},
        {"000", 105, "105"},
        {"0.00", 2.675, "2,68"},
    };
    for (auto& c : cases) EXPECT_EQ(FormatFloat(c.fmt, c.v, br), c.out) << c.fmt << " " << c.v;
}

TEST(SysUtils, FloatTextRoundTrip) {
    TFormatSettings br = TFormatSettings::Brazilian();
    EXPECT_EQ(FloatToStr(1.65, br), "1,65");
    EXPECT_EQ(FloatToStr(7, br), "7");
    EXPECT_DOUBLE_EQ(StrToFloat("1,65", br), 1.65);
    // The point is refused both as decimal mark and as thousands separator, so grouped text from
    // FormatFloat does not read back.
    double d;
    EXPECT_FALSE(TryStrToFloat("1.65", d, br));
    EXPECT_FALSE(TryStrToFloat("1.234,56", d, br));
}

TEST(SysUtils, Dates) {
    TFormatSettings br = TFormatSettings::Brazilian();
    TDateTime d = EncodeDate(2024, 7, 15);
    // A date is a count of days from the one that encodes as 0, and the time is added as a
    // fraction of a day.
    EXPECT_EQ(d, 45488);
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(FormatDateTime("mm/dd/yyyy", d, br), "07/15/2024");
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss", d + EncodeTime(10, 30, 5, 0), br),
              "15/07/2024 10:30:05");
    EXPECT_EQ(StrToDate("15/07/2024", br), d);
    EXPECT_EQ(StrToDate("1/2/2024", br), EncodeDate(2024, 2, 1));
    // A day that the month lacks is refused, not carried over into March.
    TDateTime x;
    EXPECT_FALSE(TryStrToDate("31/02/2024", x, br));
    EXPECT_FALSE(TryStrToDate("2024-07-15", x, br));
    int y, m, dd;
    DecodeDate(EncodeDate(2000, 2, 29), y, m, dd);
    // Packs the three parts into one number: 2000 * 10000 + 2 * 100 + 29.
    EXPECT_EQ(y * 10000 + m * 100 + dd, 20000229);
}

TEST(Variant, UnassignedAndNullDiffer) {
    Variant u, n = Variant::Null();
    EXPECT_TRUE(u.IsEmpty());
    EXPECT_TRUE(n.IsNull());
    EXPECT_EQ(u.AsString(), "");
    // Null refuses conversion where an unassigned value gives ""; VarToStr is the call that
    // accepts both.
    EXPECT_THROW(n.AsString(), EVariantError);
    EXPECT_EQ(VarToStr(n), "");
    EXPECT_EQ(Variant(true).AsString(), "True");
}

// Names come out one per marker, repeats included, in order and as spelled. Colons inside any of
// the three quote styles and the double colon of a cast are not markers.
TEST(Params, MarkerParserRules) {
    struct Case { const char* sql; std::vector<std::string> names; } cases[] = {
        {"select * from t where a=:A and b=:B or c=:A", {"A", "B", "A"}},
        {"insert into t values(:x,:y)", {"x", "y"}},
        {"select ':no' from t where a = :yes", {"yes"}},
        {"select \"col:x\", `q:z` from t where a = :p;", {"p"}},
        {"select a::int from t", {}},
        {"a=:p1\r\n and b=:p2\n", {"p1", "p2"}},
    };
    for (auto& c : cases) EXPECT_EQ(ParseParamNames(c.sql), c.names) << c.sql;
    TParams ps;
    ps.ParseSQL("where a=:A and b=:B or c=:A");
    ps[0].SetAsInteger(1);
    // Comparing addresses shows that the lookup ignores case and returns the parameter itself,
    // here the first of the two named A.
    EXPECT_EQ(&ps.ParamByName("a"), &ps[0]);
    EXPECT_THROW(ps.ParamByName("zz"), EDatabaseError);
}

TEST(Encoding, Cp1252AndUtf8) {
    EXPECT_EQ(Cp1252ToUtf8("ç€"), "\xC3\xA7\xE2\x82\xAC");
    // The leading byte order mark is dropped, and a character that Windows-1252 lacks becomes "?".
    EXPECT_EQ(Utf8ToCp1252("\xEF\xBB\xBF\xC3\xA7\xE2\x82\xAC\xE4\xB8\x80"), "ç€?");
    EXPECT_TRUE(LooksLikeUtf8("a\xC3\xA7"));
    EXPECT_FALSE(LooksLikeUtf8("a\xE7"));  // Windows-1252 ç
    // Pure ASCII reads the same in both encodings, so it does not count as UTF-8.
    EXPECT_FALSE(LooksLikeUtf8("plain"));
    EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16("ÇÃO€")), "ÇÃO€");
}
