// Sorting a client dataset by a grid column: index name, order, one index at a time, and the
// information box for a field that can't be sorted.
#include "ibpt/SortByColumn.h"

#include <gtest/gtest.h>

#include "platform/ui/headless/DialogDriver.h"

using namespace vendrola;

namespace {

// 30 characters: the index name keeps only the first 26 of them.
const std::string kLongName = "ALIQUOTA_FEDERAL_IMPORTADOS_X";
// kLongName has 29 characters and this one 30. Cut to 26 it reads ALIQUOTA_FEDERAL_IMPORTADO,
// which is no field of the dataset, so the test of the long name can tell an index over the whole
// field from one over the shortened name.
const std::string kLongName30 = kLongName + "Y";

// The three rows come out in a different order for each key: 02, 03, 01 as appended, 01, 02, 03 by
// NCM, 03, 02, 01 by DESCRICAO and 03, 01, 02 by the integer field. A list of codes therefore
// names the order in force; a changed or added row must keep the four orders apart.
class SortByColumnTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kLongName30.size(), 30u);
        vcl::headless::TDialogDriver::Instance().Reset();
        vcl::TDataPacket p;
        p.AddField({"NCM", vcl::ftString, 10});
        p.AddField({"DESCRICAO", vcl::ftString, 500});
        p.AddField({kLongName30, vcl::ftInteger});
        p.AddField({"OBS", vcl::ftMemo});
        // Natural order: neither by code nor by description.
        p.AppendRow({vcl::Variant(std::string("02")), vcl::Variant(std::string("b bovinos")),
                     vcl::Variant(3), vcl::Variant(std::string("x"))});
        p.AppendRow({vcl::Variant(std::string("03")), vcl::Variant(std::string("Asininos")),
                     vcl::Variant(1), vcl::Variant(std::string("y"))});
        p.AppendRow({vcl::Variant(std::string("01")), vcl::Variant(std::string("Cavalos")),
                     vcl::Variant(2), vcl::Variant(std::string("z"))});
        ds.SetData(std::move(p));
        // Set after the rows are in, so the sorts are checked on a read-only dataset.
        ds.SetReadOnly(true);
    }
    void TearDown() override { vcl::headless::TDialogDriver::Instance().Reset(); }

    // Walks the dataset in its current order and leaves the cursor past the last row, so a check
    // of RecNo or of the current record has to come before a call.
    std::vector<std::string> Column(const std::string& field) {
        std::vector<std::string> v;
        for (ds.First(); !ds.Eof(); ds.Next()) v.push_back(ds.FieldByName(field).AsString());
        return v;
    }
    const std::vector<vcl::headless::TRecordedMessage>& Messages() {
        return vcl::headless::TDialogDriver::Instance().Messages;
    }

    vcl::TClientDataSet ds;
};

}  // namespace

TEST_F(SortByColumnTest, OrdersByTheFieldAndMakesTheFirstRecordCurrent) {
    // Away from the first record, so that RecNo 1 afterwards is the sort's work and not the
    // starting position.
    ds.Last();
    SortByColumn(ds, "NCM", {});
    EXPECT_EQ(ds.IndexName(), "IDX_NCM");
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("NCM").AsString(), "01");
    EXPECT_EQ(Column("NCM"), (std::vector<std::string>{"01", "02", "03"}));
    EXPECT_TRUE(Messages().empty());

    // Again by the same field: still ascending, never toggled.
    SortByColumn(ds, "NCM", {});
    EXPECT_EQ(Column("NCM"), (std::vector<std::string>{"01", "02", "03"}));
    ASSERT_EQ(ds.IndexDefs().Count(), 1);

    // Another field: one definition left, the second one.
    SortByColumn(ds, "DESCRICAO", {});
    ASSERT_EQ(ds.IndexDefs().Count(), 1);
    EXPECT_EQ(ds.IndexDefs()[0].Name, "IDX_DESCRICAO");
    EXPECT_EQ(ds.IndexDefs()[0].Fields, "DESCRICAO");
    EXPECT_EQ(ds.IndexDefs()[0].Options, 0u);
    EXPECT_EQ(ds.IndexFieldNames(), "");
    // Texts in the dataset's collation: by letter first, case only breaks ties.
    EXPECT_EQ(Column("DESCRICAO"), (std::vector<std::string>{"Asininos", "b bovinos", "Cavalos"}));

    // The options reach the index.
    SortByColumn(ds, "DESCRICAO", vcl::ixDescending);
    EXPECT_EQ(Column("DESCRICAO"), (std::vector<std::string>{"Cavalos", "b bovinos", "Asininos"}));
}

TEST_F(SortByColumnTest, LongFieldNameGivesAThirtyCharacterIndexOverTheWholeField) {
    // The integers 3, 1 and 2 belong to the codes 02, 03 and 01, so ascending order gives 03, 01,
    // 02. The order is checked as well as the name, which alone would not prove a sort.
    SortByColumn(ds, kLongName30, {});
    const std::string expected = "IDX_" + kLongName30.substr(0, 26);
    EXPECT_EQ(expected.size(), 30u);
    EXPECT_EQ(ds.IndexName(), expected);
    ASSERT_EQ(ds.IndexDefs().Count(), 1);
    EXPECT_EQ(ds.IndexDefs()[0].Fields, kLongName30);
    EXPECT_EQ(Column("NCM"), (std::vector<std::string>{"03", "01", "02"}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SortByColumnTest, AFieldThatCannotBeSortedIsShownAndLeavesTheNaturalOrder) {
    SortByColumn(ds, "NCM", {});
    for (const std::string& field : {std::string("OBS"), std::string("NAOEXISTE")}) {
        vcl::headless::TDialogDriver::Instance().Reset();
        // For OBS the index by NCM is still active: the empty IndexName and the codes back at 02,
        // 03, 01 show that the failed sort has dropped it.
        SortByColumn(ds, field, {});
        ASSERT_EQ(Messages().size(), 1u) << field;
        const auto& m = Messages()[0];
        EXPECT_EQ(m.Type, vcl::TMsgDlgType::mtInformation);
        EXPECT_EQ(m.Buttons, static_cast<vcl::TMsgDlgButtons>(vcl::mbOK));
        const std::string prefix = "Não é possível ordenar por essa coluna: ";
        ASSERT_EQ(m.Text.substr(0, prefix.size()), prefix) << m.Text;
        EXPECT_GT(m.Text.size(), prefix.size()) << "no error message after the prefix";
        EXPECT_NE(m.Text.find(field), std::string::npos) << m.Text;
        EXPECT_EQ(ds.IndexName(), "");
        EXPECT_EQ(Column("NCM"), (std::vector<std::string>{"02", "03", "01"})) << field;
    }
}
