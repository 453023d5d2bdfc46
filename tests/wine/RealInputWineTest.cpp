// The module's pages under real mouse and keyboard input: realinput_wprog.exe (the host) opens
// the real Vendrola.dll in remote mode against the real SQL web server in front of a support
// database on the local Firebird server, and drives it with SendInput; this side seeds the
// tables, passes on the program's checks and reads what reached the tables.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <vector>

#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"
#include "tests/support/XlsxReadBack.h"
#include "tests/wine/WineRunner.h"

using namespace winetest;
using vendrola::test::Row;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;

namespace {

class RealInputWine : public testing::Test {
protected:
    void TearDown() override { RemoveKvtIni(); }

    // Runs the program on one section; every "FAIL" line it prints is a failure here.
    void Run(const std::string& section, std::vector<std::string> extra = {}) {
        const std::string exe = Win32Exe("realinput_wprog.exe");
        ASSERT_TRUE(FileExists(exe)) << "build the win32 tree first: " << exe;
        WriteKvtIni(RemoteKvtIni(web_.BaseURL(), db_.DatabaseName()));
        TWineOptions opt;
        opt.TimeoutMs = 120000;
        opt.Cwd = TestDir("realinput_" + section);
        std::vector<std::string> args{"--user", db_.User(), "--password", db_.Password(), "--only", section};
        args.insert(args.end(), extra.begin(), extra.end());
        TWineResult r = RunWine(exe, args, opt);
        ASSERT_FALSE(r.TimedOut) << r.Describe();
        for (const std::string& l : r.FailedChecks()) ADD_FAILURE() << l;
        EXPECT_EQ(r.ExitCode, 0) << r.Describe();
        EXPECT_GT(r.PassedChecks(), 3) << r.Describe();
    }

    static TempDatabase& Seeded(TempDatabase& db) {
        db.CreateSupportSchema();
        // Enough nodes that the expanded tree does not fit its window.
        db.Exec("insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) values "
                "('01', 'ADMINISTRAÇÃO', 'CRÉDITO', 'SIM')");
        db.Exec("insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) values "
                "('01.001', 'RH', 'DÉBITO', 'NÃO')");
        for (int i = 2; i <= 60; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "01.%03d", i);
            db.Exec(std::string("insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) values ('") +
                    code + "', 'SETOR " + std::to_string(i) + "', 'DÉBITO', 'SIM')");
        }
        db.Exec("insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) values "
                "('01.002.003', 'TREINAMENTO', 'DÉBITO', 'SIM')");
        db.Exec("insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) values "
                "('02', 'VENDAS', 'CRÉDITO', 'NT')");
        db.Exec("insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) values "
                "('03', 'FÁBRICA', 'DÉBITO', 'SIM')");
        db.Exec("insert into Filiais_PF values ('LOJA CENTRO', 'SIM')");
        db.Exec("insert into Filiais_PF values ('LOJA NORTE', 'SIM')");
        // Longer than the list's designed width.
        db.Exec("insert into Filiais_PF values ('MATRIZ SAO PAULO', 'SIM')");
        db.Exec("insert into Parametros_Fiscal values ('LOJA CENTRO', 0, '00', 0, 0, 0, 0, '50', '01', "
                "1.5, 7.6, 'ANA', 5102, 6102)");
        db.Exec("insert into Parametros_Fiscal values ('COMERCIAL', 0, '00', 0, 0, 0, 0, '50', '49', 0, 0,"
                " 'ANA', 5405, 6405)");
        db.Exec("insert into Parametros_Fiscal values ('LOJA NORTE', 1, '00', 0, 0, 0, 0, '50', '49', 0, 0,"
                " 'ANA', 5405, 6405)");
        db.Exec("insert into Parametros_Fiscal values ('LOJA CENTRO', 1, '00', 0, 0, 0, 0, '50', '49', 0, 0,"
                " 'ANA', 5405, 6405)");
        db.Exec("insert into Parametros_Fiscal values ('LOJA NORTE', 0, '00', 0, 0, 0, 0, '50', '49', 0, 0,"
                " 'ANA', 5405, 6405)");
        db.Detach();
        return db;
    }

    TempDatabase db_{TempDatabase::Mode::Server};
    TempDatabase& seeded_ = Seeded(db_);
    SqlWebServerProcess web_{std::vector<std::string>{db_.DatabaseName()}};
};

TEST_F(RealInputWine, PageTabsByClickAndCtrlTab) { Run("pages"); }

TEST_F(RealInputWine, TreeExpandButtonExpandirAtualizarRecolher) { Run("tree"); }

TEST_F(RealInputWine, TreeCollapsedByItsButtonEditsAndInsertsOnTheHighlightedNodeFocusComesBack) {
    Run("treeselection");
    // Esc left both dialogs: nothing written.
    EXPECT_EQ(db_.Count("Centro_Custos"), 64);
    EXPECT_EQ(db_.Rows("select Descricao from Centro_Custos where Codigo = '01'"), (std::vector<Row>{Row{"ADMINISTRAÇÃO"}}));
}

// Large screen, the common small one, the smallest, and under it.
TEST_F(RealInputWine, NoOverlapFromLargeScreensDownTo640x480CheckListItemsWhole) { Run("layout"); }

TEST_F(RealInputWine, CostCentreInsertWithListsChosenByMouse) {
    Run("costcentre");
    auto rows = db_.Rows("select Codigo, Descricao, Deb_Cre, Despesa from Centro_Custos where Codigo = '04'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{"04", "CENTRO NOVO", "DÉBITO", "NT"}));
}

TEST_F(RealInputWine, FiscalGridCheckListConfirmationAndInsert) {
    Run("fiscal");
    // Alt+S, S and Enter deleted three of the five rows; the editor added LOJA NORTE, origin 2.
    EXPECT_EQ(db_.Count("Parametros_Fiscal"), 3);
    auto rows = db_.Rows("select Loja, Origem_Produto, CST_ICMS, cast(CNPJ_Dentro as integer), "
                         "cast(CNPJ_Fora as integer), cast(CPF_Dentro as integer), cast(CPF_Fora as integer), "
                         "CFOP_Dentro, CFOP_Fora, CST_IPI, CST_PisCofins from Parametros_Fiscal "
                         "where Loja = 'LOJA NORTE' and Origem_Produto = 2");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{"LOJA NORTE", "2", "10", "1", "2", "3", "4", "5102", "6102", "99", "49"}));
}

TEST_F(RealInputWine, IBPTImportThroughTheOpenDialogAndTitleSort) {
    // The first rows of a real IBPT file, under a name with blanks.
    const std::string dir = TestDir("realinput_ibpt_file");
    const std::string file = dir + "/Tabela Sao Paulo.csv";
    {
        std::ifstream in(std::string(VENDROLA_SOURCE_DIR) + "/tests/fixtures/ibpt/TabelaIBPTaxSP16.1.A.csv",
                         std::ios::binary);
        std::ofstream out(file, std::ios::binary);
        std::string line;
        for (int i = 0; i <= 40 && std::getline(in, line); ++i) out << line << "\n";
        ASSERT_TRUE(out.good());
    }
    Run("ibpt", {"--file", ToWindowsPath(file)});
    EXPECT_EQ(db_.Int("select count(*) from tabela_ibpt where uf = 'SP'"), 40);
    EXPECT_EQ(db_.Int("select count(*) from tabela_ibpt where uf = 'SP' and data = '2026-07-01'"), 40);
}

TEST_F(RealInputWine, ExportarWritesTheChosenTypeAndAsksBeforeReplacing) {
    const std::string base = TestDir("realinput_export_files") + "/parametros";
    Run("export", {"--export", ToWindowsPath(base)});
    // The fiscal grid's five rows as the XLSX holds them: CSTs keep their zeros.
    const vendrola::test::TXlsxBook book = vendrola::test::ReadXlsxWithOpenpyxl(base + ".xlsx");
    ASSERT_EQ(book.Rows.size(), 6u);
    EXPECT_EQ(book.Rows[0][2].Value, "CST ICMS");
    for (size_t r = 1; r < book.Rows.size(); ++r) {
        EXPECT_EQ(book.Rows[r][2].Kind, 't');
        EXPECT_EQ(book.Rows[r][2].Value, "00");
    }
}

TEST_F(RealInputWine, IBPTStatusListColoursAndAClickFiltersTheGrid) {
    // The module takes today from the system: the records lie far enough either side of the
    // colours' limits (the end passed, within 30 days, beyond them) that no day of the run
    // changes them.
    const std::time_t now = std::time(nullptr);
    auto day = [now](int offset) {
        std::time_t t = now + static_cast<std::time_t>(offset) * 86400;
        std::tm tm{};
        localtime_r(&t, &tm);
        char b[16];
        std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
        return std::string(b);
    };
    for (const char* uf : {"SP", "RJ", "BA", "MG"}) {
        db_.Exec(std::string("insert into tabela_ibpt (ncm, descricao, uf) values ('17011400', 'Açúcar de cana', '") + uf + "')");
        db_.Exec(std::string("insert into tabela_ibpt (ncm, descricao, uf) values ('25010020', 'Sal marinho', '") + uf + "')");
    }
    const struct {
        const char *UF, *Versao;
        int EndsIn;
    } records[] = {{"SP", "26.1.E", -5}, {"RJ", "26.1.E", 12}, {"BA", "26.2.A", 120}};
    for (const auto& r : records)
        db_.Exec(std::string("insert into IBPT_VERSAO (uf, versao, vigencia_inicio, vigencia_fim, chave, fonte,"
                             " linhas, importado_em, usuario) values ('") + r.UF + "', '" + r.Versao + "', '" +
                 day(r.EndsIn - 150) + "', '" + day(r.EndsIn) + "', 'A1B2C3', 'IBPT', 2, '" + day(-20) +
                 " 09:30:00', 'GERENTE')");
    db_.Detach();
    const std::string shot = TestDir("realinput_ibptstatus_shot") + "/tabela-ibpt-versoes.bmp";
    Run("ibptstatus", {"--shot", ToWindowsPath(shot)});
    EXPECT_TRUE(FileExists(shot)) << shot;
    // Only read: nothing changed.
    EXPECT_EQ(db_.Count("tabela_ibpt"), 8);
    EXPECT_EQ(db_.Count("IBPT_VERSAO"), 3);
}

}  // namespace
