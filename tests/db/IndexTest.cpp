/*
 * Checks the order in which TClientDataSet shows its rows under an index, set by name through
 * IndexDefs or directly as a list of fields. Each test loads a packet, sets the index and compares
 * the sequence of Ids or texts with a fixed list, or with a second index that must agree. An index
 * name and index field names replace each other, and a definition has to be added before its name
 * is set.
 */
#include <gtest/gtest.h>

#include "platform/db/ClientDataSet.h"
#include "tests/db/TestRows.h"

using namespace vcl;
using dbtest::Ids;

namespace {

struct OrderCase {
    const char* Fields;
    TIndexOptions Options;
    std::vector<int> Ids;
};

TEST(IndexTest, OrdersAreStableAscendingWithNullsFirst) {
    TClientDataSet ds;
    ds.SetReadOnly(true);
    ds.SetData(dbtest::FiscalRows());
    // Ties keep the natural order even when descending: by Origem_Produto rows 1, 4, 5 and rows 2,
    // 7 stay in that order both ways, while row 6 moves from first to last.
    const OrderCase cases[] = {
        {"Origem_Produto", 0, {6, 1, 4, 5, 2, 7, 3}},
        {"Origem_Produto", ixDescending, {3, 2, 7, 1, 4, 5, 6}},
        {"PIS", 0, {3, 6, 7, 2, 1, 5, 4}},
        {"DATA", 0, {4, 7, 5, 2, 1, 3, 6}},
        {"CST_ICMS;Id", ixDescending, {7, 3, 5, 4, 2, 1, 6}},
        {"CST_IPI", 0, {1, 2, 3, 5, 6, 7, 4}},
        // Letters by their base letter, lower before upper case, accents after the plain letter.
        {"Loja", 0, {7, 2, 3, 4, 5, 1, 6}},
        // Case-insensitive: equal texts keep their natural order.
        {"Loja", ixCaseInsensitive, {7, 2, 3, 4, 1, 5, 6}},
        {"CST_ICMS;CST_PISCOFINS", 0, {6, 1, 5, 2, 4, 3, 7}},
    };
    for (const auto& c : cases) {
        ds.IndexDefs().Clear();
        // The name is the same in each case, so it passes through "" before it is set again for
        // the new definition.
        ds.SetIndexName("");
        ds.IndexDefs().Add("IDX_TEST", c.Fields, c.Options);
        ds.SetIndexName("IDX_TEST");
        EXPECT_EQ(Ids(ds), c.Ids) << c.Fields << " options " << c.Options;
        EXPECT_EQ(ds.IndexFieldNames(), "");
    }
    ds.SetIndexFieldNames("PIS;Id");
    EXPECT_EQ(ds.IndexName(), "");
    EXPECT_EQ(Ids(ds), (std::vector<int>{3, 6, 7, 2, 1, 5, 4}));
    ds.SetIndexFieldNames("");
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(IndexTest, TextCollationOfWindows1252) {
    TDataPacket p;
    p.AddField({"Id", ftInteger});
    p.AddField({"T", ftString, 20});
    const char* texts[] = {"b", "B", "a", "Á", "á", "A", "10", "9", " x", "ção", "cz", "Z", "ab"};
    int id = 1;
    for (const char* t : texts) p.AppendRow({id++, t});
    TClientDataSet ds;
    ds.SetData(std::move(p));
    ds.SetIndexFieldNames("T");
    std::vector<std::string> got;
    for (int r = 1; r <= ds.RecordCount(); ++r) got.push_back(ds.FieldByName("T").AsStringAt(r));
    // Accent and case decide only between texts with equal base letters: "Á" comes before "ab",
    // and "ção" before "cz" because a precedes z. Digits compare as characters, so "10" precedes
    // "9".
    EXPECT_EQ(got, (std::vector<std::string>{" x", "10", "9", "a", "A", "á", "Á", "ab", "b", "B", "ção", "cz", "Z"}));
}

// The fast path of a single text key against the general comparison of two keys, on texts that
// share long prefixes and differ in accents, case or length; with nulls.
TEST(IndexTest, SingleTextKeyAgreesWithTheGeneralOrder) {
    TDataPacket p;
    p.AddField({"Id", ftInteger});
    p.AddField({"Neg", ftInteger});
    p.AddField({"T", ftString, 100});
    const char* pieces[] = {"a", "A", "á", "b", " ", "Outros ", "-", "9"};
    uint32_t rnd = 7;
    for (int i = 0; i < 3000; ++i) {
        rnd = rnd * 1664525u + 1013904223u;
        std::string t;
        // The top five bits give 0 to 31 pieces, so empty texts occur too; the fixed seed makes
        // each run build the same rows.
        int len = static_cast<int>(rnd >> 27);
        for (int k = 0; k < len; ++k) {
            rnd = rnd * 1664525u + 1013904223u;
            t += pieces[(rnd >> 24) % 8];
        }
        if (i % 97 == 0) p.AppendRow({i, -i, Variant::Null()});
        else p.AppendRow({i, -i, t});
    }
    TClientDataSet ds;
    ds.SetData(std::move(p));
    for (TIndexOptions opt : {0u, unsigned(ixDescending), unsigned(ixCaseInsensitive),
                              unsigned(ixDescending | ixCaseInsensitive)}) {
        ds.SetIndexName("");
        ds.IndexDefs().Clear();
        ds.IndexDefs().Add("ONE", "T", opt);
        // Descending turns round the second key as well, while ties of a single key stay in
        // natural order. Neg makes up for that: for equal texts in rows 3 and 5, -3 is greater
        // than -5, so row 3 still comes first.
        ds.IndexDefs().Add("TWO", (opt & ixDescending) ? "T;Neg" : "T;Id", opt);
        ds.SetIndexName("ONE");
        std::vector<int> one = Ids(ds);
        ds.SetIndexName("TWO");
        EXPECT_EQ(one, Ids(ds)) << "options " << opt;
    }
}

TEST(IndexTest, SortByColumnSequenceAndErrors) {
    TDataPacket p = dbtest::FiscalRows();
    p.AddField({"Obs", ftMemo});  // a memo can't be indexed
    TClientDataSet ds;
    ds.SetReadOnly(true);
    ds.SetData(std::move(p));
    // Clear, add one, make it current, first record: twice gives the same ascending order.
    for (int round = 0; round < 2; ++round) {
        ds.SetIndexName("");
        ds.SetIndexFieldNames("");
        ds.IndexDefs().Clear();
        ds.IndexDefs().Add("IDX_Loja", "Loja", 0);
        ds.SetIndexName("IDX_Loja");
        ds.First();
        EXPECT_EQ(ds.IndexDefs().Count(), 1);
        EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 7);
    }
    ds.SetIndexName("");
    ds.IndexDefs().Clear();
    ds.IndexDefs().Add("IDX_Obs", "Obs", 0);
    try {
        // Adding the definition is accepted; the error comes when it is made current, and the
        // dataset then stays in natural order without an index.
        ds.SetIndexName("IDX_Obs");
        FAIL() << "a memo was indexed";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("Obs"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ds.IndexName(), "");
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_THROW(ds.SetIndexName("IDX_NONE"), EDatabaseError);
    EXPECT_THROW(ds.SetIndexFieldNames("Nope"), EDatabaseError);
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(IndexTest, IndexAndFilterTogetherAndAcrossNewData) {
    TClientDataSet ds;
    ds.SetReadOnly(true);
    ds.SetIndexFieldNames("PIS");  // set while closed: applied at open
    ds.SetFilter("CST_PISCOFINS = '01'");
    ds.SetFiltered(true);
    ds.SetData(dbtest::FiscalRows());
    // The PIS order 3, 6, 7, 2, 1, 5, 4 without the filtered rows 7, 2 and 4. Record numbers count
    // within this view, so record 3 is Id 1.
    EXPECT_EQ(Ids(ds), (std::vector<int>{3, 6, 1, 5}));
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
    // A record number reads through the view without moving the cursor.
    EXPECT_EQ(ds.FieldByName("Loja").DisplayTextAt(4), "loja centro");
    EXPECT_EQ(ds.RecNo(), 1);
    ds.SetRecNo(3);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 1);
}

}  // namespace
