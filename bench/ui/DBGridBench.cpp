// What the grid does per screen of a 300,000-row dataset: the text and the paint parameters of
// 40 rows by 10 columns, at the top, the middle and the end. The baseline reads the same cells
// straight from the fields; a virtual grid costs the same wherever it is scrolled.
#include <benchmark/benchmark.h>

#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/ui/DBGrid.h"

#include "bench/BenchSize.h"

using namespace vcl;

namespace {

const int kRows = static_cast<int>(BenchSize(300000, 2000)), kCols = 10, kScreen = 40;

struct TFixture {
    TClientDataSet Data;
    TDataSource Source{&Data};
    TDBGrid Grid;
    TFixture() {
        TDataPacket p;
        for (int c = 0; c < kCols; ++c)
            p.AddField({"F" + std::to_string(c), c % 2 ? ftFloat : ftString, 40});
        for (int r = 1; r <= kRows; ++r) {
            std::vector<Variant> row;
            for (int c = 0; c < kCols; ++c)
                row.push_back(c % 2 ? Variant(r * 0.25) : Variant("TEXTO " + std::to_string(r)));
            p.AppendRow(row);
        }
        Data.SetData(std::move(p));
        Grid.SetDataSource(&Source);
        Grid.OnGetCellParams = [](TDBGrid&, TField*, TFont& font, TColor& bg, bool hl, int recNo) {
            bg = recNo % 2 ? clWindow : cl3DLight;
            if (hl) {
                bg = clBlue;
                font.Color = clWhite;
            }
        };
    }
};

TFixture& F() {
    static TFixture f;
    return f;
}

int FirstRow(int where) { return where == 0 ? 1 : where == 1 ? kRows / 2 : kRows - kScreen + 1; }

void BM_GridScreen(benchmark::State& st) {
    TFixture& f = F();
    int first = FirstRow(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        size_t bytes = 0;
        for (int r = first; r < first + kScreen; ++r)
            for (int c = 0; c < kCols; ++c) {
                bytes += f.Grid.CellText(c, r).size();
                benchmark::DoNotOptimize(f.Grid.CellParams(c, r));
            }
        benchmark::DoNotOptimize(bytes);
    }
    st.SetItemsProcessed(st.iterations() * kScreen * kCols);
}
BENCHMARK(BM_GridScreen)->Arg(0)->Arg(1)->Arg(2);

void BM_FieldsScreenBaseline(benchmark::State& st) {
    TFixture& f = F();
    int first = FirstRow(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        size_t bytes = 0;
        for (int r = first; r < first + kScreen; ++r)
            for (int c = 0; c < kCols; ++c) bytes += f.Data.Fields()[c].DisplayTextAt(r).size();
        benchmark::DoNotOptimize(bytes);
    }
    st.SetItemsProcessed(st.iterations() * kScreen * kCols);
}
BENCHMARK(BM_FieldsScreenBaseline)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
