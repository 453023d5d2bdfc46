// The statement text that remote mode sends, case by case.
#include <gtest/gtest.h>

#include <functional>

#include "data/RemoteSQL.h"
#include "platform/db/Params.h"

using namespace vendrola;
using vcl::TParams;

namespace {

// Restores the regional settings a case changes.
struct SettingsGuard {
    vcl::TFormatSettings saved = vcl::FormatSettings;
    ~SettingsGuard() { vcl::FormatSettings = saved; }
};

struct PrepareCase {
    const char* name;
    const char* sql;                          // the statement text as SQL gives it (CR LF ends)
    std::function<void(TParams&)> bind;       // parameter values, by position
    const char* expected;
    std::function<void()> settings = nullptr; // regional settings for the case
};

TParams ParamsFor(const char* sql) {
    TParams p;
    p.ParseSQL(sql);
    return p;
}

const PrepareCase kPrepareCases[] = {
    {"IntegerAndQuotedText", "update T set A=:A where B = :B\r\n",
     [](TParams& p) { p[0].SetAsInteger(5); p[1].SetAsString("O'Neil"); },
     "update T set A= 5 where B = 'O''Neil'  "},
    {"NegativeAndLargeIntegers", "select * from T where a = :A and b = :B\r\n",
     [](TParams& p) { p[0].SetAsInteger(-42); p[1].SetAsLargeInt(9000000000LL); },
     "select * from T where a = -42 and b = 9000000000  "},
    // Integer kinds are written as digits whatever the value holds.
    {"IntegerKindsAsDigitsOnly", "update T set a = :A, b = :B, c = :C\r\n",
     [](TParams& p) {
         p[0].DataType = vcl::ftInteger; p[0].SetValue(vcl::Variant(" 12 "));
         p[1].DataType = vcl::ftSmallint; p[1].SetValue(vcl::Variant(true));
         p[2].DataType = vcl::ftLargeint; p[2].SetValue(vcl::Variant(7.0));
     },
     "update T set a = 12, b = 1, c = 7  "},
    {"PrefixNameDoesNotTakeLongerMarker", "select * from T where a = :X and b = :XY\r\n",
     [](TParams& p) { p[0].SetAsInteger(1); p[1].SetAsInteger(2); },
     "select * from T where a = 1 and b = 2  "},
    {"LongerNameFirst", "select * from T where b = :XY and a = :X\r\n",
     [](TParams& p) { p[0].SetAsInteger(2); p[1].SetAsInteger(1); },
     "select * from T where b = 2 and a = 1  "},
    {"MarkerAfterNotEqualStays", "select * from T where a<>:A\r\n",
     [](TParams& p) { p[0].SetAsInteger(1); },
     "select * from T where a<>:A  "},
    {"MarkerBeforeSemicolonStays", "delete from T where a = :A;\r\n",
     [](TParams& p) { p[0].SetAsInteger(1); },
     "delete from T where a = :A;  "},
    {"MarkerInParenthesesAndList", "insert into T (a, b) values (:A,:B)\r\n",
     [](TParams& p) { p[0].SetAsInteger(1); p[1].SetAsString("x"); },
     "insert into T (a, b) values (1,'x')  "},
    {"MarkerCaseIgnored", "select * from T where a = :codigo\r\n",
     [](TParams& p) { p[0].Name = "CODIGO"; p[0].SetAsString("1.01"); },
     "select * from T where a = '1.01'  "},
    {"FloatWithCommaSeparator", "update T set v = :V, c = :C\r\n",
     [](TParams& p) { p[0].SetAsFloat(1234.5); p[1].SetAsCurrency(-0.125); },
     "update T set v = 1234.5000, c = -0.1250  ",
     [] { vcl::FormatSettings.DecimalSeparator = ','; vcl::FormatSettings.ThousandSeparator = '.'; }},
    {"FloatWithPointSeparator", "update T set v = :V, c = :C\r\n",
     [](TParams& p) { p[0].SetAsFloat(1234.5); p[1].SetAsCurrency(-0.125); },
     "update T set v = 1234.5000, c = -0.1250  ",
     [] { vcl::FormatSettings.DecimalSeparator = '.'; vcl::FormatSettings.ThousandSeparator = ','; }},
    {"FloatRoundedToFourDecimals", "update T set v = :V\r\n",
     [](TParams& p) { p[0].SetAsFloat(2.71828); },
     "update T set v = 2.7183  "},
    {"DateTimeDropsTime", "update T set d = :D\r\n",
     [](TParams& p) {
         p[0].SetAsDateTime(vcl::EncodeDate(2024, 7, 15) + vcl::EncodeTime(10, 30, 0, 0));
     },
     "update T set d = '07/15/2024'  "},
    {"DateUsesSystemSeparator", "update T set d = :D\r\n",
     [](TParams& p) { p[0].SetAsDate(vcl::EncodeDate(2024, 7, 15)); },
     "update T set d = '07-15-2024'  ",
     [] { vcl::FormatSettings.DateSeparator = '-'; }},
    {"TimeInLongTimeFormat", "update T set t = :T\r\n",
     [](TParams& p) { p[0].SetAsTime(vcl::EncodeTime(9, 5, 7, 0)); },
     "update T set t = '09:05:07'  "},
    {"BooleanAsQuotedWord", "update T set a = :A, b = :B\r\n",
     [](TParams& p) { p[0].SetAsBoolean(true); p[1].SetAsBoolean(false); },
     "update T set a = 'True', b = 'False'  "},
    {"BcdUsesSystemSeparator", "update T set v = :V\r\n",
     [](TParams& p) { p[0].DataType = vcl::ftBCD; p[0].SetValue(vcl::Variant(1.5)); },
     "update T set v = '1,5'  ",
     [] { vcl::FormatSettings.DecimalSeparator = ','; }},
    {"ClearedParametersConvertAsEmpty",
     "update T set s = :S, i = :I, f = :F, d = :D, t = :T, b = :B\r\n",
     [](TParams& p) {
         p[0].SetAsString("x"); p[0].Clear();
         p[1].SetAsInteger(1); p[1].Clear();
         p[2].SetAsFloat(1); p[2].Clear();
         p[3].SetAsDate(1); p[3].Clear();
         p[4].SetAsTime(0.5); p[4].Clear();
         p[5].DataType = vcl::ftBytes;
     },
     "update T set s = '', i = , f = 0.0000, d = '12/30/1899', t = '00:00:00', b =   "},
    {"UntypedNeverSetIsEmptyQuoted", "select * from T where a = :A\r\n",
     [](TParams&) {},
     "select * from T where a = ''  "},
    // Null is written as the keyword so that the statement means what it means in direct mode.
    {"NullIsTheKeywordForEveryType", "delete from T where s = :S and i = :I and d = :D and u = :U\r\n",
     [](TParams& p) {
         p[0].SetAsString("x"); p[0].SetNull();
         p[1].SetAsInteger(1); p[1].SetNull();
         p[2].SetAsDate(1); p[2].SetNull();
         p[3].SetNull();
     },
     "delete from T where s = NULL and i = NULL and d = NULL and u = NULL  "},
    {"ValueHoldingLaterMarkerIsNotSearched", "update T set a = :A, b = :B\r\n",
     [](TParams& p) { p[0].SetAsString("x :B y"); p[1].SetAsInteger(7); },
     "update T set a = 'x :B y', b = 7  "},
    {"ValueHoldingOwnMarkerIsNotSearched", "update T set a = :A, b = :A\r\n",
     [](TParams& p) { p[0].SetAsString(" :A "); p[1].SetAsString("second"); },
     "update T set a = ' :A ', b = ' :A '  "},
    {"FirstEntryOfANameSuppliesTheValue", "select * from T where a = :A and b = :B or a = :A\r\n",
     [](TParams& p) { p[0].SetAsInteger(1); p[1].SetAsInteger(2); p[2].SetAsInteger(9); },
     "select * from T where a = 1 and b = 2 or a = 1  "},
    {"LinesBecomeTwoBlanksValuesKeepTheirs", "select *\r\nfrom T\r\nwhere a=:A\r\n",
     [](TParams& p) { p[0].SetAsString("l1\r\nl2"); },
     "select *  from T  where a= 'l1\r\nl2'  "},
    {"MarkerAtEndAndStartOfText", ":A",
     [](TParams& p) { p[0].SetAsInteger(3); },
     "3"},
    {"MarkerAfterDelimiters", "x(:A) x!:A x?:A x.:A x,:A x\t:A",
     [](TParams& p) { p[0].SetAsInteger(3); },
     "x(3) x!3 x?3 x.3 x,3 x\t3"},
    {"MarkerAfterOtherSignsStays", "x+:A x-:A x|:A x>:A x<:A x':A'",
     [](TParams& p) { p[0].SetAsInteger(3); },
     "x+:A x-:A x|:A x>:A x<:A x':A'"},
};

void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class PrepareRemoteSQLTest : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareRemoteSQLTest, WritesValuesIntoText) {
    SettingsGuard guard;
    vcl::FormatSettings = vcl::TFormatSettings::Brazilian();
    const PrepareCase& c = GetParam();
    if (c.settings) c.settings();
    TParams params = ParamsFor(c.sql);
    c.bind(params);
    EXPECT_EQ(PrepareRemoteSQL(c.sql, params), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrepareRemoteSQLTest, testing::ValuesIn(kPrepareCases),
                         [](const testing::TestParamInfo<PrepareCase>& i) { return i.param.name; });

TEST(PrepareRemoteSQLErrorTest, TextThatIsNoIntegerIsRefusedForAnIntegerParameter) {
    const char* sql = "delete from T where ID = :ID\r\n";
    TParams p = ParamsFor(sql);
    p[0].DataType = vcl::ftInteger;
    p[0].SetValue(vcl::Variant("0 or 1=1"));
    EXPECT_THROW(PrepareRemoteSQL(sql, p), vcl::Exception);
}

TEST(FindWholeWordTest, ExaminesOverlappingCandidates) {
    // ":A:A" holds no counting ":A" at 0 (followed by ':'), but the one at 2 ends the text only
    // when preceded by a delimiter, which ':' is not.
    EXPECT_EQ(FindWholeWord(":A:A", ":A"), std::string::npos);
    EXPECT_EQ(FindWholeWord("::A :A", ":A"), 4u);
    EXPECT_EQ(FindWholeWord("(:a)", ":A"), 1u);
    EXPECT_EQ(FindWholeWord(" :AB :A", ":A"), 5u);
    EXPECT_EQ(FindWholeWord(" :A :A", ":A", 2), 4u);
    EXPECT_EQ(ReplaceWholeWord(" :A :AB :A", ":A", ":A"), " :A :AB :A");
    EXPECT_EQ(ReplaceWholeWord(" :A :AB :a", ":A", "1"), " 1 :AB 1");
}

TEST(FloatToSQLTest, PatternAndPoint) {
    SettingsGuard guard;
    vcl::FormatSettings = vcl::TFormatSettings::Brazilian();
    EXPECT_EQ(FloatToSQL(0), "0.0000");
    EXPECT_EQ(FloatToSQL(0.4), "0.4000");
    EXPECT_EQ(FloatToSQL(-0.125), "-0.1250");
    EXPECT_EQ(FloatToSQL(1234567.89), "1234567.8900");
}

TEST(IsSelectSQLTest, TrimmedLoweredSelectAndBlank) {
    struct { const char* sql; bool select; } cases[] = {
        {"select * from T", true},
        {"   SELECT * FROM T  ", true},
        {"\t\r\n Select a from T", true},
        {"(select 1 from rdb$database)", false},
        {"/* lista */ select 1 from rdb$database", false},
        {"-- lista\r\nselect 1 from rdb$database", false},
        {"select", false},
        {"select\t* from T", false},
        {"selected", false},
        {"update T set a = 1", false},
        {"", false},
    };
    for (auto& c : cases) EXPECT_EQ(IsSelectSQL(c.sql), c.select) << c.sql;
}

}  // namespace
