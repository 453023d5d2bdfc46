// BuildCodeTree over 100,000 codes in code order (10 top-level codes, 100 below each, 99 below
// each of those: 01, 01.001, 01.001.001...), with two baselines in the same run: reading the rows
// and building the labels only, and adding the same labels as a flat list of nodes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "costcentres/BuildCodeTree.h"
#include "platform/db/ClientDataSet.h"
#include "platform/sys/SysUtils.h"
#include "platform/ui/TreeView.h"

#include "bench/BenchSize.h"

namespace {

// Three benchmarks share one dataset of generated code rows, and comparing their times splits the
// cost of BuildCodeTree into parts. Rows() builds the dataset on its first call and hands the same
// object to each benchmark, which walks it to the end on every iteration. The read-only pass gives
// the cost of the cursor and the labels, the flat list adds the cost of making nodes, and what
// BuildCodeTree takes beyond that goes to finding each row's place.
const int kRows = static_cast<int>(BenchSize(100000, 2000));

vcl::TClientDataSet& Rows() {
    static std::unique_ptr<vcl::TClientDataSet> ds = [] {
        vcl::TDataPacket p;
        p.AddField({"CODIGO", vcl::ftString, 50});
        p.AddField({"DESCRICAO", vcl::ftString, 50});
        int n = 0;
        // Each loop also stops at kRows, because the full pattern gives 10 * (1 + 100 * 100) =
        // 100,010 rows. With 100,000 the last code is 10.100.089, and with 2,000 it is 01.020.098.
        // A parent is appended before its children, which keeps the rows in code order.
        for (int a = 1; a <= 10 && n < kRows; ++a) {
            const std::string ca = vcl::FormatFloat("00", a);
            p.AppendRow({ca, "CENTRO " + ca});
            ++n;
            for (int b = 1; b <= 100 && n < kRows; ++b) {
                const std::string cb = ca + "." + vcl::FormatFloat("000", b);
                p.AppendRow({cb, "SETOR " + cb});
                ++n;
                for (int c = 1; c <= 99 && n < kRows; ++c, ++n) {
                    const std::string cc = cb + "." + vcl::FormatFloat("000", c);
                    p.AppendRow({cc, "CONTA " + cc});
                }
            }
        }
        auto d = std::make_unique<vcl::TClientDataSet>();
        d->SetData(std::move(p));
        return d;
    }();
    return *ds;
}

void BM_BuildCodeTree(benchmark::State& state) {
    vcl::TClientDataSet& ds = Rows();
    // The tree outlives the iterations, so each build after the first meets the nodes of the one
    // before.
    vcl::TTreeView tree;
    for (auto _ : state) {
        vendrola::BuildCodeTree("CENTRO DE CUSTOS", ds, tree);
        benchmark::DoNotOptimize(tree.Items().GetFirstNode());
    }
    state.counters["nodes"] = tree.Items().Count();
    state.SetItemsProcessed(state.iterations() * ds.RecordCount());
}

// Baseline: the pass over the rows and the labels, no tree.
void BM_ReadRowsAndLabels(benchmark::State& state) {
    vcl::TClientDataSet& ds = Rows();
    for (auto _ : state) {
        size_t bytes = 0;
        // The fields are looked up once per pass, and each then gives the value of the row the
        // cursor is on.
        vcl::TField& code = ds.FieldByName("CODIGO");
        vcl::TField& name = ds.FieldByName("DESCRICAO");
        for (ds.First(); !ds.Eof(); ds.Next()) {
            std::string label = code.AsString();
            label += " - ";
            label += name.AsString();
            // Summing the lengths gives every label a use, so the compiler can't drop the work of
            // building it.
            bytes += label.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * ds.RecordCount());
}

// Baseline: the same labels added under one node, no level slots.
void BM_FlatNodes(benchmark::State& state) {
    vcl::TClientDataSet& ds = Rows();
    vcl::TTreeView tree;
    for (auto _ : state) {
        tree.Items().BeginUpdate();
        // Emptying the tree is part of the measured time from the second iteration on.
        tree.Items().Clear();
        vcl::TTreeNode* root = tree.Items().AddChild(nullptr, "CENTRO DE CUSTOS");
        vcl::TField& code = ds.FieldByName("CODIGO");
        vcl::TField& name = ds.FieldByName("DESCRICAO");
        for (ds.First(); !ds.Eof(); ds.Next()) {
            std::string label = code.AsString();
            label += " - ";
            label += name.AsString();
            // Every row hangs directly under the root, so 100,000 rows make 100,001 nodes with no
            // search for a parent.
            tree.Items().AddChild(root, std::move(label));
        }
        tree.Items().EndUpdate();
        benchmark::DoNotOptimize(root);
    }
    state.SetItemsProcessed(state.iterations() * ds.RecordCount());
}

BENCHMARK(BM_ReadRowsAndLabels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCodeTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
