// The module's pages under real mouse and keyboard input: realinput_wprog.exe (the host) opens
// the real Vendrola.dll in remote mode against the real SQL web server in front of a support
// database on the local Firebird server, and drives it with SendInput; this side seeds the
// tables, passes on the program's checks and reads what reached the tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sys/Classes.h"
#include "platform/zip/ZipReader.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/ZipWriter.h"
#include "tests/support/TempDatabase.h"
#include "tests/support/XlsxReadBack.h"
#include "tests/wine/WineRunner.h"

using namespace winetest;
using vendrola::test::Row;
using vendrola::test::SqlWebServerProcess;
using vendrola::test::TempDatabase;

namespace {

// A screen of a given size for one program: an X server of that size of the test's own, and a
// wineserver that starts on it. The display settings live in the wineserver's volatile registry:
// a server started on this screen would give every later program of the prefix a screen of this
// size, so the runs on it have a wineserver of their own, before and after.
// (A Wine desktop of that size, `explorer /desktop=`, was the first way: there, now and then,
// Wine's cursor went back to where the X pointer was between a SendInput move and its click, and
// the click landed there.)
class TScreen {
public:
    explicit TScreen(const std::string& size) {
        // Xvfb takes a free display number itself (stale locks included) and writes it to the
        // pipe once it listens.
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string screen = size + "x24", fd = std::to_string(fds[1]);
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-ac", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        pid_ = pid;
        std::string number;
        char c;
        // The number ends with a line end; EOF first means the server did not start.
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
        EndWineServer();
    }
    ~TScreen() {
        EndWineServer();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    static void EndWineServer() {
        const std::string end = "'" + RepoRoot() + "/scripts/wine-env' sh -c 'wineserver -k; wineserver -w'";
        EXPECT_EQ(std::system(end.c_str()), 0) << end;
    }
    pid_t pid_ = -1;
    std::string display_;
};

class RealInputWine : public testing::Test {
protected:
    void TearDown() override { RemoveKvtIni(); }

    // Runs the program on one section; every "FAIL" line it prints is a failure here. With a
    // screen size ("1024x768") it runs on a screen of that size of its own; with a locale (LC_ALL)
    // under that Windows locale.
    TWineResult Run(const std::string& section, std::vector<std::string> extra = {},
                    const std::string& screen = {}, const std::string& locale = {}) {
        const std::string exe = Win32Exe("realinput_wprog.exe");
        EXPECT_TRUE(FileExists(exe)) << "build the win32 tree first: " << exe;
        WriteKvtIni(RemoteKvtIni(web_.BaseURL(), db_.DatabaseName()));
        TWineOptions opt;
        opt.TimeoutMs = 170000;
        opt.Cwd = TestDir("realinput_" + section + screen);
        if (!locale.empty()) opt.Env.push_back({"LC_ALL", locale});
        std::vector<std::string> args{"--user", db_.User(), "--password", db_.Password(), "--only", section};
        args.insert(args.end(), extra.begin(), extra.end());
        std::unique_ptr<TScreen> own;
        if (!screen.empty()) {
            own = std::make_unique<TScreen>(screen);
            EXPECT_FALSE(own->Display().empty()) << "no X server of " << screen;
            opt.Env.push_back({"DISPLAY", own->Display()});
        }
        TWineResult r = RunWine(exe, args, opt);
        own.reset();
        // The program's screen is the one asked for (not one a wineserver kept from before).
        if (!screen.empty()) {
            auto shown = NameValueLines(r.Out).equal_range("SCREEN");
            EXPECT_TRUE(shown.first != shown.second && shown.first->second == screen) << r.Describe();
        }
        EXPECT_FALSE(r.TimedOut) << r.Describe();
        for (const std::string& l : r.FailedChecks()) ADD_FAILURE() << l;
        EXPECT_EQ(r.ExitCode, 0) << r.Describe();
        EXPECT_GT(r.PassedChecks(), 3) << r.Describe();
        return r;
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

// --- the IBPT import's boxes on a 1280x1024 and a 1024x768 screen -------------------------------
// Under the Brazilian locale, whose short date format the tables' dates are written in.
const char* const kBrazil = "pt_BR.UTF-8";

// Values of one key the program printed, in order.
std::vector<std::string> Values(const TWineResult& r, const std::string& key) {
    std::vector<std::string> v;
    const auto all = NameValueLines(r.Out);
    auto range = all.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) v.push_back(it->second);
    return v;
}

// The whole country's ZIP, each state cut to its title line and 39 records, 20 of the 27 tables
// ended in 2001 (each on a day of its own), the others running to 2999.
struct TCountryZip {
    std::string Bytes;
    std::vector<std::string> States, Expired, ExpiredLines;
};
TCountryZip CountryZip() {
    TCountryZip z;
    vcl::TZipReader in = vcl::TZipReader::FromFile(std::string(VENDROLA_SOURCE_DIR) +
                                                   "/tests/fixtures/ibpt/TabelaIBPTax24.1.A-27UF.zip");
    vendrola::test::TZipWriter out;
    for (size_t i = 0; i < in.Entries().size(); ++i) {
        const std::string name = in.Entries()[i].Name;  // TabelaIBPTaxAC24.1.A.csv
        const std::string uf = name.substr(12, 2);
        std::string text = in.Extract(i), cut;
        size_t at = 0;
        for (int line = 0; line < 40; ++line) at = text.find('\n', at) + 1;
        cut = text.substr(0, at);
        const bool expired = z.States.size() < 20;
        char end[16];
        std::snprintf(end, sizeof end, "%02d/07/2001", static_cast<int>(z.States.size()) + 1);
        const std::string to = expired ? end : "31/12/2999";
        for (size_t p = 0; (p = cut.find(";29/02/2024;", p)) != std::string::npos; p += 12)
            cut.replace(p + 1, 10, to);
        out.Add(name, cut);
        z.States.push_back(uf);
        if (expired) {
            z.Expired.push_back(uf);
            z.ExpiredLines.push_back(uf + ": valia até " + to);
        }
    }
    z.Bytes = out.Bytes();
    return z;
}

TEST_F(RealInputWine, ExpiredQuestionIsWholeOnTheScreenAndNaoKeepsTheRows) {
    const std::string dir = TestDir("realinput_expired_file");
    const std::string file = dir + "/TabelaIBPTaxSP16.1.A.csv";
    {
        std::ifstream in(std::string(VENDROLA_SOURCE_DIR) + "/tests/fixtures/ibpt/TabelaIBPTaxSP16.1.A.csv",
                         std::ios::binary);
        std::ofstream out(file, std::ios::binary);
        std::string line;
        for (int i = 0; i <= 10 && std::getline(in, line); ++i) out << line << "\n";
    }
    db_.Exec("insert into tabela_ibpt (ncm, descricao, uf) values ('11111111', 'ANTIGA', 'SP')");
    db_.Detach();
    for (const char* screen : {"1280x1024", "1024x768"}) {
        SCOPED_TRACE(screen);
        TWineResult r = Run("expired", {"--file", ToWindowsPath(file), "--shots",
                                         ToWindowsPath(TestDir(std::string("realinput_expired_shots") + screen))},
                            screen, kBrazil);
        EXPECT_EQ(Values(r, "EXPIRED_TEXT"),
                  std::vector<std::string>{"A tabela de SP valia até 30/06/2016 e está vencida. | "
                                           "Vigência do arquivo: 01/01/2016 a 30/06/2016. |  | "
                                           "Importar assim mesmo? Com \"Não\", os dados atuais ficam como estão."})
            << r.Out;
        EXPECT_EQ(db_.Int("select count(*) from tabela_ibpt where uf = 'SP'"), 1);
        EXPECT_EQ(db_.Int("select count(*) from tabela_ibpt where ncm = '11111111'"), 1);
    }
}

// Sim on the one question imports every state; the outcome closes with Enter.
TEST_F(RealInputWine, ZipOfEveryStateOneQuestionSimAndTheOutcomeOn1280x1024) {
    const TCountryZip z = CountryZip();
    const std::string file = TestDir("realinput_zip_sim") + "/TabelaIBPTax24.1.A-27UF.zip";
    vcl::WriteFileBytes(file, z.Bytes);
    db_.Exec("insert into tabela_ibpt (ncm, descricao, uf) values ('11111111', 'ANTIGA', 'AC')");
    db_.Detach();
    TWineResult r = Run("zip", {"--file", ToWindowsPath(file), "--answer", "yes", "--close", "enter",
                                "--shots", ToWindowsPath(TestDir("realinput_zip_shots"))},
                        "1280x1024", kBrazil);
    EXPECT_EQ(Values(r, "QUESTION_TEXT"), std::vector<std::string>{"As tabelas destas 20 UFs estão vencidas:"}) << r.Out;
    EXPECT_EQ(Values(r, "QUESTION_LINE"), z.ExpiredLines);
    EXPECT_EQ(Values(r, "OUTCOME_TEXT"),
              std::vector<std::string>{"Importação de TabelaIBPTax24.1.A-27UF.zip: 27 de 27 arquivos importados, "
                                       "1053 linhas importadas, 0 linhas rejeitadas."});
    std::vector<std::string> lines;
    for (const std::string& uf : z.States)
        lines.push_back(uf + " (TabelaIBPTax" + uf + "24.1.A.csv): 39 linhas importadas, 0 linhas rejeitadas");
    EXPECT_EQ(Values(r, "OUTCOME_LINE"), lines);
    EXPECT_EQ(db_.Int("select count(*) from tabela_ibpt"), 27 * 39);
    EXPECT_EQ(db_.Int("select count(distinct uf) from tabela_ibpt"), 27);
}

// Não (a click, or Esc) keeps exactly the expired states as they were; the outcome fits 1024x768
// and a 640x480 screen too small for all its lines, and closes with Esc.
TEST_F(RealInputWine, ZipOfEveryStateOneQuestionNaoAndTheOutcomeOn1024x768And640x480) {
    const TCountryZip z = CountryZip();
    const std::string file = TestDir("realinput_zip_nao") + "/TabelaIBPTax24.1.A-27UF.zip";
    vcl::WriteFileBytes(file, z.Bytes);
    for (const std::string& uf : z.States)
        db_.Exec("insert into tabela_ibpt (ncm, descricao, uf) values ('11111111', 'ANTIGA', '" + uf + "')");
    db_.Detach();
    for (const char* screen : {"1024x768", "640x480"}) {
        SCOPED_TRACE(screen);
        const bool small = std::string(screen) == "640x480";
        TWineResult r = Run("zip", {"--file", ToWindowsPath(file), "--answer", small ? "esc" : "no", "--close", "esc"}, screen,
                            kBrazil);
        EXPECT_EQ(Values(r, "QUESTION_LINE"), z.ExpiredLines);
        EXPECT_EQ(Values(r, "OUTCOME_LINE").size(), 27u);
        for (const std::string& uf : z.States) {
            SCOPED_TRACE(uf);
            const bool expired = std::find(z.Expired.begin(), z.Expired.end(), uf) != z.Expired.end();
            EXPECT_EQ(db_.Int("select count(*) from tabela_ibpt where uf = '" + uf + "'"), expired ? 1 : 39);
            EXPECT_EQ(db_.Int("select count(*) from tabela_ibpt where ncm = '11111111' and uf = '" + uf + "'"),
                      expired ? 1 : 0);
        }
    }
}

}  // namespace
