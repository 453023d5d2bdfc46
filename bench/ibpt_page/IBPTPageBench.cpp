// The IBPT page's import (ImportIBPTFile: reading the file, the deletion and the records in
// blocks, progress updates) beside a plain loop that deletes the state's rows and inserts the
// same records through one prepared INSERT, one execute (one round trip) per row, in one
// transaction, on the same database in the same run: embedded and through the local Firebird
// server. Then the remote import through the real SQL web server beside a plain client that
// posts one INSERT per request.
//   bench_ibpt_page [file] [runs] [direct|embedded|remote]   (only those rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/InfoIBDatabase.h"
#include "data/FormPost.h"
#include "data/InsertBatch.h"
#include "data/RemoteSQL.h"
#include "platform/net/HttpClient.h"
#include "ibpt/IBPTPage.h"
#include "platform/ibx/IBQuery.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/headless/DialogDriver.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"

#include "bench/BenchSize.h"

using namespace vendrola;
using Clock = std::chrono::steady_clock;
using vendrola::test::TempDatabase;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

const char kInsert[] =
    "insert into tabela_ibpt(ncm, ex, tabela, aliqnac, aliqimp, data, descricao, aliqestadual, "
    "aliqmunicipal, uf) values(:xncm, :xex, :xtabela, :xaliqnac, :xaliqimp, :xdata, "
    ":xdescricao, :xaliqestadual, :xaliqmunicipal, :xuf)";

void AnswerDialogs(const std::string& file) {
    auto& d = vcl::headless::TDialogDriver::Instance();
    d.Reset();
    d.OnInput = [](const vcl::headless::TRecordedInput& in, std::string& v) {
        v = in.Prompt == "Informa a UF:" ? "MG" : "15/03/2024";
        return true;
    };
    d.OnOpenDialog = [file](const vcl::TFileDialogOptions&, std::string& n) {
        n = file;
        return true;
    };
}

// What the page said, for a run that went wrong.
std::string BoxTexts() {
    std::string s;
    for (const auto& m : vcl::headless::TDialogDriver::Instance().Messages) s += "[" + m.Text + "]";
    return s.empty() ? "no box" : s;
}

// The page on a sheet of its own, on a connection to db.
struct PageRig {
    TInfoIBDatabase conn;
    vcl::TForm window;
    vcl::TPageControl pager;
    vcl::TTabSheet sheet;
    std::unique_ptr<TIBPTPage> page;

    // today: a day inside the file's period, so that no question about an expired table stops
    // the import (the fixtures' periods are over).
    PageRig(const TempDatabase& db, vcl::TDateTime today) {
        conn.AlwaysConnected = true;
        conn.DatabaseName = db.DatabaseName();
        conn.Params.Add("user_name=" + db.User());
        conn.Params.Add("password=" + db.Password());
        conn.SetConnected(true);
        window.SetBounds(0, 0, 1000, 600);
        pager.SetParent(&window);
        pager.SetAlign(vcl::alClient);
        sheet.SetPageControl(&pager);
        page = std::make_unique<TIBPTPage>(sheet, conn);
        page->Today = [today] { return today; };
    }
    ~PageRig() {
        page.reset();
        conn.SetConnected(false);
    }
};

// The plain loop: delete the state's rows and insert the records, one prepared statement, one
// transaction.
void PlainLoop(vcl::TIBDatabase& conn, const TIBPTaxRegistros& regs, vcl::TDateTime data) {
    vcl::TIBTransaction tra;
    tra.SetDefaultDatabase(&conn);
    tra.StartTransaction();
    vcl::TIBQuery del;
    del.SetDatabase(&conn);
    del.SetTransaction(&tra);
    del.SQL.SetText("delete from tabela_ibpt where UF =:xUF");
    del.Params.ParamByName("xUF").SetAsString("MG");
    del.ExecSQL();
    vcl::TIBQuery q;
    q.SetDatabase(&conn);
    q.SetTransaction(&tra);
    q.SQL.SetText(kInsert);
    vcl::TParam& ncm = q.Params.ParamByName("xncm");
    vcl::TParam& ex = q.Params.ParamByName("xex");
    vcl::TParam& tab = q.Params.ParamByName("xtabela");
    vcl::TParam& nac = q.Params.ParamByName("xaliqnac");
    vcl::TParam& imp = q.Params.ParamByName("xaliqimp");
    vcl::TParam& dt = q.Params.ParamByName("xdata");
    vcl::TParam& desc = q.Params.ParamByName("xdescricao");
    vcl::TParam& est = q.Params.ParamByName("xaliqestadual");
    vcl::TParam& mun = q.Params.ParamByName("xaliqmunicipal");
    vcl::TParam& uf = q.Params.ParamByName("xuf");
    dt.SetAsDateTime(data);
    uf.SetAsString("MG");
    for (const TIBPTaxRegistro& r : regs) {
        ncm.SetAsString(r.NCM);
        ex.SetAsString(r.Ex);
        if (vcl::Trim(r.Ex).empty()) ex.SetNull();
        tab.SetAsInteger(r.Tabela);
        nac.SetAsFloat(r.AliqNac);
        imp.SetAsFloat(r.AliqImp);
        desc.SetAsString(r.Descricao);
        est.SetAsFloat(r.AliqEstadual);
        mun.SetAsFloat(r.AliqMunicipal);
        q.ExecSQL();
    }
    tra.Commit();
}

// Reads the whole table in a transaction of its own, untimed: the row versions the last round
// deleted are collected here rather than in the next measured round.
void Sweep(vcl::TIBDatabase& conn) {
    vcl::TIBTransaction tra;
    tra.SetDefaultDatabase(&conn);
    tra.StartTransaction();
    vcl::TIBQuery q;
    q.SetDatabase(&conn);
    q.SetTransaction(&tra);
    q.SQL.SetText("select count(*) from tabela_ibpt");
    q.Fetch();
    tra.Commit();
}

// The plain remote client: for each record one INSERT with its values written in, one request.
void PlainRemote(const std::string& baseUrl, const TempDatabase& db, const TIBPTaxRegistros& regs,
                 vcl::TDateTime data) {
    vcl::THttpClient http;
    const std::string url = baseUrl + "/ikvtwebserver.dll/sql";
    // As the module posts: a connection of its own for every request.
    auto post = [&](const std::string& sql) {
        PostForm(http, url, {{"z", "false"}, {"db", db.DatabaseName()}, {"u", db.User()},
                             {"p", db.Password()}, {"q", sql}});
    };
    post("delete from tabela_ibpt where UF = 'MG'");
    const std::string date = vcl::QuotedStr(vcl::FormatDateTime("mm/dd/yyyy", data));
    for (const TIBPTaxRegistro& r : regs) {
        post("insert into tabela_ibpt(ncm, ex, tabela, aliqnac, aliqimp, data, descricao, "
             "aliqestadual, aliqmunicipal, uf) values(" +
             vcl::QuotedStr(r.NCM) + ", " + (vcl::Trim(r.Ex).empty() ? "NULL" : vcl::QuotedStr(r.Ex)) +
             ", " + std::to_string(r.Tabela) + ", " + FloatToSQL(r.AliqNac) + ", " +
             FloatToSQL(r.AliqImp) + ", " + date + ", " + vcl::QuotedStr(r.Descricao) + ", " +
             FloatToSQL(r.AliqEstadual) + ", " + FloatToSQL(r.AliqMunicipal) + ", 'MG')");
    }
}

void DirectRound(const char* label, TempDatabase::Mode mode, const std::string& file, int runs) {
    TempDatabase db(mode);
    db.CreateSupportSchema();
    db.Detach();
    TIBPTaxTable reader;
    reader.CarregarTabela(file);
    PageRig rig(db, reader.VigenciaInicio());
    AnswerDialogs(file);
    const int n = reader.Registros().Count();
    const vcl::TDateTime data = vcl::StrToDate("15/03/2024");

    std::vector<double> page, plain, read;
    // One round of each first, unmeasured, so that both start from a table of the same size.
    rig.page->ImportIBPTFile(file);
    PlainLoop(rig.conn, reader.Registros(), data);
    for (int i = 0; i < runs; ++i) {
        // Alternating which goes first; each starts from a swept table of the same rows.
        for (int k = 0; k < 2; ++k) {
            Sweep(rig.conn);
            auto a = Clock::now();
            if ((i + k) % 2) {
                PlainLoop(rig.conn, reader.Registros(), data);
                plain.push_back(Seconds(a, Clock::now()));
            } else {
                rig.page->ImportIBPTFile(file);
                page.push_back(Seconds(a, Clock::now()));
            }
        }
        auto a = Clock::now();
        reader.CarregarTabela(file);
        read.push_back(Seconds(a, Clock::now()));
    }
    if (rig.page->LImportar.Caption() != "Pronto" ||
        !vcl::headless::TDialogDriver::Instance().Messages.empty()) {
        std::fprintf(stderr, "the page's import did not finish cleanly: %s\n", BoxTexts().c_str());
        std::exit(1);
    }
    const double p = Median(page), b = Median(plain), r = Median(read);
    std::printf("%-34s page import %8.0f rows/s (%.3f s, of which reading the file %.3f s)\n",
                label, n / p, p, r);
    std::printf("%-34s plain loop  %8.0f rows/s (%.3f s)\n", "", n / b, b);
    std::printf("%-34s ratio page/plain %.2f (target >= %s); without the reading %.2f\n", "",
                b / p, mode == TempDatabase::Mode::Embedded ? "0.9" : "2", b / (p - r));
}

}  // namespace

int main(int argc, char** argv) {
    std::string file =
        argc > 1 ? argv[1] : std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv";
    const int runs = argc > 2 ? std::atoi(argv[2]) : BenchSmoke() ? 1 : 5;
    char tmpl[] = "/tmp/vendrola_bench_ibptpage_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string driveC = tmpl;
    if (BenchSmoke() && argc <= 1) {
        // The smoke run: the first 300 records of the MG table.
        std::ifstream in(file, std::ios::binary);
        std::ofstream out(driveC + "/small.csv", std::ios::binary);
        std::string line;
        for (int i = 0; i <= 300 && std::getline(in, line); ++i) out << line << "\n";
        file = driveC + "/small.csv";
    }
    std::filesystem::create_directories(driveC + "/KVT/Bin");
    setenv("VENDROLA_DRIVE_C", tmpl, 1);
    vcl::SetDialogBackend(nullptr);
    vcl::FormatSettings.ShortDateFormat = "dd/mm/yyyy";
    vcl::FormatSettings.DateSeparator = '/';
    vcl::FormatSettings.DecimalSeparator = ',';
    vcl::FormatSettings.ThousandSeparator = '.';

    {
        TIBPTaxTable reader;
        reader.CarregarTabela(file);
        std::printf("file: %s (%d records), median of %d runs\n",
                    std::filesystem::path(file).filename().c_str(), reader.Registros().Count(), runs);
    }
    std::ofstream(driveC + "/KVT/Bin/KVT.ini", std::ios::binary)
        << "[General]\r\nWebServerActive=0\r\n";
    const std::string only = argc > 3 ? argv[3] : "";
    if (only.empty() || only == "direct" || only == "embedded")
        DirectRound("direct, embedded:", TempDatabase::Mode::Embedded, file, runs);
    if ((only.empty() || only == "direct") && vendrola::test::EnsureFirebirdServer())
        DirectRound("direct, local server:", TempDatabase::Mode::Server, file, runs);

    // Remote: the page's import of the whole file beside a plain client that posts one INSERT
    // per request to the same server, on databases of their own, alternating.
    if (only.empty() || only == "remote") {
        TempDatabase db(TempDatabase::Mode::Server);
        db.CreateSupportSchema();
        db.Detach();
        vendrola::test::SqlWebServerProcess web({db.DatabaseName()});
        std::ofstream(driveC + "/KVT/Bin/KVT.ini", std::ios::binary)
            << "[General]\r\nWebServerActive=1\r\nURLBase=" << web.BaseURL() << "\r\n";
        TIBPTaxTable reader;
        reader.CarregarTabela(file);
        PageRig rig(db, reader.VigenciaInicio());
        AnswerDialogs(file);
        const int n = reader.Registros().Count();
        const vcl::TDateTime data = vcl::StrToDate("15/03/2024");
        std::vector<double> page, plain;
        const int remoteRuns = std::max(1, runs / 2);
        for (int i = 0; i < remoteRuns; ++i) {
            auto a = Clock::now();
            rig.page->ImportIBPTFile(file);
            page.push_back(Seconds(a, Clock::now()));
            a = Clock::now();
            PlainRemote(web.BaseURL(), db, reader.Registros(), data);
            plain.push_back(Seconds(a, Clock::now()));
        }
        if (rig.page->LImportar.Caption() != "Pronto" ||
            !vcl::headless::TDialogDriver::Instance().Messages.empty()) {
            std::fprintf(stderr, "the page's remote import did not finish cleanly: %s\n", BoxTexts().c_str());
            std::exit(1);
        }
        const double p = Median(page), b = Median(plain);
        std::printf("%-34s page import %8.0f rows/s (%.3f s; blocks of up to %zu bytes)\n",
                    "remote (sqlwebserver):", n / p, p, MaxRemoteBatchBytes);
        std::printf("%-34s plain client %7.0f rows/s (%.3f s, one INSERT per request)\n", "",
                    n / b, b);
        std::printf("%-34s ratio page/plain %.2f (target: page >= 10000 rows/s)\n", "", b / p);
    }
    std::filesystem::remove_all(driveC);
    return 0;
}
