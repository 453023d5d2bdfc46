// Remote mode against direct mode in the same run: a 100,000-row SELECT fetched whole into the
// query (direct through the local Firebird server; remote through the real SQL web server, with
// and without compression), and the web server's throughput for small statements with 1 and 16
// clients at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data/FormPost.h"
#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "data/KVTAppDataSet.h"
#include "data/RemoteExchange.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/support/TempDatabase.h"

#include "bench/BenchSize.h"

using namespace vendrola;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

template <class F>
double MedianSeconds(int runs, F f) {
    // Calls f the given number of times and returns the middle time: t[2] of 5 runs, t[0] of a
    // single one. runs must be at least 1. What f leaves behind, such as a row count, is that of
    // the last run.
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(Seconds(a, Clock::now()));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Direct and remote mode, and the measuring of the answer sizes, all send this one text, so they
// compare the same rows in the same order.
const char kSelect[] = "select ID, CODIGO, DESCRICAO, ALIQ_NAC, ALIQ_IMP, VIGENCIA from T order by ID";

}  // namespace

int main(int argc, char** argv) {
    // Must be at least 1, as the throughput clients take their row numbers modulo this value.
    const int rows = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(BenchSize(100000, 2000));
    const int runs = BenchSmoke() ? 1 : 5;
    const double throughputSeconds = BenchSmoke() ? 0.3 : 3.0;
    // A writable array and not a pointer to a literal, because mkdtemp puts the final name in
    // place of the X's.
    char tmpl[] = "/tmp/vendrola_bench_c_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("VENDROLA_DRIVE_C", tmpl, 1);  // no settings file: connections are direct

    vendrola::test::TempDatabase db(vendrola::test::TempDatabase::Mode::Server);
    db.Exec("create table T (ID integer not null primary key, CODIGO varchar(10), "
            "DESCRICAO varchar(200), ALIQ_NAC double precision, ALIQ_IMP double precision, "
            "VIGENCIA date)");
    // One block filled inside the server, with no round trip per row. The IDs run from 0 to rows -
    // 1 without gaps, which the one-row statements below rely on. The date goes round after 3,650
    // days: row 1234 gets 2018-05-19, and row 3650 gets 2015-01-01 again.
    db.Exec("execute block as declare i integer = 0; begin while (i < " + std::to_string(rows) +
            ") do begin insert into T values (:i, lpad(:i, 8, '0'), "
            "'Descrição do produto número ' || :i || ' com alguma largura', "
            ":i / 1000.0, 4.5, dateadd(mod(:i, 3650) day to date '2015-01-01')); i = i + 1; end end");
    db.Detach();
    vendrola::test::SqlWebServerProcess web({db.DatabaseName()});
    std::printf("rows: %d (table shaped like tabela_ibpt; database through the local server)\n", rows);

    // Direct: the query on a direct-mode connection.
    TInfoIBDatabase conn;
    conn.DatabaseName = db.DatabaseName();
    conn.Params.Add("user_name=" + db.User());
    conn.Params.Add("password=" + db.Password());
    conn.SetConnected(true);
    TInfoIBTransaction tra;
    tra.SetDefaultDatabase(&conn);
    TInfoIBQuery q;
    q.SetDatabase(&conn);
    q.SetTransaction(&tra);
    int fetched = 0;
    double direct = MedianSeconds(runs, [&] {
        // Closed first, so that every run executes the SELECT anew and does not find the query
        // already open.
        q.Close();
        q.SQL().SetText(kSelect);
        q.OpenQuery();
        fetched = q.RecordCount();
    });
    // The time of an incomplete fetch would mean nothing beside the others, so the program stops
    // here; both remote runs are checked the same way.
    if (fetched != rows) {
        std::fprintf(stderr, "direct fetched %d rows\n", fetched);
        return 1;
    }

    // Remote: the same exchange the query runs in remote mode.
    TKVTAppDataSet remote;
    remote.SetReadOnly(true);
    remote.URL = web.BaseURL();
    remote.DataBaseName = db.DatabaseName();
    remote.User = db.User();
    remote.Password = db.Password();
    // The two remote measurements differ only in the Compressed flag. The row count comes back
    // through fetched, which is captured by reference and must be checked before the next call
    // overwrites it.
    auto remoteRun = [&](bool compressed) {
        remote.Compressed = compressed;
        return MedianSeconds(runs, [&] {
            remote.ExecuteRemote(std::string(kSelect) + "\r\n", false);
            fetched = remote.RecordCount();
        });
    };
    double plain = remoteRun(false);
    if (fetched != rows) {
        std::fprintf(stderr, "remote fetched %d rows\n", fetched);
        return 1;
    }
    double zipped = remoteRun(true);
    if (fetched != rows) {
        std::fprintf(stderr, "remote compressed fetched %d rows\n", fetched);
        return 1;
    }

    // Answer sizes, for the record.
    vcl::THttpClient http;
    auto answer = [&](const char* z) {
        // Posts the SELECT straight to the server and keeps the answer as it arrives, before any
        // unpacking, so its size is what was sent as the body. z asks for the compressed form.
        return PostForm(http, web.BaseURL() + "/ikvtwebserver.dll/sql",
                        {{"z", z}, {"db", db.DatabaseName()}, {"u", db.User()},
                         {"p", db.Password()}, {"q", kSelect}});
    };
    const std::string xmlAnswer = answer("false");
    const std::string zAnswer = answer("true");
    size_t xmlBytes = xmlAnswer.size();
    size_t zBytes = zAnswer.size();
    // The client's own share: loading the answers already in memory.
    vcl::TClientDataSet local;
    // No server or network takes part here: each run loads the same answer from memory. For the
    // compressed one, inflating is counted with the loading.
    double xmlLoad = MedianSeconds(runs, [&] { local.LoadFromXml(xmlAnswer); });
    double zLoad = MedianSeconds(runs, [&] { local.LoadFromBinary(InflateZlib(zAnswer)); });

    std::printf("\n%-34s %10s %12s %14s\n", "SELECT of all rows (median of 5)", "seconds", "rows/s",
                "answer bytes");
    std::printf("%-34s %10.3f %12.0f %14s\n", "direct (baseline)", direct, rows / direct, "-");
    std::printf("%-34s %10.3f %12.0f %14zu\n", "remote, XML packet", plain, rows / plain, xmlBytes);
    std::printf("%-34s %10.3f %12.0f %14zu\n", "remote, compressed binary packet", zipped,
                rows / zipped, zBytes);
    // A ratio of 2.00x means that the remote fetch took twice as long as the direct one.
    std::printf("remote/direct: XML %.2fx, compressed %.2fx\n", plain / direct, zipped / direct);
    std::printf("of which the client loading the answer: XML %.3f s, inflate + binary %.3f s\n",
                xmlLoad, zLoad);

    // Small statements: a one-row SELECT, or a one-row UPDATE (which the server commits, so the
    // database's own commit cost is in it).
    auto throughput = [&](bool updates, int clients, double seconds) {
        // The counters and the stop flag are shared by the client threads, hence atomic. Captured
        // by reference, they must outlive the threads, which the join below ensures.
        std::atomic<long> done{0};
        std::atomic<long> failed{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            // c is copied because the loop changes it while the threads are already running.
            threads.emplace_back([&, c] {
                // Each client has a dataset of its own, parameters included, so the threads share
                // no query state.
                TKVTAppDataSet ds;
                ds.SetReadOnly(true);
                ds.URL = web.BaseURL();
                ds.DataBaseName = db.DatabaseName();
                ds.User = db.User();
                ds.Password = db.Password();
                long i = 0;
                while (!stop) {
                    // Spreads the statements over existing IDs, with a different start for each
                    // client: client 2 in its round 10, with 100,000 rows, takes (15,838 + 310) %
                    // 100,000 = 16,148.
                    int id = static_cast<int>((c * 7919 + i * 31) % rows);
                    try {
                        ds.Params.Clear();
                        if (!updates) {
                            ds.Params.ParseSQL("select ID, DESCRICAO from T where ID = :ID");
                            ds.Params[0].SetAsInteger(id);
                            ds.ExecuteRemote("select ID, DESCRICAO from T where ID = :ID\r\n", false);
                            // A SELECT by primary key must find exactly one row. If it does not,
                            // it counts as failed and also as done, since done takes in every
                            // statement that did not throw.
                            if (ds.RecordCount() != 1) ++failed;
                        } else {
                            ds.Params.ParseSQL("update T set ALIQ_IMP = :V where ID = :ID");
                            // Parameters are set by their place in the text: V is 0 and ID is 1.
                            // The value changes from one round to the next.
                            ds.Params[0].SetAsFloat(static_cast<double>(i % 100));
                            ds.Params[1].SetAsInteger(id);
                            ds.ExecuteRemote("update T set ALIQ_IMP = :V where ID = :ID\r\n", false);
                        }
                        ++done;
                    } catch (const std::exception& e) {
                        // An exception must not leave the thread function, as that would end the
                        // whole program. It is counted, and the client goes on with the next ID.
                        ++failed;
                    }
                    ++i;
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // Clients look at the flag between statements, so one already under way is finished and
        // still counted. The totals are read after the joins, when no thread can change them.
        stop = true;
        for (auto& t : threads) t.join();
        // The rate uses the planned duration: 3,600 statements in 3 s print as 1,200.
        std::printf("%-34s %10d %12.0f %14ld\n",
                    updates ? "one-row UPDATE" : "one-row SELECT (XML packet)", clients,
                    done / seconds, failed.load());
    };
    std::printf("\n%-34s %10s %12s %14s\n", "server throughput (3 s each)", "clients", "stmts/s",
                "failures");
    // The UPDATEs come last, after all SELECT timings, so the row versions they create cannot
    // affect those.
    for (bool updates : {false, true}) {
        throughput(updates, 1, throughputSeconds);
        throughput(updates, 16, throughputSeconds);
    }

    // The server process is stopped while the database still exists; db itself is destroyed only
    // when main returns.
    web.Stop();
    std::filesystem::remove_all(tmpl);
    return 0;
}
