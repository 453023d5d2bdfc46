// The client dataset over 300,000 rows shaped like tabela_ibpt: sorting by a text and by a float
// column, a filter like the fiscal page's, painting a grid screen, the packet codecs, and the
// bytes each row costs. Baseline in the same run: std::stable_sort of the same row numbers by
// plain byte comparison, and one pass over the rows that only reads the filtered columns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/db/ClientDataSet.h"
#include "platform/db/PacketCodec.h"

#include "bench/BenchSize.h"

using namespace vcl;

namespace {

// A generated table feeds all the benchmarks here, either as a plain packet or through one shared
// dataset. Table() builds the packet once from a fixed seed, so every run sees the same values,
// and Opened() loads a copy of it into a dataset that lives as long as the program. The sort,
// filter and grid benchmarks change that dataset's order or filter and must call ResetOrder when
// done, or the next one would start from their state. The baselines and the codecs work on the
// packet itself and never touch the dataset.
const size_t kRows = BenchSize(300000, 3000);

const char* kWords[] = {"Cavalos", "reprodutores", "de", "raça", "pura", "outros", "animais", "vivos", "carnes",
                        "frescas", "ou", "refrigeradas", "peixes", "congelados", "exceto", "filés", "leite",
                        "creme", "concentrados", "adicionados", "açúcar", "edulcorantes", "máquinas", "aparelhos",
                        "partes", "peças", "elétricos", "para", "uso", "doméstico", "com", "motor", "incorporado"};
const char* kUFs[] = {"SP", "MG", "RJ", "PR", "SC", "RS", "BA", "GO", "PE", "CE"};

const TDataPacket& Table() {
    static const TDataPacket p = [] {
        TDataPacket t;
        t.AddField({"NCM", ftString, 10});
        t.AddField({"DESCRICAO", ftString, 450});
        t.AddField({"EX", ftInteger});
        t.AddField({"TABELA", ftInteger});
        t.AddField({"ALIQNAC", ftFloat});
        t.AddField({"ALIQIMP", ftFloat});
        t.AddField({"ALIQESTADUAL", ftFloat});
        t.AddField({"ALIQMUNICIPAL", ftFloat});
        t.AddField({"UF", ftString, 2});
        t.AddField({"DATA", ftDate});
        // All values come from this one generator in a fixed order of draws. Adding, removing or
        // moving a draw changes the values that follow, and results are then no longer comparable
        // with earlier ones.
        std::mt19937 rnd(42);
        std::string ncm, desc;
        TDateTime date = EncodeDate(2024, 1, 1);
        for (size_t i = 0; i < kRows; ++i) {
            int tabela = rnd() % 10 == 0 ? 1 : 0;
            // The number runs from 10,000,000 to 99,999,998, so it always has eight digits. The
            // one row in ten with tabela 1 gets a ninth.
            ncm = std::to_string(10000000 + rnd() % 89999999);
            if (tabela) ncm += std::to_string(rnd() % 10);
            // One description in ten aims at 120 to 450 bytes, the others at 20 to 119.
            size_t target = rnd() % 10 == 0 ? 120 + rnd() % 331 : 20 + rnd() % 100;
            desc.clear();
            while (desc.size() < target) {
                if (!desc.empty()) desc += ' ';
                desc += kWords[rnd() % (sizeof kWords / sizeof kWords[0])];
            }
            // The loop above stops only after passing the target, so the last word can overshoot
            // the field's 450 bytes. A text of 449 bytes that gets a space and a 12-byte word
            // reaches 462 and is cut back.
            desc.resize(std::min<size_t>(desc.size(), 450));
            // The columns are filled one by one, by index, so each row must append exactly one
            // value or null to all ten, or the columns would differ in length.
            // BM_BaselineHandFilter uses the same indexes.
            t.Column(0).AppendText(ncm);
            t.Column(1).AppendText(desc);
            // About 95 percent of the EX values are null, and the rest are 1, 2 or 3.
            if (rnd() % 20 == 0) t.Column(2).AppendInt(1 + rnd() % 3);
            else t.Column(2).AppendNull();
            t.Column(3).AppendInt(tabela);
            // Rates go from 0.00 to 44.99 in steps of 0.01, which makes 4,500 distinct values.
            for (int c = 4; c < 8; ++c) t.Column(c).AppendFloat((rnd() % 4500) / 100.0);
            t.Column(8).AppendText(kUFs[rnd() % 10]);
            t.Column(9).AppendFloat(date);
        }
        return t;
    }();
    return p;
}

// Bytes of the values themselves: text lengths, 8 per number and date.
double RawBytesPerRow(const TDataPacket& p) {
    size_t bytes = 0;
    for (int c = 0; c < p.FieldCount(); ++c) {
        const TPacketColumn& col = p.Column(c);
        for (size_t r = 0; r < p.RowCount(); ++r)
            bytes += col.IsNull(r) ? 0 : col.Kind() == TStorageKind::Text ? col.Text(r).size() : 8;
    }
    return static_cast<double>(bytes) / static_cast<double>(p.RowCount());
}

// The dataset is filled on the first call only. It gets its own copy of the packet, since Table()
// must stay whole for the baselines and the codecs.
TClientDataSet& Opened() {
    static TClientDataSet ds;
    if (!ds.Active()) {
        ds.SetReadOnly(true);
        ds.SetData(TDataPacket(Table()));
    }
    return ds;
}

// Switches the filter off and resets the index settings before the definitions they may refer to
// are cleared. The filter's text and any display format stay as they are.
void ResetOrder(TClientDataSet& ds) {
    ds.SetFiltered(false);
    ds.SetIndexName("");
    ds.SetIndexFieldNames("");
    ds.IndexDefs().Clear();
}

// What SortByColumn does.
void SortBy(TClientDataSet& ds, const std::string& field) {
    ds.SetIndexName("");
    ds.SetIndexFieldNames("");
    ds.IndexDefs().Clear();
    // At most 26 characters of the field name are used, so an index name never exceeds 30. The
    // definition is dropped and added again on each call, so no iteration starts with the index of
    // the one before.
    ds.IndexDefs().Add("IDX_" + field.substr(0, 26), field, 0);
    ds.SetIndexName("IDX_" + field.substr(0, 26));
    ds.First();
}

// The result is in the counters, not in the time, so one iteration is enough. It is registered
// first and so normally sees the dataset before any sort has run.
void BM_Memory(benchmark::State& state) {
    TClientDataSet& ds = Opened();
    for (auto _ : state) benchmark::DoNotOptimize(ds.MemoryBytes());
    state.counters["rows"] = static_cast<double>(ds.RecordCount());
    state.counters["bytes_per_row"] = static_cast<double>(ds.MemoryBytes()) / ds.RecordCount();
    state.counters["value_bytes_per_row"] = RawBytesPerRow(ds.Data());
}
BENCHMARK(BM_Memory)->Iterations(1);

// Rows grown by appends, as a fetch fills them, then taken by a dataset.
void BM_TakeAppendedRows(benchmark::State& state) {
    for (auto _ : state) {
        // Building the source packet is kept out of the measured time, which is meant for SetData
        // alone.
        state.PauseTiming();
        const TDataPacket& src = Table();
        TDataPacket p;
        for (const auto& f : src.Fields) p.AddField(f);
        for (int c = 0; c < src.FieldCount(); ++c) {
            const TPacketColumn& from = src.Column(c);
            TPacketColumn& to = p.Column(c);
            for (size_t r = 0; r < src.RowCount(); ++r) {
                if (from.IsNull(r)) to.AppendNull();
                else if (from.Kind() == TStorageKind::Text) to.AppendText(from.Text(r));
                else if (from.Kind() == TStorageKind::Float) to.AppendFloat(from.Float(r));
                else to.AppendInt(from.Int(r));
            }
        }
        // This has to be read before the packet is moved into the dataset below.
        state.counters["appended_bytes_per_row"] = static_cast<double>(p.MemoryBytes()) / p.RowCount();
        TClientDataSet ds;
        state.ResumeTiming();
        ds.SetData(std::move(p));
        state.PauseTiming();
        state.counters["taken_bytes_per_row"] = static_cast<double>(ds.MemoryBytes()) / ds.RecordCount();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TakeAppendedRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SortByText(benchmark::State& state) {
    TClientDataSet& ds = Opened();
    for (auto _ : state) {
        SortBy(ds, "DESCRICAO");
        benchmark::DoNotOptimize(ds.RecNo());
    }
    ResetOrder(ds);
}
BENCHMARK(BM_SortByText)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keys of eight or nine digits, against the descriptions of up to 450 bytes in BM_SortByText.
void BM_SortByNcm(benchmark::State& state) {
    TClientDataSet& ds = Opened();
    for (auto _ : state) SortBy(ds, "NCM");
    ResetOrder(ds);
}
BENCHMARK(BM_SortByNcm)->Unit(benchmark::kMillisecond)->Iterations(5);

// With 4,500 possible rates over 300,000 rows, about 67 rows share each value, so this sort meets
// many equal keys.
void BM_SortByFloat(benchmark::State& state) {
    TClientDataSet& ds = Opened();
    for (auto _ : state) SortBy(ds, "ALIQNAC");
    ResetOrder(ds);
}
BENCHMARK(BM_SortByFloat)->Unit(benchmark::kMillisecond)->Iterations(5);

// Baseline: the same row numbers ordered by plain byte comparison of the text.
void BM_BaselineStableSortBytes(benchmark::State& state) {
    const TDataPacket& p = Table();
    const TPacketColumn& c = p.Column(1);
    for (auto _ : state) {
        // Only row numbers are moved during the sort, while the texts stay in the column. Rows
        // with equal texts keep their row order.
        std::vector<uint32_t> v(p.RowCount());
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint32_t>(i);
        std::stable_sort(v.begin(), v.end(), [&](uint32_t a, uint32_t b) { return c.Text(a) < c.Text(b); });
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_BaselineStableSortBytes)->Unit(benchmark::kMillisecond)->Iterations(5);

// By the odds in Table(), the four conditions keep about 30, 90, 98 and 90 percent of the rows.
// Together that is about 24 percent, or some 71,700 of 300,000. BM_BaselineHandFilter repeats this
// condition by hand, so the two must be changed together.
const char* kFilter =
    "(UF in ('SP','MG','RJ')) and (TABELA in (0)) and (EX is null or EX in (1,2)) and (ALIQNAC >= 4.5)";

void BM_Filter(benchmark::State& state) {
    TClientDataSet& ds = Opened();
    for (auto _ : state) {
        // The filter is still on from the previous iteration. Switching it off first makes the
        // later switch a real change, with the new text already in place.
        ds.SetFiltered(false);
        ds.SetFilter(kFilter);
        ds.SetFiltered(true);
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    // The count must be taken before ResetOrder, which makes all rows visible again.
    state.counters["visible"] = ds.RecordCount();
    ResetOrder(ds);
}
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond)->Iterations(10);

// Baseline: the same condition written by hand over the columns.
void BM_BaselineHandFilter(benchmark::State& state) {
    const TDataPacket& p = Table();
    for (auto _ : state) {
        std::vector<uint32_t> v;
        for (size_t r = 0; r < p.RowCount(); ++r) {
            std::string_view uf = p.Column(8).Text(r);
            if (!(uf == "SP" || uf == "MG" || uf == "RJ")) continue;
            if (p.Column(3).IsNull(r) || p.Column(3).Int(r) != 0) continue;
            // A null EX passes here, as the filter text asks, while a null in TABELA or ALIQNAC
            // rejects the row.
            if (!p.Column(2).IsNull(r) && p.Column(2).Int(r) != 1 && p.Column(2).Int(r) != 2) continue;
            if (p.Column(4).IsNull(r) || p.Column(4).Float(r) < 4.5) continue;
            v.push_back(static_cast<uint32_t>(r));
        }
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_BaselineHandFilter)->Unit(benchmark::kMillisecond)->Iterations(10);

// One screen of the grid: 40 rows by 10 columns of display text, sorted by text.
void BM_GridScreen(benchmark::State& state) {
    TClientDataSet& ds = Opened();
    // The sort and the display format are set up once, outside the measured loop.
    SortBy(ds, "DESCRICAO");
    ds.FieldByName("ALIQNAC").SetDisplayFormat("#,###,###,##0.00");
    int top = 150000;
    size_t chars = 0;
    for (auto _ : state) {
        // One iteration formats 40 * 10 = 400 cells, addressed by row number without moving the
        // cursor.
        for (int r = top; r < top + 40; ++r)
            for (int f = 0; f < ds.FieldCount(); ++f) chars += ds.Fields()[f].DisplayTextAt(r).size();
    }
    benchmark::DoNotOptimize(chars);
    ResetOrder(ds);
}
BENCHMARK(BM_GridScreen)->Unit(benchmark::kMicrosecond);

void BM_WriteXml(benchmark::State& state) {
    size_t n = 0;
    // The size is assigned, not added up, so the MB counter is that of one document, in units of
    // 1,000,000 bytes.
    for (auto _ : state) n = PacketToXml(Table()).size();
    state.counters["MB"] = n / 1e6;
}
BENCHMARK(BM_WriteXml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadXml(benchmark::State& state) {
    // The text is made once before the loop, so only the parsing is measured.
    std::string xml = PacketToXml(Table());
    for (auto _ : state) benchmark::DoNotOptimize(PacketFromXml(xml).RowCount());
}
BENCHMARK(BM_ReadXml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteBinary(benchmark::State& state) {
    size_t n = 0;
    for (auto _ : state) n = PacketToBinary(Table()).size();
    state.counters["MB"] = n / 1e6;
}
BENCHMARK(BM_WriteBinary)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadBinary(benchmark::State& state) {
    // As in BM_ReadXml, encoding happens before the loop and only decoding is timed.
    std::string bin = PacketToBinary(Table());
    for (auto _ : state) benchmark::DoNotOptimize(PacketFromBinary(bin).RowCount());
}
BENCHMARK(BM_ReadBinary)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
