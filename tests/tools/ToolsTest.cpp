// sampledb and vendrola-cli run as programs, on sample databases of their own (embedded, and
// once through the local server), checked by the rows in the database and by their output and
// exit status.
#include <gtest/gtest.h>

#include "tests/support/XlsxReadBack.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ZipWriter.h"
#include "platform/ibx/IBDatabase.h"
#include "platform/ibx/IBQuery.h"
#include "tests/support/TempDatabase.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

std::string Quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vendrola::test::SharedTempDir();
        db_ = dir_ + "/sample.fdb";
        ini_ = dir_ + "/KVT.ini";
        std::ofstream(ini_, std::ios::binary) << "[General]\r\nDBSuporte=" << db_ << "\r\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a command line (words already quoted) with extra environment assignments.
    TRun Run(const std::string& env, const std::string& cmd) {
        TRun r;
        std::string out = dir_ + "/out.txt", err = dir_ + "/err.txt";
        std::string line = env + " " + cmd + " >" + Quote(out) + " 2>" + Quote(err);
        int st = std::system(line.c_str());
        r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.Out = ReadFile(out);
        r.Err = ReadFile(err);
        return r;
    }
    TRun Sample(const std::string& args = "") {
        return Run("", Quote(SAMPLEDB_EXE) + " --db " + Quote(db_) + " " + args);
    }
    TRun Cli(const std::string& args, const std::string& password = "x") {
        return Run("VENDROLA_PASSWORD=" + Quote(password),
                   Quote(VENDROLA_CLI_EXE) + " --ini " + Quote(ini_) + " --db " + Quote(db_) +
                       " --user SYSDBA " + args);
    }

    // A connection through the platform's own components, with a query on it.
    struct TConn {
        vcl::TIBDatabase db;
        vcl::TIBTransaction tr;
        vcl::TIBQuery q;
        TConn(const std::string& dbName, const std::string& password, const std::string& sql) {
            db.DatabaseName = dbName;
            db.Params.Add("user_name=SYSDBA");
            db.Params.Add("password=" + password);
            tr.SetDefaultDatabase(&db);
            q.SetDatabase(&db);
            q.SetTransaction(&tr);
            q.SQL.SetText(sql);
        }
    };
    int64_t Count(const std::string& dbName, const std::string& password, const std::string& sql) {
        TConn c(dbName, password, sql);
        vcl::TDataPacket p = c.q.Fetch();
        c.tr.Commit();
        return p.Value(0, 0).AsInteger();
    }
    void Exec(const std::string& sql) {
        TConn c(db_, "x", sql);
        c.db.SetConnected(true);
        c.tr.StartTransaction();
        c.q.ExecSQL();
        c.tr.Commit();
    }
    int64_t Count(const std::string& sql) { return Count(db_, "x", sql); }

    std::string dir_, db_, ini_;
};

TEST_F(ToolsTest, CreateDatabaseAndDropDatabaseOfThePlatform) {
    vcl::TIBDatabase db;
    db.DatabaseName = db_;
    db.Params.Add("user_name=SYSDBA");
    db.Params.Add("password=x");
    db.CreateDatabase();
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(fs::exists(db_));
    db.SetConnected(false);
    EXPECT_EQ(Count("select MON$PAGE_SIZE from MON$DATABASE"), 8192);
    EXPECT_EQ(Count("select MON$SQL_DIALECT from MON$DATABASE"), 3);
    EXPECT_EQ(Count("select count(*) from RDB$DATABASE where RDB$CHARACTER_SET_NAME = 'WIN1252'"), 1);
    // An existing file is not overwritten.
    EXPECT_THROW(db.CreateDatabase(), vcl::EIBError);
    EXPECT_FALSE(db.Connected());
    db.SetConnected(true);
    EXPECT_THROW(db.CreateDatabase(), vcl::EDatabaseError);  // attached already
    db.DropDatabase();
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(fs::exists(db_));
    EXPECT_THROW(db.DropDatabase(), vcl::EDatabaseError);
}

TEST_F(ToolsTest, SampledbTwiceRebuildsTheSameSample) {
    for (int run = 0; run < 2; ++run) {
        TRun r = Sample();
        ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
        EXPECT_NE(r.Out.find("Centro_Custos=62 Filiais_PF=4 Parametros_Fiscal=44 tabela_ibpt=11594"),
                  std::string::npos)
            << r.Out;
        if (run == 1) EXPECT_NE(r.Out.find("removendo o banco existente"), std::string::npos) << r.Out;
        // The rows themselves, not only what the tool says about them.
        EXPECT_EQ(Count("select count(*) from Centro_Custos"), 62);
        EXPECT_EQ(Count("select count(*) from Centro_Custos where char_length(Codigo) = 2"), 5);
        EXPECT_EQ(Count("select count(*) from Centro_Custos where char_length(Codigo) = 6"), 16);
        EXPECT_EQ(Count("select count(*) from Centro_Custos where char_length(Codigo) = 10"), 41);
        EXPECT_EQ(Count("select count(*) from Filiais_PF"), 4);
        EXPECT_EQ(Count("select count(*) from Filiais_PF where Ativo = 'SIM'"), 3);
        EXPECT_EQ(Count("select count(*) from Parametros_Fiscal"), 44);
        EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'SP'"), 11594);
    }
    // Accented values arrive as Windows-1252 text, as the module writes them.
    EXPECT_GT(Count("select count(*) from Centro_Custos where Deb_Cre = 'DÉBITO'"), 0);
    EXPECT_GT(Count("select count(*) from Centro_Custos where Despesa = 'NÃO'"), 0);
    EXPECT_EQ(Count("select count(*) from Centro_Custos where Deb_Cre not in ('DÉBITO', 'CRÉDITO')"
                    " or Despesa not in ('SIM', 'NÃO', 'NT')"),
              0);
    // Another state's file replaces the table.
    TRun r = Sample("--ibpt " + Quote(std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv") +
                    " --uf mg");
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(Count("select count(*) from tabela_ibpt"), 12097);
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'MG'"), 12097);
}

TEST_F(ToolsTest, SampledbChecksEveryArgumentBeforeDroppingTheSample) {
    ASSERT_EQ(Sample().Status, 0);
    // A row of the user's own: the database must come through as it was, not rebuilt.
    Exec("insert into Centro_Custos values ('09', 'MINHA', null, 'SIM')");
    std::ofstream(dir_ + "/vazio.csv") << "codigo;ex;tipo;descricao\n";
    struct {
        std::string Args, Message;
    } cases[] = {
        {"--uf XYZ", "UF inv\xC3\xA1lida: \"XYZ\""},
        {"--uf ''", "UF inv\xC3\xA1lida"},
        {"--uf S", "UF inv\xC3\xA1lida"},
        {"--ibpt " + Quote(dir_ + "/nao-existe.csv"), "nao-existe.csv"},
        {"--ibpt " + Quote(dir_ + "/vazio.csv"), "vazio.csv\""},
        {"--user " + std::string(51, 'U'), "Usu\xC3\xA1rio com mais de 50 caracteres"},
    };
    for (auto& c : cases) {
        TRun r = Sample(c.Args);
        EXPECT_EQ(r.Status, 1) << c.Args;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
        EXPECT_EQ(r.Out.find("removendo"), std::string::npos) << c.Args << ": " << r.Out;
    }
    EXPECT_EQ(Count("select count(*) from tabela_ibpt"), 11594);
    EXPECT_EQ(Count("select count(*) from Centro_Custos"), 63);
    EXPECT_EQ(Count("select count(*) from Centro_Custos where Codigo = '09' and Descricao = 'MINHA'"), 1);
    EXPECT_EQ(Count("select count(*) from Parametros_Fiscal"), 44);
    EXPECT_EQ(Sample("--uf").Status, 2);
    // A state in lower case is one.
    EXPECT_EQ(Sample("--uf sp").Status, 0);
    EXPECT_EQ(Count("select count(*) from Centro_Custos"), 62);
}

TEST_F(ToolsTest, SampledbThroughTheServerWithItsCredentials) {
    if (!vendrola::test::EnsureFirebirdServer()) GTEST_SKIP() << "no Firebird server on localhost";
    std::string name = vendrola::test::ServerDatabaseName(db_);
    std::string password = vendrola::test::SysdbaPassword();
    TRun bad = Run("VENDROLA_DB_PASSWORD=wrong", Quote(SAMPLEDB_EXE) + " --db " + Quote(name));
    EXPECT_EQ(bad.Status, 1);
    EXPECT_NE(bad.Err.find("password"), std::string::npos) << bad.Err;
    for (int run = 0; run < 2; ++run) {
        TRun r = Run("VENDROLA_DB_PASSWORD=" + Quote(password), Quote(SAMPLEDB_EXE) + " --db " + Quote(name));
        ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    }
    EXPECT_EQ(Count(name, password, "select count(*) from Parametros_Fiscal"), 44);
    // Wrong credentials for the database that is there: refused before anything is dropped.
    bad = Run("VENDROLA_DB_PASSWORD=wrong", Quote(SAMPLEDB_EXE) + " --db " + Quote(name));
    EXPECT_EQ(bad.Status, 1);
    EXPECT_NE(bad.Err.find("password"), std::string::npos) << bad.Err;
    EXPECT_EQ(Count(name, password, "select count(*) from Parametros_Fiscal"), 44);
    // Leave the file to the folder's removal: drop it through the server that owns it.
    vcl::TIBDatabase db;
    db.DatabaseName = name;
    db.Params.Add("user_name=SYSDBA");
    db.Params.Add("password=" + password);
    db.SetConnected(true);
    db.DropDatabase();
    EXPECT_FALSE(fs::exists(db_));
}

TEST_F(ToolsTest, CliCheckPrintsWhatEachPageLoaded) {
    ASSERT_EQ(Sample().Status, 0);
    // The sample's SP table (16.1.A) runs to 30/06/2016.
    TRun r = Cli("check --hoje 01/06/2016");
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    // UTF-8 on the terminal; the time of the sample's import is the clock's.
    const std::string loaded =
        "Centro de Custos: 63 n\xC3\xB3s na \xC3\xA1rvore\n"
        "Tabela IBPT: 11594 linhas\n"
        "Parametriza\xC3\xA7\xC3\xB5" "es Fiscal: 44 linhas\n"
        "Filtros: 5 lojas, 7 CST ICMS, 2 CST IPI, 4 CST PIS\n";
    const std::string sp = "UF SP: vers\xC3\xA3o 16.1.A, v\xC3\xA1lida at\xC3\xA9 30/06/2016";
    EXPECT_EQ(r.Out.substr(0, loaded.size() + sp.size()), loaded + sp);
    EXPECT_NE(r.Out.find(" (vence em 29 dias), 11594 linhas, importada em "), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.substr(r.Out.size() - 12), " por SYSDBA\n") << r.Out;

    // A state with rows and no record is "desconhecida"; expired SP: exit status 3, for a
    // scheduled job.
    Exec("insert into tabela_ibpt (ncm, uf) values ('1', 'MG')");
    r = Cli("check --hoje 01/07/2016");
    EXPECT_EQ(r.Status, 3) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("UF MG: vers\xC3\xA3o desconhecida (desconhecida), 1 linha\n" + sp +
                         " (vencida), 11594 linhas, importada em "),
              std::string::npos)
        << r.Out;
    // The last day still counts. A database of today, without the record: the check makes it,
    // empty, and nothing is known to have expired.
    EXPECT_EQ(Cli("check --hoje 30/06/2016").Status, 0);
    Exec("drop table IBPT_VERSAO");
    r = Cli("check --hoje 01/07/2016");
    EXPECT_EQ(r.Status, 0) << r.Out;
    EXPECT_NE(r.Out.find("UF SP: vers\xC3\xA3o desconhecida (desconhecida), 11594 linhas"), std::string::npos) << r.Out;
    EXPECT_EQ(Cli("check --hoje 31/02/2016").Status, 2);
}

TEST_F(ToolsTest, CliCheckReportsAFailedStartUp) {
    // No database file behind the settings: the start-up stops with Firebird's message.
    TRun r = Cli("check");
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Out.find("Informa\xC3\xA7\xC3\xA3o: "), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("sample.fdb"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Tabela IBPT: 0 linhas"), std::string::npos) << r.Out;
}

TEST_F(ToolsTest, CliArgumentsAndPassword) {
    struct {
        std::string Args;
        int Status;
    } cases[] = {
        {"", 2},
        {"frobnicate", 2},
        {"import-ibpt x.csv", 2},  // --uf and --vigencia missing
        {"import-ibpt x.csv --vigencia 01/01/2024", 2},  // --uf missing for a CSV
        {"export-ibpt", 2},
        {"export-fiscal", 2},
        {"export-fiscal x.txt", 2},  // neither .xlsx nor .csv
        {"export-ibpt x --uf sp", 2},
        {"export-tree", 2},
        {"check --bogus", 2},
    };
    for (auto& c : cases) EXPECT_EQ(Cli(c.Args).Status, c.Status) << c.Args;
    // Without VENDROLA_PASSWORD and without --password.
    TRun r = Run("env -u VENDROLA_PASSWORD", Quote(VENDROLA_CLI_EXE) + " --ini " + Quote(ini_) +
                                                 " --db " + Quote(db_) + " --user SYSDBA check");
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("VENDROLA_PASSWORD"), std::string::npos) << r.Err;
}

TEST_F(ToolsTest, CliImportIbptReplacesTheStateAndReportsFailures) {
    ASSERT_EQ(Sample().Status, 0);
    std::string mg = Quote(std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv");
    std::string sp16 = Quote(std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxSP16.1.A.csv");
    // The real file's period is long over: the import goes on only when told to.
    TRun r = Cli("import-ibpt " + mg + " --uf mg --vigencia 20/01/2024 --aceitar-vencida");
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("UF MG importada; a tabela IBPT tem 23691 linhas"), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find("12097/12097 Pronto"), std::string::npos) << r.Err;
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'MG'"), 12097);
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'MG' and DATA = '2024-01-20'"), 12097);

    // Again for the same state: one set of rows.
    ASSERT_EQ(Cli("import-ibpt " + mg + " --uf MG --vigencia 21/01/2024 --aceitar-vencida").Status, 0);
    EXPECT_EQ(Count("select count(*) from tabela_ibpt"), 23691);

    // A bad date, a missing file: the page's messages, status 1, and the table as it was.
    struct {
        std::string Args, Message;
    } failures[] = {
        {"import-ibpt " + mg + " --uf MG --vigencia 32/01/2024 --aceitar-vencida", "Erro: '32/01/2024' is not a valid date"},
        {"import-ibpt " + mg + " --uf MG --vigencia 01/02/2024",
         "Tabela vencida n\xC3\xA3o importada (--aceitar-vencida importa assim mesmo)"},
        {"import-ibpt " + Quote(dir_ + "/falta.csv") + " --uf MG --vigencia 01/02/2024",
         "Erro: Arquivo informado \"" + dir_ + "/falta.csv\" n\xC3\xA3o encontrando!"},
        // SP's table of 2016 for MG, whose record is 24.1.A now.
        {"import-ibpt " + sp16 + " --uf MG --vigencia 01/02/2024 --aceitar-vencida",
         "Vers\xC3\xA3o mais antiga que a da UF n\xC3\xA3o importada (--aceitar-antiga importa assim mesmo)"},
    };
    for (auto& f : failures) {
        TRun x = Cli(f.Args);
        EXPECT_EQ(x.Status, 1) << f.Args;
        EXPECT_NE(x.Out.find(f.Message), std::string::npos) << x.Out;
    }
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'MG' and DATA = '2024-01-21'"), 12097);
    // Told to, the older version goes in, and the record says so.
    r = Cli("import-ibpt " + sp16 + " --uf MG --vigencia 01/02/2024 --aceitar-vencida --aceitar-antiga");
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'MG'"), 11594);
    EXPECT_EQ(Count("select count(*) from IBPT_VERSAO where UF = 'MG' and VERSAO = '16.1.A' and LINHAS = 11594"), 1);
}

// A table file of the title line and one line per code, valid until the given day.
std::string Table(const std::vector<std::string>& codes, const std::string& fim) {
    std::string s = "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
                    "vigenciainicio;vigenciafim;chave;versao;fonte\r\n";
    for (const std::string& c : codes)
        s += c + ";;0;Item " + c + ";4.20;6.36;12.00;0.00;01/01/2020;" + fim + ";K;26.1.E;IBPT\r\n";
    return s;
}

TEST_F(ToolsTest, CliImportsAZipStateByStateAndExportsTheTable) {
    ASSERT_EQ(Sample().Status, 0);
    const int64_t before = Count("select count(*) from tabela_ibpt");
    vendrola::test::TZipWriter w;
    w.Add("TabelaIBPTaxSP26.1.E.csv", Table({"01012100", "01012900"}, "31/12/2999"));
    w.Add("TabelaIBPTax_26.1.E.csv", Table({"02011000"}, "31/12/2999"));
    w.Add("leia-me.txt", "texto");
    const std::string zip = dir_ + "/tabelas.zip";
    std::ofstream(zip, std::ios::binary) << w.Bytes();

    // A member named without a state needs --uf: without it nothing is imported.
    TRun r = Cli("import-ibpt " + Quote(zip) + " --vigencia 01/03/2026");
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    EXPECT_EQ(Count("select count(*) from tabela_ibpt"), before);

    r = Cli("import-ibpt " + Quote(zip) + " --vigencia 01/03/2026 --uf rj");
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    // The sample's 11,594 rows of SP before: said in the box, beside the state's outcome.
    EXPECT_NE(r.Out.find("SP (TabelaIBPTaxSP26.1.E.csv): 2 linhas importadas, 0 linhas rejeitadas - "
                         "aten\xC3\xA7\xC3\xA3o: O arquivo tem 2 linhas; a importa\xC3\xA7\xC3\xA3o anterior da UF SP "
                         "tinha 11594 (mais de um d\xC3\xA9" "cimo a menos)."),
              std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("UF SP (TabelaIBPTaxSP26.1.E.csv): 2 linhas importadas, 0 linhas rejeitadas\n"
                         "UF RJ (TabelaIBPTax_26.1.E.csv): 1 linhas importadas, 0 linhas rejeitadas\n"
                         "ignorado (n\xC3\xA3o \xC3\xA9 CSV): leia-me.txt\n"),
              std::string::npos) << r.Out;
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'SP'"), 2);
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'RJ' and DATA = '2026-03-01'"), 1);

    // One state expired and one damaged: both reported, status 1, those states as they were.
    vendrola::test::TZipWriter bad;
    bad.Add("TabelaIBPTaxSP26.2.A.csv", Table({"03011100"}, "31/12/2020"));
    bad.Add("TabelaIBPTaxRJ26.2.A.csv", Table({"04011000"}, "31/12/2999"), false);
    bad.Add("TabelaIBPTaxMG26.2.A.csv", Table({"05011000"}, "31/12/2999"));
    std::string bytes = bad.Bytes();
    bytes[bad.DataOffset(1) + 10] ^= 1;
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
    r = Cli("import-ibpt " + Quote(zip) + " --vigencia 01/03/2026");
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("UF SP (TabelaIBPTaxSP26.2.A.csv): n\xC3\xA3o importada: tabela vencida"),
              std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("UF RJ (TabelaIBPTaxRJ26.2.A.csv): n\xC3\xA3o importada: O arquivo"),
              std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("UF MG (TabelaIBPTaxMG26.2.A.csv): 1 linhas importadas"), std::string::npos) << r.Out;
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'SP' and NCM = '01012100'"), 1);
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'RJ' and NCM = '02011000'"), 1);
    EXPECT_EQ(Count("select count(*) from tabela_ibpt where UF = 'MG'"), 1);

    // One state's rows as CSV.
    const std::string csv = dir_ + "/sp.csv";
    r = Cli("export-ibpt " + Quote(csv) + " --uf sp");
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("2 linhas gravadas em " + csv), std::string::npos) << r.Out;
    const std::string text = ReadFile(csv);
    EXPECT_NE(text.find("\r\n01012100;Item 01012100;;0;4,2;6,36;12;0;SP;01/03/2026\r\n"),
              std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    // Over it: refused without --substituir, the file as it was; replaced with it.
    r = Cli("export-ibpt " + Quote(csv) + " --uf rj");
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("Confirma\xC3\xA7\xC3\xA3o: sp.csv j\xC3\xA1 existe. Deseja substitu\xC3\xAD-lo?"),
              std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Arquivo n\xC3\xA3o substitu\xC3\xAD" "do"), std::string::npos) << r.Out << r.Err;
    EXPECT_EQ(ReadFile(csv), text);
    r = Cli("export-ibpt " + Quote(csv) + " --uf rj --substituir");
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("1 linha gravada em " + csv), std::string::npos) << r.Out;

    // The extension gives the format: the fiscal grid as XLSX, its codes as text.
    const std::string xlsx = dir_ + "/fiscal.xlsx";
    r = Cli("export-fiscal " + Quote(xlsx));
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const vendrola::test::TXlsxBook book = vendrola::test::ReadXlsxWithOpenpyxl(xlsx);
    EXPECT_EQ(book.Meta.at("sheets"), "Parametriza\xE7\xF5" "es Fiscal");
    ASSERT_GT(book.Rows.size(), 1u);
    EXPECT_EQ(book.Rows[0][2].Value, "CST ICMS");
    for (size_t i = 1; i < book.Rows.size(); ++i) {
        EXPECT_EQ(book.Rows[i][2].Kind, book.Rows[i][2].Value.empty() ? '-' : 't') << i;
        EXPECT_EQ(book.Rows[i][2].Value.size() % 2, 0u) << book.Rows[i][2].Value;
    }
}

TEST_F(ToolsTest, CliExportTreeWritesTheTreeAndFailsOnABadPath) {
    ASSERT_EQ(Sample().Status, 0);
    std::string file = dir_ + "/arvore.txt";
    TRun r = Cli("export-tree " + Quote(file));
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    std::string text = ReadFile(file);
    EXPECT_EQ(text.substr(0, 60),
              std::string("CENTRO DE CUSTOS\r\n\t01 - ADMINISTRATIVO\r\n\t\t01.001 - DIRETORIA\r\n\t\t\t01.00")
                  .substr(0, 60));
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 63u);
    EXPECT_NE(text.find("\t05 - LOGISTICA\r\n"), std::string::npos);

    // A folder that is not there: the name shows as typed (UTF-8 here), not converted again.
    const std::string missing = dir_ + "/n\xC3\xA3o-h\xC3\xA1/\xC3\xA1rvore.txt";
    TRun bad = Cli("export-tree " + Quote(missing));
    EXPECT_EQ(bad.Status, 1);
    EXPECT_NE(bad.Out.find("Erro: Cannot create file \"" + missing + "\""), std::string::npos) << bad.Out;
}

TEST_F(ToolsTest, CliRefusesAnEmptyExportNameAndAMissingSettingsFile) {
    ASSERT_EQ(Sample().Status, 0);
    for (const char* blank : {"''", "' '"}) {
        TRun r = Cli(std::string("export-tree ") + blank);
        EXPECT_EQ(r.Status, 2) << blank << r.Out;
        EXPECT_NE(r.Err.find("export-tree: o nome do arquivo est\xC3\xA1 vazio"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out.find("gravados"), std::string::npos) << r.Out;
    }
    // Named but missing: an error that names it, before anything else is looked at (no password).
    const std::string ini = dir_ + "/n\xC3\xA3o-existe.ini";
    TRun r = Run("env -u VENDROLA_PASSWORD", Quote(VENDROLA_CLI_EXE) + " --ini " + Quote(ini) + " --db " +
                                                 Quote(db_) + " --user SYSDBA check");
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "vendrola-cli: o arquivo de configura\xC3\xA7\xC3\xA3o \"" + ini + "\" n\xC3\xA3o existe\n");
    EXPECT_EQ(r.Out, "");
    TRun empty = Run("VENDROLA_PASSWORD=x", Quote(VENDROLA_CLI_EXE) + " --ini '' --db " + Quote(db_) +
                                                 " --user SYSDBA check");
    EXPECT_EQ(empty.Status, 2);
    EXPECT_NE(empty.Err.find("--ini vazio"), std::string::npos) << empty.Err;
}

}  // namespace
