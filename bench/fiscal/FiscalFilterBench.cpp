// bench_fiscal [--rows N] [benchmark flags]
// The fiscal list held in memory (N rows, 20 stores, 10/5/8 codes, a few NULL codes), then:
//   Filter/all_checked   ApplyFiscalFilter with every item checked (what each refresh does)
//   Filter/one_store     ApplyFiscalFilter with one store left checked (a toggle)
//   Filter/none_checked  a list with nothing checked: "loja = '-'"
//   Baseline/loop        a hand-written loop over the packet's columns testing the same four
//                        memberships (hash sets), no dataset: the floor
// Counters: rows/s and the rows left visible.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "fiscal/FiscalPage.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"

#include "bench/BenchSize.h"

using namespace vendrola;

namespace {

// These benchmarks time the fiscal page's filter over generated rows held in memory, beside a
// hand-written loop over the same rows. main takes the row count from the command line first,
// because World() builds the page and its rows on first use and the count has no effect after
// that. The benchmarks share that one page, so each filter benchmark sets the check marks it needs
// before its loop, and those that uncheck items restore them afterwards. Report turns the row
// count and the rows left visible into counters.
int gRows = static_cast<int>(BenchSize(100000, 2000));

// The page with its window and lists, and the packet it was filled from. Members are built in the
// order declared and destroyed in reverse, so the pager, sheet and page, which each refer to
// earlier members, must stay below them. The packet is kept because Baseline_loop reads it
// directly.
struct TWorld {
    TInfoIBDatabase db;
    vcl::TForm window;
    vcl::TPageControl pager{&window};
    vcl::TTabSheet sheet{&pager};
    TFiscalPage page{sheet, db};
    vcl::TDataPacket packet;

    TWorld() {
        const char* names[] = {"Loja", "Origem_Produto", "CST_ICMS", "CNPJ_FORA", "CNPJ_DENTRO",
                               "CPF_FORA", "CPF_DENTRO", "CST_IPI", "CST_PISCOFINS", "PIS",
                               "COFINS", "USUARIO", "CFOP_Dentro", "CFOP_Fora"};
        vcl::TFieldType types[] = {vcl::ftString,  vcl::ftInteger, vcl::ftString, vcl::ftFloat,
                                   vcl::ftFloat,   vcl::ftFloat,   vcl::ftFloat,  vcl::ftString,
                                   vcl::ftString,  vcl::ftFloat,   vcl::ftFloat,  vcl::ftString,
                                   vcl::ftInteger, vcl::ftInteger};
        int sizes[] = {30, 0, 2, 0, 0, 0, 0, 2, 2, 0, 0, 50, 0, 0};
        // The three arrays above run in parallel, and an entry added to one needs its match in the
        // others and in this count of 14. The rows below must give their values in the same order.
        for (int i = 0; i < 14; ++i) {
            vcl::TPacketField f;
            f.Name = names[i];
            f.DataType = types[i];
            f.Size = sizes[i];
            packet.AddField(f);
        }
        // Codes are padded to two digits, so 5 becomes "05" and 50 stays "50". The rows and the
        // check lists both use this, which is what makes them match.
        auto code = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
        for (int r = 0; r < gRows; ++r) {
            std::vector<vcl::Variant> row;
            row.emplace_back(std::string("LOJA ") + std::to_string(r % 20));
            row.emplace_back(r % 3);
            // Rows 0, 997, 1994 and so on get a NULL code, 101 of them in 100,000. The others
            // cycle through "00", "10" and on to "90".
            row.push_back(r % 997 == 0 ? vcl::Variant::Null() : vcl::Variant(code(r % 10 * 10)));
            for (int k = 0; k < 4; ++k) row.emplace_back(double(r % 7));
            row.emplace_back(code(50 + r % 5));
            row.emplace_back(code(1 + r % 8));
            row.emplace_back(1.65);
            row.emplace_back(7.6);
            row.emplace_back(std::string("ANA"));
            row.emplace_back(5102);
            row.emplace_back(6102);
            packet.AppendRow(row);
        }
        page.qryFiscal.SetData(packet);
        for (int i = 0; i < 20; ++i) page.eLojas.Items().Add("LOJA " + std::to_string(i));
        // No row carries this store or the next, so they lengthen the list without matching
        // anything.
        page.eLojas.Items().Add("COMERCIAL");
        page.eLojas.Items().Add("IMPORTADORA");
        page.eICMS.Items().Add("");
        for (int i = 0; i < 10; ++i) page.eICMS.Items().Add(code(i * 10));
        for (int i = 0; i < 5; ++i) page.eIPI.Items().Add(code(50 + i));
        for (int i = 0; i < 8; ++i) page.ePIS.Items().Add(code(1 + i));
        CheckEverything();
    }
    void CheckEverything() {
        for (auto* l : {&page.eLojas, &page.eICMS, &page.eIPI, &page.ePIS}) l->CheckAll(true);
    }
};

TWorld& World() {
    static TWorld w;
    return w;
}

// The invariant rate multiplies the rows by the iterations and divides by the time, so 100,000
// rows filtered in 2 ms show as 50 million rows/s.
void Report(benchmark::State& st, int visible) {
    st.counters["rows/s"] =
        benchmark::Counter(double(gRows), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["visible"] = visible;
}

void Filter_all_checked(benchmark::State& st) {
    TWorld& w = World();
    w.CheckEverything();
    for (auto _ : st) w.page.ApplyFiscalFilter();
    Report(st, w.page.qryFiscal.RecordCount());
}

void Filter_one_store(benchmark::State& st) {
    TWorld& w = World();
    w.CheckEverything();
    // Starting at 1 leaves only "LOJA 0" checked. One row in twenty has it, 5,000 of 100,000.
    for (int i = 1; i < w.page.eLojas.Count(); ++i) w.page.eLojas.SetCheckedSilent(i, false);
    for (auto _ : st) w.page.ApplyFiscalFilter();
    Report(st, w.page.qryFiscal.RecordCount());
    // The page is shared, so the check marks are put back for whichever benchmark runs next.
    w.CheckEverything();
}

void Filter_none_checked(benchmark::State& st) {
    TWorld& w = World();
    w.CheckEverything();
    // One empty list is enough for this case, so the other three stay fully checked.
    w.page.eIPI.CheckAll(false);
    for (auto _ : st) w.page.ApplyFiscalFilter();
    Report(st, w.page.qryFiscal.RecordCount());
    w.CheckEverything();
}

// The same four memberships straight on the columns.
void Baseline_loop(benchmark::State& st) {
    TWorld& w = World();
    const vcl::TDataPacket& p = w.packet;
    auto set = [](const vcl::TCheckListBox& l) {
        std::unordered_set<std::string> s;
        // Every item goes into the set, checked or not, so this loop corresponds to
        // Filter_all_checked. The sets are built before the timing starts.
        for (int i = 0; i < l.Count(); ++i) s.insert(l.Items()[i]);
        return s;
    };
    auto lojas = set(w.page.eLojas), icms = set(w.page.eICMS), ipi = set(w.page.eIPI),
         pis = set(w.page.ePIS);
    const bool icmsNull = icms.count("") > 0;
    int visible = 0;
    for (auto _ : st) {
        std::vector<uint32_t> view;
        for (size_t r = 0; r < p.RowCount(); ++r) {
            // The column numbers passed to this are positions in the names array of TWorld: 0 is
            // Loja, 2 CST_ICMS, 7 CST_IPI and 8 CST_PISCOFINS. A NULL passes only where nullOk is
            // true, and only CST_ICMS has any.
            auto in = [&](int col, const std::unordered_set<std::string>& s, bool nullOk) {
                const vcl::TPacketColumn& c = p.Column(col);
                if (c.IsNull(r)) return nullOk;
                return s.count(std::string(c.Text(r))) > 0;
            };
            if (in(0, lojas, false) && in(2, icms, icmsNull) && in(7, ipi, false) &&
                in(8, pis, false))
                view.push_back(uint32_t(r));
        }
        visible = int(view.size());
        benchmark::DoNotOptimize(view.data());
    }
    Report(st, visible);
}

}  // namespace

BENCHMARK(Filter_all_checked)->Unit(benchmark::kMillisecond);
BENCHMARK(Filter_one_store)->Unit(benchmark::kMillisecond);
BENCHMARK(Filter_none_checked)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_loop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The pair is removed before Initialize, which is left with the library's own flags. The bound
    // i + 1 < argc makes sure a value follows the flag.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rows") == 0) {
            gRows = std::atoi(argv[i + 1]);
            // Moves the later arguments two places left, including the null pointer that ends
            // argv. With a program name, --rows, 5000 and one more flag, argc goes from 4 to 2 and
            // argv[2] becomes the null.
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
