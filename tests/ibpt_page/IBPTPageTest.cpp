// The IBPT page as a clerk uses it, headless, on a real support database: directly (embedded
// Firebird) and in remote mode (the real SQL web server in front of a database on the local
// Firebird server). Every test runs in both modes; the real files are imported in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "data/InfoIBDatabase.h"
#include "data/InsertBatch.h"
#include "ibpt/IBPTPage.h"
#include "platform/ibx/IBQuery.h"
#include "platform/ui/Application.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/headless/DialogDriver.h"
#include "tests/support/CsvReadBack.h"
#include "tests/support/GridXlsxCheck.h"
#include "tests/support/ServerUser.h"
#include "tests/support/SupportModes.h"
#include "tests/support/TempDatabase.h"
#include "tests/support/ZipWriter.h"

using namespace vendrola;
using vcl::headless::TDialogDriver;
using vendrola::test::Mode;
using vendrola::test::ModeName;
using vendrola::test::TempDatabase;
using vendrola::TIBPTValidity;

namespace {

// Path of a real table in the shared fixtures. VENDROLA_FIXTURES has to come from the build as a
// macro that holds the folder's path; the callers pass a bare file name.
std::string Fixture(const std::string& name) {
    return std::string(VENDROLA_FIXTURES) + "/ibpt/" + name;
}

// Thirteen columns, in the order in which Line() and LineOf() fill them. The count matters as much
// as the order: a line with another number of columns is rejected, and the boxes expected below
// name 13 as the right number.
const char* const kTitleLine =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
    "vigenciainicio;vigenciafim;chave;versao;fonte";

// A data line with the table-wide fields every IBPT line carries.
std::string Line(const std::string& ncm, const std::string& ex, const std::string& tipo,
                 const std::string& desc, const std::string& rates = "4.20;6.36;12.00;0.00") {
    // Four fields, four rates and five table-wide fields make the thirteen columns. Several tests
    // lean on the fixed tail: the table ends on 31/01/2024, which decides the questions about
    // expiry, and its version is 24.1.A, which the records and the question about older versions
    // show. desc goes in unquoted, so a text with a semicolon has to bring its own CSV quotes, and
    // rates is four values already joined by semicolons.
    return ncm + ";" + ex + ";" + tipo + ";" + desc + ";" + rates +
           ";01/01/2024;31/01/2024;A1B2C3;24.1.A;IBPT";
}

// Rows that tests start from: two of SP, one of MG.
const char* const kSeed[] = {
    "insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
    " aliqmunicipal, uf, data) values ('11111111', NULL, 0, 'ANTIGA SP 1', 1, 2, 3, 4, 'SP',"
    " '2023-01-01')",
    "insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
    " aliqmunicipal, uf, data) values ('22222222', 1, 0, 'ANTIGA SP 2', 1, 2, 3, 4, 'SP',"
    " '2023-01-01')",
    "insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
    " aliqmunicipal, uf, data) values ('33333333', NULL, 0, 'MINAS', 5, 6, 7, 8, 'MG',"
    " '2023-02-01')",
};

// Gives each test a database with the three kSeed rows and a page on top of it, once per Mode. The
// tests act through the page and its headless dialogs, then check two sides: the grid and the
// boxes the clerk sees, and the table itself, read through db, the test's own way into the
// database. A grid that lags behind the table is often the point, since it shows whether the page
// has read its rows again.
class IBPTPageTest : public testing::TestWithParam<Mode> {
protected:
    // The dialog driver and FormatSettings are shared by the whole process, so they are set first
    // and not inherited from the test before. The rest is built from the outside in: folder,
    // seeded database, mode settings, connection, window with its tab, and then the page, whose
    // constructor takes the tab and the connection.
    void SetUp() override {
        TDialogDriver::Instance().Reset();
        vcl::SetDialogBackend(nullptr);
        // The expected texts depend on these settings: 1234567.5 has to show as 1.234.567,50,
        // typed dates are read as day/month/year, and the StrToFloat calls below first turn the
        // database's point into this comma.
        vcl::FormatSettings.DecimalSeparator = ',';
        vcl::FormatSettings.ThousandSeparator = '.';
        vcl::FormatSettings.ShortDateFormat = "dd/mm/yyyy";
        vcl::FormatSettings.DateSeparator = '/';
        FDir = test::MakeTempFolder("/tmp/vendrola_ibptpage_XXXXXX");
        ASSERT_FALSE(FDir.empty());
        db = test::SeededDatabaseFor(GetParam(), {std::begin(kSeed), std::end(kSeed)});
        // A fatal failure inside a called function ends that function alone; the macro makes it
        // end SetUp too, before a connection is tried without its settings.
        ASSERT_NO_FATAL_FAILURE(test::WriteModeSettings(GetParam(), FDir));
        test::ConnectSupport(DBSuporte, *db);
        window.SetBounds(0, 0, 1000, 600);
        pager.SetParent(&window);
        pager.SetAlign(vcl::alClient);
        sheet.SetPageControl(&pager);
        page = std::make_unique<TIBPTPage>(sheet, DBSuporte);
        // A day inside every table the tests import, unless a test says otherwise.
        page->Today = [] { return vcl::EncodeDate(2016, 1, 2); };
        page->RefreshIBPTList();
        // Blocks of a few rows each: the imports of these tests span many requests.
        FSavedBatchBytes = MaxRemoteBatchBytes;
        // A global of the program, which is why its old value is kept for TearDown.
        // AFailureMidImportIsReportedOnce lowers it further and relies on the same restore.
        MaxRemoteBatchBytes = 7000;
    }

    // Undoes SetUp in the reverse order of use: the page before the connection it works on, the
    // connection before the database. It also runs when SetUp stopped early or when a test has
    // already destroyed its page, so db and page may be empty, which reset() accepts, and an empty
    // FDir is left alone.
    void TearDown() override {
        MaxRemoteBatchBytes = FSavedBatchBytes;
        page.reset();
        DBSuporte.SetConnected(false);
        db.reset();
        if (!FDir.empty()) test::RemoveModeSettings(FDir);
        TDialogDriver::Instance().Reset();
    }

    bool Remote() const { return GetParam() == Mode::Remote; }
    TDialogDriver& Dialogs() { return TDialogDriver::Instance(); }
    // Joins the texts of the recorded boxes for the failure messages: an assertion that finds a
    // box too many then prints what the box said.
    std::string BoxTexts() {
        std::string s;
        for (auto& m : Dialogs().Messages) s += "[" + m.Text + "]";
        return s;
    }

    // A small table file of the title line and these lines (CR LF, Windows-1252).
    std::string WriteTable(const std::string& name, const std::vector<std::string>& lines) {
        std::string path = FDir + "/" + name;
        std::ofstream f(path, std::ios::binary);
        f << kTitleLine << "\r\n";
        for (const auto& l : lines) f << l << "\r\n";
        return path;
    }

    // Answers the open dialog with file and the two input boxes with uf and date (nullptr:
    // cancel that box), then clicks "Importar".
    void Import(const std::string& file, const char* uf, const char* date) {
        // The handlers stay in the driver after this function returns, until they are replaced or
        // reset. file is therefore copied into the lambda. Of uf and date only the pointers are
        // copied, so callers have to pass strings that live long enough, such as literals.
        Dialogs().OnOpenDialog = [file](const vcl::TFileDialogOptions&, std::string& name) {
            name = file;
            return true;
        };
        Dialogs().OnInput = [uf, date](const vcl::headless::TRecordedInput& in, std::string& v) {
            // A box with another prompt gets the date, so a changed prompt for the state would
            // show up as a date given in its place.
            const char* answer = in.Prompt == "Informa a UF:" ? uf : date;
            if (!answer) return false;
            v = answer;
            return true;
        };
        // Click() comes back when the import has ended, its boxes answered through the driver, so
        // callers can check the outcome on their next line.
        page->BtImportar.Click();
    }

    // where is pasted into the statement as SQL. The query runs through db and not through the
    // page's connection, so it sees what has been committed. Called from a dialog handler or a
    // queued call in the middle of an import, it tells what another user of the database would
    // find at that moment.
    int64_t Count(const std::string& where) {
        int64_t n = db->Int("select count(*) from tabela_ibpt where " + where);
        db->Detach();
        return n;
    }
    // A cell without a value is an SQL NULL. Dereference a cell where the test's data rule out
    // NULL; elsewhere use has_value() or value_or().
    std::vector<test::Row> Rows(const std::string& sql) {
        auto r = db->Rows(sql);
        db->Detach();
        return r;
    }
    // A row written behind the page's back: shows whether the grid was read again.
    void AddForeignRow() {
        // No import in these tests is for state XX, so the row stays, and each call adds one to
        // the table. The grid's RowCount then serves as the probe: unchanged means that the page
        // has not read the table again, one more means that it has.
        db->Exec("insert into tabela_ibpt (ncm, uf, descricao) values ('99', 'XX', 'FORA')");
        db->Detach();
    }

    std::string FDir;
    size_t FSavedBatchBytes = 0;
    std::unique_ptr<TempDatabase> db;
    TInfoIBDatabase DBSuporte;
    vcl::TForm window;
    vcl::TPageControl pager;
    vcl::TTabSheet sheet;
    std::unique_ptr<TIBPTPage> page;
};

// One row as "NCM|EX|TABELA|DESCRICAO|rates|UF|DATA"; EX "null" when NULL.
std::string RowKey(const std::string& ncm, const std::string& ex, int tabela,
                   const std::string& desc, double nac, double imp, double est, double mun,
                   const std::string& uf, const std::string& data) {
    // Four decimals give a rate from a file and the same rate read back from the database the same
    // text: 4.2 and 4.20 both become 4.2000. snprintf does not look at FormatSettings, so the
    // comma set in SetUp plays no part here.
    char rates[128];
    std::snprintf(rates, sizeof rates, "%.4f|%.4f|%.4f|%.4f", nac, imp, est, mun);
    return ncm + "|" + ex + "|" + std::to_string(tabela) + "|" + desc + "|" + rates + "|" + uf +
           "|" + data;
}

// The rows of one state as the grid's dataset holds them.
std::multiset<std::string> GridRows(vcl::TClientDataSet& q, const std::string& uf) {
    // A multiset, because the order of the rows does not matter here but their number does: a row
    // written twice has to make the comparison fail. The walk leaves the dataset's cursor at the
    // end.
    std::multiset<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
        if (q.FieldByName("UF").AsString() != uf) continue;
        // DATA is taken as it is displayed, dd/mm/yyyy, the form in which the test types the
        // validity date, so the typed text can go unchanged into the expected key.
        rows.insert(RowKey(q.FieldByName("NCM").AsString(),
                           q.FieldByName("EX").IsNull() ? "null" : q.FieldByName("EX").AsString(),
                           q.FieldByName("TABELA").AsInteger(), q.FieldByName("DESCRICAO").AsString(),
                           q.FieldByName("ALIQNAC").AsFloat(), q.FieldByName("ALIQIMP").AsFloat(),
                           q.FieldByName("ALIQESTADUAL").AsFloat(),
                           q.FieldByName("ALIQMUNICIPAL").AsFloat(), uf,
                           q.FieldByName("DATA").DisplayText()));
    }
    return rows;
}

// The rows the reader's records should give.
std::multiset<std::string> ExpectedRows(const TIBPTaxRegistros& regs, const std::string& uf,
                                        const std::string& data) {
    // The state and the validity date are the clerk's answers and not read from the records, so
    // the caller passes them in.
    std::multiset<std::string> rows;
    for (const TIBPTaxRegistro& r : regs) {
        // A blank Ex is expected as NULL and anything else as a number: "01" and "1" give the same
        // key, while "0" stays different from a blank.
        std::string ex = vcl::Trim(r.Ex).empty() ? "null" : std::to_string(vcl::StrToInt(vcl::Trim(r.Ex)));
        rows.insert(RowKey(r.NCM, ex, r.Tabela, r.Descricao, r.AliqNac, r.AliqImp, r.AliqEstadual,
                           r.AliqMunicipal, uf, data));
    }
    return rows;
}

// --- real files ----------------------------------------------------------------------------------

struct RealFile {
    const char* Name;
    const char* UF;
};
// The order counts. The remote run takes the first file alone, so the checks on MG at the end of
// the test hold in both modes, while those on SP need a guard. The third name carries no state; RJ
// is simply the answer this test gives for it.
const RealFile kRealFiles[] = {{"TabelaIBPTaxMG24.1.A.csv", "MG"},
                               {"TabelaIBPTaxSP16.1.A.csv", "SP"},
                               {"TabelaIBPTax_26.1.E.csv", "RJ"}};

// Compares three views of one import: the reader's records, the number of rows in the table and
// the reloaded grid, row by row through RowKey. The reader is the yardstick there, so this part
// shows that nothing is lost or changed on the way into the database and back. The literal values
// at the end check the reader as well.
TEST_P(IBPTPageTest, RealFilesLandRecordForRecord) {
    // One HTTP request per row: remotely one real file is enough.
    const size_t files = Remote() ? 1 : std::size(kRealFiles);
    for (size_t i = 0; i < files; ++i) {
        const RealFile& f = kRealFiles[i];
        SCOPED_TRACE(f.Name);
        Dialogs().Messages.clear();
        Import(Fixture(f.Name), f.UF, "15/03/2024");
        const TIBPTaxRegistros& regs = page->IBPTaxTable1.Registros();
        // Guards the comparisons that follow: two empty sets would be equal without showing
        // anything, so the test stops here if the file gave too little.
        ASSERT_GT(regs.Count(), 11000);
        // Real files have no line the reader rejects.
        EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
        EXPECT_EQ(page->LImportar.Caption(), "Pronto");
        EXPECT_EQ(page->PbImportar.Position(), regs.Count());
        EXPECT_EQ(page->PbImportar.Max(), regs.Count());

        // Equal and not merely at least as many: the rows seeded for the state would make the
        // count larger if the import added to them instead of replacing them.
        EXPECT_EQ(Count("uf = '" + std::string(f.UF) + "'"), regs.Count());
        // Every row, field by field, through the reloaded grid.
        EXPECT_EQ(GridRows(page->Qry_IBPT, f.UF), ExpectedRows(regs, f.UF, "15/03/2024"));
    }
    // Each import replaced its state's rows; the foreign one stays.
    EXPECT_EQ(Count("uf = 'MG' and ncm = '33333333'"), 0);
    if (!Remote()) {
        EXPECT_EQ(Count("uf = 'SP' and ncm = '11111111'"), 0);
    }

    // Values as the database holds them: a 9-character service code, accents, a non-blank ex.
    auto service = Rows("select ncm, ex, tabela, descricao, data from tabela_ibpt where uf = 'MG'"
                        " and ncm = '101011000'");
    ASSERT_EQ(service.size(), 1u);
    EXPECT_EQ(*service[0][0], "101011000");
    // The blank Ex of this line has become NULL. The date further down is the 15/03/2024 typed in
    // the box, which the database gives back in ISO form.
    EXPECT_FALSE(service[0][1].has_value());
    EXPECT_EQ(*service[0][2], "1");
    EXPECT_EQ(*service[0][3],
              "Servicos de construcao de edificacoes residenciais de um e dois pavimentos");
    EXPECT_EQ(*service[0][4], "2024-03-15");
    auto atum = Rows("select descricao, aliqnac, aliqimp from tabela_ibpt where uf = 'MG' and"
                     " ncm = '03023500'");
    ASSERT_EQ(atum.size(), 1u);
    EXPECT_EQ(*atum[0][0], "Atuns azuis (thunnus thinnus (…)");
    // The counterpart of the NULL above: a line whose Ex is a written zero keeps the value 0.
    auto ex = Rows("select count(*) from tabela_ibpt where uf = 'MG' and ncm = '00000000' and"
                   " ex = 0");
    EXPECT_EQ(*ex[0][0], "1");
    if (!Remote()) {
        auto sp = Rows("select descricao from tabela_ibpt where uf = 'SP' and ncm = '01022919'");
        ASSERT_EQ(sp.size(), 1u);
        EXPECT_EQ(*sp[0][0], "Outros bovinos domésticos para reprodução");
    }
}

// --- the import --------------------------------------------------------------------------------

TEST_P(IBPTPageTest, ImportReplacesTheStateInUpperCaseAndAgain) {
    // Each line brings its own way of writing: a quoted text with a semicolon and doubled quotes;
    // rates with a comma, with a point and with blanks around them; a code of nine characters with
    // kind 1. Ordered by ncm the third line comes first, since 010100000 sorts before 01012100, so
    // rows[0] is the third line, rows[1] the first and rows[2] the second.
    const std::string file = WriteTable(
        "sp.csv", {Line("01012100", "", "0", "\"Cavalos; reprodutores \"\"puros\"\"\""),
                   Line("01012900", "01", "0", "Outros cavalos, vivos", "7,5; 9.25 ;18,00;0"),
                   Line("010100000", "", "1", "Serviço de análise")});
    AddForeignRow();
    Import(file, "sp", "02/01/2024");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    ASSERT_EQ(Dialogs().Inputs.size(), 2u);
    EXPECT_EQ(Dialogs().Inputs[0].Caption, "Importação de Tabele IBPT");
    EXPECT_EQ(Dialogs().Inputs[0].Prompt, "Informa a UF:");
    EXPECT_EQ(Dialogs().Inputs[0].Default, "");
    EXPECT_EQ(Dialogs().Inputs[1].Caption, "Importação de Tabele IBPT");
    EXPECT_EQ(Dialogs().Inputs[1].Prompt, "Informa a Vigência:");
    EXPECT_EQ(Dialogs().Inputs[1].Default, "");
    ASSERT_EQ(Dialogs().FileDialogs.size(), 1u);
    EXPECT_EQ(Dialogs().FileDialogs[0].Filter,
              "Tabela IBPT|*.csv;*.zip|Tabela IBPT (CSV)|*.csv|Tabelas IBPT (ZIP)|*.zip|"
              "Todos os Arquivos|*.*");

    auto rows = Rows("select ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
                     " aliqmunicipal, uf, data from tabela_ibpt where uf = 'SP' order by ncm");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(*rows[0][0], "010100000");
    EXPECT_EQ(*rows[0][3], "Serviço de análise");
    EXPECT_EQ(*rows[0][2], "1");
    EXPECT_EQ(*rows[1][3], "Cavalos; reprodutores \"puros\"");
    EXPECT_FALSE(rows[1][1].has_value());  // empty ex: NULL
    EXPECT_EQ(*rows[2][1], "1");           // "01"
    // The database gives a decimal point, while StrToFloat expects the separator of
    // FormatSettings, a comma here, hence the replacement. Comparing numbers also makes trailing
    // zeros irrelevant.
    EXPECT_EQ(vcl::StrToFloat(vcl::StringReplace(*rows[2][4], ".", ",")), 7.5);
    EXPECT_EQ(vcl::StrToFloat(vcl::StringReplace(*rows[2][5], ".", ",")), 9.25);
    EXPECT_EQ(*rows[2][8], "SP");
    // The typed 02/01/2024, read as 2 January. The first day of validity in the file is
    // 01/01/2024, so the two cannot be confused.
    EXPECT_EQ(*rows[2][9], "2024-01-02");
    EXPECT_EQ(Count("uf = 'MG'"), 1);
    // The grid was read again: it holds the row written behind its back.
    EXPECT_EQ(page->Grade1.RowCount(), 1 + 3 + 1);

    // The same file again: still one set of rows.
    Import(file, "SP", "03/01/2024");
    // Rows added to those of the first import would make this 6. The next check tells by the later
    // date that the three are the new ones.
    EXPECT_EQ(Count("uf = 'SP'"), 3);
    EXPECT_EQ(Count("uf = 'SP' and data = '2024-01-03'"), 3);
    // The same five as after the first import: MG's row, three of SP and the foreign one.
    EXPECT_EQ(page->Grade1.RowCount(), 5);
}

TEST_P(IBPTPageTest, ABadDateChangesNothing) {
    const std::string file = WriteTable("bad.csv", {Line("01012100", "", "0", "Cavalos")});
    std::string expected;
    try {
        // The expected text is taken from StrToDate itself, so the box has to show the
        // conversion's own message and the test needs no copy of it. The assertion after the block
        // makes sure that an exception was raised at all.
        vcl::StrToDate("31/02/2024");
    } catch (const vcl::Exception& e) {
        expected = e.Message();
    }
    ASSERT_FALSE(expected.empty());
    for (const char* date : {"31/02/2024", "", "amanhã"}) {
        SCOPED_TRACE(date);
        Dialogs().Messages.clear();
        // The row goes into the table before shown is read, but the page knows nothing of it. With
        // each round the grid falls one more row behind the table, as long as it is not read
        // again.
        AddForeignRow();
        const int shown = page->Grade1.RowCount();
        Import(file, "SP", date);
        ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
        EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtError);
        if (std::string(date) == "31/02/2024") {
            EXPECT_EQ(Dialogs().Messages[0].Text, expected);
        }
        EXPECT_EQ(Count("uf = 'SP'"), 2);
        EXPECT_EQ(Count("ncm = '01012100'"), 0);
        // The error left the import: the grid is not read again.
        EXPECT_EQ(page->Grade1.RowCount(), shown);
        // An import that ends through an error has to clear this state too: while it is set the
        // page ignores clicks, and the clerk could not try again.
        EXPECT_FALSE(page->Importing());
    }
}

TEST_P(IBPTPageTest, AStateMadeOfDigitsIsRefusedBeforeAnythingIsWritten) {
    // Digits mark the rows an import has not swapped in yet: such a state would be hidden and
    // taken for another import's rows.
    const std::string file = WriteTable("d.csv", {Line("01012100", "", "0", "Cavalos")});
    // Digits are refused with or without a blank before them, and the box repeats the answer as it
    // was typed, leading blank included. One letter is enough to get through, and the answer is
    // then put in upper case: 3x is stored as 3X.
    for (const char* uf : {"35", "07", " 53"}) {
        SCOPED_TRACE(uf);
        Dialogs().Messages.clear();
        Import(file, uf, "02/01/2024");
        ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
        EXPECT_EQ(Dialogs().Messages[0].Text,
                  "A UF \"" + std::string(uf) + "\" não pode ser importada: a UF é a sigla do "
                  "estado, em letras (SP, MG, ...).");
        EXPECT_EQ(Count("ncm = '01012100'"), 0);
        EXPECT_EQ(Count("uf = 'SP'"), 2);
    }
    // Digits with a letter are a state answer like any other.
    Dialogs().Messages.clear();
    Import(file, "3x", "02/01/2024");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    EXPECT_EQ(Count("uf = '3X'"), 1);
}

// An import lands whole or leaves no trace, though the modes get there by different ways. Directly
// the rows are in one open transaction; remotely the blocks already committed stand under the
// pending UF and have to be removed again. Either way the clerk sees one box and the old grid, and
// the same file goes in once the constraint is gone.
TEST_P(IBPTPageTest, AFailureMidImportIsReportedOnce) {
    // The database refuses row 150 of 200; remotely in blocks of about 20 rows, so that several
    // blocks are in (and committed by the server) before the one that fails.
    db->Exec("alter table tabela_ibpt add constraint ck_teste check (ncm <> '10000149')");
    db->Detach();
    MaxRemoteBatchBytes = 2000;
    std::vector<std::string> lines;
    // The codes run from 10000000 to 10000199. The refused 10000149 has i = 149 and is the 150th
    // row, and the last code can show below that nothing after the failure was kept.
    for (int i = 0; i < 200; ++i)
        lines.push_back(Line(std::to_string(10000000 + i), "", "0", "Item " + std::to_string(i)));
    const std::string file = WriteTable("fail.csv", lines);
    AddForeignRow();
    const int shown = page->Grade1.RowCount();
    int pendingSeen = 0;
    if (Remote()) {
        // Remotely the rows before the failure were written under the pending UF.
        page->ProgressInterval = std::chrono::milliseconds(0);
        // The step queues itself again each time it runs, until the bar has reached row 140; then
        // it counts the rows under the pending UF through the test's own connection. The function
        // holds a pointer to itself through step, a cycle that the reset to nullptr breaks. That
        // reset also destroys the captures, so nothing captured may be used after it.
        auto step = std::make_shared<std::function<void()>>();
        *step = [this, step, &pendingSeen] {
            if (page->PbImportar.Position() >= 140) {
                pendingSeen = static_cast<int>(Count("uf = '" + IBPTPendingUF("SP") + "'"));
                *step = nullptr;
            } else {
                // The queue gets a small lambda that looks at *step first, so a call that arrives
                // after the reset does nothing.
                vcl::Application().QueueCall([step] { if (*step) (*step)(); });
            }
        };
        vcl::Application().QueueCall([step] { if (*step) (*step)(); });
    }
    Import(file, "SP", "02/01/2024");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    // Firebird keeps unquoted names in upper case, so the constraint created as ck_teste is
    // reported as CK_TESTE.
    EXPECT_NE(Dialogs().Messages[0].Text.find("CK_TESTE"), std::string::npos) << BoxTexts();
    EXPECT_EQ(page->Grade1.RowCount(), shown);
    EXPECT_FALSE(page->Importing());
    if (Remote()) {
        // The count was taken when the bar stood at 140 or later. Asking for 100 leaves room for
        // rows in a block not yet full or not yet committed, and still means several blocks of
        // about 20.
        EXPECT_GE(pendingSeen, 100) << "the rows before the failure were not in several blocks";
    }
    EXPECT_EQ(Count("ncm = '10000199'"), 0);
    // All or nothing in both modes: the state's earlier rows are there as they were, and
    // remotely the rows written before the failure are gone with it.
    auto rows = Rows("select ncm, descricao from tabela_ibpt where uf = 'SP' order by ncm");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0][1], "ANTIGA SP 1");
    EXPECT_EQ(*rows[1][1], "ANTIGA SP 2");
    // Needed beside the check on SP, because rows left under the pending UF are not in the state's
    // own count. The next check looks for the file's codes under whatever UF they may have.
    EXPECT_EQ(Count("uf = '" + IBPTPendingUF("SP") + "'"), 0);
    EXPECT_EQ(Count("ncm starting with '1000'"), 0);
    EXPECT_NE(page->LImportar.Caption(), "Pronto");

    // The page works on: without the constraint the same file goes in.
    db->Exec("alter table tabela_ibpt drop constraint ck_teste");
    db->Detach();
    Dialogs().Messages.clear();
    Import(file, "SP", "02/01/2024");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    // Exactly 200: the two ANTIGA rows have been replaced, and nothing of the failed attempt has
    // come back beside the new rows.
    EXPECT_EQ(Count("uf = 'SP'"), 200);
}

TEST_P(IBPTPageTest, CancelledBoxesWriteNothingAndReload) {
    const std::string file = WriteTable("c.csv", {Line("01012100", "", "0", "Cavalos")});
    // inputs is the number of boxes that appear. A cancelled state box ends the questions, so the
    // date is not asked for; with the state given, the date box is the second.
    struct Case {
        const char* uf;
        const char* date;
        size_t inputs;
    } cases[] = {{nullptr, "01/01/2024", 1}, {"SP", nullptr, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        Dialogs().Inputs.clear();
        AddForeignRow();
        // Read from a grid that has not seen the row just inserted, so a reload has to give
        // exactly one row more.
        const int before = page->Grade1.RowCount();
        Import(file, c.uf, c.date);
        EXPECT_EQ(Dialogs().Inputs.size(), c.inputs);
        EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
        EXPECT_EQ(Count("uf = 'SP'"), 2);
        EXPECT_EQ(Count("ncm = '01012100'"), 0);
        EXPECT_EQ(page->Grade1.RowCount(), before + 1);  // read again
        EXPECT_EQ(page->LImportar.Caption(), "");
    }

    // A cancelled file dialog: nothing at all, not even a reload.
    Dialogs().Inputs.clear();
    AddForeignRow();
    const int before = page->Grade1.RowCount();
    Dialogs().OnOpenDialog = [](const vcl::TFileDialogOptions&, std::string&) { return false; };
    page->BtImportar.Click();
    EXPECT_TRUE(Dialogs().Inputs.empty());
    EXPECT_EQ(page->Grade1.RowCount(), before);
}

TEST_P(IBPTPageTest, FilesWithoutRecordsOrUnreadable) {
    // Every line rejected: the box, nothing deleted, the grid read again.
    const std::string none = WriteTable("none.csv", {Line("01012100", "", " ", "Branco"),
                                                     "01012100;;0;curta;1;2;3;4"});
    // Both lines of none.csv are rejected, the first for its blank kind and the second for having
    // 8 columns. With no record left the import stops before it deletes anything, yet it ends with
    // a reload, which brings this foreign row into the grid.
    AddForeignRow();
    int before = page->Grade1.RowCount();
    Import(none, "SP", "01/01/2024");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Text, "Não foi possível importar a tabela");
    EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtInformation);
    EXPECT_EQ(Count("uf = 'SP'"), 2);
    EXPECT_EQ(page->Grade1.RowCount(), before + 1);

    // The reader's own errors: shown, nothing written, no reload.
    std::ofstream(FDir + "/empty.csv", std::ios::binary).close();
    // Here the reader itself fails: a missing file and one of zero bytes each have a message of
    // their own. What sets these cases apart from the one above is the grid, which keeps its old
    // row count although a foreign row has gone into the table in each round.
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {FDir + "/missing.csv", "Arquivo informado \"" + FDir + "/missing.csv\" não encontrando!"},
        {FDir + "/empty.csv", "Arquivo de itens não foi baixado!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Dialogs().Messages.clear();
        AddForeignRow();
        before = page->Grade1.RowCount();
        Import(c.file, "SP", "01/01/2024");
        ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
        EXPECT_EQ(Dialogs().Messages[0].Text, c.message);
        EXPECT_EQ(Count("uf = 'SP'"), 2);
        EXPECT_EQ(page->Grade1.RowCount(), before);
    }
}

TEST_P(IBPTPageTest, RejectedLinesAreListedAfterTheImport) {
    // Three good lines, one whose kind is not a number (kept, partly filled), then twelve
    // rejected ones.
    std::vector<std::string> lines = {Line("01012100", "", "0", "Um"), Line("01012900", "", "0", "Dois"),
                                      Line("01019000", "", "0", "Tres"),
                                      Line("01022110", "", "x", "Quatro")};
    for (int i = 0; i < 6; ++i) lines.push_back(Line("0202" + std::to_string(1000 + i), "", "", "B"));
    for (int i = 0; i < 6; ++i) lines.push_back("0303" + std::to_string(1000 + i) + ";;0;curta");
    const std::string file = WriteTable("rej.csv", lines);
    Import(file, "SP", "01/01/2024");
    EXPECT_EQ(page->LImportar.Caption(), "Pronto");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    const auto& box = Dialogs().Messages[0];
    EXPECT_EQ(box.Type, vcl::TMsgDlgType::mtInformation);
    EXPECT_EQ(box.Buttons, vcl::mbOK);
    // Line numbers as a text editor shows them: the title is line 1.
    // The line with a kind that is no number is written, zeroed from that field on: it is
    // listed as imported with zeroed values, not as missing.
    std::string expected = "12 linhas do arquivo não foram importadas (as 10 primeiras abaixo):";
    for (int l = 6; l <= 11; ++l) expected += "\r\nLinha " + std::to_string(l) + ": Registro inválido, registro em branco!";
    for (int l = 12; l <= 15; ++l)
        expected += "\r\nLinha " + std::to_string(l) +
                    ": Registro inválido, quantidade de colunas \"4\" diferente do esperado \"13\"!";
    expected += "\r\n\r\n1 linha foi importada com valores zerados:\r\nLinha 5: 'x' is not a valid integer value";
    EXPECT_EQ(box.Text, expected);

    // Four rows: the last as far as the reader filled it.
    auto rows = Rows("select ncm, tabela, descricao, aliqnac, aliqmunicipal from tabela_ibpt"
                     " where uf = 'SP' order by ncm");
    // Ordered by ncm, 01022110 with its kind x comes last. The code was read before the field that
    // failed and is kept; the kind and what follows it are left at zero or empty.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(*rows[3][0], "01022110");
    EXPECT_EQ(*rows[3][1], "0");
    EXPECT_EQ(rows[3][2].value_or("null"), "");
    EXPECT_EQ(vcl::StrToFloat(vcl::StringReplace(*rows[3][3], ".", ",")), 0);

    // One rejected line: the singular, and the count starts afresh (another state, whose
    // earlier import had no more rows).
    Dialogs().Messages.clear();
    Import(WriteTable("one.csv", {Line("01012100", "", "0", "Um"), "x;;0;y"}), "RJ", "01/01/2024");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Text,
              "1 linha do arquivo não foi importada:\r\nLinha 3: Registro inválido, quantidade de"
              " colunas \"4\" diferente do esperado \"13\"!");

    // Damaged text (a bad re-save left replacement characters) goes in as it stands and is
    // named in the same box, after the rejected line; the blank line at the end is no record.
    Dialogs().Messages.clear();
    Import(WriteTable("damaged.csv", {Line("01012100", "", "0", "CAF\xEF\xBF\xBD"), "x;;0;y",
                                      Line("01012900", "", "0", "A\xEF\xBF\xBD" "B"), ""}),
           "RJ", "01/01/2024");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Text,
              "1 linha do arquivo não foi importada:\r\nLinha 3: Registro inválido, quantidade de"
              " colunas \"4\" diferente do esperado \"13\"!\r\n\r\n2 linhas foram importadas com "
              "texto danificado (caracteres substituídos por uma gravação com a codificação "
              "errada), linhas 2, 4.");
    EXPECT_EQ(Count("uf = 'RJ'"), 2);
    // The file is UTF-8 throughout, so it was read as UTF-8: the replacement character has no
    // Windows-1252 form and stands as '?'.
    EXPECT_EQ(Count("uf = 'RJ' and descricao = 'CAF?'"), 1);
}

TEST_P(IBPTPageTest, ClicksWhileImportingDoNothing) {
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) lines.push_back(Line(std::to_string(10000000 + i), "", "0", "Item " + std::to_string(i)));
    const std::string file = WriteTable("busy.csv", lines);
    page->ProgressInterval = std::chrono::milliseconds(0);  // let messages run after every row
    std::vector<std::string> seen;
    // Stays at -1 if the queued clicks do not run, so the check below cannot pass by accident.
    int dialogsDuringImport = -1;
    Dialogs().OnOpenDialog = [&](const vcl::TFileDialogOptions&, std::string& n) {
        n = file;
        return true;
    };
    // A clerk's clicks arrive while the rows are written.
    Dialogs().OnInput = [&](const vcl::headless::TRecordedInput& in, std::string& v) {
        if (in.Prompt == "Informa a UF:") {
            v = "SP";
            return true;
        }
        v = "01/01/2024";
        // Queued with the last answer, it waits until the import first lets messages run, which is
        // after row 1: hence the text Item 0 together with position 1. It runs inside the click
        // that started the import, and there both the second click on the button and the click on
        // the title have to be ignored.
        vcl::Application().QueueCall([&] {
            seen.push_back(page->LImportar.Caption() + "#" +
                           std::to_string(page->PbImportar.Position()));
            page->BtImportar.Click();
            page->Grade1.ClickTitle(1);
            dialogsDuringImport = static_cast<int>(Dialogs().FileDialogs.size());
        });
        return true;
    };
    const size_t fileDialogs = Dialogs().FileDialogs.size();
    page->BtImportar.Click();
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Importando : Item 0#1");
    // fileDialogs was read before the click, so one more is the dialog of the import itself; a
    // second import would have made it two more.
    EXPECT_EQ(dialogsDuringImport, static_cast<int>(fileDialogs + 1));  // no second import
    EXPECT_EQ(page->Qry_IBPT.IndexName(), "");                          // no sort
    EXPECT_EQ(Count("uf = 'SP'"), 40);
    EXPECT_EQ(page->LImportar.Caption(), "Pronto");
    EXPECT_EQ(page->PbImportar.Position(), 40);

    // Afterwards the same clicks work again.
    page->Grade1.ClickTitle(1);
    EXPECT_EQ(page->Qry_IBPT.IndexName(), "IDX_DESCRICAO");
}

TEST_P(IBPTPageTest, TheLastRowIsShownEvenWhenUpdatesAreRare) {
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) lines.push_back(Line(std::to_string(10000000 + i), "", "0", "Item " + std::to_string(i)));
    const std::string file = WriteTable("rare.csv", lines);
    page->ProgressInterval = std::chrono::hours(1);
    // A probe that looks at the label each time pending messages are handled.
    std::vector<std::string> seen;
    // Notes the label and the bar, then queues its next run while the import lasts. Since queued
    // calls wait until the page handles messages, seen gets an entry for each time that happens,
    // and so lists the updates of the display.
    std::function<void()> probe = [&] {
        seen.push_back(page->LImportar.Caption() + "#" + std::to_string(page->PbImportar.Position()));
        if (page->Importing()) vcl::Application().QueueCall(probe);
    };
    Dialogs().OnInput = [&](const vcl::headless::TRecordedInput& in, std::string& v) {
        v = in.Prompt == "Informa a UF:" ? "SP" : "01/01/2024";
        // Queued with the date, the last answer before the rows are written, so nothing from the
        // time of the questions gets into seen.
        if (in.Prompt != "Informa a UF:") vcl::Application().QueueCall(probe);
        return true;
    };
    Dialogs().OnOpenDialog = [&](const vcl::TFileDialogOptions&, std::string& n) {
        n = file;
        return true;
    };
    // The first row is shown at once, as Item 0 with 1. Rows 2 to 29 fall within the hour and are
    // not shown. Row 30 is the last and is shown whatever the interval says, as Item 29 with 30.
    // The run queued at that point finds the import over and notes Pronto with 30.
    page->BtImportar.Click();
    // The probe sees the import has ended and queues itself no more.
    vcl::Application().ProcessMessages();
    // The first row, then the last: nothing in between within the interval.
    EXPECT_EQ(seen, (std::vector<std::string>{"Importando : Item 0#1", "Importando : Item 29#30",
                                              "Pronto#30"}));
    EXPECT_EQ(page->LImportar.Caption(), "Pronto");
}

// The page is destroyed from inside the click on its own button: the queued call runs while the
// import handles messages, and the code further up the stack has to return without using the page
// again. No box may appear either, since the clerk did not cause an error.
TEST_P(IBPTPageTest, AWindowClosedDuringTheImportEndsIt) {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i) lines.push_back(Line(std::to_string(10000000 + i), "", "0", "Item"));
    const std::string file = WriteTable("close.csv", lines);
    page->ProgressInterval = std::chrono::milliseconds(0);
    Dialogs().OnOpenDialog = [&](const vcl::TFileDialogOptions&, std::string& n) {
        n = file;
        return true;
    };
    Dialogs().OnInput = [&](const vcl::headless::TRecordedInput& in, std::string& v) {
        v = in.Prompt == "Informa a UF:" ? "SP" : "01/01/2024";
        // The host closes the window while rows are written: the page goes with it.
        if (in.Prompt != "Informa a UF:") vcl::Application().QueueCall([&] { page.reset(); });
        return true;
    };
    // Taken beforehand because page is empty when Click() returns. The button goes with the page,
    // so the reference must not be used after the click.
    vcl::TButton& importar = page->BtImportar;
    importar.Click();
    EXPECT_FALSE(page);
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    // Directly the open transaction went with the page; remotely nothing was swapped in.
    EXPECT_EQ(Count("uf = 'SP' and descricao starting 'ANTIGA'"), 2);
    // The count above finds the old rows; this one shows that no new row stands beside them.
    EXPECT_EQ(Count("uf = 'SP'"), 2);
}

// --- the grid ------------------------------------------------------------------------------------

TEST_P(IBPTPageTest, GridColumnsFormatsAndLook) {
    // One row with a value for each format: 1234567.5 brings out the thousands points and the two
    // decimals, 0.125 the rounding to 0,13, and the ISO date has to appear as 05/03/2024.
    db->Exec("insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
             " aliqmunicipal, uf, data) values ('123456789', 2, 1, 'Descrição', 1234567.5, 0.125,"
             " 18, 0, 'RJ', '2024-03-05')");
    db->Detach();
    page->RefreshIBPTList();
    vcl::TDBGrid& g = page->Grade1;
    const char* const titles[] = {"NCM", "Descrição", "Ex", "Tabela", "Alíquota Fed. Nac.",
                                  "Alíquota  Fed. Imp.", "Alíquota Estadual", "Alíquota Municipal",
                                  "UF", "Data"};
    ASSERT_EQ(g.Columns().Count(), 10);
    for (int c = 0; c < 10; ++c) EXPECT_EQ(g.Columns()[c].Title().Caption(), titles[c]);
    EXPECT_EQ(g.Columns()[1].Width(), 239);
    EXPECT_EQ(g.RowCount(), 4);
    // The row is looked up by its state, as nothing has sorted the grid and the place of the row
    // is not known. Record numbers begin at 1, so 0 means not found.
    int r = 0;
    for (int i = 1; i <= g.RowCount(); ++i)
        if (g.CellText(8, i) == "RJ") r = i;
    ASSERT_GT(r, 0);
    const char* const cells[] = {"123456789", "Descrição", "2", "1", "1.234.567,50", "0,13",
                                 "18,00", "0,00", "RJ", "05/03/2024"};
    for (int c = 0; c < 10; ++c) EXPECT_EQ(g.CellText(c, r), cells[c]) << c;

    EXPECT_TRUE(g.TitleButtons);
    const auto o = g.Options();
    EXPECT_TRUE((o & vcl::dgTitles) && (o & vcl::dgColumnResize) && (o & vcl::dgColLines) &&
                (o & vcl::dgRowLines) && (o & vcl::dgAlwaysShowSelection));
    // The grid marks a single cell and not a row, so these options have to be off; the colours
    // checked further down depend on it.
    EXPECT_FALSE(o & (vcl::dgIndicator | vcl::dgRowSelect | vcl::dgTabs));
    EXPECT_FALSE(g.TabStop());
    EXPECT_EQ(g.TitleFont().Name, "Arial");
    EXPECT_EQ(g.TitleFont().Size, 8);

    // Stripes by record number; the selected cell blue with white text.
    g.ClickCell(2, 2);
    // The click made column 2 of record 2 the current cell. The other cells of that record keep
    // their stripe: odd records have clWindow and even ones cl3DLight, so columns 0 and 5 of
    // record 2 are still cl3DLight.
    for (int rec = 1; rec <= 4; ++rec) {
        for (int c : {0, 2, 5}) {
            auto p = g.CellParams(c, rec);
            if (rec == 2 && c == 2) {
                EXPECT_EQ(p.Background, vcl::RGBToColor(0, 0, 255));
                EXPECT_EQ(p.Font.Color, vcl::clWhite);
            } else {
                EXPECT_EQ(p.Background, rec % 2 ? vcl::clWindow : vcl::cl3DLight) << rec << c;
                EXPECT_NE(p.Font.Color, vcl::clWhite);
            }
        }
    }

    // The bar below.
    EXPECT_EQ(page->AdvPanel1.Height(), 32);
    EXPECT_EQ(page->AdvPanel1.Align(), vcl::alBottom);
    EXPECT_EQ(page->AdvPanel1.Style(), vcl::psOffice2007Luna);
    EXPECT_EQ(page->BtImportar.Caption(), "Importar");
    EXPECT_EQ(page->BtImportar.Width(), 78);
    EXPECT_EQ(page->BtImportar.Height(), 27);
    EXPECT_NE(page->BtImportar.Glyph(), vcl::bgNone);
    EXPECT_EQ(page->LImportar.Caption(), "");
    EXPECT_TRUE(page->LImportar.Font().Bold());
    EXPECT_EQ(page->LImportar.Font().Color, vcl::RGBToColor(8, 55, 114));
    EXPECT_TRUE(page->LImportar.Transparent());
    // From left to right come the button, the bar and the label, none of them over the one before.
    EXPECT_GT(page->PbImportar.Left(), page->BtImportar.Left() + page->BtImportar.Width());
    EXPECT_GT(page->LImportar.Left(), page->PbImportar.Left() + page->PbImportar.Width());
    EXPECT_EQ(page->IBPTaxTable1.ProxyPort(), "8080");
    EXPECT_EQ(page->IBPTaxTable1.URLDownload(), "");
}

TEST_P(IBPTPageTest, ATitleClickSortsAscendingEveryTime) {
    // The two added rows stand at opposite ends by description and by code: ABACATE has the
    // highest NCM and ZEBU the lowest. After the click on the NCM title the first and the last row
    // have to change places, which an order left over from before would not do.
    db->Exec("insert into tabela_ibpt (ncm, descricao, uf) values ('00000001', 'ZEBU', 'BA')");
    db->Exec("insert into tabela_ibpt (ncm, descricao, uf) values ('99999999', 'ABACATE', 'BA')");
    db->Detach();
    page->RefreshIBPTList();
    vcl::TDBGrid& g = page->Grade1;
    // Moves the cursor away from record 1, so that RecNo 1 after the title click is the sort's
    // doing.
    g.ClickCell(0, 3);
    for (int click = 0; click < 2; ++click) {
        g.ClickTitle(1);  // "Descrição"
        std::vector<std::string> shown;
        for (int r = 1; r <= g.RowCount(); ++r) shown.push_back(g.CellText(1, r));
        EXPECT_EQ(shown, (std::vector<std::string>{"ABACATE", "ANTIGA SP 1", "ANTIGA SP 2",
                                                   "MINAS", "ZEBU"}));
        EXPECT_EQ(page->Qry_IBPT.RecNo(), 1);
        EXPECT_EQ(page->Qry_IBPT.IndexName(), "IDX_DESCRICAO");
    }
    g.ClickTitle(0);  // "NCM"
    EXPECT_EQ(g.CellText(0, 1), "00000001");
    EXPECT_EQ(g.CellText(0, g.RowCount()), "99999999");
    // The index by DESCRICAO was removed when the one by NCM was made, so the definitions do not
    // pile up with the clicks.
    EXPECT_EQ(page->Qry_IBPT.IndexDefs().Count(), 1);
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
}


// --- ZIP of several states ---------------------------------------------------------------------

// The record of uf as "VERSAO|INICIO|FIM|CHAVE|FONTE|LINHAS|IMPORTADO_EM|USUARIO"; empty when none.
std::string RecordOf(TempDatabase& db, const std::string& uf) {
    // Builds one comparable text from the state's line in IBPT_VERSAO. A NULL becomes the word
    // null, so an unset column differs from an empty one, and an empty result means that the state
    // has no record. The version comes first, which lets callers compare just the beginning, such
    // as 24.1.A and the bar after it.
    auto rows = db.Rows("select versao, vigencia_inicio, vigencia_fim, chave, fonte, linhas,"
                        " importado_em, usuario from IBPT_VERSAO where uf = '" + uf + "'");
    db.Detach();
    if (rows.empty()) return "";
    std::string s;
    for (const auto& c : rows[0]) s += (s.empty() ? "" : "|") + c.value_or("null");
    return s;
}


// The title line and these lines, as a table file's bytes.
std::string TableBytes(const std::vector<std::string>& lines) {
    // The same bytes that WriteTable puts into a file, kept in memory for the members of a ZIP.
    std::string s = std::string(kTitleLine) + "\r\n";
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// What a single-file import of these bytes gives the state: the reader's records as rows.
std::multiset<std::string> ExpectedFromBytes(const std::string& dir, const std::string& bytes,
                                             const std::string& uf, const std::string& data) {
    // The bytes go through a reader of the test's own, apart from the page. The comparison thus
    // tells whether a ZIP member lands as the same table would on its own; it does not judge what
    // the reader makes of a line.
    const std::string path = dir + "/expected_" + uf + ".csv";
    vcl::WriteFileBytes(path, bytes);
    TIBPTaxTable reader;
    reader.CarregarTabela(path);
    return ExpectedRows(reader.Registros(), uf, data);
}

// The same fixture with ZIP archives in place of single files. To the test framework a derived
// class is a suite of its own: it needs its own instantiation at the end of the file, and the
// tests of the base class are not run again under it.
class IBPTZipTest : public IBPTPageTest {
protected:
    // Picks the ZIP in the open dialog; answers the validity date and, for a member named
    // without a state, the UF from ufByMember (by the member name in the box's caption).
    void ImportZip(const std::string& bytes, const std::string& date,
                   std::map<std::string, std::string> ufByMember = {}) {
        // The name is part of the expected texts: the summary box begins with "Importação de
        // tabelas.zip".
        const std::string path = FDir + "/tabelas.zip";
        vcl::WriteFileBytes(path, bytes);
        Dialogs().OnOpenDialog = [path](const vcl::TFileDialogOptions&, std::string& name) {
            name = path;
            return true;
        };
        Dialogs().OnInput = [date, ufByMember](const vcl::headless::TRecordedInput& in,
                                               std::string& v) {
            if (in.Prompt == "Informa a Vigência:") {
                v = date;
                return true;
            }
            // The box for a member carries the member's name in its caption, and that is how its
            // answer is found. For a member that ufByMember does not list the box is cancelled.
            for (const auto& [member, uf] : ufByMember)
                if (in.Caption == std::string(IBPTInputTitle) + " - " + member) {
                    v = uf;
                    return true;
                }
            return false;
        };
        page->BtImportar.Click();
    }
};

TEST_P(IBPTZipTest, EveryStateOfTheZipLandsAsItsSingleFileDoes) {
    // Directly the shared fixtures' three real states; remotely (one request per row) small
    // tables of the same shape.
    struct Member {
        std::string Name, UF, Bytes;
    };
    std::vector<Member> members;
    if (!Remote()) {
        members = {{"TabelaIBPTaxMG24.1.A.csv", "MG", vcl::ReadFileBytes(Fixture("TabelaIBPTaxMG24.1.A.csv"))},
                   {"tabelas/TabelaIBPTaxSP16.1.A.csv", "SP", vcl::ReadFileBytes(Fixture("TabelaIBPTaxSP16.1.A.csv"))},
                   {"TabelaIBPTax_26.1.E.csv", "RJ", vcl::ReadFileBytes(Fixture("TabelaIBPTax_26.1.E.csv"))}};
    } else {
        members = {{"TabelaIBPTaxMG26.1.E.csv", "MG", TableBytes({Line("01012100", "", "0", "Cavalos"), Line("01012900", "1", "0", "Outros")})},
                   {"TabelaIBPTaxSP26.1.E.csv", "SP", TableBytes({Line("02011000", "", "0", "Carcaças")})},
                   {"TabelaIBPTax_26.1.E.csv", "RJ", TableBytes({Line("03011100", "", "0", "\"Peixes; ornamentais\"")})}};
    }
    // The order of the members is the order of the import, of the numbers in the progress text (1
    // de 3) and of the lines in the summary. The text file is there to be named as ignored.
    test::TZipWriter w;
    for (const Member& m : members) w.Add(m.Name, m.Bytes);
    w.Add("leia-me.txt", "tabelas do semestre");
    page->Today = [] { return vcl::EncodeDate(2016, 1, 2); };
    page->ProgressInterval = std::chrono::milliseconds(0);
    std::set<std::string> progress;
    // Keeps the label up to " linha", so that the many row numbers of a state fall together into
    // one entry such as "Importando MG (1 de 3),". The probe is queued before the import begins,
    // when Importing() is still false; the second condition keeps it going until it has seen two
    // different texts.
    std::function<void()> probe = [&] {
        const std::string c = page->LImportar.Caption();
        progress.insert(c.substr(0, c.find(" linha")));
        if (page->Importing() || progress.size() < 2) vcl::Application().QueueCall(probe);
    };
    vcl::Application().QueueCall(probe);
    ImportZip(w.Bytes(), "15/03/2024", {{"TabelaIBPTax_26.1.E.csv", "rj"}});
    vcl::Application().ProcessMessages();

    // One question for the date, one for the state of the member named without one.
    ASSERT_EQ(Dialogs().Inputs.size(), 2u);
    // The date is asked for once and holds for the whole ZIP. Of the three members just the last
    // needs a question about its state, and the rj typed there has to end up as RJ.
    EXPECT_EQ(Dialogs().Inputs[0].Prompt, "Informa a Vigência:");
    EXPECT_EQ(Dialogs().Inputs[1].Prompt, "Informa a UF:");
    EXPECT_EQ(Dialogs().Inputs[1].Caption, std::string(IBPTInputTitle) + " - TabelaIBPTax_26.1.E.csv");
    EXPECT_EQ(page->LImportar.Caption(), "Pronto");
    // The bar told the state and the row.
    EXPECT_TRUE(progress.count("Importando MG (1 de 3),")) << testing::PrintToString(progress);
    EXPECT_TRUE(progress.count("Importando RJ (3 de 3),")) << testing::PrintToString(progress);

    std::vector<std::string> lines;
    size_t total = 0;
    for (const Member& m : members) {
        SCOPED_TRACE(m.UF);
        // The expected line is built from the number of rows the reader finds, with its own
        // wording for a single one: in the remote tables MG gives "2 linhas importadas" and SP "1
        // linha importada".
        const auto expected = ExpectedFromBytes(FDir, m.Bytes, m.UF, "15/03/2024");
        EXPECT_EQ(GridRows(page->Qry_IBPT, m.UF), expected);
        total += expected.size();
        lines.push_back(m.UF + " (" + m.Name + "): " + std::to_string(expected.size()) + " linha" +
                        (expected.size() == 1 ? " importada" : "s importadas") + ", 0 linhas rejeitadas");
    }
    // The files left out come after the states, in one line of their own.
    lines.push_back("Ignorados por não serem CSV: leia-me.txt");
    // The totals on top, a line per state in the list.
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtInformation);
    EXPECT_EQ(Dialogs().Messages[0].Text, "Importação de tabelas.zip: 3 de 3 arquivos importados, " +
                                              std::to_string(total) + " linhas importadas, 0 linhas rejeitadas.");
    EXPECT_EQ(Dialogs().Messages[0].Lines, lines);
    // The old SP rows went; none of the ZIP's members stayed behind in the temp folder.
    EXPECT_EQ(Count("ncm = '11111111'"), 0);
    // Each state landed is recorded with its file's version and its rows.
    for (const Member& m : members) {
        SCOPED_TRACE(m.UF);
        vcl::WriteFileBytes(FDir + "/member.csv", m.Bytes);
        TIBPTaxTable reader;
        reader.CarregarTabela(FDir + "/member.csv");
        // The bar belongs to the comparison. For version 26.1.E it covers seven characters, so a
        // longer version that merely begins alike does not pass.
        EXPECT_EQ(RecordOf(*db, m.UF).substr(0, reader.VersaoArquivo().size() + 1),
                  reader.VersaoArquivo() + "|");
        EXPECT_EQ(db->Int("select linhas from IBPT_VERSAO where uf = '" + m.UF + "'"),
                  reader.Registros().Count());
        db->Detach();
    }
    ASSERT_EQ(page->ZipOutcomes.size(), 3u);
    EXPECT_EQ(page->ZipSkipped, std::vector<std::string>{"leia-me.txt"});
}

TEST_P(IBPTZipTest, ADamagedMemberLeavesItsStateTheOthersAreImported) {
    test::TZipWriter w;
    w.Add("TabelaIBPTaxSP26.1.E.csv", TableBytes({Line("01012100", "", "0", "Novo SP 1"), Line("01012900", "", "0", "Novo SP 2")}));
    // Stored without compression, so that the byte changed below is a byte of the table itself.
    w.Add("TabelaIBPTaxMG26.1.E.csv", TableBytes({Line("02011000", "", "0", "Novo MG")}), false);
    std::string bytes = w.Bytes();
    // Counted from 0, byte 20 of the title line is the first i of descricao, and flipping bit 0x20
    // turns an ASCII letter into its other case. The member keeps its length and still looks like
    // a table, so it takes the checksum to find the damage, as the message about the CRC says.
    bytes[w.DataOffset(1) + 20] ^= 0x20;  // one letter of the stored MG table
    ImportZip(bytes, "15/03/2024");

    EXPECT_EQ(Count("uf = 'SP'"), 2);
    EXPECT_EQ(Count("uf = 'SP' and descricao = 'Novo SP 1'"), 1);
    // MG as it was.
    EXPECT_EQ(Count("uf = 'MG'"), 1);
    EXPECT_EQ(Count("uf = 'MG' and ncm = '33333333'"), 1);
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Text,
              "Importação de tabelas.zip: 1 de 2 arquivos importados, 2 linhas importadas, 0 linhas "
              "rejeitadas.");
    EXPECT_EQ(Dialogs().Messages[0].Lines,
              (std::vector<std::string>{
                  "SP (TabelaIBPTaxSP26.1.E.csv): 2 linhas importadas, 0 linhas rejeitadas",
                  "MG (TabelaIBPTaxMG26.1.E.csv): não importada, a UF MG ficou como estava - O arquivo "
                  "\"TabelaIBPTaxMG26.1.E.csv\" dentro do ZIP está danificado (CRC não confere)."}));
    // The grid shows the result.
    EXPECT_EQ(GridRows(page->Qry_IBPT, "SP").size(), 2u);
    EXPECT_EQ(GridRows(page->Qry_IBPT, "MG").size(), 1u);
}

// What killed imports left pending: a ZIP's states end whole with none of it, a state that the
// ZIP does not import keeps it (hidden, for its own next import to remove).
TEST_P(IBPTZipTest, LeftoversOfAKilledImportGoWithTheZipsStatesOnly) {
    // Writes a row as an import that was killed before its swap leaves it behind: under the
    // pending form of the state and not under the state itself.
    auto leftover = [this](const std::string& uf, const char* ncm) {
        db->Exec("insert into tabela_ibpt (ncm, tabela, descricao, aliqnac, aliqimp, aliqestadual, aliqmunicipal, uf, "
                 "data) values ('" + std::string(ncm) + "', 0, 'SOBRA', 0, 0, 0, 0, '" + IBPTPendingUF(uf) +
                 "', '2300-01-01')");
    };
    // One of SP's leftovers has a code that the new table has too, the other a code that it lacks.
    // Both have to go, so clearing by matching codes would not be enough. The one of RJ is the
    // control: the ZIP holds no table of that state.
    leftover("SP", "01012100");
    leftover("SP", "99999999");
    leftover("RJ", "01012100");
    db->Detach();
    test::TZipWriter w;
    w.Add("TabelaIBPTaxSP26.1.E.csv", TableBytes({Line("01012100", "", "0", "Novo SP 1"), Line("01012900", "", "0", "Novo SP 2")}));
    w.Add("TabelaIBPTaxMG26.1.E.csv", TableBytes({Line("02011000", "", "0", "Novo MG")}));
    ImportZip(w.Bytes(), "15/03/2024");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Count("uf = 'SP'"), 2);
    EXPECT_EQ(Count("uf = 'SP' and descricao starting with 'Novo SP'"), 2);
    EXPECT_EQ(Count("uf = 'MG'"), 1);
    EXPECT_EQ(Count("descricao = 'SOBRA' and uf = '" + IBPTPendingUF("SP") + "'"), 0);
    // MG had no leftovers, so this checks the rows that the ZIP's own import wrote on its way: the
    // swap has to take them all.
    EXPECT_EQ(Count("uf = '" + IBPTPendingUF("MG") + "'"), 0);
    EXPECT_EQ(Count("descricao = 'SOBRA' and uf = '" + IBPTPendingUF("RJ") + "'"), 1);
    EXPECT_EQ(GridRows(page->Qry_IBPT, "SP").size(), 2u);
}

TEST_P(IBPTZipTest, TheSummaryCountsAddUpToTheFilesLines) {
    // Three good lines, one written with its values zeroed (its kind is no number), one short
    // line left out and one blank line: six lines after the title.
    test::TZipWriter w;
    // In the order of the file: Um, Zerada with its kind x, the line of four columns, the blank
    // one, Tres and Quatro. Rows counts the zeroed line as imported, so 4 + 1 + 1 gives the six
    // lines; Zeroed is a part of Rows and must not be added to the sum.
    w.Add("TabelaIBPTaxSP26.1.E.csv",
          TableBytes({Line("01012100", "", "0", "Um"), Line("01012900", "", "x", "Zerada"),
                      "01019000;;0;curta", "", Line("01022110", "", "0", "Tres"),
                      Line("01022190", "", "0", "Quatro")}));
    ImportZip(w.Bytes(), "15/03/2024");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Text,
              "Importação de tabelas.zip: 1 de 1 arquivo importado, 4 linhas importadas, 1 linha "
              "rejeitada.");
    EXPECT_EQ(Dialogs().Messages[0].Lines,
              (std::vector<std::string>{"SP (TabelaIBPTaxSP26.1.E.csv): 4 linhas importadas (1 com valores "
                                        "zerados), 1 linha rejeitada, 1 linha em branco"}));
    ASSERT_EQ(page->ZipOutcomes.size(), 1u);
    const TIBPTStateOutcome& o = page->ZipOutcomes[0];
    EXPECT_EQ(o.Rows + o.Rejected + o.Blank, 6);
    EXPECT_EQ(o.Zeroed, 1);
    EXPECT_EQ(Count("uf = 'SP'"), 4);
    // The zeroed line keeps its code, which was read before the field that failed; its kind and
    // its rates are 0.
    EXPECT_EQ(Count("uf = 'SP' and ncm = '01012900' and tabela = 0 and aliqnac = 0"), 1);
}

TEST_P(IBPTZipTest, ADamagedZipOrAnInflateBombChangesNothing) {
    test::TZipWriter good;
    good.Add("TabelaIBPTaxSP26.1.E.csv", TableBytes({Line("01012100", "", "0", "Novo")}));
    const std::string whole = good.Bytes();
    test::TZipWriter bomb;
    bomb.Add("TabelaIBPTaxSP26.1.E.csv", TableBytes({Line("01012100", "", "0", "Novo")}));
    // 300ull << 20 is 314572800 bytes, which the box gives as 300.0 MB against a limit of 32.0 MB.
    // Zeros compress to very little, so the archive itself stays small and the size after
    // unpacking has to be looked at. The SP table in front of it is whole, and still nothing of
    // the ZIP may be imported.
    bomb.AddZeros("TabelaIBPTaxMG26.1.E.csv", 300ull << 20);
    // Cutting ten bytes off the end damages the end record, from which a ZIP reader finds the
    // central directory, so in that case no member can be listed at all.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Says;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() - 10),
         "O arquivo ZIP está danificado (o fim do diretório central não foi encontrado).\r\n"
         "Nenhuma tabela foi importada."},
        {"bomb", bomb.Bytes(),
         "O arquivo \"TabelaIBPTaxMG26.1.E.csv\" dentro do ZIP teria 300.0 MB descompactado, "
         "acima do limite de 32.0 MB.\r\nNenhuma tabela foi importada."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Dialogs().Messages.clear();
        Dialogs().Inputs.clear();
        ImportZip(c.Bytes, "15/03/2024");
        ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
        EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtError);
        EXPECT_EQ(Dialogs().Messages[0].Text, c.Says);
        // Both cases are found out before the first question, so the clerk is not asked for a date
        // that would be of no use.
        EXPECT_TRUE(Dialogs().Inputs.empty());
        EXPECT_EQ(Count("1 = 1"), 3);
        EXPECT_EQ(Count("uf = 'SP' and ncm = '11111111'"), 1);
    }
}

// The line with another last day of validity.
std::string Ending(std::string line, const std::string& end) {
    // Works on its own copy of the line. The line has to contain 31/01/2024, the last day that
    // Line() writes: without it find() gives npos, and replace() throws. The 10 is the length of a
    // date.
    return line.replace(line.find("31/01/2024"), 10, end);
}

TEST_P(IBPTZipTest, OneQuestionListsEveryExpiredStateBeforeAnythingIsWrittenAndAnswersForThem) {
    // SP ended 31/01/2024 and RJ 28/02/2024; MG runs on. Today is 01/03/2024.
    test::TZipWriter w;
    w.Add("TabelaIBPTaxSP24.1.A.csv", TableBytes({Line("01012100", "", "0", "Novo SP")}));
    w.Add("TabelaIBPTaxMG24.1.A.csv", TableBytes({Ending(Line("02011000", "", "0", "Novo MG"), "31/12/2999")}));
    w.Add("TabelaIBPTaxRJ24.1.A.csv", TableBytes({Ending(Line("03011100", "", "0", "Novo RJ"), "28/02/2024")}));
    page->Today = [] { return vcl::EncodeDate(2024, 3, 1); };
    // No comes first, and both rounds use one database: MG is imported each time, while SP and RJ
    // are kept in the first round and replaced in the second. The statements below take away the
    // Novo rows and give RJ an old row again; SP needs no new one, as its seeded rows are still
    // there after a No.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Sim" : "Não");
        db->Exec("delete from tabela_ibpt where descricao starting with 'Novo'");
        db->Exec("insert into tabela_ibpt (ncm, descricao, uf) values ('44444444', 'ANTIGA RJ', 'RJ')");
        db->Detach();
        Dialogs().Messages.clear();
        Dialogs().Inputs.clear();
        int64_t writtenWhenAsked = -1;
        Dialogs().OnMessage = [&](const vcl::headless::TRecordedMessage& m) {
            // The handler is called for the summary box as well, which just gets its OK.
            if (m.Type != vcl::TMsgDlgType::mtConfirmation) return static_cast<int>(vcl::mrOk);
            // Counted while the question is open. A 0 shows that even MG, which needs no answer,
            // has not been written yet.
            writtenWhenAsked = Count("descricao starting with 'Novo'");
            return static_cast<int>(yes ? vcl::mrYes : vcl::mrNo);
        };
        ImportZip(w.Bytes(), "01/03/2024");
        ASSERT_EQ(Dialogs().Messages.size(), 2u) << BoxTexts();
        // The question comes before the summary. MG is valid until 31/12/2999 and so is not in the
        // list of expired states.
        const auto& q = Dialogs().Messages[0];
        EXPECT_EQ(q.Type, vcl::TMsgDlgType::mtConfirmation);
        EXPECT_EQ(q.Buttons, vcl::mbYes | vcl::mbNo);
        EXPECT_EQ(q.Text, "As tabelas destas 2 UFs estão vencidas:");
        EXPECT_EQ(q.Lines, (std::vector<std::string>{"SP: valia até 31/01/2024", "RJ: valia até 28/02/2024"}));
        EXPECT_EQ(writtenWhenAsked, 0);
        EXPECT_EQ(Count("uf = 'MG' and descricao = 'Novo MG'"), 1);
        EXPECT_EQ(Count("uf = 'MG' and ncm = '33333333'"), 0);
        EXPECT_EQ(Count("uf = 'SP' and descricao = 'Novo SP'"), yes ? 1 : 0);
        EXPECT_EQ(Count("uf = 'SP' and ncm = '11111111'"), yes ? 0 : 1);
        EXPECT_EQ(Count("uf = 'RJ' and descricao = 'Novo RJ'"), yes ? 1 : 0);
        EXPECT_EQ(Count("uf = 'RJ' and ncm = '44444444'"), yes ? 0 : 1);
        const std::string kept = " não importada, a UF %s ficou como estava - tabela vencida, importação recusada";
        EXPECT_EQ(Dialogs().Messages[1].Lines[0],
                  yes ? "SP (TabelaIBPTaxSP24.1.A.csv): 1 linha importada, 0 linhas rejeitadas"
                      : "SP (TabelaIBPTaxSP24.1.A.csv): não importada, a UF SP ficou como estava - tabela "
                        "vencida, importação recusada");
        EXPECT_EQ(Dialogs().Messages[1].Text,
                  std::string("Importação de tabelas.zip: ") + (yes ? "3" : "1") +
                      " de 3 arquivos importados, " + (yes ? "3 linhas importadas" : "1 linha importada") +
                      ", 0 linhas rejeitadas.");
    }
    // One expired state: the question names it alone.
    test::TZipWriter one;
    one.Add("TabelaIBPTaxSP24.1.A.csv", TableBytes({Line("01012100", "", "0", "Novo SP")}));
    Dialogs().Messages.clear();
    // The handler set in the loop refers to variables that no longer exist, so it has to go before
    // another box appears.
    Dialogs().OnMessage = nullptr;
    ImportZip(one.Bytes(), "01/03/2024");
    // Just the question is looked at from here on, whatever the driver answers without a handler,
    // so the number of boxes is left open.
    ASSERT_FALSE(Dialogs().Messages.empty());
    EXPECT_EQ(Dialogs().Messages[0].Text, "A tabela desta UF está vencida:");
    EXPECT_EQ(Dialogs().Messages[0].Lines, std::vector<std::string>{"SP: valia até 31/01/2024"});
}

TEST_P(IBPTZipTest, TwoTablesOfOneStateAndAnUpperCaseCsv) {
    test::TZipWriter w;
    w.Add("TABELAIBPTAXSP24.1.A.CSV", TableBytes({Line("01012100", "", "0", "Novo SP")}));
    w.Add("outra/TabelaIBPTaxSP24.1.B.csv", TableBytes({Line("09999999", "", "0", "Segundo SP")}));
    w.Add("TabelaIBPTaxMG24.1.A.Csv", TableBytes({Line("02011000", "", "0", "Novo MG")}));
    page->Today = [] { return vcl::EncodeDate(2024, 1, 15); };
    // Of two tables for one state the first in the ZIP is taken and the later one refused, with
    // the rows of the first left in place. The ending counts as CSV in upper, lower or mixed case,
    // and a folder in front of the name does no harm.
    ImportZip(w.Bytes(), "15/01/2024");
    EXPECT_EQ(Count("uf = 'SP'"), 1);
    EXPECT_EQ(Count("uf = 'SP' and descricao = 'Novo SP'"), 1);
    EXPECT_EQ(Count("uf = 'MG' and descricao = 'Novo MG'"), 1);
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Lines,
              (std::vector<std::string>{
                  "SP (TABELAIBPTAXSP24.1.A.CSV): 1 linha importada, 0 linhas rejeitadas",
                  "SP (outra/TabelaIBPTaxSP24.1.B.csv): não importada, a UF SP ficou como estava - outro "
                  "arquivo do ZIP já é da UF SP",
                  "MG (TabelaIBPTaxMG24.1.A.Csv): 1 linha importada, 0 linhas rejeitadas"}));
    // The refused second table of SP is reported among the states and is not one of the skipped
    // files.
    EXPECT_TRUE(page->ZipSkipped.empty());
}

// A state is taken from the name only when there is no doubt: its code follows the prefix at once,
// in upper or lower case, and no other state's code is glued to it or stands further on.
// TabelaIBPTaxSP-final gives SP, because final is no state, but TabelaIBPTaxSP24.1.A-RJ gives
// nothing. An empty result makes the import ask the clerk.
TEST(IBPTStateInName, OneStateCodeRightAfterThePrefixOrNone) {
    const struct {
        const char* Name;
        const char* UF;
    } cases[] = {
        {"TabelaIBPTaxSP26.1.E.csv", "SP"},
        {"tabelas/TabelaIBPTaxmg24.1.A.CSV", "MG"},
        {"TabelaIBPTaxSP.csv", "SP"},
        {"TabelaIBPTaxSP-final.csv", "SP"},
        {"TabelaIBPTaxSPMG.csv", ""},       // two states glued
        {"TabelaIBPTaxSP_MG.csv", ""},      // two states apart
        {"TabelaIBPTaxSP24.1.A-RJ.csv", ""},
        {"TabelaIBPTax_26.1.E.csv", ""},    // none
        {"TabelaIBPTaxXX26.1.E.csv", ""},   // no state
        {"TabelaIBPTax_SP.csv", ""},        // not where the state stands
        {"IBPTaxSP.csv", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(IBPTStateInName(c.Name), c.UF) << c.Name;
}

// ZIPs made to fool the import: each leaves the table as it was; a prefixed archive opens.
TEST_P(IBPTZipTest, HostileZipsLeaveTheTableAsItWas) {
    const std::string mg = TableBytes({Line("02011000", "", "0", "Novo MG")});
    test::TZipWriter shared;
    shared.Add("TabelaIBPTaxMG26.1.E.csv", mg);
    // Three more names that lead to the data of member 0. One table would fill four states, so the
    // import is expected to refuse members whose data overlap.
    for (const char* uf : {"RJ", "RS", "SP"}) shared.AddAlias(std::string("TabelaIBPTax") + uf + "26.1.E.csv", 0);
    test::TZipWriter liar;
    // The 5000 blanks make the table far longer than the size claimed for it below.
    liar.Add("TabelaIBPTaxMG26.1.E.csv", mg + std::string(5000, ' '));
    std::string lie = liar.Bytes();  // declares fewer bytes than its data inflates to
    // A ZIP gives the unpacked size twice: at offset 22 of the local header, which here is at the
    // start of the file, and at offset 24 of the directory entry, found by its signature. Both are
    // set to 10, low byte first. They agree with each other, and it takes the data to contradict
    // them.
    for (size_t at : {size_t(22), lie.find("PK\x01\x02") + 24}) {
        lie[at] = 10;
        lie[at + 1] = lie[at + 2] = lie[at + 3] = 0;
    }
    test::TZipWriter twoStates;
    twoStates.Add("TabelaIBPTaxSPMG.csv", mg);
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Says;  // in the one box shown
    } cases[] = {
        {"one member under four names", shared.Bytes(), "se sobrepõem"},
        {"a size that lies", lie, "dentro do ZIP está danificado"},
        {"two states in one name, the UF not given", twoStates.Bytes(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Dialogs().Messages.clear();
        Dialogs().Inputs.clear();
        ImportZip(c.Bytes, "15/03/2024");
        EXPECT_EQ(Count("1 = 1"), 3);
        EXPECT_EQ(Count("uf = 'MG' and ncm = '33333333'"), 1);
        EXPECT_EQ(Count("uf = 'SP' and ncm = '11111111'"), 1);
        if (c.Says) {
            ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
            // The reason may stand in the text of the box, when the whole ZIP is refused, or in
            // one of its lines, when it concerns a member, so both are searched.
            std::string all = Dialogs().Messages[0].Text;
            for (const std::string& l : Dialogs().Messages[0].Lines) all += "\n" + l;
            EXPECT_NE(all.find(c.Says), std::string::npos) << all;
        } else {
            // Asked as a name without a state; cancelled, nothing happens.
            ASSERT_EQ(Dialogs().Inputs.size(), 2u);
            // The first box asked for the date. For this one ImportZip has no answer and cancels
            // it, which ends the import without a summary.
            EXPECT_EQ(Dialogs().Inputs[1].Caption, std::string(IBPTInputTitle) + " - TabelaIBPTaxSPMG.csv");
            EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
        }
    }
    // A self-extracting archive: the program in front is skipped, the table imported.
    test::TZipWriter sfx;
    sfx.Add("TabelaIBPTaxMG26.1.E.csv", mg);
    Dialogs().Messages.clear();
    page->Today = [] { return vcl::EncodeDate(2024, 1, 15); };
    // The ZIP now begins 4002 bytes into the file, while the offsets written in it still count
    // from its own start. The reader has to allow for that difference to find the directory and
    // the member.
    ImportZip("MZ" + std::string(4000, '\x90') + sfx.Bytes(), "15/01/2024");
    EXPECT_EQ(Count("uf = 'MG' and descricao = 'Novo MG'"), 1);
    EXPECT_EQ(Count("uf = 'MG'"), 1);
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Lines,
              std::vector<std::string>{"MG (TabelaIBPTaxMG26.1.E.csv): 1 linha importada, 0 linhas rejeitadas"});
}

// --- expired tables ----------------------------------------------------------------------------

TEST_P(IBPTPageTest, AnExpiredTableIsImportedOnlyWhenTheClerkSaysSo) {
    // Line() tables run from 01/01/2024 to 31/01/2024.
    const std::string file = WriteTable("sp.csv", {Line("01012100", "", "0", "Novo")});
    // Each round starts from one old SP row and an empty label. The first two cases are one day
    // apart, 31 January and 1 February, around the table's last day; the last two differ in
    // nothing but the answer.
    const struct {
        int Day, Month;
        const char* Answer;  // nullptr: no question
        bool Imported;
    } cases[] = {
        {31, 1, nullptr, true},  // the last day still counts
        {1, 2, "no", false},
        {1, 2, "yes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Day) + "/" + std::to_string(c.Month) + " " + (c.Answer ? c.Answer : "-"));
        Dialogs().Messages.clear();
        db->Exec("delete from tabela_ibpt where uf = 'SP'");
        db->Exec("insert into tabela_ibpt (ncm, descricao, uf) values ('11111111', 'ANTIGA', 'SP')");
        db->Detach();
        page->RefreshIBPTList();
        page->LImportar.SetCaption("");
        // c is captured as a copy, so the page can still call this when the round is over.
        page->Today = [c] { return vcl::EncodeDate(2024, c.Month, c.Day); };
        int deletedWhenAsked = -1;
        Dialogs().OnMessage = [&](const vcl::headless::TRecordedMessage& m) {
            if (m.Type != vcl::TMsgDlgType::mtConfirmation) return static_cast<int>(vcl::mrOk);
            // 1 if the old row is already gone while the question is open, 0 if it is still there.
            // The -1 from above remains if no question is asked.
            deletedWhenAsked = Count("ncm = '11111111'") == 0;
            return static_cast<int>(std::string(c.Answer ? c.Answer : "") == "yes" ? vcl::mrYes : vcl::mrNo);
        };
        Import(file, "SP", "01/02/2024");
        if (c.Answer) {
            ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
            EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtConfirmation);
            EXPECT_EQ(Dialogs().Messages[0].Buttons, vcl::mbYes | vcl::mbNo);
            EXPECT_EQ(Dialogs().Messages[0].Text,
                      "A tabela de SP valia até 31/01/2024 e está vencida.\r\n"
                      "Vigência do arquivo: 01/01/2024 a 31/01/2024.\r\n\r\n"
                      "Importar assim mesmo? Com \"Não\", os dados atuais ficam como estão.");
            EXPECT_EQ(deletedWhenAsked, 0);
        } else {
            EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
        }
        EXPECT_EQ(Count("uf = 'SP' and ncm = '11111111'"), c.Imported ? 0 : 1);
        EXPECT_EQ(Count("uf = 'SP' and ncm = '01012100'"), c.Imported ? 1 : 0);
        // The label was emptied at the start of the round, so an empty one shows that a refused
        // import has left no progress text behind.
        EXPECT_EQ(page->LImportar.Caption(), c.Imported ? "Pronto" : "");
    }
}

// --- the states' records and the status list -----------------------------------------------------

// A data line of a table of another version and period.
std::string LineOf(const std::string& ncm, const std::string& rates, const std::string& tail) {
    // Ex is empty and the kind is 0. rates has to bring four columns and tail the last five in the
    // order of the title line: first day, last day, chave, versao, fonte.
    return ncm + ";;0;Item " + ncm + ";" + rates + ";" + tail;
}

TEST_P(IBPTPageTest, EachImportRecordsItsStateWithItsRows) {
    page->SetHostUserName("CAIXA1");
    // Now gives the time written into the record, Today the day against which validity is
    // measured. Both are fixed so that the texts below can be compared exactly.
    page->Now = [] { return vcl::EncodeDate(2024, 1, 5) + vcl::EncodeTime(14, 30, 15, 0); };
    page->Today = [] { return vcl::EncodeDate(2024, 1, 5); };
    const std::string file = WriteTable("sp.csv", {Line("01012100", "", "0", "Um"), Line("01012900", "", "0", "Dois"),
                                                   Line("01019000", "", "0", "Tres")});
    Import(file, "sp", "01/01/2024");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    EXPECT_TRUE(page->VersionRecordAvailable());
    EXPECT_EQ(RecordOf(*db, "SP"),
              "24.1.A|2024-01-01|2024-01-31|A1B2C3|IBPT|3|05-JAN-2024 14:30:15.0000|CAIXA1");

    // The status list: every state, then one line per state with rows; MG has rows but no record.
    const auto& lines = page->StatusLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].UF, "MG");
    EXPECT_FALSE(lines[0].HasRecord);
    EXPECT_EQ(lines[0].Situation, "desconhecida");
    EXPECT_EQ(lines[1].UF, "SP");
    EXPECT_EQ(lines[1].Rows, 3);
    // From 5 to 31 January there are 26 days, few enough for the state to count as expiring
    // although it is still valid.
    EXPECT_EQ(lines[1].Validity, TIBPTValidity::Expiring);
    EXPECT_EQ(lines[1].Situation, "vence em 26 dias");
    vcl::TDBGrid& g = page->GradeVersoes;
    ASSERT_EQ(g.RowCount(), 3);
    auto cells = [&g](int recNo) {
        std::string s;
        for (int c = 0; c < g.Columns().Count(); ++c) s += (c ? "|" : "") + g.CellText(c, recNo);
        return s;
    };
    // The count on the first line is the sum of the states: one row of MG and three of SP.
    EXPECT_EQ(cells(1), "Todas|||todas as UFs|4||");
    EXPECT_EQ(cells(2), "MG|desconhecida||desconhecida|1||");
    EXPECT_EQ(cells(3), "SP|24.1.A|31/01/2024|vence em 26 dias|3|05/01/2024 14:30:15|CAIXA1");
    EXPECT_EQ(IBPTStatusText(lines[1]),
              "UF SP: versão 24.1.A, válida até 31/01/2024 (vence em 26 dias), 3 linhas, "
              "importada em 05/01/2024 14:30 por CAIXA1");

    // A second import replaces the record, in the same step as the rows.
    page->Now = [] { return vcl::EncodeDate(2024, 1, 6); };
    Import(WriteTable("sp2.csv", {LineOf("01012100", "1;2;3;4", "01/02/2024;31/07/2024;K2;24.2.B;IBPT/x"),
                                  LineOf("01012900", "1;2;3;4", "01/02/2024;31/07/2024;K2;24.2.B;IBPT/x"),
                                  LineOf("01019000", "1;2;3;4", "01/02/2024;31/07/2024;K2;24.2.B;IBPT/x")}),
           "SP", "01/02/2024");
    // A timestamp of midnight comes back without a time, hence 06-JAN-2024 alone, where the first
    // import gave 14:30:15 as well. The other fields are those of the second file, so nothing of
    // the first record has been carried over.
    EXPECT_EQ(RecordOf(*db, "SP"), "24.2.B|2024-02-01|2024-07-31|K2|IBPT/x|3|06-JAN-2024|CAIXA1");
    // One line in all: SP's record was replaced and not added to, and MG, which has rows but was
    // not imported, has no record.
    EXPECT_EQ(db->Int("select count(*) from IBPT_VERSAO"), 1);
    db->Detach();
}

TEST_P(IBPTPageTest, AFailedImportLeavesTheRecordWithTheRows) {
    page->SetHostUserName("CAIXA1");
    const std::string good = WriteTable("sp.csv", {Line("01012100", "", "0", "Um"), Line("01012900", "", "0", "Dois")});
    Import(good, "SP", "01/01/2024");
    // The whole record is kept as text, so a changed time or row count would be noticed as well as
    // a changed version.
    const std::string before = RecordOf(*db, "SP");
    ASSERT_FALSE(before.empty());
    // The database refuses the third row of a newer file.
    db->Exec("alter table tabela_ibpt add constraint ck_teste check (ncm <> '01019000')");
    db->Detach();
    Dialogs().Messages.clear();
    const std::string tail = "01/02/2024;31/07/2024;K2;24.2.B;IBPT";
    // The first two codes are accepted and the third is refused, so the failure comes after rows
    // of the new file have been handed over. They are the same codes as in the good file: the
    // final count of 2 would be higher if the new rows stayed beside the old ones.
    Import(WriteTable("bad.csv", {LineOf("01012100", "1;2;3;4", tail), LineOf("01012900", "1;2;3;4", tail),
                                  LineOf("01019000", "1;2;3;4", tail)}),
           "SP", "01/02/2024");
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(RecordOf(*db, "SP"), before);
    EXPECT_EQ(Count("uf = 'SP'"), 2);
}

TEST_P(IBPTPageTest, AnOlderVersionIsAskedAboutBeforeAnythingChanges) {
    // The record speaks of 2 rows and the file has 2, so after a yes there is no warning about
    // fewer rows to mix with the question. What differs is the version: 24.2.A in the record
    // against 24.1.A in the file.
    db->Exec("insert into IBPT_VERSAO (uf, versao, vigencia_fim, linhas) values ('SP', '24.2.A', '2024-12-31', 2)");
    db->Detach();
    // Line() tables are version 24.1.A.
    const std::string file = WriteTable("old.csv", {Line("01012100", "", "0", "Velho"), Line("01012900", "", "0", "Velho")});
    for (const char* answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        Dialogs().Messages.clear();
        page->LImportar.SetCaption("");
        int deletedWhenAsked = -1;
        Dialogs().OnMessage = [&](const vcl::headless::TRecordedMessage& m) {
            if (m.Type != vcl::TMsgDlgType::mtConfirmation) return static_cast<int>(vcl::mrOk);
            deletedWhenAsked = Count("ncm = '11111111'") == 0;
            return static_cast<int>(std::string(answer) == "yes" ? vcl::mrYes : vcl::mrNo);
        };
        Import(file, "SP", "01/01/2024");
        ASSERT_GE(Dialogs().Messages.size(), 1u);
        EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtConfirmation);
        EXPECT_EQ(Dialogs().Messages[0].Text,
                  "A tabela de SP no banco é da versão 24.2.A; este arquivo é da versão 24.1.A, "
                  "mais antiga.\r\n\r\nImportar assim mesmo? Com \"Não\", os dados atuais ficam como estão.");
        EXPECT_EQ(deletedWhenAsked, 0);
        if (std::string(answer) == "no") {
            EXPECT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
            EXPECT_EQ(Count("uf = 'SP' and ncm = '11111111'"), 1);
            // The record as it was inserted above, with NULL in the columns that were not given:
            // the refused import has not touched it.
            EXPECT_EQ(RecordOf(*db, "SP"), "24.2.A|null|2024-12-31|null|null|2|null|null");
            EXPECT_EQ(page->LImportar.Caption(), "");
        } else {
            EXPECT_EQ(Count("uf = 'SP' and ncm = '11111111'"), 0);
            EXPECT_EQ(RecordOf(*db, "SP").substr(0, 7), "24.1.A|");
            EXPECT_EQ(page->LImportar.Caption(), "Pronto");
        }
    }
    // The same version again, or a newer one, asks nothing.
    Dialogs().Messages.clear();
    // After the yes the record holds 24.1.A, the file's own version, so the file that was the
    // older one a moment ago now counts as the same.
    Import(file, "SP", "01/01/2024");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
}

TEST_P(IBPTPageTest, ZeroRatesAndADroppedCountAreSaidAfterTheImport) {
    // Makes 20 rows the size of the previous import without importing anything.
    db->Exec("insert into IBPT_VERSAO (uf, versao, linhas) values ('SP', '24.1.A', 20)");
    db->Detach();
    // The cases build on one another, since each import leaves its number of rows as the measure
    // for the next, so they must stay in this order. A drop is reported when it is more than a
    // tenth: 20 to 18 is exactly a tenth and passes, 18 to 17 is less, and 17 to 15 is 2 rows
    // where a tenth is 1.7. Zero codes are reported when there are six, not five, and also when
    // the whole file is zero, as with 2 of 2.
    const struct {
        int Zero, Good;
        const char* Warning;  // after "Atenção:\r\n"; nullptr: no box
    } cases[] = {
        // 18 of 20 rows: exactly a tenth fewer, no more; five zero codes are "a few".
        {5, 13, nullptr},
        {6, 12, "6 de 18 códigos do arquivo têm todas as alíquotas zeradas."},
        // The previous import (the record) is now the 18 rows.
        {0, 17, nullptr},
        {0, 15, "O arquivo tem 15 linhas; a importação anterior da UF SP tinha 17 (mais de um décimo a menos)."},
        {2, 0, "Todos os 2 códigos do arquivo têm todas as alíquotas zeradas.\r\n"
               "O arquivo tem 2 linhas; a importação anterior da UF SP tinha 15 (mais de um décimo a menos)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Zero) + " " + std::to_string(c.Good));
        std::vector<std::string> lines;
        // Zero in several spellings, with a point, with a comma and bare, so the check has to go
        // by the value and not by the text.
        for (int i = 0; i < c.Zero; ++i) lines.push_back(Line("0101" + std::to_string(1000 + i), "", "0", "Zero", "0.00;0;0,00;0"));
        for (int i = 0; i < c.Good; ++i) lines.push_back(Line("0202" + std::to_string(1000 + i), "", "0", "Bom"));
        Dialogs().Messages.clear();
        Import(WriteTable("w.csv", lines), "SP", "01/01/2024");
        EXPECT_EQ(page->LImportar.Caption(), "Pronto");
        if (!c.Warning) {
            EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
        } else {
            ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
            EXPECT_EQ(Dialogs().Messages[0].Type, vcl::TMsgDlgType::mtInformation);
            EXPECT_EQ(Dialogs().Messages[0].Text, std::string("Atenção:\r\n") + c.Warning);
        }
    }
}

TEST_P(IBPTPageTest, TheStatusListColoursEachStateAndAClickFiltersTheGrid) {
    // Rows of four states, records of three: expired, expiring in 30 days, valid in 31.
    for (const char* uf : {"RJ", "BA"}) {
        db->Exec(std::string("insert into tabela_ibpt (ncm, descricao, uf) values ('44', 'ACUCAR CRISTAL', '") + uf + "')");
        db->Exec(std::string("insert into tabela_ibpt (ncm, descricao, uf) values ('45', 'SAL', '") + uf + "')");
    }
    db->Exec("insert into IBPT_VERSAO (uf, versao, vigencia_fim, linhas) values ('SP', '23.1.A', '2024-03-09', 2)");
    db->Exec("insert into IBPT_VERSAO (uf, versao, vigencia_fim, linhas) values ('RJ', '24.1.A', '2024-04-09', 2)");
    db->Exec("insert into IBPT_VERSAO (uf, versao, vigencia_fim, linhas) values ('BA', '24.1.A', '2024-04-10', 2)");
    db->Detach();
    // Measured from 10/03/2024, SP ended the day before, RJ ends in 30 days (21 left in March and
    // 9 in April) and BA in 31. The warning colour therefore covers 30 days and no longer 31. MG
    // has a row but no record, which counts as unknown and gets no colour.
    page->Today = [] { return vcl::EncodeDate(2024, 3, 10); };
    page->RefreshIBPTList();
    vcl::TDBGrid& g = page->GradeVersoes;
    ASSERT_EQ(g.RowCount(), 5);  // Todas, BA, MG, RJ, SP
    const struct {
        int RecNo;
        const char* UF;
        vcl::TColor Background;
        const char* Situation;
    } lines[] = {{2, "BA", vcl::clWindow, "em vigor"},
                 {3, "MG", vcl::clWindow, "desconhecida"},
                 {4, "RJ", IBPTWarningColor, "vence em 30 dias"},
                 {5, "SP", IBPTExpiredColor, "vencida"}};
    for (const auto& l : lines) {
        SCOPED_TRACE(l.UF);
        EXPECT_EQ(g.CellText(0, l.RecNo), l.UF);
        EXPECT_EQ(g.CellText(3, l.RecNo), l.Situation);
        EXPECT_EQ(g.CellParams(1, l.RecNo).Background, l.Background);
    }
    // The first line (every state) is current and highlighted.
    EXPECT_EQ(g.CellParams(1, 1).Background, IBPTSelectedColor);

    // A click on RJ shows RJ's rows; Localizar works on top; Todas shows every state again.
    g.ClickCell(0, 4);
    EXPECT_EQ(page->UFFilter(), "RJ");
    EXPECT_EQ(page->Grade1.RowCount(), 2);
    EXPECT_EQ(g.CellParams(1, 4).Background, IBPTSelectedColor);
    page->ELocalizar.SetText("acucar");
    EXPECT_EQ(page->Grade1.RowCount(), 1);
    EXPECT_EQ(page->Qry_IBPT.FieldByName("UF").AsString(), "RJ");
    g.ClickCell(0, 5);
    EXPECT_EQ(page->Grade1.RowCount(), 0);
    page->ELocalizar.SetText("");
    EXPECT_EQ(page->Grade1.RowCount(), 2);
    // A reload keeps the state chosen.
    page->RefreshIBPTList();
    EXPECT_EQ(page->UFFilter(), "SP");
    EXPECT_EQ(page->Grade1.RowCount(), 2);
    // The cursor of the list is back on SP as well, so the marked line and the rows of the grid
    // still belong together after the reload.
    EXPECT_EQ(g.Row(), 5);
    g.ClickCell(0, 1);
    // No value stands for every state, while the empty text seen further down stands for the rows
    // without one. Code that uses UFFilter() must not treat the two alike.
    EXPECT_FALSE(page->UFFilter().has_value());
    // Two rows each of SP, RJ and BA and one of MG.
    EXPECT_EQ(page->Grade1.RowCount(), 7);

    // Rows without a state (an empty answer to "Informa a UF:") are a line of their own,
    // apart from the first line's every state.
    db->Exec("insert into tabela_ibpt (ncm, descricao, uf) values ('46', 'SEM UF', '')");
    db->Exec("insert into tabela_ibpt (ncm, descricao) values ('47', 'UF NULA')");
    db->Detach();
    page->RefreshIBPTList();
    ASSERT_EQ(g.RowCount(), 6);
    EXPECT_EQ(g.CellText(0, 2), "");
    EXPECT_EQ(g.CellText(4, 2), "2");
    g.ClickCell(0, 2);
    EXPECT_EQ(page->UFFilter(), "");
    EXPECT_EQ(page->Grade1.RowCount(), 2);
    g.ClickCell(0, 1);
    EXPECT_EQ(page->Grade1.RowCount(), 9);
}

TEST_P(IBPTPageTest, ADatabaseWithoutTheRecordGetsItFromTheModule) {
    // Today's databases: the table is not there.
    page.reset();
    // The page went first and its connection goes now, so that neither still has the table in use
    // when it is dropped. Page and connection are then made anew on a database that lacks the
    // record from the start.
    DBSuporte.SetConnected(false);
    db->Exec("drop table IBPT_VERSAO");
    db->Detach();
    test::ConnectSupport(DBSuporte, *db);
    page = std::make_unique<TIBPTPage>(sheet, DBSuporte);
    page->Today = [] { return vcl::EncodeDate(2016, 1, 2); };
    page->RefreshIBPTList();
    Import(WriteTable("sp.csv", {Line("01012100", "", "0", "Um")}), "SP", "01/01/2024");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    EXPECT_TRUE(page->VersionRecordAvailable());
    EXPECT_EQ(RecordOf(*db, "SP").substr(0, 7), "24.1.A|");
    // Created as db/schema.sql has it.
    auto shape = [](TempDatabase& d) {
        // Describes each column by name, type, length and not-null flag, in the order of position,
        // so that two tables can be compared as texts. The names are trimmed because Firebird pads
        // them with blanks in its system tables.
        auto rows = d.Rows("select trim(f.rdb$field_name), s.rdb$field_type, s.rdb$field_length,"
                           " coalesce(f.rdb$null_flag, 0) from rdb$relation_fields f join rdb$fields s"
                           " on s.rdb$field_name = f.rdb$field_source where f.rdb$relation_name ="
                           " 'IBPT_VERSAO' order by f.rdb$field_position");
        d.Detach();
        std::string s;
        for (const auto& r : rows)
            for (const auto& c : r) s += c.value_or("null") + ";";
        return s;
    };
    TempDatabase fromSchema;
    fromSchema.CreateSupportSchema();
    EXPECT_EQ(shape(*db), shape(fromSchema));
    // Makes sure that the comparison above was not one of two empty texts, which a missing table
    // would give on both sides.
    EXPECT_NE(shape(fromSchema).find("UF;37;10;1;"), std::string::npos) << shape(fromSchema);
}


TEST_P(IBPTPageTest, AUserWhoMayNotCreateTheRecordImportsAsBefore) {
    // A database of today without the record, on the server, and a user of the clerk's own
    // with rights on the module's tables only.
    std::unique_ptr<TempDatabase> sdb = Remote() ? test::DatabaseFor(Mode::Remote)
                                                 : std::make_unique<TempDatabase>(TempDatabase::Mode::Server);
    sdb->CreateSupportSchema();
    sdb->Exec("drop table IBPT_VERSAO");
    // The rights are given after the table has been dropped, so they cannot cover IBPT_VERSAO.
    test::TServerUser clerk(*sdb);
    clerk.GrantSupportTables(*sdb);
    sdb->Detach();
    page.reset();
    DBSuporte.SetConnected(false);
    TInfoIBDatabase conn;
    conn.AlwaysConnected = true;
    conn.DatabaseName = sdb->DatabaseName();
    for (const auto& l : clerk.ParamsLines()) conn.Params.Add(l);
    conn.SetConnected(true);
    // This page works on conn, a local of the test, and not on the fixture's connection. It
    // therefore has to be destroyed before conn is, which the last lines of the test see to;
    // TearDown would come too late.
    page = std::make_unique<TIBPTPage>(sheet, conn);
    page->Today = [] { return vcl::EncodeDate(2024, 1, 2); };
    page->RefreshIBPTList();
    EXPECT_FALSE(page->VersionRecordAvailable());
    // The missing record is told in a caption and not in a box, so it does not stop the clerk, and
    // the import below has to run without any box.
    EXPECT_NE(page->LVersoes.Caption().find("Registro das versões indisponível"), std::string::npos);

    Import(WriteTable("sp.csv", {Line("01012100", "", "0", "Um"), Line("01012900", "", "0", "Dois")}), "SP", "01/01/2024");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    EXPECT_EQ(page->LImportar.Caption(), "Pronto");
    EXPECT_EQ(sdb->Int("select count(*) from tabela_ibpt where uf = 'SP'"), 2);
    // The import has succeeded without the record and has not created it on the way.
    EXPECT_EQ(sdb->Int("select count(*) from rdb$relations where rdb$relation_name = 'IBPT_VERSAO'"), 0);
    sdb->Detach();
    ASSERT_EQ(page->StatusLines().size(), 1u);
    EXPECT_EQ(page->StatusLines()[0].Situation, "desconhecida");

    // Made by someone who may, the record is every user's: the clerk's next import keeps it.
    sdb->Exec(IBPTVersionCreateTableSQL());
    sdb->Exec("grant select, insert, update, delete on IBPT_VERSAO to public");
    sdb->Detach();
    Import(WriteTable("sp.csv", {Line("01012100", "", "0", "Um")}), "SP", "01/01/2024");
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
    // The same page finds the table that was made in the meantime, so a restart is not needed. The
    // new record was empty before this import; there was no earlier count to compare with, and the
    // one row after two brings no warning.
    EXPECT_TRUE(page->VersionRecordAvailable());
    EXPECT_EQ(page->LVersoes.Caption(), "");
    EXPECT_EQ(sdb->Int("select linhas from IBPT_VERSAO where uf = 'SP'"), 1);
    sdb->Detach();
    page.reset();
    conn.SetConnected(false);
}


TEST_P(IBPTPageTest, TwentySevenStatesFitA1024By768Window) {
    const char* const states[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
                                  "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
    // EXECUTE BLOCK sends the 54 inserts, a row and a record for each of the 27 states, as one
    // statement.
    std::string block = "execute block as begin ";
    for (const char* uf : states)
        block += std::string("insert into tabela_ibpt (ncm, uf) values ('1', '") + uf + "'); "
                 "insert into IBPT_VERSAO (uf, versao, vigencia_fim, linhas, importado_em, usuario) values ('" +
                 uf + "', '26.1.E', '2026-03-31', 1, '2026-02-20 10:00:00', 'GERENTE DA LOJA'); ";
    db->Exec(block + "end");
    db->Detach();
    window.SetBounds(0, 0, 1024, 768);
    page->RefreshIBPTList();
    // A compact list that scrolls: every state is a line of it, and the grid keeps the room.
    EXPECT_EQ(page->GradeVersoes.RowCount(), 28);
    // StatusLines() holds the states alone, while the 28 lines of the list include the one for all
    // of them. The seeded rows of SP and MG add no line, as both states are among the 27.
    EXPECT_EQ(page->StatusLines().size(), 27u);
    EXPECT_LE(page->GradeVersoes.Height(), (IBPTStatusVisibleLines + 2) * page->GradeVersoes.DefaultRowHeight);
    EXPECT_GE(page->Grade1.Height(), 450);
    // Localizar bar, status list and grid lie one below the other without a gap, so a change in
    // the height of one has to move those beneath it.
    EXPECT_EQ(page->GradeVersoes.Top(), page->PnLocalizar.Top() + page->PnLocalizar.Height());
    EXPECT_EQ(page->Grade1.Top(), page->GradeVersoes.Top() + page->GradeVersoes.Height());
    // Together the columns fit into the list, so no part of a line is pushed out to the right.
    int width = 0;
    for (int c = 0; c < page->GradeVersoes.Columns().Count(); ++c) width += page->GradeVersoes.Columns()[c].Width();
    EXPECT_LE(width, page->GradeVersoes.Width());
    // The unavailable record's note, in the Localizar bar, has room beside the edit.
    EXPECT_GE(page->LVersoes.Left(), page->ELocalizar.Left() + page->ELocalizar.Width());
}

// --- Localizar -----------------------------------------------------------------------------------

TEST_P(IBPTPageTest, LocalizarFiltersAsTheClerkTypes) {
    Import(WriteTable("loc.csv", {Line("17011400", "", "0", "Açúcar de cana, em bruto"),
                                  Line("17019900", "", "0", "Outros açúcares refinados"),
                                  Line("17049010", "", "0", "Chocolate branco"),
                                  Line("09012100", "", "0", "CAFÉ torrado, não descafeinado"),
                                  Line("04011010", "", "0", "Leite UHT")}),
           "SP", "01/01/2024");
    vcl::TDBGrid& g = page->Grade1;
    auto shown = [&] {
        std::vector<std::string> codes;
        for (int r = 1; r <= g.RowCount(); ++r) codes.push_back(g.CellText(0, r));
        return codes;
    };
    using V = std::vector<std::string>;
    const V all = shown();
    ASSERT_EQ(all.size(), 6u);  // the five and MG's
    // There are two kinds of text. Digits, with or without points, are looked up in the code with
    // the points left out: 17.01.1 becomes 17011 and finds 17011400 but not 17019900. Words are
    // looked up in the description without regard to accents and case; each has to occur, the
    // order is free and a part of a word will do, so "refinad acuc" finds the refined sugars
    // alone. Extra blanks count for nothing.
    const struct {
        const char* Typed;
        V Codes;
    } cases[] = {
        {"1701", {"17011400", "17019900"}},
        {"17.01.1", {"17011400"}},
        {"1704.90.10", {"17049010"}},
        {"acucar", {"17011400", "17019900"}},
        {"AÇÚCAR", {"17011400", "17019900"}},
        {"refinad acuc", {"17019900"}},
        {"cafe descafeinado", {"09012100"}},
        {"leite  uht ", {"04011010"}},
        {"nada disso", {}},
        {"9999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        page->ELocalizar.SetFocus();
        // Selecting first makes the new text take the place of the old one; the check of Text()
        // below would notice if something were left over.
        page->ELocalizar.SelectAll();
        page->ELocalizar.TypeText(c.Typed);
        EXPECT_EQ(page->ELocalizar.Text(), c.Typed);
        EXPECT_EQ(shown(), c.Codes);
    }
    // Esc empties the edit and shows every row again.
    page->ELocalizar.SelectAll();
    page->ELocalizar.TypeText("acucar");
    page->ELocalizar.PressKey(vcl::vkEscape);
    EXPECT_EQ(page->ELocalizar.Text(), "");
    EXPECT_EQ(shown(), all);

    // A title click sorts the filtered rows, and the order stays for the next text.
    page->ELocalizar.TypeText("17");
    g.ClickTitle(1);
    EXPECT_EQ(shown(), (V{"17011400", "17049010", "17019900"}));  // Açúcar, Chocolate, Outros
    // The two presses take away the 17. The c that follows finds four descriptions, Açúcar and
    // CAFÉ among them, and they have to appear in the order of the title click made before. Leite
    // UHT and MINAS have no c and stay out.
    page->ELocalizar.PressKey(vcl::vkBack);
    page->ELocalizar.PressKey(vcl::vkBack);
    page->ELocalizar.TypeText("c");
    EXPECT_EQ(shown(), (V{"17011400", "09012100", "17049010", "17019900"}));
    // A reload keeps the text's filter on the new rows.
    AddForeignRow();
    db->Exec("insert into tabela_ibpt (ncm, uf, descricao) values ('98', 'XX', 'Açucareiro')");
    db->Detach();
    page->RefreshIBPTList();
    EXPECT_EQ(page->ELocalizar.Text(), "c");
    // Of the two rows added before the reload, Açucareiro matches this text and FORA does not.
    // With the two sugars of the import that makes three.
    page->ELocalizar.SelectAll();
    page->ELocalizar.TypeText("acucar");
    EXPECT_EQ(shown().size(), 3u);
    EXPECT_TRUE(Dialogs().Messages.empty()) << BoxTexts();
}

// Every accented letter of Portuguese, in both cases, in the table and in what is typed; two-word
// texts whose longest word matches rows that the shorter one rules out.
TEST_P(IBPTPageTest, LocalizarFoldsEveryAccentedLetterInBothCases) {
    const struct {
        const char *Lower, *Upper, *Plain;
    } letters[] = {{"á", "Á", "a"}, {"à", "À", "a"}, {"â", "Â", "a"}, {"ã", "Ã", "a"}, {"ä", "Ä", "a"},
                   {"é", "É", "e"}, {"ê", "Ê", "e"}, {"è", "È", "e"}, {"í", "Í", "i"}, {"ó", "Ó", "o"},
                   {"ô", "Ô", "o"}, {"õ", "Õ", "o"}, {"ú", "Ú", "u"}, {"ü", "Ü", "u"}, {"ç", "Ç", "c"}};
    // Row 2k: "ref<k> b<lower>b" in lower case; row 2k+1 the same in upper case.
    std::vector<std::string> lines;
    // Gives eight characters, from 77000000 for row 0 to 77000029 for row 29, so a code tells both
    // the letter and its case.
    auto code = [](int row) {
        char c[16];
        std::snprintf(c, sizeof c, "770000%02d", row);
        return std::string(c);
    };
    int k = 0;
    for (const auto& l : letters) {
        lines.push_back(Line(code(2 * k), "", "0", "ref" + std::to_string(k) + " b" + l.Lower + "b"));
        lines.push_back(Line(code(2 * k + 1), "", "0", "REF" + std::to_string(k) + " B" + l.Upper + "B"));
        ++k;
    }
    Import(WriteTable("acentos.csv", lines), "SP", "01/01/2024");
    vcl::TDBGrid& g = page->Grade1;
    // Sorted, because the grid has no index here and the rows of an import need not come back in
    // the order of the file.
    auto shown = [&] {
        std::vector<std::string> codes;
        for (int r = 1; r <= g.RowCount(); ++r) codes.push_back(g.CellText(0, r));
        std::sort(codes.begin(), codes.end());
        return codes;
    };
    auto type = [&](const std::string& text) {
        page->ELocalizar.SetFocus();
        page->ELocalizar.SelectAll();
        page->ELocalizar.TypeText(text);
    };
    k = 0;
    for (const auto& l : letters) {
        SCOPED_TRACE(l.Lower);
        // The lower-case and the upper-case row of the letter have to be found together, whichever
        // form is typed. The text ref1 also occurs in ref10 to ref14, but those rows carry an o, a
        // u or a c, so the second word keeps them out.
        const std::vector<std::string> both{code(2 * k), code(2 * k + 1)};
        const std::string n = std::to_string(k);
        // Typed plain, accented, upper-case accented; the shorter word second or first.
        for (const std::string& typed :
             {"b" + std::string(l.Plain) + "b ref" + n, "ref" + n + " b" + l.Lower + "b",
              "REF" + n + " B" + l.Upper + "B", "B" + std::string(l.Lower) + "B REF" + n}) {
            type(typed);
            EXPECT_EQ(shown(), both) << typed;
        }
        // The longest word ("ref<k>") matches both rows; the other word, of another letter,
        // rules them out.
        type("ref" + n + " b" + std::string(std::string(l.Plain) == "a" ? "e" : "a") + "b");
        // The other word is beb for the forms of a and bab for the other letters. A search that
        // went by the longest word alone would show the letter's two rows here.
        EXPECT_TRUE(shown().empty()) << l.Lower;
        ++k;
    }
    // One letter's rows are all its plain word finds: "bab" finds the five a's in both cases.
    type("bab");
    EXPECT_EQ(shown().size(), 10u);
    type("b" + std::string("Ç") + "b");
    // ç is the last of the 15 letters and has k = 14, which gives rows 28 and 29.
    EXPECT_EQ(shown(), (std::vector<std::string>{code(28), code(29)}));
}

// --- Exportar ------------------------------------------------------------------------------------

TEST_P(IBPTPageTest, ExportarWritesTheFilteredSortedGridForExcel) {
    Import(WriteTable("exp.csv", {Line("17011400", "", "0", "\"Açúcar; \"\"cristal\"\"\""),
                                  Line("17019900", "3", "2", "Açúcar refinado", "13.45;15.1;0;1.5"),
                                  Line("09012100", "", "0", "Café torrado")}),
           "SP", "05/03/2024");
    // Filter and order are set before the export: Café torrado and the row of MG must not get into
    // the file, and the rest has to follow the description.
    page->ELocalizar.TypeText("acucar");
    page->Grade1.ClickTitle(1);
    const std::string csv = FDir + "/saida.csv";
    Dialogs().OnSaveDialog = [csv](const vcl::TFileDialogOptions& o, std::string& name) {
        EXPECT_EQ(o.Filter, "Pasta de trabalho do Excel (*.xlsx)|*.xlsx|"
                            "CSV (separado por ponto e vírgula) (*.csv)|*.csv");
        name = csv;
        return true;
    };
    page->BtExportar.Click();
    // The number is that of the rows shown, two of the four in the table.
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Text, "2 linhas gravadas em " + csv + ".");

    const std::string raw = vcl::ReadFileBytes(csv);
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")),
              "NCM;Descrição;Ex;Tabela;Alíquota Fed. Nac.;Alíquota  Fed. Imp.;Alíquota Estadual;"
              "Alíquota Municipal;UF;Data");
    // A whole line, byte for byte. The text with a semicolon is in quotes and its own quotes are
    // doubled, the NULL Ex is an empty field, and the rates have a decimal comma but not the zeros
    // that the grid adds: 4,2 and not 4,20.
    EXPECT_NE(raw.find("17011400;\"Açúcar; \"\"cristal\"\"\";;0;4,2;6,36;12;0;SP;05/03/2024\r\n"),
              std::string::npos) << raw;
    // As many LF as CR, so a line that ended in LF alone would show up here.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), std::count(raw.begin(), raw.end(), '\r'));

    // An independent reader sees the grid's cells, in the grid's order.
    vcl::TDBGrid& g = page->Grade1;
    std::vector<std::vector<std::string>> expected;
    std::vector<std::string> titles;
    for (int c = 0; c < g.Columns().Count(); ++c) titles.push_back(g.Columns()[c].Title().Caption());
    expected.push_back(titles);
    // By description: the blank sorts before the semicolon.
    expected.push_back({"17019900", "Açúcar refinado", "3", "2", "13,45", "15,1", "0", "1,5", "SP", "05/03/2024"});
    expected.push_back({"17011400", "Açúcar; \"cristal\"", "", "0", "4,2", "6,36", "12", "0", "SP", "05/03/2024"});
    EXPECT_EQ(test::ReadCsvWithPython(csv), expected);
    // Record numbers begin at 1 and expected[0] holds the titles, so the same r serves for both.
    for (int r = 1; r <= g.RowCount(); ++r) {
        EXPECT_EQ(expected[static_cast<size_t>(r)][0], g.CellText(0, r));
        EXPECT_EQ(expected[static_cast<size_t>(r)][1], g.CellText(1, r));
    }
    // The cursor stays; a cancelled dialog writes nothing.
    Dialogs().Messages.clear();
    // Without a handler the dialog counts as cancelled, and no box may then claim that a file was
    // written.
    Dialogs().OnSaveDialog = nullptr;
    page->BtExportar.Click();
    EXPECT_TRUE(Dialogs().Messages.empty());
}

TEST_P(IBPTPageTest, ExportarAsXlsxKeepsCodesTextAndRatesAndDatesTyped) {
    // What real tables hold and a spreadsheet gets wrong: chapter 01-09 NCMs and service codes
    // with leading zeros, rates of more than two decimals, and descriptions with ";", quotes,
    // a line break, a formula's look and accents.
    db->Exec("delete from tabela_ibpt");
    db->Exec("insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
             " aliqmunicipal, uf, data) values ('01012100', 1, 0, 'Açúcar; \"cristal\"' || ascii_char(10) ||"
             " 'refinado', 4.2, 1.2345, 18, 0, 'SP', '2024-03-05')");
    db->Exec("insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
             " aliqmunicipal, uf, data) values ('00000000', NULL, 0, '=SOMA(1)', 0, 0, 0, 0, 'SP',"
             " '2024-03-05')");
    db->Exec("insert into tabela_ibpt (ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual,"
             " aliqmunicipal, uf, data) values ('0101', NULL, 1, 'Análise clínica', 13.45, 15.1,"
             " 0, 2.5, 'RJ', NULL)");
    db->Detach();
    page->RefreshIBPTList();
    // By code the rows come as 00000000, 0101 and 01012100. Rows[0] of the sheet holds the titles,
    // so Rows[3] below is the row with the rate 1.2345 and the date.
    page->Grade1.ClickTitle(0);
    ASSERT_EQ(page->Grade1.RowCount(), 3);
    EXPECT_EQ(page->Grade1.CellText(0, 1), "00000000");
    const std::string base = FDir + "/tabela";
    // The test picks a name without an ending while the first filter, the one for xlsx, is chosen;
    // the ending has to be added to the file and to the name in the box.
    Dialogs().OnSaveDialog = [base](vcl::TFileDialogOptions& o, std::string& name) {
        EXPECT_EQ(o.FilterIndex, 1);
        EXPECT_EQ(name, "TabelaIBPT.xlsx");
        name = base;
        return true;
    };
    page->BtExportar.Click();
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Text, "3 linhas gravadas em " + base + ".xlsx.");
    test::ExpectXlsxHoldsGrid(page->Grade1, base + ".xlsx", "Tabela IBPT", {"EX", "TABELA"});
    const test::TXlsxBook book = test::ReadXlsxWithOpenpyxl(base + ".xlsx");
    EXPECT_EQ(book.Rows[1][0].Value, "00000000");
    // The value has to arrive with its four decimals, where a rounding to the two that the grid
    // shows would give 1.23. How many are displayed is left to the number format.
    EXPECT_EQ(book.Rows[3][5].Value, "1.2345");
    EXPECT_EQ(book.Rows[3][5].NumberFormat, "#,###,###,##0.00########");
    EXPECT_EQ(book.Rows[3][9].Kind, 'd');
    // Ten columns, A to J, and four rows, the titles among them.
    EXPECT_EQ(book.Meta.at("autofilter"), "A1:J4");

    // Again over the same file: asked, and No leaves it as it was.
    const std::string before = vcl::ReadFileBytes(base + ".xlsx");
    Dialogs().Messages.clear();
    Dialogs().OnSaveDialog = [base](vcl::TFileDialogOptions&, std::string& name) {
        name = base + ".xlsx";
        return true;
    };
    Dialogs().OnMessage = [](const vcl::headless::TRecordedMessage&) { return vcl::mrNo; };
    // This text leaves =SOMA(1) as the one row, so an export that went ahead in spite of the No
    // would write other bytes than before.
    page->ELocalizar.TypeText("soma");
    page->BtExportar.Click();
    ASSERT_EQ(Dialogs().Messages.size(), 1u) << BoxTexts();
    EXPECT_EQ(Dialogs().Messages[0].Text, "tabela.xlsx já existe. Deseja substituí-lo?");
    EXPECT_EQ(vcl::ReadFileBytes(base + ".xlsx"), before);
}

// Each suite needs a line of its own, the derived one too; without it the framework has the bodies
// of the tests but no Mode to run them with.
INSTANTIATE_TEST_SUITE_P(Modes, IBPTZipTest, testing::Values(Mode::Direct, Mode::Remote),
                         ModeName);

INSTANTIATE_TEST_SUITE_P(Modes, IBPTPageTest, testing::Values(Mode::Direct, Mode::Remote),
                         ModeName);

// The state's rows in the order the database returns them, each cell as its exact bytes.
std::vector<std::string> StateRowsExactly(const TempDatabase& db, const std::string& uf) {
    // Opens a connection and a transaction of its own, so what it reads is what the import has
    // committed. Nothing is formatted on the way: the cells come straight from the data packet.
    vcl::TIBDatabase conn;
    conn.DatabaseName = db.DatabaseName();
    for (const auto& l : db.ParamsLines()) conn.Params.Add(l);
    vcl::TIBTransaction tr;
    tr.SetDefaultDatabase(&conn);
    vcl::TIBQuery q;
    q.SetDatabase(&conn);
    q.SetTransaction(&tr);
    q.SQL.SetText("select ncm, ex, tabela, descricao, aliqnac, aliqimp, aliqestadual, aliqmunicipal,"
                  " uf, data from tabela_ibpt where uf = '" + uf + "'");
    vcl::TDataPacket p = q.Fetch();
    tr.Commit();
    std::vector<std::string> rows;
    for (size_t r = 0; r < p.RowCount(); ++r) {
        std::string row;
        for (int c = 0; c < p.FieldCount(); ++c) {
            const vcl::TPacketColumn& col = p.Column(c);
            if (col.IsNull(r)) {
                // An empty text gives nothing but the bar, so NULL and empty stay different in the
                // comparison.
                row += "<null>|";
                continue;
            }
            switch (col.Kind()) {
                case vcl::TStorageKind::Integer: row += std::to_string(col.Int(r)); break;
                case vcl::TStorageKind::Float: {
                    // The bytes of the double and not its digits, as writing it out could round a
                    // small difference away. The texts are compared within one run, so the byte
                    // order of the machine does not matter.
                    double d = col.Float(r);
                    row.append(reinterpret_cast<const char*>(&d), sizeof d);
                    break;
                }
                case vcl::TStorageKind::Text: row += col.Text(r); break;
            }
            row += "|";
        }
        rows.push_back(std::move(row));
    }
    conn.SetConnected(false);
    return rows;
}

// Values that a block's text has to carry through: its framing letter and digits inside the
// text, colons, "=:", quotes, descriptions of 500 characters (so that a block holds more than
// one value text), every kind of EX and rates with four, one or no decimals.
std::string WriteFramingFile(const std::string& dir) {
    // The literal is split before "car" because c and a are hex digits and would be read as part
    // of the escape \xfa. The high bytes are é, ç and ú in Windows-1252, one byte each, so the
    // sizes computed below are numbers of characters.
    const char* descs[] = {"x", "12x", "3x4x", "x:1", "a =:b", "'", "''x'", "Caf\xe9 com a\xe7" "\xfa" "car",
                           "-1x", "0x", "10:", "1"};
    const char* exs[] = {"", "0", "01", "12"};
    const char* rates[] = {"1.2345;0.0001;100;0", "12.5;0;99.99;3", "0;0;0;0", "7,85;9.8;18.10;0.50"};
    std::string path = dir + "/framing.csv";
    std::ofstream f(path, std::ios::binary);
    f << kTitleLine << "\r\n";
    // Texts, Ex values, kinds and rates come round together every 12 rows, and with each fifth row
    // padded every 60. The 300 rows thus hold each combination five times, apart from the letter
    // used for padding.
    for (int i = 0; i < 300; ++i) {
        std::string desc = descs[i % 12];
        // Pads to exactly 500 characters and keeps the original text at the end. In row 0 the text
        // x gets 496 letters a and then x9: in front of it, 496 + 3 + 1. The x9: puts a letter, a
        // digit and a colon deep inside a long text as well.
        if (i % 5 == 0) desc = std::string(500 - desc.size() - 3, static_cast<char>('a' + i % 26)) + "x9:" + desc;
        desc = desc.substr(0, 500);
        char ncm[16];
        // Steps of 7 keep the codes distinct, from 00000000 and 00000007 up to 00002093, always
        // eight digits wide.
        std::snprintf(ncm, sizeof ncm, "%08d", i * 7);
        f << Line(ncm, exs[i % 4], std::to_string(i % 3), desc, rates[i % 4]) << "\r\n";
    }
    return path;
}

// Not a TEST_P, since the rows of both modes have to be in hand at once to be compared. Each round
// imports the same file into a new database and reads the state back as exact bytes; once sorted,
// the two lists have to be equal. ImportState is called directly, so the test needs no answers for
// the questions of the page.
TEST(IBPTImportModes, TheSameFileGivesTheSameRowsDirectlyAndRemotely) {
    // There is no fixture here, so the settings of the process that the typed date and the rates
    // depend on are set again.
    vcl::SetDialogBackend(nullptr);
    vcl::FormatSettings.DecimalSeparator = ',';
    vcl::FormatSettings.ShortDateFormat = "dd/mm/yyyy";
    vcl::FormatSettings.DateSeparator = '/';
    const std::string files = test::MakeTempFolder("/tmp/vendrola_ibptframing_XXXXXX");
    struct Case {
        std::string File;
        int Rows;
    } cases[] = {{Fixture("TabelaIBPTaxMG24.1.A.csv"), 12097}, {WriteFramingFile(files), 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        std::vector<std::string> rows[2];
        for (Mode mode : {Mode::Direct, Mode::Remote}) {
            SCOPED_TRACE(mode == Mode::Remote ? "remote" : "direct");
            const std::string dir = test::MakeTempFolder("/tmp/vendrola_ibptmodes_XXXXXX");
            auto db = test::SeededDatabaseFor(mode, {std::begin(kSeed), std::end(kSeed)});
            ASSERT_NO_FATAL_FAILURE(test::WriteModeSettings(mode, dir));
            {
                // The block ends the page, its window and the connection before the rows are read
                // and the database is removed. The page is declared last and is therefore
                // destroyed first, while the tab and the connection it was given still exist.
                TInfoIBDatabase conn;
                test::ConnectSupport(conn, *db);
                vcl::TForm window;
                vcl::TPageControl pager;
                vcl::TTabSheet sheet;
                pager.SetParent(&window);
                sheet.SetPageControl(&pager);
                TIBPTPage page(sheet, conn);
                page.IBPTaxTable1.CarregarArquivo(c.File);
                // The state goes in as mg and is looked up as MG below, so the upper case is
                // checked on this way in too.
                const TIBPTImportOutcome out =
                    page.ImportState("mg", page.IBPTaxTable1.Arquivo(), "15/03/2024");
                EXPECT_TRUE(out.Imported);
                EXPECT_EQ(out.Rows, c.Rows);
                conn.SetConnected(false);
            }
            // Remotely several blocks are under way at once, so the rows may land in another order.
            rows[mode == Mode::Remote] = StateRowsExactly(*db, "MG");
            // The comparison serves as the index: 0 for direct, 1 for remote. Sorting keeps
            // duplicates, so a row written twice in one mode would still be noticed.
            std::sort(rows[mode == Mode::Remote].begin(), rows[mode == Mode::Remote].end());
            // After the swap nothing may be left under the pending UF, in either mode.
            EXPECT_EQ(StateRowsExactly(*db, IBPTPendingUF("MG")).size(), 0u);
            db.reset();
            test::RemoveModeSettings(dir);
        }
        // Fatal, because two empty lists would be equal as well.
        ASSERT_EQ(rows[0].size(), static_cast<size_t>(c.Rows));
        // A plain true or false keeps the raw bytes of thousands of rows out of the message. The
        // loop that follows names the first pair that differs and stops there.
        EXPECT_TRUE(rows[0] == rows[1]) << "the rows differ between the modes";
        for (size_t i = 0; i < rows[0].size() && i < rows[1].size(); ++i)
            if (rows[0][i] != rows[1][i]) {
                ADD_FAILURE() << "first difference at row " << i << ":\n" << rows[0][i] << "\n" << rows[1][i];
                break;
            }
    }
    std::filesystem::remove_all(files);
}

}  // namespace
