// bench_ibx [--rows N] [benchmark flags]
// One embedded database is filled once (the prepared INSERT is timed while filling), then:
//   Fetch/packet   TIBClientDataSet: SELECT * into a TDataPacket (all rows)
//   Fetch/raw_loop the fbclient fetch loop alone (nothing decoded or kept): the floor
//   Fetch/isql     isql-fb running the same SELECT, output to /dev/null (process start included)
//   Fetch/isql_empty  isql-fb with a SELECT of no rows: its start and attach cost alone
// Counters: rows/s, packet bytes per row, peak resident growth per row.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/db/ClientDataSet.h"
#include "platform/ibx/FbClient.h"
#include "platform/ibx/IBClientDataSet.h"
#include "platform/ibx/IBQuery.h"
#include "tests/support/TempDatabase.h"

#include "bench/BenchSize.h"

using namespace vcl;
using vendrola::test::TempDatabase;

namespace {

// The number of rows in the fetched table. main may replace it from --rows before filling, and the
// fetch benchmarks read it only when they run, so their row checks follow the chosen size.
int gRows = static_cast<int>(BenchSize(300000, 2000));
// Points to a local of main, which outlives the benchmark runs. It is null until main sets it, so
// Connect and the benchmarks must not be called earlier.
TempDatabase* gDb = nullptr;

const char* kInsTable =
    "recreate table tabela_ibpt_ins (NCM VARCHAR(10), EX INTEGER, TABELA INTEGER, DESCRICAO VARCHAR(500), "
    "ALIQNAC DOUBLE PRECISION, ALIQIMP DOUBLE PRECISION, ALIQESTADUAL DOUBLE PRECISION, "
    "ALIQMUNICIPAL DOUBLE PRECISION, UF VARCHAR(2), DATA DATE)";

// Finds the VmHWM line, the peak resident size in kB, and reads the number after its 6-character
// label: "VmHWM:   12345 kB" gives 12345, as atol skips the blanks and stops at the unit. Returns
// 0 if there is no such line.
long PeakRssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// On Linux, writing 5 here brings the peak resident size down to the current one. Without it, a
// higher peak from an earlier benchmark would hide the growth of the next fetch, which would read
// as 0. The stream is flushed when it closes at the end of the function.
void ResetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// Gives the caller an open connection of its own. The callers declare it before their transaction,
// so the transaction is destroyed first.
std::unique_ptr<TIBDatabase> Connect() {
    auto db = std::make_unique<TIBDatabase>();
    db->DatabaseName = gDb->DatabaseName();
    for (const auto& l : gDb->ParamsLines()) db->Params.Add(l);
    db->Open();
    return db;
}

// Runs one INSERT per row, numbered from base, inside the caller's transaction: the caller starts
// and commits it. Each row's values depend only on its number, so two fills of the same size hold
// the same data.
void InsertRows(TIBDatabase& db, TIBTransaction& tr, const char* table, int rows, int base) {
    TIBQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SQL.SetText(std::string("insert into ") + table +
                  "(ncm, ex, tabela, aliqnac, aliqimp, data, descricao, aliqestadual, aliqmunicipal, uf) "
                  "values(:xncm, :xex, :xtabela, :xaliqnac, :xaliqimp, :xdata, :xdescricao, :xaliqestadual, "
                  ":xaliqmunicipal, :xuf)");
    // The parameters are looked up by name once, after the SQL text is set, and the references
    // reused, so the loop measures the inserts and not the lookups.
    TParam& ncm = q.Params.ParamByName("xncm");
    TParam& ex = q.Params.ParamByName("xex");
    TParam& tab = q.Params.ParamByName("xtabela");
    TParam& nac = q.Params.ParamByName("xaliqnac");
    TParam& imp = q.Params.ParamByName("xaliqimp");
    TParam& data = q.Params.ParamByName("xdata");
    TParam& desc = q.Params.ParamByName("xdescricao");
    TParam& est = q.Params.ParamByName("xaliqestadual");
    TParam& mun = q.Params.ParamByName("xaliqmunicipal");
    TParam& uf = q.Params.ParamByName("xuf");
    TDateTime day = EncodeDate(2024, 7, 15);
    char buf[32];
    for (int i = 0; i < rows; ++i) {
        int n = base + i;
        // The remainder keeps the code to eight digits, within the column's ten: row 1234 gives
        // "00001234", and row 100,000,001 would give "00000001".
        std::snprintf(buf, sizeof buf, "%08d", n % 100000000);
        ncm.SetAsString(buf);
        // One row in seven ends with a value and the others with null: row 14 gets "2" (14 % 3),
        // while row 15 is cleared by the next line.
        if (n % 7 == 0) ex.SetAsString(std::to_string(n % 3)); else ex.SetAsString("");
        if (n % 7 != 0) ex.Clear();
        tab.SetAsInteger(n % 3);
        nac.SetAsFloat(7.85 + (n % 10));
        imp.SetAsFloat(9.85);
        data.SetAsDate(day);
        desc.SetAsString("PRODUTO NAO ESPECIFICADO NA LISTA DE NCM, " + std::to_string(n) +
                         " - DESCRICAO DE TAMANHO MEDIO PARA A TABELA");
        est.SetAsFloat(18.0);
        mun.SetAsFloat(0.0);
        uf.SetAsString(n % 2 ? "SP" : "MG");
        q.ExecSQL();
    }
}

// Only the inserts and their commit are timed; recreating the table and starting the transaction
// fall in the paused part. It fills a table of its own, so the row count the fetch benchmarks
// expect in tabela_ibpt is not touched.
void BM_PreparedInsert(benchmark::State& state) {
    auto db = Connect();
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        gDb->Exec(kInsTable);  // a fresh table: no old versions to collect
        gDb->Detach();  // isql-fb, another process, opens the file later: no attachment may stay
        // Starts after the table has been recreated, so this transaction works on the new table.
        tr.StartTransaction();
        state.ResumeTiming();
        InsertRows(*db, tr, "tabela_ibpt_ins", rows, 0);
        tr.Commit();
    }
    // kIsRate divides the total by the measured time: 100,000 rows in 2 iterations taking 4 s
    // together show as 50,000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_FetchPacket(benchmark::State& state) {
    auto db = Connect();
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    TIBClientDataSet ds;
    ds.SetDatabase(db.get());
    ds.SetTransaction(&tr);
    ds.CommandText = "select * from tabela_ibpt";
    size_t rows = 0, bytes = 0;
    long peakGrowth = 0;
    for (auto _ : state) {
        // Closing first makes the Open below run the SELECT again in every iteration.
        ds.Close();
        ResetPeak();
        // Read right after the reset, so it is about the current resident size, and the difference
        // after Open is what the fetch added at its highest point.
        long before = PeakRssKb();
        ds.Open();
        rows = ds.Data().RowCount();
        bytes = ds.Data().MemoryBytes();
        // The largest growth is kept, because later iterations can reuse heap pages that are
        // already resident and so show less.
        peakGrowth = std::max(peakGrowth, PeakRssKb() - before);
        tr.Commit();
    }
    // A short or empty fetch would look fast, so a count other than the filled one marks the
    // result as an error.
    if (rows != static_cast<size_t>(gRows)) state.SkipWithError("wrong row count");
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["packet_B/row"] = static_cast<double>(bytes) / rows;
    // From kB to bytes per row: a growth of 30,000 kB over 300,000 rows is 102.4 bytes per row.
    state.counters["peak_B/row"] = peakGrowth * 1024.0 / rows;
}

// The bytes of the values as Firebird hands them over: the text of every text cell, 4 for an
// INTEGER or a DATE, 8 for a DOUBLE; nothing for a null.
size_t RawFieldBytes(const TDataPacket& p) {
    size_t n = 0;
    for (int c = 0; c < p.FieldCount(); ++c) {
        const TPacketColumn& col = p.Column(c);
        const TFieldType t = p.Fields[static_cast<size_t>(c)].DataType;
        for (size_t r = 0; r < p.RowCount(); ++r) {
            if (col.IsNull(r)) continue;
            // Text counts its real length and not the declared one. For a row with the columns of
            // kInsTable and a null EX, this makes 50 bytes besides the description: 8 for NCM, 4
            // for TABELA, 32 for the four rates, 2 for UF and 4 for DATA.
            if (col.Kind() == TStorageKind::Text) n += col.Text(r).size();
            else n += (t == ftInteger || t == ftDate) ? 4 : 8;
        }
    }
    return n;
}

// A first fetch as the module's query makes it: the SELECT into a packet, handed to a client
// dataset that keeps it. Peak resident growth against the raw bytes of the values.
void BM_FirstFetchIntoDataSet(benchmark::State& state) {
    auto db = Connect();
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    size_t rows = 0, raw = 0, kept = 0;
    long peakGrowth = 0;
    for (auto _ : state) {
        // Both datasets are created anew in each iteration, so none starts with rows left from the
        // one before.
        TIBClientDataSet ds;
        ds.SetDatabase(db.get());
        ds.SetTransaction(&tr);
        ds.CommandText = "select * from tabela_ibpt";
        auto cds = std::make_unique<TClientDataSet>();
        ResetPeak();
        long before = PeakRssKb();
        ds.Open();
        // The packet is offered for moving, and ds is not read afterwards. The peak is taken after
        // this step, so memory needed by the hand-over is counted too.
        cds->SetData(std::move(ds.Data()));
        peakGrowth = std::max(peakGrowth, PeakRssKb() - before);
        tr.Commit();
        // Walking every cell and freeing the kept rows are not part of a fetch, so they stay out
        // of the time.
        state.PauseTiming();
        rows = cds->RecordCount();
        raw = RawFieldBytes(cds->Data());
        kept = cds->Data().MemoryBytes();
        cds.reset();
        state.ResumeTiming();
    }
    if (rows != static_cast<size_t>(gRows)) state.SkipWithError("wrong row count");
    state.counters["raw_B/row"] = static_cast<double>(raw) / rows;
    state.counters["kept_B/row"] = static_cast<double>(kept) / rows;
    state.counters["peak_B/row"] = peakGrowth * 1024.0 / rows;
    // Peak growth relative to the values themselves: 1.5 means the fetch needed at its peak half
    // as much again as the raw bytes.
    state.counters["peak/raw"] = peakGrowth * 1024.0 / raw;
}

// The floor: the OO API's fetch loop alone, rows neither decoded nor kept.
void BM_RawFetchLoop(benchmark::State& state) {
    auto db = Connect();
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    size_t rows = 0;
    for (auto _ : state) {
        tr.StartTransaction();
        fb::Status st;
        Firebird::IAttachment* att = db->Attachment()->Att;
        Firebird::ITransaction* tra = tr.Handle()->Tra;
        // Length 0 tells Firebird that the text ends at its null character; 3 is the SQL dialect.
        Firebird::IStatement* stmt = att->prepare(&st, tra, 0, "select * from tabela_ibpt", 3, 0);
        Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st);
        // One buffer of the message's length serves the whole cursor; each fetch overwrites the
        // row before it.
        std::vector<unsigned char> buf(meta->getMessageLength(&st));
        Firebird::IResultSet* rs = stmt->openCursor(&st, tra, nullptr, nullptr, meta, 0);
        rows = 0;
        while (rs->fetchNext(&st, buf.data()) == Firebird::IStatus::RESULT_OK) ++rows;
        // The cursor is closed and the statement freed before the commit. On success, close and
        // free also give up their interfaces, while the metadata is reference counted and needs
        // its own release.
        rs->close(&st);
        meta->release();
        stmt->free(&st);
        tr.Commit();
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}

// Runs the SQL through isql-fb, start of the process included, and counts the printed lines.
// expectRows is a minimum, as isql-fb also prints blank lines. The rate is worked out from
// expectRows and not from the lines, so the empty query shows 0 rows/s.
void RunIsql(benchmark::State& state, const char* sql, size_t expectRows) {
    // The process id in the name keeps two runs at the same time from sharing a script.
    std::string script = "/tmp/bench_ibx_" + std::to_string(getpid()) + ".sql";
    {
        // The inner block closes the stream, so the whole script is on disk before isql-fb reads
        // it.
        std::ofstream f(script);
        f << "set heading off;\n" << sql << ";\n";
    }
    // The credentials go in isql's environment: any password, and none on a command line.
    setenv("ISC_USER", gDb->User().c_str(), 1);
    setenv("ISC_PASSWORD", gDb->Password().c_str(), 1);
    // The pipe makes isql-fb format and write every row while this process reads just one number.
    // wc prints a number even when isql-fb fails, which is why the count is compared with
    // expectRows after the loop.
    std::string cmd = "isql-fb -q -ch WIN1252 '" + gDb->DatabaseName() + "' -i " + script + " | wc -l";
    long lines = 0;
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p || std::fscanf(p, "%ld", &lines) != 1) state.SkipWithError("isql-fb failed");
        if (p) pclose(p);
    }
    unsetenv("ISC_PASSWORD");
    unsetenv("ISC_USER");
    unlink(script.c_str());
    if (static_cast<size_t>(lines) < expectRows) state.SkipWithError("isql-fb printed too few lines");
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(expectRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_IsqlFetch(benchmark::State& state) { RunIsql(state, "select * from tabela_ibpt", gRows); }
// No row can match, so what remains is the cost of starting, attaching and preparing; taken from
// Fetch/isql, it leaves the cost of the rows.
void BM_IsqlEmpty(benchmark::State& state) { RunIsql(state, "select * from tabela_ibpt where 1 = 0", 0); }

}  // namespace

int main(int argc, char** argv) {
    // Needs a value after the flag; a --rows in last place is left in the arguments.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rows") == 0) {
            gRows = std::atoi(argv[i + 1]);
            // Moves the later arguments down over the flag and its value, the closing null
            // included. With four arguments, "prog --rows 500 --x", the last moves to index 1 and
            // the null to index 2, and argc becomes 2. The benchmark library then sees only the
            // rest.
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    benchmark::Initialize(&argc, argv);
    TempDatabase tmp;
    gDb = &tmp;
    tmp.CreateSupportSchema();
    {
        // This fill is not timed. The block ends the connection, and the Detach after it drops the
        // database object's own, before a benchmark lets isql-fb open the file.
        auto db = Connect();
        TIBTransaction tr;
        tr.SetDefaultDatabase(db.get());
        tr.StartTransaction();
        InsertRows(*db, tr, "tabela_ibpt", gRows, 0);
        tr.Commit();
    }
    tmp.Detach();
    // The iterations are fixed because each one loads a whole table; otherwise the library would
    // choose the count itself.
    benchmark::RegisterBenchmark("Insert/prepared_one_transaction", BM_PreparedInsert)
        ->Arg(static_cast<int64_t>(BenchSize(100000, 1000)))->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
    benchmark::RegisterBenchmark("Fetch/packet", BM_FetchPacket)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("Fetch/first_into_dataset", BM_FirstFetchIntoDataSet)
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("Fetch/raw_loop", BM_RawFetchLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    // Real time matters most here: the work is done in child processes, whose CPU time is not in
    // this process's own.
    benchmark::RegisterBenchmark("Fetch/isql", BM_IsqlFetch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("Fetch/isql_empty", BM_IsqlEmpty)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
