/*
 * Checks the in-memory dataset without a database: rows go in through SetData, from
 * dbtest::FiscalRows() or a packet built in the test, and come back through the cursor, the fields
 * and the events of a data source. The expected numbers rest on the seven fiscal rows, whose Ids
 * run from 1 to 7 in record order. Each test has a dataset of its own, but FormatSettings is
 * global, and the texts with a decimal comma or a day-first date depend on it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "tests/db/TestRows.h"

using namespace vcl;
using dbtest::Ids;

namespace {

class DataSetTest : public ::testing::Test {
protected:
    // Set before each test, so a test that ended early with other separators cannot change the
    // texts the next one expects.
    void SetUp() override { FormatSettings = TFormatSettings::Brazilian(); }
};

TEST_F(DataSetTest, NavigationOverTheView) {
    TClientDataSet ds;
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.RecNo(), 0);
    // A try block instead of EXPECT_THROW because the message is compared as well; FAIL reports an
    // Open that did not throw.
    try {
        ds.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Missing data provider or data packet");
    }
    EXPECT_FALSE(ds.Active());

    // SetData opens the dataset by itself and puts the cursor on record 1. Record numbers start at
    // 1, and 0 means there is no current record.
    ds.SetData(dbtest::FiscalRows());
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 7);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    ds.Next();
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_FALSE(ds.Bof());
    // MoveBy returns the steps really made: from record 2, three forward lead to record 5.
    EXPECT_EQ(ds.MoveBy(3), 3);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 5);
    // Only records 6 and 7 are left after 5, so ten steps asked give 2. Running past the end sets
    // Eof while the cursor stays on record 7.
    EXPECT_EQ(ds.MoveBy(10), 2);
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 7);
    ds.Prior();
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 6);
    // From record 6 there are five steps back to record 1, hence -5, and the attempt to go further
    // sets Bof.
    EXPECT_EQ(ds.MoveBy(-10), -5);
    EXPECT_TRUE(ds.Bof());
    // Last sets Eof at once, although record 7 is still current and readable.
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 7);
    ds.SetRecNo(3);
    EXPECT_EQ(ds.FieldByName("Loja").AsString(), "D'AVILA");
    // A number past the end is cut to the last record instead of raising an error.
    ds.SetRecNo(99);
    EXPECT_EQ(ds.RecNo(), 7);

    int n = 0;
    // Reaching record 7 with Next does not set Eof; only the Next that cannot move does. That is
    // why the loop counts the last row too and ends at 7.
    for (ds.First(); !ds.Eof(); ds.Next()) ++n;
    EXPECT_EQ(n, 7);

    ds.Close();
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    // RecordCount answers 0 on a closed dataset, but moving the cursor raises an error.
    EXPECT_THROW(ds.Next(), EDatabaseError);
    ds.Open();  // the rows are still there
    EXPECT_EQ(ds.RecordCount(), 7);
    EXPECT_EQ(ds.RecNo(), 1);
    // Without rows, opening fails.
    ds.ClearData();
    try {
        ds.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Missing data provider or data packet");
    }
    EXPECT_FALSE(ds.Active());
}

// With fields but no rows the dataset is open, and Bof and Eof are both true. Moving does nothing
// and reading a field gives null or empty text, so callers need not test for rows first.
TEST_F(DataSetTest, EmptyDataset) {
    TDataPacket p;
    p.AddField({"Nome", ftString, 20});
    TClientDataSet ds;
    ds.SetData(std::move(p));
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 0);
    ds.Next();
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.FieldByName("nome").IsNull());
    EXPECT_EQ(ds.FieldByName("nome").AsString(), "");
    EXPECT_EQ(ds.FieldByName("nome").DisplayTextAt(1), "");
}

TEST_F(DataSetTest, FieldLookUpAndTypedAccess) {
    TClientDataSet ds;
    ds.SetData(dbtest::FiscalRows());
    // The addresses are compared: both spellings must lead to the same field object, not to two
    // equal ones.
    EXPECT_EQ(&ds.FieldByName("cst_icms"), &ds.FieldByName("CST_ICMS"));
    EXPECT_EQ(ds.FindField("nope"), nullptr);
    // FindField answers an unknown name with nullptr, while FieldByName raises an error that
    // repeats the name as it was asked for.
    try {
        ds.FieldByName("Nope");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'Nope' not found");
    }
    // These references follow the cursor: the same pis reads 1.65 on record 1 and null after
    // SetRecNo(3) below.
    TField& id = ds.FieldByName("Id");
    TField& pis = ds.FieldByName("PIS");
    TField& data = ds.FieldByName("DATA");
    EXPECT_EQ(id.DataType(), ftInteger);
    EXPECT_EQ(id.Index(), 0);
    EXPECT_EQ(ds.FieldByName("Loja").Size(), 50);
    EXPECT_EQ(ds.FieldByName("Loja").DisplayLabel(), "Loja");
    EXPECT_EQ(pis.AsString(), "1,65");
    EXPECT_DOUBLE_EQ(pis.AsFloat(), 1.65);
    // 1.65 is rounded to 2; cutting off the fraction would give 1.
    EXPECT_EQ(pis.AsInteger(), 2);
    EXPECT_EQ(data.AsString(), "10/01/2024");
    EXPECT_DOUBLE_EQ(data.AsDateTime(), EncodeDate(2024, 1, 10));
    // The text '00' converts to the number 0, while a store name, a few lines down, raises
    // EConvertError.
    EXPECT_EQ(ds.FieldByName("CST_ICMS").AsInteger(), 0);
    EXPECT_EQ(ds.FieldByName("Loja").Value().VarType(), TVarType::String);
    EXPECT_EQ(data.Value().VarType(), TVarType::DateTime);
    EXPECT_THROW(ds.FieldByName("Loja").AsInteger(), EConvertError);
    ds.SetRecNo(3);
    EXPECT_TRUE(pis.IsNull());
    EXPECT_TRUE(pis.Value().IsNull());
    // Null reads as 0 here, so only IsNull tells it from a stored zero.
    EXPECT_EQ(pis.AsFloat(), 0);
    EXPECT_EQ(pis.DisplayText(), "");
    // Any record by number, the cursor stays.
    EXPECT_EQ(id.ValueAt(6).AsInteger(), 6);
    EXPECT_TRUE(ds.FieldByName("Origem_Produto").IsNullAt(6));
    // Valid records are 1 to 7; the numbers just outside, 0 and 8, give null and no error.
    EXPECT_TRUE(id.ValueAt(0).IsNull());
    EXPECT_TRUE(id.ValueAt(8).IsNull());
    EXPECT_EQ(ds.RecNo(), 3);
}

TEST_F(DataSetTest, DisplayTextWithBrazilianSettings) {
    TDataPacket p;
    p.AddField({"Rate", ftFloat});
    p.AddField({"Count", ftInteger});
    p.AddField({"When", ftDate});
    p.AddField({"At", ftDateTime});
    p.AddField({"Flag", ftBoolean});
    p.AddField({"Money", ftCurrency});
    p.AddField({"Pic", ftGraphic});
    // Values go by position, in the order of the AddField calls above.
    p.AppendRow({1234567.891, 1234, Variant::FromDateTime(EncodeDate(2024, 3, 5)),
                 Variant::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0)), true, Variant::Currency(2.5),
                 std::string("\x89PNG")});
    p.AppendRow({0.1, -5, Variant::FromDateTime(EncodeDate(1999, 12, 31)),
                 Variant::FromDateTime(EncodeDate(1999, 12, 31)), false, Variant::Null(), Variant::Null()});
    // An empty row leaves its columns null, which gives record 3 for the empty-text checks.
    p.AppendRow({});
    TClientDataSet ds;
    ds.SetData(std::move(p));
    TField& rate = ds.FieldByName("Rate");
    // Without a display format the number has the decimal comma but no thousands separators.
    EXPECT_EQ(rate.DisplayTextAt(1), "1234567,891");
    EXPECT_EQ(rate.DisplayTextAt(2), "0,1");
    EXPECT_EQ(rate.DisplayTextAt(3), "");
    // In the format "," and "." are only place marks; the characters shown come from
    // FormatSettings. So 1234567.891 becomes 1.234.567,89, and 0.1 becomes 0,10 because each 0
    // forces a digit.
    rate.SetDisplayFormat("#,###,###,##0.00");
    EXPECT_EQ(rate.DisplayTextAt(1), "1.234.567,89");
    EXPECT_EQ(rate.DisplayTextAt(2), "0,10");
    EXPECT_EQ(rate.DisplayTextAt(3), "");
    EXPECT_EQ(rate.AsStringAt(1), "1234567,891");  // AsString ignores the display format
    EXPECT_EQ(ds.FieldByName("Count").DisplayTextAt(1), "1234");
    EXPECT_EQ(ds.FieldByName("Count").DisplayTextAt(2), "-5");
    EXPECT_EQ(ds.FieldByName("When").DisplayTextAt(1), "05/03/2024");
    EXPECT_EQ(ds.FieldByName("At").DisplayTextAt(1), "05/03/2024 14:07:09");
    // A date and time at midnight shows the date alone.
    EXPECT_EQ(ds.FieldByName("At").DisplayTextAt(2), "31/12/1999");
    EXPECT_EQ(ds.FieldByName("Flag").DisplayTextAt(1), "True");
    EXPECT_EQ(ds.FieldByName("Flag").DisplayTextAt(2), "False");
    EXPECT_EQ(ds.FieldByName("Money").DisplayTextAt(1), "2,5");
    // Picture bytes are never shown as text, only this marker; a null picture shows nothing.
    EXPECT_EQ(ds.FieldByName("Pic").DisplayTextAt(1), "(GRAPHIC)");
    EXPECT_EQ(ds.FieldByName("Pic").DisplayTextAt(2), "");
    EXPECT_EQ(rate.Alignment(), taRightJustify);
    EXPECT_EQ(ds.FieldByName("When").Alignment(), taLeftJustify);
    // Other regional settings change the text.
    FormatSettings.DecimalSeparator = '.';
    FormatSettings.ThousandSeparator = ',';
    // The format set above is still in force; the separators are looked up when the text is made,
    // not when the format is set.
    EXPECT_EQ(rate.DisplayTextAt(1), "1,234,567.89");
    // Put back because the global outlives this test.
    FormatSettings = TFormatSettings::Brazilian();
}

TEST_F(DataSetTest, ReadOnlyDatasetRefusesEveryChange) {
    TClientDataSet ds;
    ds.SetReadOnly(true);
    // Read-only stops edits, not loading: SetData still replaces the rows.
    ds.SetData(dbtest::FiscalRows());
    // Compares the message too, because a field setter outside edit mode raises the same exception
    // type on a dataset that can be edited.
    auto refused = [&](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "not refused";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), "Cannot modify a read-only dataset");
        }
    };
    refused([&] { ds.Edit(); });
    refused([&] { ds.Insert(); });
    refused([&] { ds.Append(); });
    refused([&] { ds.Delete(); });
    refused([&] { ds.FieldByName("Loja").SetAsString("X"); });
    refused([&] { ds.FieldByName("PIS").SetAsFloat(1); });
    refused([&] { ds.FieldByName("PIS").Clear(); });
    // A refused Edit, Insert or Append must not leave the dataset in an editing state.
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName("Loja").AsString(), "LOJA CENTRO");
    EXPECT_EQ(ds.RecordCount(), 7);
}

TEST_F(DataSetTest, EditingADatasetThatIsNotReadOnly) {
    TClientDataSet ds;
    ds.SetData(dbtest::FiscalRows());
    EXPECT_THROW(ds.FieldByName("Loja").SetAsString("X"), EDatabaseError);  // not in edit mode
    ds.SetRecNo(2);
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    ds.FieldByName("Loja").SetAsString("NOVA LOJA");
    // The text is read with the decimal comma, so "3,5" is stored as 3.5.
    ds.FieldByName("PIS").SetAsString("3,5");
    ds.FieldByName("Origem_Produto").Clear();
    EXPECT_EQ(ds.FieldByName("Loja").AsString(), "NOVA LOJA");
    // Data() counts columns and rows from 0: column 1 is Loja and row 1 is record 2. The field
    // already shows the pending value while the packet holds the old one.
    EXPECT_EQ(ds.Data().Column(1).Text(1), "COMERCIAL");  // not written before Post
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName("Loja").AsString(), "NOVA LOJA");
    EXPECT_DOUBLE_EQ(ds.FieldByName("PIS").AsFloat(), 3.5);
    EXPECT_TRUE(ds.FieldByName("Origem_Produto").IsNull());
    // The neighbouring record is checked to show that Post wrote to record 2 only.
    EXPECT_EQ(ds.FieldByName("Loja").AsStringAt(3), "D'AVILA");

    ds.Edit();
    ds.FieldByName("Loja").SetAsString("DESCARTADA");
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("Loja").AsString(), "NOVA LOJA");

    ds.Append();
    ds.FieldByName("Id").SetAsInteger(8);
    ds.FieldByName("Loja").SetAsString("ÚLTIMA");
    // The failed conversion leaves the pending record as it was: Post below still works and Id is
    // still 8.
    EXPECT_THROW(ds.FieldByName("Id").SetAsString("abc"), EConvertError);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 8);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 8);
    // A field not set after Append is posted as null.
    EXPECT_TRUE(ds.FieldByName("PIS").IsNull());

    ds.SetRecNo(1);
    // Delete takes effect at once, without Post, and the record that followed, Id 2, becomes the
    // current one.
    ds.Delete();
    EXPECT_EQ(Ids(ds), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
    // The change survives a save and load.
    TClientDataSet copy;
    copy.LoadFromXml(ds.SaveToXml());
    EXPECT_EQ(Ids(copy), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(copy.FieldByName("Loja").AsString(), "NOVA LOJA");
}

TEST_F(DataSetTest, PersistentFieldsBindByNameAndKeepTheirLook) {
    TClientDataSet ds;
    ds.SetReadOnly(true);
    ds.AddField("CST_ICMS", ftString, 2, "CST ICMS");
    ds.AddField("loja", ftString, 50, "Loja");
    // The reference is taken before there are data and must stay valid through each SetData below.
    TField& pis = ds.AddField("PIS", ftFloat, 0, "Pis", "0.00");
    // Field names are compared without regard to case, so "Pis" is a duplicate of "PIS".
    EXPECT_THROW(ds.AddField("Pis", ftFloat), EDatabaseError);
    ASSERT_TRUE(ds.HasPersistentFields());
    ds.SetData(dbtest::FiscalRows());
    // Only the declared fields, in the declared order.
    ASSERT_EQ(ds.FieldCount(), 3);
    EXPECT_EQ(ds.Fields()[0].FieldName(), "CST_ICMS");
    EXPECT_EQ(ds.Fields()[1].DisplayLabel(), "Loja");
    // Id is in the data, but once fields are declared the others cannot be reached.
    EXPECT_EQ(ds.FindField("Id"), nullptr);
    EXPECT_EQ(ds.FieldByName("LOJA").AsString(), "LOJA CENTRO");
    EXPECT_EQ(pis.DisplayText(), "1,65");
    EXPECT_EQ(&ds.FieldByName("pis"), &pis);
    // A filter and an index over the declared fields work; a filter on an undeclared one not.
    ds.SetFilter("CST_ICMS = '00'");
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordCount(), 4);
    // Filtering goes off first so that SetFilter only stores the next text; the undeclared name is
    // found when filtering is switched on.
    ds.SetFiltered(false);
    ds.SetFilter("Id = 1");
    EXPECT_THROW(ds.SetFiltered(true), EDatabaseError);
    // New data: the same field objects, labels and formats.
    ds.SetData(dbtest::FiscalRows());
    EXPECT_EQ(&ds.FieldByName("pis"), &pis);
    EXPECT_EQ(pis.DisplayLabel(), "Pis");
    EXPECT_EQ(pis.DisplayFormat(), "0.00");
    // Data without a declared field: the dataset stays closed with the field-not-found error.
    TDataPacket other;
    other.AddField({"Loja", ftString, 50});
    other.AddField({"PIS", ftFloat});
    try {
        ds.SetData(std::move(other));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'CST_ICMS' not found");
    }
    // The earlier rows are not kept open after the failed load, but the declared fields live on,
    // so pis can still be used.
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(pis.DisplayLabel(), "Pis");
}

TEST_F(DataSetTest, DeclaredTypeThatDoesNotFitTheDataStillPaints) {
    TClientDataSet ds;
    ds.AddField("Loja", ftBoolean);  // the data hold text
    ds.AddField("PIS", ftInteger);   // the data hold fractions
    ds.SetData(dbtest::FiscalRows());
    // Showing a value never depends on the declared type fitting: the text is shown as it is, and
    // only the typed read raises an error.
    EXPECT_EQ(ds.FieldByName("Loja").DisplayTextAt(1), "LOJA CENTRO");
    EXPECT_THROW(ds.FieldByName("Loja").AsBoolean(), EConvertError);
    // The declared integer type does apply to numbers: 1.65 is shown as 2.
    EXPECT_EQ(ds.FieldByName("PIS").DisplayTextAt(1), "2");
    EXPECT_EQ(ds.FieldByName("PIS").AsInteger(), 2);
}

TEST_F(DataSetTest, CreateDataSetFromDeclaredFields) {
    TClientDataSet ds;
    ds.SetReadOnly(true);
    ds.AddField("Loja", ftString, 50);
    ds.AddField("Origem_Produto", ftInteger, 0, "Origem");
    // Makes an open dataset without rows from the declarations alone, which read-only does not
    // prevent.
    ds.CreateDataSet();
    EXPECT_TRUE(ds.Active());
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.FieldByName("origem_produto").DisplayLabel(), "Origem");
}

TEST_F(DataSetTest, DataSourceAndEventsFollowTheDataset) {
    // Held by pointer so that the test can destroy the dataset while the source still lives.
    auto ds = std::make_unique<TClientDataSet>();
    TDataSource src;
    std::vector<std::string> log;
    src.OnStateChange = [&](TDataSource& s) { log.push_back(s.State() == dsInactive ? "inactive" : "state"); };
    src.OnDataEvent = [&](TDataSource&, TDataEvent e, TField*) {
        if (e == deDataSetScroll) log.push_back("scroll");
        if (e == deDataSetChange) log.push_back("change");
    };
    int afterOpen = 0, afterClose = 0, afterScroll = 0;
    ds->AfterOpen = [&](TDataSet&) { ++afterOpen; };
    ds->AfterClose = [&](TDataSet&) { ++afterClose; };
    ds->AfterScroll = [&](TDataSet&) { ++afterScroll; };
    src.SetDataSet(ds.get());
    // Connecting may itself send events, so the log starts again before the steps that are
    // checked.
    log.clear();
    ds->SetData(dbtest::FiscalRows());
    EXPECT_EQ(afterOpen, 1);
    // The order counts: the source hears of the new state before it hears of the new rows.
    EXPECT_EQ(log, (std::vector<std::string>{"state", "change"}));
    log.clear();
    ds->Next();
    ds->SetIndexFieldNames("PIS");
    // Next sends a scroll; a new index sends a change, since the order of the whole view may
    // differ.
    EXPECT_EQ(log, (std::vector<std::string>{"scroll", "change"}));
    log.clear();
    ds->Last();
    ds->Last();  // no move, no scroll event
    EXPECT_EQ(log, (std::vector<std::string>{"scroll"}));
    // A lower bound only: the test does not fix how many times opening and moving call
    // AfterScroll.
    EXPECT_GE(afterScroll, 3);
    log.clear();
    ds->Close();
    EXPECT_EQ(afterClose, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"inactive", "change"}));
    // A disabled source hears nothing; controls disabled collect one change.
    src.SetEnabled(false);
    log.clear();
    ds->SetData(dbtest::FiscalRows());
    EXPECT_TRUE(log.empty());
    src.SetEnabled(true);
    ds->DisableControls();
    ds->Next();
    ds->Next();
    // The log was not cleared after SetEnabled(true), so this also shows that enabling the source
    // logged nothing.
    EXPECT_TRUE(log.empty());
    ds->EnableControls();
    // Two moves under DisableControls arrive as one change, not as two scrolls.
    EXPECT_EQ(log, (std::vector<std::string>{"change"}));
    // The dataset goes first: the source lets go of it.
    ds.reset();
    // Without this the source would keep a pointer to freed memory.
    EXPECT_EQ(src.DataSet(), nullptr);
    EXPECT_EQ(src.State(), dsInactive);
}

TEST_F(DataSetTest, SourceDestroyedBeforeTheDataset) {
    TClientDataSet ds;
    {
        // The source goes at the end of this block, together with the n its handler refers to. It
        // must take itself off the dataset, or Next below would call into a dead object.
        TDataSource src(&ds);
        int n = 0;
        src.OnDataChange = [&](TDataSource&, TField*) { ++n; };
        ds.SetData(dbtest::FiscalRows());
        EXPECT_GT(n, 0);
    }
    ds.Next();  // nobody to tell, nothing breaks
    EXPECT_EQ(ds.RecNo(), 2);
}

}  // namespace
