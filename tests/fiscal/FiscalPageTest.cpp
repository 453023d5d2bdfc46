// The fiscal-parameter page and its editor as a clerk uses them, headless, on a real support
// database: directly (embedded Firebird) and in remote mode (the real SQL web server in front of
// a database on the local Firebird server). Every test runs in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "data/InfoIBDatabase.h"
#include "fiscal/FiscalPage.h"
#include "fiscal/FrmFiscal.h"
#include "platform/sys/Classes.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/headless/DialogDriver.h"
#include "platform/ui/headless/FormDriver.h"
#include "tests/support/CsvReadBack.h"
#include "tests/support/GridXlsxCheck.h"
#include "tests/support/SupportModes.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vcl::headless::TDialogDriver;
using vcl::headless::TFormDriver;
using vendrola::test::Mode;
using vendrola::test::ModeName;
using vendrola::test::TempDatabase;

namespace {

// The seed rows carry ANA, BETO or no user name, so a row holding this one was saved through the
// page. The accented letter also makes the text pass through each mode's connection and back
// unchanged, because the insert test compares the stored USUARIO with it.
const std::string kUser = "JOÃO";

// The rows every test starts from: (Loja, Origem, CST ICMS, CST IPI, CST PIS/COFINS, ...).
const char* const kSeed[] = {
    "insert into Filiais_PF values ('LOJA CENTRO', 'SIM')",
    "insert into Filiais_PF values ('D''AVILA', 'SIM')",
    "insert into Filiais_PF values ('LOJA FECHADA', 'NAO')",
    // 1
    "insert into Parametros_Fiscal values ('LOJA CENTRO', 0, '00', 1.5, 2, 3, 4, '50', '01',"
    " 1.65, 7.6, 'ANA', 5102, 6102)",
    // 2
    "insert into Parametros_Fiscal values ('COMERCIAL', 0, '00', 0, 0, 0, 0, '50', '49', 0, 0,"
    " 'ANA', 5405, 6405)",
    // 3
    "insert into Parametros_Fiscal values ('D''AVILA', 1, '10', 2.5, 3.5, -2.5, 0, '50', '01',"
    " 0.5, 3, 'ANA', 5101, 6101)",
    // 4: the same five key values as row 1
    "insert into Parametros_Fiscal values ('LOJA CENTRO', 0, '00', 0, 0, 0, 0, '50', '01', 0, 0,"
    " 'BETO', 1, 1)",
    // 5: no ICMS code
    "insert into Parametros_Fiscal values ('IMPORTADORA', 2, NULL, 0, 0, 0, 0, '99', '01', 0, 0,"
    " 'ANA', 2, 2)",
    // 6: differs from row 1 only in the origin
    "insert into Parametros_Fiscal values ('LOJA CENTRO', 1, '00', 0, 0, 0, 0, '50', '01', 0, 0,"
    " 'ANA', 3, 3)",
};

// Fixture that gives each test its own freshly seeded database, a page on a 1000 by 600 window,
// and reset dialog and form drivers. The page is built but not loaded: each test calls
// LoadFiscalPage itself, so it can first change the tables that the start-up reads. Changes made
// after that call stay unseen until the page refreshes.
class FiscalPageTest : public testing::TestWithParam<Mode> {
protected:
    // A fatal failure here skips the test body, but googletest still runs TearDown, which
    // therefore has to cope with a half-built fixture.
    void SetUp() override {
        TDialogDriver::Instance().Reset();
        TFormDriver::Instance().Reset();
        vcl::SetDialogBackend(nullptr);
        // The format settings are global and decide how rates are shown and read, for example 1.5
        // as "1,5". They are set for each test so that the expected texts don't depend on what ran
        // earlier.
        vcl::FormatSettings.DecimalSeparator = ',';
        vcl::FormatSettings.ThousandSeparator = '.';
        // Holds the mode's settings and also receives the CSV and XLSX files of the export tests.
        FDriveC = test::MakeTempFolder("/tmp/vendrola_fiscal_c_XXXXXX");
        ASSERT_FALSE(FDriveC.empty());
        db = test::SeededDatabaseFor(GetParam(), {std::begin(kSeed), std::end(kSeed)});
        // An ASSERT that fails inside a helper returns only from that helper. This wrapper makes
        // such a failure stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(test::WriteModeSettings(GetParam(), FDriveC));
        test::ConnectSupport(DBSuporte, *db);
        sheet.SetPageControl(&pager);
        pager.SetParent(&window);
        window.SetBounds(0, 0, 1000, 600);
        pager.SetAlign(vcl::alClient);
        page = std::make_unique<TFiscalPage>(sheet, DBSuporte);
        page->SetHostUserName(kUser);
    }

    // Takes things down in the reverse order of use: the page works on DBSuporte, and DBSuporte is
    // connected to the database behind db, so the page goes first, then the connection, then the
    // database.
    void TearDown() override {
        page.reset();
        DBSuporte.SetConnected(false);
        db.reset();
        // The name is empty when no temporary folder could be made, and then there are no settings
        // to remove.
        if (!FDriveC.empty()) test::RemoveModeSettings(FDriveC);
        // Handlers installed by a test may capture its locals by reference, such as the counter in
        // the delete test, so they must not be left for a later test to call.
        TDialogDriver::Instance().Reset();
        TFormDriver::Instance().Reset();
    }

    // Returns the driver's live list, not a copy. Messages add up through a test, so a later check
    // counts the earlier boxes too unless the test clears the list.
    const std::vector<vcl::headless::TRecordedMessage>& Boxes() {
        return TDialogDriver::Instance().Messages;
    }
    // Joins the texts as "[first][second]", used as failure output so that an unexpected box can
    // be read in the log.
    std::string BoxTexts() {
        std::string s;
        for (auto& m : Boxes()) s += "[" + m.Text + "]";
        return s;
    }

    std::vector<std::string> Items(const vcl::TCheckListBox& l) {
        return l.Items().Lines();
    }
    // An empty list counts as fully checked, so a test that cares must check the item count or the
    // items as well.
    bool AllChecked(const vcl::TCheckListBox& l) {
        for (int i = 0; i < l.Count(); ++i)
            if (!l.Checked(i)) return false;
        return true;
    }
    // Checks exactly the items named (a user's clicks on the others).
    void CheckOnly(vcl::TCheckListBox& l, std::set<std::string> keep) {
        // Matches by item text, so a name in keep that the list lacks is silently ignored. The
        // filter tests read the new filter straight after this call, without invoking a click
        // handler, and so rely on SetChecked having the effect of a click.
        for (int i = 0; i < l.Count(); ++i) l.SetChecked(i, keep.count(l.Items()[i]) > 0);
    }
    // The rows the grid shows, each as "Loja|Origem|ICMS|IPI|PIS".
    std::multiset<std::string> Shown() {
        // A multiset, because seed rows 1 and 4 share all five key values and must count as two.
        // Columns 9 and 10 are CST IPI and CST PIS/COFINS; the CFOP and rate columns before them
        // are not part of the key. Grid rows count from 1.
        std::multiset<std::string> rows;
        vcl::TDBGrid& g = page->Grade;
        for (int r = 1; r <= g.RowCount(); ++r)
            rows.insert(g.CellText(0, r) + "|" + g.CellText(1, r) + "|" + g.CellText(2, r) + "|" +
                        g.CellText(9, r) + "|" + g.CellText(10, r));
        return rows;
    }
    // Selects the first shown row with that key, as a click on it does.
    void SelectRow(const std::string& key) {
        // The key has the same form as the strings from Shown, for example "LOJA
        // CENTRO|0|00|50|01". When several rows share it, the topmost one is taken.
        vcl::TDBGrid& g = page->Grade;
        for (int r = 1; r <= g.RowCount(); ++r)
            if (g.CellText(0, r) + "|" + g.CellText(1, r) + "|" + g.CellText(2, r) + "|" +
                    g.CellText(9, r) + "|" + g.CellText(10, r) ==
                key) {
                // Any column would do, because the grid selects whole rows (dgRowSelect, checked
                // in the layout test).
                g.ClickCell(3, r);
                return;
            }
        // FAIL returns from this helper only. The calling test goes on with whichever row was
        // current, so later failures in the same test may just follow from this one.
        FAIL() << "no row " << key;
    }
    // Asks the database directly instead of the page, so it shows what was really stored. The
    // condition is pasted into the SQL as it stands: an apostrophe in a value must already be
    // doubled by the caller, as in 'D''AVILA'. It detaches afterwards, as the tests do after each
    // group of direct accesses.
    int64_t CountWhere(const std::string& where) {
        int64_t n = db->Int("select count(*) from Parametros_Fiscal where " + where);
        db->Detach();
        return n;
    }
    // A condition that holds for each row, so CountWhere counts the whole table.
    int64_t TableRows() { return CountWhere("1 = 1"); }

    // Members are destroyed from the last to the first, so the page, declared last, goes before
    // the sheet it sits on and the connection it uses. Keep that order when adding members.
    std::string FDriveC;
    std::unique_ptr<TempDatabase> db;
    TInfoIBDatabase DBSuporte;
    vcl::TForm window;
    vcl::TPageControl pager;
    vcl::TTabSheet sheet;
    std::unique_ptr<TFiscalPage> page;
};

// The store list starts with the branches marked 'SIM', in the order they were inserted rather
// than sorted, so LOJA FECHADA is left out. COMERCIAL and IMPORTADORA follow. The code lists hold
// each distinct value of the rows once, in ascending order.
TEST_P(FiscalPageTest, StartUpFillsEveryListCheckedAndShowsEveryRowUnfiltered) {
    page->LoadFiscalPage();
    EXPECT_EQ(Items(page->eLojas),
              (std::vector<std::string>{"LOJA CENTRO", "D'AVILA", "COMERCIAL", "IMPORTADORA"}));
    // A NULL code is an empty item; NULL sorts first.
    EXPECT_EQ(Items(page->eICMS), (std::vector<std::string>{"", "00", "10"}));
    EXPECT_EQ(Items(page->eIPI), (std::vector<std::string>{"50", "99"}));
    EXPECT_EQ(Items(page->ePIS), (std::vector<std::string>{"01", "49"}));
    for (auto* l : {&page->eLojas, &page->eICMS, &page->eIPI, &page->ePIS})
        EXPECT_TRUE(AllChecked(*l)) << l->Name();
    // Everything is checked, yet no filter is active after loading. The first toggle of an item,
    // or a refresh, switches it on.
    EXPECT_FALSE(page->qryFiscal.Filtered());
    EXPECT_EQ(page->Grade.RowCount(), 6);
    EXPECT_EQ(page->qryFiscal.RecNo(), 1);
    EXPECT_TRUE(Boxes().empty()) << BoxTexts();

    // Values as stored: integers plainly, floats in the general format with the decimal comma.
    SelectRow("LOJA CENTRO|0|00|50|01");
    // Rows 1 and 4 both match this key, and the values below are those of row 1, so the test also
    // relies on row 1 being shown first. The table's column order differs from the grid's: the
    // insert puts 5102 next to last, while the grid shows it in column 7.
    int r = page->Grade.Row();
    EXPECT_EQ(page->Grade.CellText(3, r), "1,5");   // CNPJ - Fora
    EXPECT_EQ(page->Grade.CellText(4, r), "2");     // CNPJ - Dentro
    EXPECT_EQ(page->Grade.CellText(7, r), "5102");  // CFOP - Dentro
    EXPECT_EQ(page->Grade.CellText(11, r), "1,65"); // Pis
    EXPECT_EQ(page->Grade.CellText(12, r), "7,6");  // Cofins
    EXPECT_EQ(page->Grade.CellText(13, r), "ANA");
}

// With both tables empty the store list still holds COMERCIAL and IMPORTADORA, so these two don't
// depend on the data. The code lists are built from the rows and end up empty.
TEST_P(FiscalPageTest, StartUpWithoutBranchesOrRows) {
    db->Exec("delete from Filiais_PF");
    db->Exec("delete from Parametros_Fiscal");
    db->Detach();
    page->LoadFiscalPage();
    EXPECT_EQ(Items(page->eLojas), (std::vector<std::string>{"COMERCIAL", "IMPORTADORA"}));
    EXPECT_TRUE(AllChecked(page->eLojas));
    // Counts can't be negative, so a sum of zero means that each of the three lists is empty.
    EXPECT_EQ(page->eICMS.Count() + page->eIPI.Count() + page->ePIS.Count(), 0);
    EXPECT_EQ(page->Grade.RowCount(), 0);
}

// Fixes the exact filter text: stores come in list order, not in the alphabetical order of the set
// passed to CheckOnly, values are separated by commas without spaces, and a list contributes its
// clause even when all its items are checked, as the PIS list does here.
TEST_P(FiscalPageTest, TheFilterOfTheExampleReadsCharacterForCharacter) {
    page->LoadFiscalPage();
    CheckOnly(page->eLojas, {"LOJA CENTRO", "COMERCIAL"});
    CheckOnly(page->eICMS, {"00"});
    CheckOnly(page->eIPI, {"50"});
    CheckOnly(page->ePIS, {"01", "49"});
    EXPECT_EQ(page->qryFiscal.Filter(),
              "(loja in ('LOJA CENTRO','COMERCIAL')) and (CST_ICMS in ('00')) and "
              "(CST_IPI in ('50')) and (CST_PISCOFINS in ('01','49'))");
    EXPECT_TRUE(page->qryFiscal.Filtered());
    // Seed rows 1, 2, 4 and 6 pass. Row 3 fails on its store and ICMS code, row 5 on its store,
    // its NULL ICMS code and its IPI code 99. The repeated entry stands for rows 1 and 4.
    EXPECT_EQ(Shown(), (std::multiset<std::string>{"LOJA CENTRO|0|00|50|01", "COMERCIAL|0|00|50|49",
                                                   "LOJA CENTRO|0|00|50|01",
                                                   "LOJA CENTRO|1|00|50|01"}));
    EXPECT_EQ(page->qryFiscal.RecNo(), 1);
}

// With nothing checked, an "in ()" clause would have no values, so the whole filter becomes a
// condition on a store named "-", which none of the seed rows has. One empty list is enough for
// this, whatever the other three hold.
TEST_P(FiscalPageTest, AListWithNothingCheckedEmptiesTheGridUntilAnItemIsCheckedAgain) {
    page->LoadFiscalPage();
    for (auto* l : {&page->eLojas, &page->eICMS, &page->eIPI, &page->ePIS}) {
        for (int i = 0; i < l->Count(); ++i) l->SetChecked(i, false);
        EXPECT_EQ(page->qryFiscal.Filter(), "loja = '-'") << l->Name();
        EXPECT_EQ(page->Grade.RowCount(), 0) << l->Name();
        // The last item of each list matches one seed row: IMPORTADORA and IPI 99 give row 5, ICMS
        // 10 gives row 3, and PIS 49 gives row 2. The grid must therefore fill again.
        l->SetChecked(l->Count() - 1, true);
        EXPECT_NE(page->qryFiscal.Filter(), "loja = '-'") << l->Name();
        EXPECT_GT(page->Grade.RowCount(), 0) << l->Name();
        // Restores the list, so that the next one is tested with the other three fully checked.
        for (int i = 0; i < l->Count(); ++i) l->SetChecked(i, true);
    }
    EXPECT_EQ(page->Grade.RowCount(), 6);
}

TEST_P(FiscalPageTest, AStoreWithAnApostropheIsQuotedAndStillMatches) {
    page->LoadFiscalPage();
    CheckOnly(page->eLojas, {"D'AVILA"});
    // 22 is the length of the store clause, with its doubled apostrophe. The clauses after it list
    // all the codes and are not the subject here.
    EXPECT_EQ(page->qryFiscal.Filter().substr(0, 22), "(loja in ('D''AVILA'))");
    EXPECT_EQ(Shown(), (std::multiset<std::string>{"D'AVILA|1|10|50|01"}));
    EXPECT_TRUE(Boxes().empty()) << BoxTexts();
}

// In SQL a comparison with '' is never true for NULL, so a checked empty item has to add "or ...
// is null" to its clause. Without that, rows with a NULL store or code would vanish although their
// item is checked.
TEST_P(FiscalPageTest, NullCodesAndStoresShowWhileTheirEmptyItemIsChecked) {
    db->Exec("insert into Filiais_PF values (NULL, 'SIM')");
    db->Exec("insert into Parametros_Fiscal (Loja, Origem_Produto, CST_ICMS, CST_IPI, "
             "CST_PISCOFINS) values (NULL, 0, '00', '50', '01')");
    db->Detach();
    page->LoadFiscalPage();
    // An ASSERT, because the test later unchecks the empty store by its position, index 2.
    ASSERT_EQ(Items(page->eLojas),
              (std::vector<std::string>{"LOJA CENTRO", "D'AVILA", "", "COMERCIAL", "IMPORTADORA"}));
    // The first toggle applies the filter; every item is checked again afterwards.
    page->ePIS.SetChecked(0, false);
    page->ePIS.SetChecked(0, true);
    // The "is null" part appears only in the store and ICMS clauses, whose lists have an empty
    // item. The IPI and PIS lists have none and keep the plain form.
    EXPECT_EQ(page->qryFiscal.Filter(),
              "(loja in ('LOJA CENTRO','D''AVILA','','COMERCIAL','IMPORTADORA') or loja is null)"
              " and (CST_ICMS in ('','00','10') or CST_ICMS is null)"
              " and (CST_IPI in ('50','99')) and (CST_PISCOFINS in ('01','49'))");
    EXPECT_EQ(page->Grade.RowCount(), 7);
    // The two bars in a row are the empty text of the NULL ICMS code. In the next line the leading
    // bar follows an empty store name.
    EXPECT_EQ(Shown().count("IMPORTADORA|2||99|01"), 1u);
    EXPECT_EQ(Shown().count("|0|00|50|01"), 1u);

    // Unchecking the empty item must drop both the '' value and the "is null" part, otherwise row
    // 5 would stay. That leaves 6 of the 7 rows.
    page->eICMS.SetChecked(0, false);  // the empty ICMS item
    EXPECT_EQ(Shown().count("IMPORTADORA|2||99|01"), 0u);
    EXPECT_EQ(page->Grade.RowCount(), 6);
    page->eLojas.SetChecked(2, false);  // the empty store item
    EXPECT_EQ(Shown().count("|0|00|50|01"), 0u);
    EXPECT_EQ(page->Grade.RowCount(), 5);
}

// The deletion goes by key values, not by a single record. Rows 1 and 4 share the selected key, so
// both go and 6 rows become 4, while row 6, which differs only in its origin, stays.
TEST_P(FiscalPageTest, DeleteRemovesEveryRowWithTheFiveKeyValuesAndNothingElse) {
    page->LoadFiscalPage();
    SelectRow("LOJA CENTRO|0|00|50|01");
    int asked = 0;
    // Plays the user: the first question gets No, the second Yes. The counter is raised before the
    // answer is chosen, so it is 1 during the first call. The checks are EXPECTs because an ASSERT
    // needs a function returning void.
    TDialogDriver::Instance().OnMessage = [&](const vcl::headless::TRecordedMessage& m) {
        ++asked;
        EXPECT_EQ(m.Text, "Confirma Excluir Registro Selecionado?");
        EXPECT_EQ(m.Type, vcl::TMsgDlgType::mtConfirmation);
        EXPECT_EQ(m.Buttons, vcl::mbYes | vcl::mbNo);
        return asked == 1 ? vcl::mrNo : vcl::mrYes;
    };
    page->AdvGlowButton1.Click();  // No
    EXPECT_EQ(TableRows(), 6);
    EXPECT_EQ(page->Grade.RowCount(), 6);
    page->AdvGlowButton1.Click();  // Yes
    EXPECT_EQ(asked, 2);
    // One box for each click. A success message after the deletion would make it three.
    EXPECT_EQ(Boxes().size(), 2u) << BoxTexts();  // no message after a deletion
    EXPECT_EQ(CountWhere("Loja = 'LOJA CENTRO' and Origem_Produto = 0"), 0);
    EXPECT_EQ(TableRows(), 4);
    EXPECT_EQ(CountWhere("Loja = 'LOJA CENTRO' and Origem_Produto = 1"), 1);
    // Refreshed and filtered again.
    EXPECT_TRUE(page->qryFiscal.Filtered());
    EXPECT_EQ(Shown().count("LOJA CENTRO|0|00|50|01"), 0u);
    EXPECT_EQ(page->Grade.RowCount(), 4);
}

// Covers two kinds of empty grid: first the filter hides six existing rows, then the table itself
// holds none. In both the question is still asked and the table stays as it was.
TEST_P(FiscalPageTest, ExcluirOnAnEmptyListAsksThenDeletesNothing) {
    page->LoadFiscalPage();
    for (int i = 0; i < page->eIPI.Count(); ++i) page->eIPI.SetChecked(i, false);
    ASSERT_EQ(page->Grade.RowCount(), 0);
    page->AdvGlowButton1.Click();
    ASSERT_EQ(Boxes().size(), 1u) << BoxTexts();
    EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtConfirmation);
    EXPECT_EQ(TableRows(), 6);
    EXPECT_EQ(page->qryFiscal.Filter(), "loja = '-'");

    db->Exec("delete from Parametros_Fiscal");
    db->Detach();
    page->RefreshFiscalList();
    page->AdvGlowButton1.Click();
    // The list was not cleared, so this is the earlier question plus exactly one new one, with no
    // error box.
    EXPECT_EQ(Boxes().size(), 2u) << BoxTexts();
    EXPECT_EQ(TableRows(), 0);
}

// A trigger makes the database refuse each delete on the table. The row added behind the page's
// back then tells whether the page refreshed: the table has 7 rows, but the grid must still show
// 6.
TEST_P(FiscalPageTest, ARefusedDeleteIsShownAndLeavesTheListAsItWas) {
    db->Exec("create exception E_PROTEGIDO 'Registro protegido'");
    db->Exec("create trigger T_PROTEGIDO for Parametros_Fiscal before delete as "
             "begin exception E_PROTEGIDO; end");
    db->Detach();
    // Must come before the insert below; a page loaded afterwards would already show the seventh
    // row, and the count of 6 would prove nothing.
    page->LoadFiscalPage();
    db->Exec("insert into Parametros_Fiscal (Loja, Origem_Produto, CST_ICMS, CST_IPI, "
             "CST_PISCOFINS) values ('COMERCIAL', 2, '00', '50', '01')");
    db->Detach();
    SelectRow("COMERCIAL|0|00|50|49");
    page->AdvGlowButton1.Click();
    ASSERT_GE(Boxes().size(), 2u) << BoxTexts();
    EXPECT_EQ(Boxes()[1].Type, vcl::TMsgDlgType::mtError);
    // Looks for the text inside the message, since the database error may carry more around it.
    EXPECT_NE(Boxes()[1].Text.find("Registro protegido"), std::string::npos) << BoxTexts();
    EXPECT_EQ(TableRows(), 7);
    // Not refreshed: neither the row added meanwhile nor the filter.
    EXPECT_EQ(page->Grade.RowCount(), 6);
    // A deletion that succeeds leaves the list filtered, as the test of the five key values shows,
    // so an inactive filter means that step was not reached.
    EXPECT_FALSE(page->qryFiscal.Filtered());
}

// With no current row the editor opens in alter mode on default values. The origin is index 0
// here, unlike insert mode, where nothing is chosen (-1). Saving updates by the empty old key,
// which matches no row: the message still appears, and the table stays empty because nothing is
// inserted.
TEST_P(FiscalPageTest, AlterOnAnEmptyListOpensWithZerosAndTheEmptyOldKey) {
    db->Exec("delete from Parametros_Fiscal");
    db->Detach();
    page->LoadFiscalPage();
    // The callback is registered before the click because the dialog is modal: it runs while the
    // form is shown inside Click. The cast is unchecked, so it relies on the editor being the next
    // form opened.
    TFormDriver::Instance().Expect([&](vcl::TForm& f) {
        auto& d = static_cast<TfrmFiscal&>(f);
        EXPECT_EQ(d.eLoja.ItemIndex(), -1);
        EXPECT_EQ(d.eOrigem.ItemIndex(), 0);
        EXPECT_EQ(d.eCSTICMS.Text(), "");
        EXPECT_EQ(d.eCNPJFora.Text(), "0");
        EXPECT_EQ(d.eCFOP_Fora.Text(), "0");
        EXPECT_EQ(d.ePIS.Text(), "0,00");
        EXPECT_EQ(d.OldKey.Loja, "");
        EXPECT_EQ(d.OldKey.Origem_Produto, 0);
        d.Button1.SetFocus();
        d.Button1.Click();
        ASSERT_EQ(Boxes().size(), 1u) << BoxTexts();
        EXPECT_EQ(Boxes()[0].Text, "Dados Alterado");
    });
    page->AdvGlowButton2.Click();
    EXPECT_EQ(TableRows(), 0);
}

TEST_P(FiscalPageTest, InsertTwiceSavesOnceThenRefusesTheDuplicate) {
    page->LoadFiscalPage();
    // The checks in the callback count only if it runs. This flag, and the check that no expected
    // form is pending, keep the test from passing when the dialog never opens.
    bool ran = false;
    TFormDriver::Instance().Expect([&](vcl::TForm& f) {
        auto& d = static_cast<TfrmFiscal&>(f);
        ran = true;
        EXPECT_EQ(d.eLoja.Items().Lines(),
                  (std::vector<std::string>{"LOJA CENTRO", "D'AVILA", "COMERCIAL", "IMPORTADORA"}));
        EXPECT_EQ(d.eLoja.ItemIndex(), -1);
        EXPECT_EQ(d.eOrigem.ItemIndex(), -1);
        EXPECT_EQ(d.eCNPJDentro.Text(), "0");
        EXPECT_EQ(d.ePIS.Text(), "0,00");
        d.eLoja.SelectByUser(2);  // COMERCIAL
        d.eOrigem.SelectByUser(1);
        d.eCSTICMS.SetFocus();
        d.eCSTICMS.TypeText("00");
        // Selects the preset "0" first, so that the typed digits replace it instead of being added
        // to it.
        d.eCNPJFora.SetFocus();
        d.eCNPJFora.SelectAll();
        d.eCNPJFora.TypeText("12");
        d.eCFOP_Dentro.SetFocus();
        d.eCFOP_Dentro.SelectAll();
        d.eCFOP_Dentro.TypeText("5102");
        d.eCSTIPI.SetText("50");
        d.eCSTPISCOFINS.SetText("01");
        d.ePIS.SetFocus();
        d.ePIS.SelectAll();
        d.ePIS.TypeText("1,65");
        d.eCofins.SetFocus();
        d.eCofins.SetText("1.007,6");  // typed, '.' would be the decimal separator
        // A click on the button takes the focus first.
        d.Button1.SetFocus();
        d.Button1.Click();
        ASSERT_EQ(Boxes().size(), 1u) << BoxTexts();
        EXPECT_EQ(Boxes()[0].Text, "Dados Gravado");
        EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtInformation);
        // After a successful insert the dialog stays open, with its values kept and the focus back
        // on the first field, ready for another entry. That is why the second click offers the
        // same key again and is refused.
        EXPECT_TRUE(d.eLoja.Focused());
        EXPECT_TRUE(d.Visible());
        EXPECT_EQ(d.eLoja.Text(), "COMERCIAL");
        d.Button1.Click();
        ASSERT_EQ(Boxes().size(), 2u) << BoxTexts();
        EXPECT_EQ(Boxes()[1].Text, "Dados já cadastrados");
        EXPECT_EQ(Boxes()[1].Type, vcl::TMsgDlgType::mtError);
        EXPECT_TRUE(d.Visible());
        // Insert mode doesn't close on saving, so the test has to close the dialog itself to let
        // the click that opened it return.
        d.eLoja.PressKey(vcl::vkEscape);
    });
    page->AdvGlowButton5.Click();
    EXPECT_TRUE(ran);
    EXPECT_EQ(TFormDriver::Instance().Pending(), 0u);
    const std::string key =
        "Loja = 'COMERCIAL' and Origem_Produto = 1 and CST_ICMS = '00' and CST_IPI = '50' and "
        "CST_PISCOFINS = '01'";
    ASSERT_EQ(CountWhere(key), 1);
    EXPECT_DOUBLE_EQ(db->Double("select PIS from Parametros_Fiscal where " + key), 1.65);
    EXPECT_DOUBLE_EQ(db->Double("select COFINS from Parametros_Fiscal where " + key), 1007.6);
    EXPECT_EQ(db->Int("select CNPJ_FORA from Parametros_Fiscal where " + key), 12);
    EXPECT_EQ(db->Int("select CFOP_Dentro from Parametros_Fiscal where " + key), 5102);
    // Never touched in the dialog, so its preset "0" is stored as the number 0.
    EXPECT_EQ(db->Int("select CFOP_Fora from Parametros_Fiscal where " + key), 0);
    EXPECT_EQ(db->Value("select USUARIO from Parametros_Fiscal where " + key), kUser);
    db->Detach();
    // Refreshed and filtered: the new row shows.
    EXPECT_TRUE(page->qryFiscal.Filtered());
    EXPECT_EQ(Shown().count("COMERCIAL|1|00|50|01"), 1u);
    // The 6 seed rows and one new one: the refused second save added nothing.
    EXPECT_EQ(page->Grade.RowCount(), 7);
}

// An update finds its row by the key the dialog was opened with, not by the edited fields, so the
// key itself can be changed. Unlike an insert, it does not refuse a key that another row already
// has.
TEST_P(FiscalPageTest, AlterFillsTheFieldsAndSavesOverTheOldKeyEvenOntoAnotherRowsKey) {
    page->LoadFiscalPage();
    SelectRow("D'AVILA|1|10|50|01");
    TFormDriver::Instance().Expect([&](vcl::TForm& f) {
        auto& d = static_cast<TfrmFiscal&>(f);
        EXPECT_FALSE(d.InsertMode);
        EXPECT_EQ(d.eLoja.Text(), "D'AVILA");
        EXPECT_EQ(d.eOrigem.ItemIndex(), 1);
        EXPECT_EQ(d.eCSTICMS.Text(), "10");
        EXPECT_EQ(d.eCSTIPI.Text(), "50");
        EXPECT_EQ(d.eCSTPISCOFINS.Text(), "01");
        // 2.5, 3.5 and -2.5 to the even neighbour.
        EXPECT_EQ(d.eCNPJFora.Text(), "2");
        EXPECT_EQ(d.eCNPJDentro.Text(), "4");
        EXPECT_EQ(d.eCPFFora.Text(), "-2");
        EXPECT_EQ(d.eCPFDentro.Text(), "0");
        EXPECT_EQ(d.eCFOP_Dentro.Text(), "5101");
        EXPECT_EQ(d.eCFOP_Fora.Text(), "6101");
        EXPECT_EQ(d.ePIS.Text(), "0,50");
        EXPECT_EQ(d.eCofins.Text(), "3,00");
        EXPECT_EQ(d.OldKey.Loja, "D'AVILA");
        EXPECT_EQ(d.OldKey.Origem_Produto, 1);
        // The key of row 2.
        d.eLoja.SelectByUser(2);
        d.eOrigem.SelectByUser(0);
        d.eCSTICMS.SetText("00");
        d.eCSTPISCOFINS.SetText("49");
        d.Button1.Click();
        ASSERT_EQ(Boxes().size(), 1u) << BoxTexts();
        EXPECT_EQ(Boxes()[0].Text, "Dados Alterado");
        EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtInformation);
        // Alter mode closes after saving, whereas insert mode stays open.
        EXPECT_NE(d.ModalResult(), vcl::mrNone);  // closing
    });
    page->AdvGlowButton2.Click();
    EXPECT_EQ(TFormDriver::Instance().Pending(), 0u);
    EXPECT_EQ(CountWhere("Loja = 'D''AVILA'"), 0);
    const std::string key =
        "Loja = 'COMERCIAL' and Origem_Produto = 0 and CST_ICMS = '00' and CST_IPI = '50' and "
        "CST_PISCOFINS = '49'";
    // Seed row 2 and the altered row now share this key.
    EXPECT_EQ(CountWhere(key), 2);
    // Only the altered row can match: seed row 2 has CFOP 5405 and user ANA. CNPJ_DENTRO was 3.5
    // in the table and is saved as the rounded 4 that the editor showed, though the test never
    // touched that field.
    EXPECT_EQ(CountWhere(key + " and USUARIO = '" + kUser + "' and CFOP_Dentro = 5101 and "
                               "CNPJ_DENTRO = 4 and PIS = 0.5"),
              1);
    EXPECT_EQ(TableRows(), 6);
    EXPECT_EQ(Shown().count("COMERCIAL|0|00|50|49"), 2u);
}

// Both modes must stop at the error box when no origin is chosen: no success message, the dialog
// still open and nothing written. The extra row has origin 7, which is outside the editor's three
// choices (0 to 2), so it opens in alter mode with no choice made.
TEST_P(FiscalPageTest, NoOriginChosenGivesTheDataLayersErrorKeepsTheDialogAndSavesNothing) {
    db->Exec("insert into Parametros_Fiscal (Loja, Origem_Produto, CST_ICMS, CST_IPI, "
             "CST_PISCOFINS, USUARIO) values ('COMERCIAL', 7, '00', '50', '01', 'ANA')");
    db->Detach();
    page->LoadFiscalPage();
    // Insert mode.
    TFormDriver::Instance().Expect([&](vcl::TForm& f) {
        auto& d = static_cast<TfrmFiscal&>(f);
        d.eLoja.SelectByUser(0);
        // No seed row has the code 77, so the count after closing shows whether anything was
        // written. The alter half uses 78 in the same way.
        d.eCSTICMS.SetText("77");
        d.Button1.Click();
        ASSERT_FALSE(Boxes().empty());
        EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtError);
        // Goes through each box, because a success or duplicate message must not follow the error
        // either.
        for (auto& m : Boxes()) {
            EXPECT_NE(m.Text, "Dados Gravado");
            EXPECT_NE(m.Text, "Dados já cadastrados");
        }
        EXPECT_TRUE(d.Visible());
        EXPECT_EQ(d.ModalResult(), vcl::mrNone);
        d.Close();
    });
    page->AdvGlowButton5.Click();
    EXPECT_EQ(CountWhere("CST_ICMS = '77'"), 0);
    EXPECT_EQ(TableRows(), 7);

    // Alter mode: a row whose origin is none of the three opens with no origin chosen.
    TDialogDriver::Instance().Messages.clear();
    page->qryFiscal.SetFiltered(false);
    SelectRow("COMERCIAL|7|00|50|01");
    TFormDriver::Instance().Expect([&](vcl::TForm& f) {
        auto& d = static_cast<TfrmFiscal&>(f);
        EXPECT_EQ(d.eOrigem.ItemIndex(), -1);
        d.eCSTICMS.SetText("78");
        d.Button1.Click();
        ASSERT_FALSE(Boxes().empty());
        EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtError);
        for (auto& m : Boxes()) EXPECT_NE(m.Text, "Dados Alterado");
        EXPECT_TRUE(d.Visible());
        EXPECT_EQ(d.ModalResult(), vcl::mrNone);
        d.Close();
    });
    page->AdvGlowButton2.Click();
    EXPECT_EQ(CountWhere("CST_ICMS = '78'"), 0);
    // The row is still there with its old code, so the failed update changed nothing.
    EXPECT_EQ(CountWhere("Origem_Produto = 7 and CST_ICMS = '00'"), 1);
}

TEST_P(FiscalPageTest, EscClosesWithoutSavingAndEveryCloseRefreshesTheList) {
    page->LoadFiscalPage();
    // Escape must cancel with any of these modifier keys held, so the same steps run with none,
    // with Shift, and with Ctrl and Alt.
    for (vcl::TShiftState shift : {vcl::TShiftState(0), vcl::TShiftState(vcl::ssShift),
                                   vcl::TShiftState(vcl::ssCtrl | vcl::ssAlt)}) {
        TFormDriver::Instance().Expect([&](vcl::TForm& f) {
            auto& d = static_cast<TfrmFiscal&>(f);
            d.eLoja.SelectByUser(0);
            d.eOrigem.SelectByUser(0);
            d.eCSTICMS.SetText("33");
            d.eCSTIPI.SetFocus();
            // The key is pressed in an edit field, yet it is the form that closes. The form sees
            // keys before its fields do because KeyPreview is on, as the layout test checks.
            d.eCSTIPI.PressKey(vcl::vkEscape, shift);
            EXPECT_EQ(d.ModalResult(), vcl::mrCancel);
        });
        page->AdvGlowButton5.Click();
    }
    SelectRow("COMERCIAL|0|00|50|49");
    TFormDriver::Instance().Expect([&](vcl::TForm& f) {
        auto& d = static_cast<TfrmFiscal&>(f);
        d.eCSTICMS.SetText("34");
        // Someone else adds a row meanwhile; the list shows it once the dialog is gone.
        db->Exec("insert into Parametros_Fiscal (Loja, Origem_Produto, CST_ICMS, CST_IPI, "
                 "CST_PISCOFINS) values ('COMERCIAL', 2, '10', '99', '49')");
        db->Detach();
        d.eCofins.PressKey(vcl::vkEscape);
    });
    page->AdvGlowButton2.Click();
    EXPECT_TRUE(Boxes().empty()) << BoxTexts();
    EXPECT_EQ(CountWhere("CST_ICMS in ('33', '34')"), 0);
    // Seed row 2 still has its old code, so the edit to 34 was dropped. The row added meanwhile
    // has code 10 and isn't counted here.
    EXPECT_EQ(CountWhere("Loja = 'COMERCIAL' and CST_ICMS = '00'"), 1);
    EXPECT_TRUE(page->qryFiscal.Filtered());
    EXPECT_EQ(Shown().count("COMERCIAL|2|10|99|49"), 1u);
}

// Odd rows are light grey and even rows white, and the selection overrides the stripe: row 3 would
// be grey but is blue with white text. Columns 0, 5 and 13 sample the first, a middle and the last
// column.
TEST_P(FiscalPageTest, StripesAndTheBlueSelectedRow) {
    page->LoadFiscalPage();
    vcl::TDBGrid& g = page->Grade;
    g.ClickCell(0, 3);
    for (int r = 1; r <= g.RowCount(); ++r)
        for (int c : {0, 5, 13}) {
            vcl::TDBGrid::TCellPaint p = g.CellParams(c, r);
            if (r == 3) {
                EXPECT_EQ(p.Background, vcl::RGBToColor(0, 0, 255)) << r;
                EXPECT_EQ(p.Font.Color, vcl::clWhite) << r;
            } else {
                EXPECT_EQ(p.Background, r % 2 ? vcl::cl3DLight : vcl::clWhite) << r;
            }
        }
}

// LOJA CENTRO has three seed rows (1, 4 and 6), so the file must hold three lines below the titles
// and the message must use the plural.
TEST_P(FiscalPageTest, ExportarWritesTheShownRowsForExcel) {
    page->LoadFiscalPage();
    // A store unchecked: only the rows shown are written.
    CheckOnly(page->eLojas, {"LOJA CENTRO"});
    page->eLojasClickCheck(page->eLojas);
    vcl::TDBGrid& g = page->Grade;
    // With an empty grid the comparisons below would have no rows to check.
    ASSERT_GT(g.RowCount(), 0);
    const std::string csv = FDriveC + "/fiscal.csv";
    // Takes the place of the save dialog: it fills in the file name, and returning true means the
    // user accepted. The path is captured by value, so the handler doesn't depend on the local
    // variable.
    TDialogDriver::Instance().OnSaveDialog = [csv](const vcl::TFileDialogOptions&, std::string& n) {
        n = csv;
        return true;
    };
    page->BtExportar.Click();
    ASSERT_EQ(Boxes().size(), 1u) << BoxTexts();
    EXPECT_EQ(Boxes()[0].Text, std::to_string(g.RowCount()) + (g.RowCount() == 1 ? " linha gravada em " : " linhas gravadas em ") + csv + ".");
    // Read back by python3's csv module: the titles, then each row as the grid shows it.
    const auto rows = test::ReadCsvWithPython(csv);
    ASSERT_EQ(rows.size(), static_cast<size_t>(g.RowCount()) + 1);
    for (int c = 0; c < g.Columns().Count(); ++c) {
        EXPECT_EQ(rows[0][static_cast<size_t>(c)], g.Columns()[c].Title().Caption());
        for (int r = 1; r <= g.RowCount(); ++r)
            EXPECT_EQ(rows[static_cast<size_t>(r)][static_cast<size_t>(c)], g.CellText(c, r))
                << "row " << r << " column " << c;
    }
    const std::string raw = vcl::ReadFileBytes(csv);
    // Each line, the last one included, ends in CR LF: three rows and the titles give 4 of each
    // character.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), g.RowCount() + 1);
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\r'), g.RowCount() + 1);
}

TEST_P(FiscalPageTest, ExportarAsXlsxKeepsTheCodesZerosAndTheRatesNumbers) {
    // A row chosen to be awkward: codes with leading zeros, a rate with four decimals, and a user
    // name holding an accent, a semicolon, quotes, a line break and a second line that looks like
    // a formula. The name contains no apostrophe, so the SQL literal needs no doubling.
    db->Exec("insert into Parametros_Fiscal values ('D''AVILA', 3, '00', 0, 0, 0, 0, '00', '01',"
             " 1.2345, 0, 'Zé; \"x\"' || ascii_char(13) || ascii_char(10) || '=SOMA(1)', 5102, 6102)");
    db->Detach();
    page->LoadFiscalPage();
    vcl::TDBGrid& g = page->Grade;
    ASSERT_GT(g.RowCount(), 0);
    const std::string file = FDriveC + "/fiscal.xlsx";
    // The name arrives with the page's suggestion, which is checked before it is replaced. The
    // options are taken by reference so that the handler can change the chosen file type.
    TDialogDriver::Instance().OnSaveDialog = [file](vcl::TFileDialogOptions& o, std::string& n) {
        EXPECT_EQ(n, "ParametrosFiscais.xlsx");
        // The CSV type chosen, but the name typed says XLSX.
        o.FilterIndex = 2;
        n = file;
        return true;
    };
    page->BtExportar.Click();
    ASSERT_EQ(Boxes().size(), 1u) << BoxTexts();
    EXPECT_EQ(Boxes()[0].Text, std::to_string(g.RowCount()) + " linhas gravadas em " + file + ".");
    test::ExpectXlsxHoldsGrid(g, file, "Parametrizações Fiscal",
                              {"Origem_Produto", "CNPJ_FORA", "CNPJ_DENTRO", "CPF_FORA", "CPF_DENTRO",
                               "CFOP_Dentro", "CFOP_Fora"});
    // CST ICMS "00" and CST PIS "01" keep their zeros; Pis is a number.
    const test::TXlsxBook book = test::ReadXlsxWithOpenpyxl(file);
    bool sawZeros = false;
    // Starts at 1 to pass over the titles. Indexes 2, 10 and 11 are the grid columns CST ICMS, CST
    // Pis Cofins and Pis.
    for (size_t r = 1; r < book.Rows.size(); ++r) {
        EXPECT_EQ(book.Rows[r][11].Kind, 'n');
        if (book.Rows[r][2].Value == "00" && book.Rows[r][10].Value == "01") sawZeros = true;
    }
    // Without this flag the loop would pass even if no row had kept its zeros. Seed row 1 and the
    // added row both have these two codes.
    EXPECT_TRUE(sawZeros);
}

// Runs each TEST_P above once for each mode, with ModeName supplying the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Modes, FiscalPageTest, testing::Values(Mode::Direct, Mode::Remote),
                         ModeName);

// --- what needs no database --------------------------------------------------------------------

TEST(FiscalLayout, PageGridPanelListsAndButtons) {
    // Never connected: the page can be built and laid out without a database, which is what lets
    // this test run on its own.
    TInfoIBDatabase db;
    vcl::TForm window;
    vcl::TPageControl pager(&window);
    vcl::TTabSheet sheet(&pager);
    window.SetBounds(0, 0, 1000, 600);
    pager.SetAlign(vcl::alClient);
    TFiscalPage page(sheet, db);
    EXPECT_EQ(sheet.Caption(), "Parametrizações Fiscal");

    vcl::TDBGrid& g = page.Grade;
    const char* titles[] = {"Loja",         "Origem",       "CST ICMS",      "CNPJ - Fora",
                            "CNPJ - Dentro", "CPF - Fora",  "CPF - Dentro",  "CFOP - Dentro",
                            "CFOP - Fora",  "CST IPI",      "CST Pis Cofins", "Pis",
                            "Cofins",       "Usuário"};
    // An ASSERT, because the loop below indexes 14 columns.
    ASSERT_EQ(g.Columns().Count(), 14);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(g.Columns()[i].Title().Caption(), titles[i]) << i;
    EXPECT_EQ(g.Columns()[10].FieldName(), "CST_PISCOFINS");
    // Compares only the six options in the mask. dgEditing is in the mask but not in the expected
    // value, so the grid must not allow editing; options outside the mask are free.
    EXPECT_EQ(g.Options() & (vcl::dgEditing | vcl::dgTitles | vcl::dgColumnResize |
                             vcl::dgColLines | vcl::dgRowLines | vcl::dgRowSelect),
              vcl::dgTitles | vcl::dgColumnResize | vcl::dgColLines | vcl::dgRowLines |
                  vcl::dgRowSelect);
    EXPECT_FALSE(g.TitleButtons);
    // Before start-up: an empty dataset with the 14 fields.
    EXPECT_TRUE(page.qryFiscal.Active());
    EXPECT_EQ(page.qryFiscal.FieldCount(), 14);
    EXPECT_EQ(g.RowCount(), 0);

    vcl::TPanel& p = page.AdvPanel2;
    EXPECT_EQ(p.Height(), 108);
    EXPECT_EQ(p.Align(), vcl::alBottom);
    EXPECT_EQ(p.Style(), vcl::psOffice2007Luna);
    EXPECT_EQ(g.Align(), vcl::alClient);
    // The bottom edge of the grid meets the top of the panel, with neither a gap nor an overlap.
    EXPECT_EQ(g.Top() + g.Height(), p.Top());

    vcl::TLabel* labels[] = {&page.Label2, &page.Label3, &page.Label4, &page.Label5};
    vcl::TCheckListBox* lists[] = {&page.eLojas, &page.eICMS, &page.eIPI, &page.ePIS};
    const char* captions[] = {"LOJAS", "CST ICMS", "CST IPI", "CST PIS"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(labels[i]->Caption(), captions[i]);
        EXPECT_TRUE(labels[i]->Font().Bold());
        EXPECT_EQ(labels[i]->Font().Color, vcl::RGBToColor(8, 55, 114));
        EXPECT_EQ(lists[i]->Width(), 121);
        EXPECT_EQ(lists[i]->Height(), 84);
        EXPECT_LE(lists[i]->Top() + lists[i]->Height(), p.ClientHeight());
        EXPECT_EQ(labels[i]->Left(), lists[i]->Left());
        // Comparing with the top plus 1 allows the label to end exactly where its list begins, but
        // not below that.
        EXPECT_LT(labels[i]->Top() + labels[i]->Height(), lists[i]->Top() + 1);
        if (i) {
            // More than 120 means at least 121, the width of a list, so neighbouring lists don't
            // overlap.
            EXPECT_GT(lists[i]->Left(), lists[i - 1]->Left() + 120);
        }
    }
    vcl::TButton* buttons[] = {&page.AdvGlowButton5, &page.AdvGlowButton2, &page.AdvGlowButton1};
    const char* bcaptions[] = {"Inserir", "Alterar", "Excluir"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->Caption(), bcaptions[i]);
        EXPECT_EQ(buttons[i]->Width(), 78);
        EXPECT_EQ(buttons[i]->Height(), 27);
        // Masks out the vertical anchors: of the two sides only the right one may be set,
        // otherwise the button would stretch or stay behind when the window widens.
        EXPECT_EQ(buttons[i]->Anchors() & (vcl::akLeft | vcl::akRight), unsigned(vcl::akRight));
        EXPECT_LE(buttons[i]->Top() + buttons[i]->Height(), p.ClientHeight());
        if (i) {
            EXPECT_GE(buttons[i]->Top(), buttons[i - 1]->Top() + 27);
        }
    }
    // The gap is measured on the first button and compared below with the third one after
    // widening, so this also checks that the two are aligned.
    const int rightGap = p.ClientWidth() - (buttons[0]->Left() + 78);
    EXPECT_GE(rightGap, 0);
    EXPECT_LT(rightGap, 20);
    window.SetWidth(1200);  // anchored: the buttons follow the right edge
    EXPECT_EQ(p.ClientWidth() - (buttons[2]->Left() + 78), rightGap);
    // The lists aren't anchored to the right: the first one is at 8 after the window has grown by
    // 200.
    EXPECT_EQ(lists[0]->Left(), 8);
}

TEST(FiscalLayout, EditorDialog) {
    // These tests don't use the fixture, so they set up the global state they need themselves: an
    // empty form driver and the decimal comma behind texts such as "0,00".
    vcl::headless::TFormDriver::Instance().Reset();
    vcl::FormatSettings.DecimalSeparator = ',';
    TInfoIBDatabase db;
    TfrmFiscal d(db);
    EXPECT_EQ(d.Caption(), "Cadastro Fiscal");
    EXPECT_EQ(d.Width(), 991);
    EXPECT_EQ(d.Height(), 520);
    EXPECT_EQ(d.Color(), vcl::clWhite);
    EXPECT_EQ(d.Position(), vcl::poScreenCenter);
    EXPECT_TRUE(d.KeyPreview());
    EXPECT_EQ(d.eOrigem.Items().Lines(),
              (std::vector<std::string>{"0 - Nacional", "1 - Estrangeira - Importação direta",
                                        "2 - Estrangeira - Adquirida no mercado interno"}));

    // Listed from top to bottom, which is also the tab order: the loop expects each field's
    // TabOrder to equal its index here and each field to sit 30 pixels below the one before.
    vcl::TControl* fields[] = {&d.eLoja,        &d.eOrigem,    &d.eCSTICMS,    &d.eCNPJDentro,
                               &d.eCNPJFora,    &d.eCPFDentro, &d.eCPFFora,    &d.eCFOP_Dentro,
                               &d.eCFOP_Fora,   &d.eCSTIPI,    &d.eCSTPISCOFINS, &d.ePIS,
                               &d.eCofins};
    const char* labels[] = {"Loja", "Origem do Produto", "CST ICMS", "CNPJ para Dentro do Estado",
                            "CNPJ para fora do Estado", "CPF para Dentro do Estado",
                            "CPF para fora do Estado", "CFOP para Dentro do Estado",
                            "CFOP para Fora do Estado", "CST IPI", "CST PIS/COFINS", "Pis",
                            "Cofins"};
    for (int i = 0; i < 13; ++i) {
        vcl::TControl& f = *fields[i];
        EXPECT_EQ(f.Width(), 750) << i;
        EXPECT_EQ(f.Left(), fields[0]->Left()) << i;
        if (i) {
            EXPECT_EQ(f.Top() - fields[i - 1]->Top(), 30) << i;
        }
        EXPECT_EQ(f.TabOrder(), i);
        EXPECT_TRUE(f.Font().Bold()) << i;
        EXPECT_TRUE(f.ReturnIsTab) << i;
        auto* l = dynamic_cast<vcl::TLabel*>(d.FindByCaption(labels[i]));
        ASSERT_NE(l, nullptr) << labels[i];
        EXPECT_LE(l->Left() + l->Width(), f.Left()) << labels[i];
        // Label and field are centred on the same line. One pixel of difference is allowed because
        // halving an odd height rounds down.
        EXPECT_LE(std::abs((l->Top() + l->Height() / 2) - (f.Top() + f.Height() / 2)), 1)
            << labels[i];
        // Applies only to fields that are edits; the cast yields null for other controls, which
        // are skipped.
        if (auto* e = dynamic_cast<vcl::TEdit*>(&f)) {
            EXPECT_EQ(e->Alignment(), vcl::taRightJustify) << i;
            EXPECT_EQ(e->FocusColor(), vcl::RGBToColor(255, 255, 232));
        }
    }
    EXPECT_LE(d.eCofins.Top() + d.eCofins.Height(), d.Panel1.Top());
    EXPECT_EQ(d.eCSTICMS.MaxLength(), 2);
    EXPECT_EQ(d.eCFOP_Fora.EditType(), vcl::etNumeric);
    EXPECT_EQ(d.eCofins.Text(), "0,00");
    EXPECT_EQ(d.Panel1.Height(), 41);
    EXPECT_EQ(d.Panel1.Align(), vcl::alBottom);
    EXPECT_EQ(d.Button1.Caption(), "Gravar");
    EXPECT_EQ(d.Button1.Width(), 75);
    EXPECT_EQ(d.Button1.Height(), 25);
    // 37 is half the button's width of 75, rounded down, so this compares the centres of button
    // and panel with two pixels of tolerance.
    EXPECT_LE(std::abs(d.Button1.Left() + 37 - d.Panel1.Width() / 2), 2);

    // Focus: pale yellow, Enter as Tab, Cofins hands over to "Gravar".
    vcl::headless::TFormDriver::Instance().Expect([&](vcl::TForm&) {
        EXPECT_TRUE(d.eLoja.Focused());
        EXPECT_EQ(d.eLoja.DisplayColor(), vcl::RGBToColor(255, 255, 232));
        d.eLoja.PressKey(vcl::vkReturn);
        EXPECT_TRUE(d.eOrigem.Focused());
        d.eOrigem.PressKey(vcl::vkReturn);
        EXPECT_TRUE(d.eCSTICMS.Focused());
        EXPECT_EQ(d.eCSTICMS.DisplayColor(), vcl::RGBToColor(255, 255, 232));
        EXPECT_NE(d.eOrigem.DisplayColor(), vcl::RGBToColor(255, 255, 232));
        // The field takes two characters at most, so the third digit typed is dropped.
        d.eCSTICMS.TypeText("123");
        EXPECT_EQ(d.eCSTICMS.Text(), "12");
        d.ePIS.SetFocus();
        d.ePIS.SelectAll();
        d.ePIS.TypeText("1,6");
        // Leaving the field reformats its text to two decimals, so "1,6" becomes "1,60".
        d.ePIS.PressKey(vcl::vkReturn);
        EXPECT_EQ(d.ePIS.Text(), "1,60");
        EXPECT_TRUE(d.eCofins.Focused());
        d.eCofins.PressKey(vcl::vkReturn);
        EXPECT_TRUE(d.Button1.Focused());
        d.eCofins.SetFocus();
        // Shift+Tab also moves on to the button, not back to Pis as the tab order alone would have
        // it.
        d.eCofins.PressKey(vcl::vkTab, vcl::ssShift);
        EXPECT_TRUE(d.Button1.Focused());
        d.Button1.PressKey(vcl::vkEscape);
    });
    // The callback above runs inside this call, and its Escape on the button gives the result
    // mrCancel.
    EXPECT_EQ(d.ShowModal(), vcl::mrCancel);
}

// Text that isn't a number gives 0 as a float, so "", "-" and "abc" are accepted. As an integer
// only the empty text gives 0, while a lone "-" throws.
TEST(FiscalValues, NumbersAsTheEditsHoldThem) {
    vcl::FormatSettings.DecimalSeparator = ',';
    vcl::FormatSettings.ThousandSeparator = '.';
    struct {
        const char* text;
        // In "1.234,5" the point is the thousand separator and is dropped, giving 1234.5. A number
        // may also start with the comma, so ",5" is 0.5.
        double value;
    } floats[] = {{"1,65", 1.65}, {"0,00", 0}, {"1.234,5", 1234.5}, {"-2,25", -2.25},
                  {"", 0},        {"-", 0},    {"abc", 0},          {",5", 0.5}};
    for (auto& c : floats) EXPECT_DOUBLE_EQ(FiscalFloatValue(c.text), c.value) << c.text;
    EXPECT_EQ(FiscalIntValue(""), 0);
    EXPECT_EQ(FiscalIntValue("-12"), -12);
    EXPECT_EQ(FiscalIntValue("2147483647"), 2147483647);
    EXPECT_THROW(FiscalIntValue("-"), vcl::EConvertError);
    // One above the largest 32-bit signed integer, which the line for 2147483647 still accepts:
    // the value is refused, not wrapped round to a negative number.
    EXPECT_THROW(FiscalIntValue("2147483648"), vcl::EConvertError);
}

}  // namespace
