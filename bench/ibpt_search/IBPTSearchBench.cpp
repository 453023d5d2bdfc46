// Localizar's filter at each keystroke on 300,000 rows (the real MG table's rows repeated), as
// the clerk types through ELocalizar, unsorted and sorted by description, beside a plain scan
// that folds each description again at every keystroke. Times are per keystroke: median and
// worst over the keystrokes of each text.
//   bench_ibpt_search [rows]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/InfoIBDatabase.h"
#include "ibpt/IBPTPage.h"
#include "ibpt/IBPTaxTable.h"
#include "platform/sys/Encoding.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"

#include "bench/BenchSize.h"

using namespace vendrola;
using Clock = std::chrono::steady_clock;

namespace {

// The duration is kept in double, so a keystroke of 0.37 ms stays 0.37 instead of being cut to 0.
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct TStats {
    double Median, Worst;
};
// Takes its own copy, so the sort leaves the caller's times in typing order. With an even count
// the median is the upper of the two middle values: the 6 keystrokes of "acucar" give t[3], the
// fourth smallest. The list must hold at least one time, as both the index and back() need an
// element.
TStats Stats(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.back()};
}

// Builds the n rows by going round the fixture's records as often as needed. The fixture must
// yield at least one record, since its count is the divisor that wraps the index.
vcl::TDataPacket Rows(size_t n) {
    TIBPTaxTable reader;
    reader.CarregarTabela(std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv");
    vcl::TDataPacket p;
    const struct {
        const char* Name;
        vcl::TFieldType Type;
        int Size;
    } fields[] = {{"NCM", vcl::ftString, 10},        {"DESCRICAO", vcl::ftString, 500},
                  {"EX", vcl::ftInteger, 0},         {"TABELA", vcl::ftInteger, 0},
                  {"ALIQNAC", vcl::ftFloat, 0},      {"ALIQIMP", vcl::ftFloat, 0},
                  {"ALIQESTADUAL", vcl::ftFloat, 0}, {"ALIQMUNICIPAL", vcl::ftFloat, 0},
                  {"UF", vcl::ftString, 2},          {"DATA", vcl::ftDate, 0}};
    for (const auto& f : fields) {
        vcl::TPacketField pf;
        pf.Name = f.Name;
        pf.DataType = f.Type;
        pf.Size = f.Size;
        p.AddField(pf);
    }
    const auto& regs = reader.Registros();
    for (size_t i = 0; i < n; ++i) {
        // With 10,000 records, for example, row 10,000 is record 0 again and row 25,003 is record
        // 5,003.
        const TIBPTaxRegistro& r = regs[static_cast<int>(i % static_cast<size_t>(regs.Count()))];
        // The values are given by position, so they must keep the order of fields[] above. EX and
        // DATA are null in every row.
        p.AppendRow({vcl::Variant(r.NCM), vcl::Variant(r.Descricao), vcl::Variant::Null(),
                     vcl::Variant(static_cast<int>(r.Tabela)), vcl::Variant(r.AliqNac),
                     vcl::Variant(r.AliqImp), vcl::Variant(r.AliqEstadual),
                     vcl::Variant(r.AliqMunicipal), vcl::Variant(std::string("MG")),
                     vcl::Variant::Null()});
    }
    return p;
}

// The plain way: every description folded again and searched, at every keystroke.
std::vector<char> PlainScan(const vcl::TDataPacket& p, const std::string& text) {
    // Column 1 is DESCRICAO, the second entry of fields[] in Rows.
    const vcl::TPacketColumn& d = p.Column(1);
    // The typed text is folded the same way as the descriptions, or the two would not compare;
    // once per call is enough.
    const std::string word = vcl::FoldForSearch(text);
    std::vector<char> m(p.RowCount());
    for (size_t r = 0; r < p.RowCount(); ++r)
        m[r] = vcl::FoldForSearch(d.Text(r)).find(word) != std::string::npos;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : BenchSize(300000, 3000);
    TInfoIBDatabase db;  // never connected: the rows are given to the grid's dataset
    vcl::TForm window;
    vcl::TPageControl pager;
    vcl::TTabSheet sheet;
    window.SetBounds(0, 0, 1000, 600);
    pager.SetParent(&window);
    pager.SetAlign(vcl::alClient);
    sheet.SetPageControl(&pager);
    TIBPTPage page(sheet, db);
    const vcl::TDataPacket data = Rows(n);
    // The packet is const and stays in main, because the baseline at the end scans the same rows.
    page.Qry_IBPT.SetData(data);
    auto t0 = Clock::now();
    // Timed apart from the typing, so that this preparation has its own figure and does not weigh
    // on the first keystroke.
    page.PrepareLocalizar();
    std::printf("rows: %d; keys built once per loading of the table in %.0f ms\n",
                page.Qry_IBPT.RecordCount(), Ms(t0, Clock::now()));

    const char* const texts[] = {"acucar", "animais vivos", "2203.00", "cavalos reprodutores", "zzz"};
    for (bool sorted : {false, true}) {
        // Sorting happens once, before the first text of the second pass and outside the keystroke
        // times; the remaining texts run on the order it leaves.
        if (sorted) page.Grade1.ClickTitle(1);
        for (const char* text : texts) {
            // Empties the box so that each text starts from nothing typed. This stands before the
            // clock is read and is not counted.
            page.ELocalizar.SetText("");
            std::vector<double> times;
            const std::string s = text;
            Clock::time_point first = Clock::now();
            for (char c : s) {
                auto t0 = Clock::now();
                // One character per call, as a clerk types: "zzz" gives three times, for "z", "zz"
                // and "zzz". The row count printed later is that of the whole text.
                page.ELocalizar.TypeText(std::string(1, c));
                times.push_back(Ms(t0, Clock::now()));
            }
            TStats st = Stats(times);
            std::printf("%-8s %-22s keystroke median %6.2f ms, worst %6.2f ms, %d rows shown, "
                        "%.0f ms in all\n",
                        sorted ? "sorted" : "natural", text, st.Median, st.Worst,
                        page.Qry_IBPT.RecordCount(), Ms(first, Clock::now()));
        }
    }
    // Baseline: the plain scan per keystroke.
    {
        std::vector<double> times;
        std::string typed;
        size_t shown = 0;
        // One of the texts typed above, so the figures can be compared. Its 13 characters give 13
        // scans, each over all rows with one more letter in the word.
        for (char c : std::string("animais vivos")) {
            typed += c;
            auto t0 = Clock::now();
            auto m = PlainScan(data, typed);
            times.push_back(Ms(t0, Clock::now()));
            // Counted after the time is taken; the last value, for the full text, is the one
            // printed.
            shown = static_cast<size_t>(std::count(m.begin(), m.end(), 1));
        }
        TStats st = Stats(times);
        std::printf("baseline plain scan      animais vivos          keystroke median %6.2f ms, "
                    "worst %6.2f ms, %zu rows match\n",
                    st.Median, st.Worst, shown);
    }
    return 0;
}
