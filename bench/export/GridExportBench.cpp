// Exportar of the IBPT grid holding every state's table (326,619 rows of the 27-state ZIP),
// as XLSX and as CSV, beside two baselines in the same run: the cells' plain texts written to a
// file (what touching every cell and writing its bytes costs), and libxlsxwriter fed values
// taken out of the rows beforehand (what the library costs on its own). Times are the median of
// the runs; the file sizes are printed too.
//   bench_export [zip] [runs]
// The benches are native only; for the DLL's libraries under Wine it links by hand against
// build/win32's static libraries (ui, ibpt_reader, net, zip, db, sys), libxlsxwriter.a and
// libz.a with -static -lwinhttp and the Win32 libraries, and runs through scripts/wine-env.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "ibpt/IBPTaxTable.h"
#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/sys/Encoding.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/GridExport.h"
#include "platform/zip/ZipReader.h"

using namespace vcl;
using vendrola::TIBPTaxRegistro;
using vendrola::TIBPTaxTable;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Every member of the ZIP read by the module's IBPT reader, as the page's grid holds the rows.
TDataPacket ReadZip(const std::string& zip) {
    TDataPacket p;
    p.AddField({"NCM", ftString, 10});
    p.AddField({"DESCRICAO", ftString, 500});
    p.AddField({"EX", ftInteger});
    p.AddField({"TABELA", ftInteger});
    p.AddField({"ALIQNAC", ftFloat});
    p.AddField({"ALIQIMP", ftFloat});
    p.AddField({"ALIQESTADUAL", ftFloat});
    p.AddField({"ALIQMUNICIPAL", ftFloat});
    p.AddField({"UF", ftString, 2});
    p.AddField({"DATA", ftDate});
    TZipReader z = TZipReader::FromFile(zip);
    const Variant day = Variant::FromDateTime(EncodeDate(2024, 1, 20));
    for (size_t i = 0; i < z.Entries().size(); ++i) {
        const std::string name = z.Entries()[i].BaseName();
        const size_t at = name.find("IBPTax");
        const std::string uf = at == std::string::npos ? "XX" : name.substr(at + 6, 2);
        TIBPTaxTable t;
        t.SetTexto(z.Extract(i));
        t.LerLinhas();
        for (int r = 0; r < t.Registros().Count(); ++r) {
            const TIBPTaxRegistro& g = t.Registros()[r];
            const std::string ex = Trim(g.Ex);
            p.AppendRow({Variant(g.NCM), Variant(g.Descricao), ex.empty() ? Variant::Null() : Variant(std::atoi(ex.c_str())),
                         Variant(static_cast<int>(g.Tabela)), Variant(g.AliqNac), Variant(g.AliqImp),
                         Variant(g.AliqEstadual), Variant(g.AliqMunicipal), Variant(uf), day});
        }
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string zip = argc > 1 ? argv[1] : VENDROLA_SOURCE_DIR "/tests/fixtures/ibpt/TabelaIBPTax24.1.A-27UF.zip";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    TClientDataSet data;
    data.SetData(ReadZip(zip));
    for (const char* f : {"ALIQNAC", "ALIQIMP", "ALIQESTADUAL", "ALIQMUNICIPAL"})
        data.FieldByName(f).SetDisplayFormat("#,###,###,##0.00");
    TDataSource source(&data);
    TDBGrid grid;
    grid.SetDataSource(&source);
    const int rows = data.RecordCount();
    const int cols = data.Fields().Count();
    std::printf("%d rows, %d columns\n", rows, cols);
    const std::string dir = (std::filesystem::temp_directory_path() / "vendrola_bench_export").string();
    std::filesystem::create_directories(dir);
    TGridExportOptions o;
    o.SheetName = "Tabela IBPT";
    o.TextFields = {"EX", "TABELA"};

    auto time = [&](const char* what, const std::string& file, auto fn) {
        std::vector<double> t;
        for (int i = 0; i < runs; ++i) {
            auto a = Clock::now();
            fn(file);
            t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
        }
        const double s = Median(t);
        std::printf("%-34s %7.2f s  %9.0f rows/s  %6.1f MB\n", what, s, rows / s,
                    static_cast<double>(std::filesystem::file_size(file)) / 1e6);
    };

    time("baseline: cells' text to a file", dir + "/plain.txt", [&](const std::string& f) {
        std::FILE* out = std::fopen(f.c_str(), "wb");
        std::string line;
        for (int r = 1; r <= rows; ++r) {
            line.clear();
            for (int c = 0; c < cols; ++c) {
                line += data.Fields()[c].AsStringAt(r);
                line += ';';
            }
            line += "\r\n";
            std::fwrite(line.data(), 1, line.size(), out);
        }
        std::fclose(out);
    });
    time("SaveGridAsCsv", dir + "/grid.csv", [&](const std::string& f) { SaveGridAsCsv(grid, f, o); });

    // The library alone: texts (UTF-8) and numbers taken out first, then only writing.
    std::vector<std::string> texts;
    std::vector<double> numbers;
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const TField& fl = data.Fields()[c];
            if (fl.DataType() == ftString || c == 2 || c == 3) texts.push_back(Cp1252ToUtf8(fl.AsStringAt(r)));
            else numbers.push_back(fl.IsNullAt(r) ? 0 : fl.ValueAt(r).AsFloat());
        }
    time("baseline: libxlsxwriter on its own", dir + "/lib.xlsx", [&](const std::string& f) {
        lxw_workbook_options opt{};
        opt.constant_memory = LXW_TRUE;
        lxw_workbook* wb = workbook_new_opt(f.c_str(), &opt);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Tabela IBPT");
        size_t ti = 0, ni = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const bool text = data.Fields()[c].DataType() == ftString || c == 2 || c == 3;
                if (text) worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), texts[ti++].c_str(), nullptr);
                else worksheet_write_number(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), numbers[ni++], nullptr);
            }
        workbook_close(wb);
    });
    time("SaveGridAsXlsx", dir + "/grid.xlsx", [&](const std::string& f) { SaveGridAsXlsx(grid, f, o); });
    std::filesystem::remove_all(dir);
    return 0;
}
