/*
 * Checks the filter language of the dataset by its effect: an expression is set, filtering is
 * switched on, and the Ids still visible are compared with the expected ones. When an expression
 * is compiled depends on the Filtered switch: at once in SetFilter while it is on, otherwise not
 * before SetFiltered(true). The tests for bad input use both ways and check what is left of the
 * view afterwards.
 */
#include <gtest/gtest.h>

#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/FilterExpression.h"
#include "tests/db/TestRows.h"

using namespace vcl;
using dbtest::Ids;

namespace {

// Ids lists the visible rows in view order; an empty list means that the expression is valid but
// matches nothing.
struct FilterCase {
    const char* Expression;
    std::vector<int> Ids;
};

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Needed before any filter is compiled, since dates in expressions are written as
        // day/month/year text.
        FormatSettings = TFormatSettings::Brazilian();
        ds.SetReadOnly(true);
        ds.SetData(dbtest::FiscalRows());
    }
    // Filtering goes off first, so SetFilter only stores the text and the compiling happens in
    // SetFiltered(true). A bad expression therefore throws from there and leaves the dataset
    // unfiltered.
    std::vector<int> Apply(const std::string& expr) {
        ds.SetFiltered(false);
        ds.SetFilter(expr);
        ds.SetFiltered(true);
        return Ids(ds);
    }
    TClientDataSet ds;
};

TEST_F(FilterTest, ExpressionsSelectTheExpectedRows) {
    // Row 6, whose CST_ICMS is null, shows the null rules: "not (CST_ICMS = '00')" keeps it,
    // because the comparison is false and is then reversed, but "CST_ICMS not in ('00')" leaves it
    // out. Numbers in an expression take a decimal point whatever FormatSettings says. Dividing by
    // zero selects nothing and raises no error, and a blank expression lets all rows through.
    const FilterCase cases[] = {
        // The fiscal page's expression, character for character.
        {"(loja in ('LOJA CENTRO','COMERCIAL')) and (CST_ICMS in ('00')) and (CST_IPI in ('50')) and "
         "(CST_PISCOFINS in ('01','49'))",
         {1, 2}},
        // A store name with an apostrophe, doubled in the literal.
        {"(loja in ('D''AVILA','COMERCIAL')) and (CST_ICMS in ('00','10'))", {2, 3}},
        {"loja = '-'", {}},
        // Text comparison is exact and case-sensitive; names are not.
        {"LOJA = 'LOJA CENTRO'", {1, 6}},
        {"loja = 'loja centro'", {5}},
        {"Loja <> 'LOJA CENTRO'", {2, 3, 4, 5, 7}},
        {"[Loja] = 'COMERCIAL'", {2}},
        {"\"cst_ipi\" = '99'", {4}},
        {"loja = 'Ávila'", {7}},
        // Numbers, comparisons, arithmetic.
        {"Origem_Produto = 0", {1, 4, 5}},
        {"Origem_Produto >= 1", {2, 3, 7}},
        {"Origem_Produto <> 0", {2, 3, 7}},
        {"PIS > 1", {1, 4, 5}},
        {"PIS < 0", {6}},
        {"PIS <= 0.65", {2, 6, 7}},
        {"PIS * 2 = 3.3", {1, 5}},
        {"Id - 1 = 5", {6}},
        {"-PIS = 2.5", {6}},
        {"Id / 0 = 1", {}},
        {"PIS = 1.65E0", {1, 5}},
        // A comparison with null is false; NOT of it is true.
        {"CST_ICMS = '00' or CST_ICMS <> '00'", {1, 2, 3, 4, 5, 7}},
        {"not (CST_ICMS = '00')", {3, 6, 7}},
        {"CST_ICMS is null", {6}},
        {"CST_ICMS is not null and PIS is not null", {1, 2, 4, 5, 7}},
        {"Origem_Produto in (1, 2)", {2, 3, 7}},
        {"Origem_Produto not in (0)", {2, 3, 7}},
        {"CST_ICMS not in ('00')", {3, 7}},
        {"PIS = null", {}},
        // Precedence: and before or; not binds tighter than and.
        {"Id = 1 or Id = 2 and Loja = 'X'", {1}},
        {"(Id = 1 or Id = 2) and Loja = 'COMERCIAL'", {2}},
        {"not Id = 1 and Id < 4", {2, 3}},
        // Dates as text in the short date format.
        {"DATA = '10/01/2024'", {1, 3}},
        {"DATA >= '01/01/2024'", {1, 3, 6}},
        {"Year(DATA) = 2023", {2}},
        // Text functions, like, literals that are numbers compared with text.
        {"Upper(Loja) = 'LOJA CENTRO'", {1, 5, 6}},
        {"Loja like 'LOJA%'", {1, 6}},
        {"Loja like '%A_I%'", {3}},
        {"Loja like '_vila'", {7}},
        {"Loja not like '%O%'", {3, 5, 7}},
        {"CST_ICMS = 10", {3}},
        {"Substring(Loja, 1, 4) = 'LOJA'", {1, 6}},
        {"Loja + '!' = 'COMERCIAL!'", {2}},
        {"true", {1, 2, 3, 4, 5, 6, 7}},
        {"false or Id = 7", {7}},
        {"   ", {1, 2, 3, 4, 5, 6, 7}},
    };
    // The expression is printed with a failure, since the line number is the same for each case.
    for (const auto& c : cases) EXPECT_EQ(Apply(c.Expression), c.Ids) << c.Expression;
}

TEST_F(FilterTest, BadExpressionsRaiseAndLeaveTheViewAsItWas) {
    const char* bad[] = {
        "loja = ",  "loja in ('A'", "loja = 'open", "(loja = 'A'", "loja = 'A')", "loja == 'A'",
        "Nope = 1", "loja in ()", "and", "loja is 1", "loja = 'A' or", "Foo(loja) = 1",
        "Origem_Produto", "loja + 1 = 2", "not not", "DATA = 'yesterday'", "Id = 1 Id = 2",
        "[Loja = 'A'", "loja = #", "loja in ('A',)", "1 = (Id = 1)", "Substring(Loja) = 'x'",
    };
    // A working filter to start from, so that the loop can see whether a bad one disturbed it.
    ASSERT_EQ(Apply("Origem_Produto = 1"), (std::vector<int>{2, 7}));
    for (const char* b : bad) {
        try {
            // Filtering is on, so the text is compiled here and must throw before it replaces the
            // old one.
            ds.SetFilter(b);
            ADD_FAILURE() << "no error for " << b;
        } catch (const EDatabaseError& e) {
            EXPECT_FALSE(e.Message().empty());
        }
        // Both are checked, as the stored text and the visible rows could otherwise drift apart.
        EXPECT_EQ(ds.Filter(), "Origem_Produto = 1") << b;
        EXPECT_EQ(Ids(ds), (std::vector<int>{2, 7})) << b;
    }
    // Switching filtering on with a bad expression leaves the dataset unfiltered.
    ds.SetFiltered(false);
    // The same call that throws while filtering is on is accepted here, because nothing is
    // compiled yet.
    ds.SetFilter("Nope = 1");
    EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
    EXPECT_FALSE(ds.Filtered());
    EXPECT_EQ(ds.RecordCount(), 7);
    try {
        ds.SetFilter("Nope = 1");
        ds.SetFiltered(true);
    } catch (const EDatabaseError& e) {
        // The message has to name the unknown field.
        EXPECT_NE(e.Message().find("Nope"), std::string::npos) << e.Message();
    }
}

TEST_F(FilterTest, DeepOrLongInputNeverCrashes) {
    ds.SetFiltered(true);  // an expression set now is compiled at once
    std::string deep(5000, '(');
    deep += "Id = 1";
    deep += std::string(5000, ')');
    // The parentheses balance and the inner expression is valid, so it is the depth of 5000 that
    // is refused, with an ordinary exception instead of a stack overflow.
    EXPECT_THROW(ds.SetFilter(deep), EDatabaseError);
    std::string chain = "Id = 1";
    // 20001 comparisons side by side: length without nesting must be accepted.
    for (int i = 0; i < 20000; ++i) chain += " or Id = 1";
    ds.SetFilter(chain);
    EXPECT_EQ(Ids(ds), (std::vector<int>{1}));
    // Every byte value somewhere in an expression.
    for (int c = 0; c < 256; ++c) {
        // The byte stands inside a text literal here and in the place of a name further down.
        // Accepted or refused with EDatabaseError are both fine; another exception fails the test.
        // A quote, for one, leaves the literal open.
        std::string e = "Loja = 'x" + std::string(1, static_cast<char>(c)) + "'";
        try {
            ds.SetFilter(e);
        } catch (const EDatabaseError&) {
        }
        std::string f = std::string(1, static_cast<char>(c)) + " = 1";
        try {
            ds.SetFilter(f);
        } catch (const EDatabaseError&) {
        }
    }
}

TEST_F(FilterTest, FilteringMakesTheFirstVisibleRowCurrentAndTellsTheSource) {
    TDataSource src(&ds);
    int changes = 0;
    src.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
    ds.Last();
    // Last has already told the source, so the count starts again.
    changes = 0;
    Apply("Loja = 'COMERCIAL' or Loja = 'IMPORTADORA'");
    // At least one, since Apply switches filtering off and on and each step may report a change.
    EXPECT_GE(changes, 1);
    // RecNo counts within the filtered view: Id 2 is record 1 there, and Id 4 is record 2.
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
    EXPECT_TRUE(ds.Bof());
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 4);
    // Id 4 is the last visible row, so this Next cannot move and sets Eof.
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    // The filter stays across new data.
    ds.SetData(dbtest::FiscalRows());
    EXPECT_EQ(Ids(ds), (std::vector<int>{2, 4}));
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 7);
}

}  // namespace
