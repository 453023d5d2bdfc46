// Timing of BuildCodeTree with 100,000 codes into the Win32 tree view (the native tree control
// mirrors every node), beside the same build into a tree without a window and beside inserting
// the same labels straight into a tree control with TVM_INSERTITEM, all in one run. Not a test:
//   scripts/wine-env wine build/win32/bin/costcentres_bench_wprog.exe [rounds]
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "costcentres/BuildCodeTree.h"
#include "platform/db/ClientDataSet.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/SysUtils.h"
#include "platform/ui/Form.h"
#include "platform/ui/TreeView.h"

namespace {

// Builds codes of up to three parts, each parent row before its children, an order the
// direct-insert loops in main depend on. The nesting can give at most 10 * (1 + 100 * (1 + 99)) =
// 100,010 rows, so a larger count is cut to that. With 100,000 the last code is 10.100.089.
std::unique_ptr<vcl::TClientDataSet> Rows(int count) {
    vcl::TDataPacket p;
    p.AddField({"CODIGO", vcl::ftString, 50});
    p.AddField({"DESCRICAO", vcl::ftString, 50});
    int n = 0;
    for (int a = 1; a <= 10 && n < count; ++a) {
        const std::string ca = vcl::FormatFloat("00", a);
        p.AppendRow({ca, "CENTRO " + ca});
        ++n;
        for (int b = 1; b <= 100 && n < count; ++b) {
            const std::string cb = ca + "." + vcl::FormatFloat("000", b);
            p.AppendRow({cb, "SETOR " + cb});
            ++n;
            // n goes up in the loop header, so each row is counted once and the limit is tested
            // before the next one is appended.
            for (int c = 1; c <= 99 && n < count; ++c, ++n) {
                const std::string cc = cb + "." + vcl::FormatFloat("000", c);
                p.AppendRow({cc, "CONTA " + cc});
            }
        }
    }
    auto d = std::make_unique<vcl::TClientDataSet>();
    d->SetData(std::move(p));
    return d;
}

// Runs f once and returns the elapsed milliseconds. The steady clock keeps a change of the system
// time out of the result.
double Ms(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy because sorting reorders the rounds. The list must not be empty. With an even
// number of rounds the median is the upper of the two middle values: for 4 rounds it is t[2], the
// third smallest.
void Report(const char* name, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    std::printf("%-34s min %9.1f ms   median %9.1f ms   (%zu rounds)\n", name, t.front(),
                t[t.size() / 2], t.size());
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number makes atoi return 0, which becomes one round, so Report always
    // gets at least one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    auto ds = Rows(100000);
    std::printf("rows %d\n", ds->RecordCount());

    std::vector<double> model, win, raw;
    vcl::TTreeView headlessTree;  // never gets a window
    for (int i = 0; i < rounds; ++i)
        model.push_back(Ms([&] { vendrola::BuildCodeTree("CENTRO DE CUSTOS", *ds, headlessTree); }));

    vcl::TForm form;
    form.SetBounds(0, 0, 800, 600);
    vcl::TTreeView tree(&form);
    tree.SetAlign(vcl::alClient);
    // Shown before the first timed round, so that opening the form is not part of a measurement.
    form.Show();
    for (int i = 0; i < rounds; ++i)
        win.push_back(Ms([&] { vendrola::BuildCodeTree("CENTRO DE CUSTOS", *ds, tree); }));
    // Asks the native control itself, so the printed line can be compared with the node count of
    // the windowless tree.
    int items = static_cast<int>(SendMessageW(static_cast<HWND>(tree.Handle()), TVM_GETCOUNT, 0, 0));
    // The same with the control's redrawing held off around the build, to see what the
    // repaints cost.
    std::vector<double> quiet;
    HWND tv = static_cast<HWND>(tree.Handle());
    for (int i = 0; i < rounds; ++i)
        quiet.push_back(Ms([&] {
            SendMessageW(tv, WM_SETREDRAW, FALSE, 0);
            vendrola::BuildCodeTree("CENTRO DE CUSTOS", *ds, tree);
            // Switched back on inside the timed part, so its cost counts too; without it the
            // control would stop repainting.
            SendMessageW(tv, WM_SETREDRAW, TRUE, 0);
        }));

    // The native control alone: the same labels under their parents, inserted directly.
    HWND raw_tv = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | TVS_HASLINES |
                                      TVS_HASBUTTONS | TVS_LINESATROOT,
                                  0, 0, 400, 400, static_cast<HWND>(form.Handle()), nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    vcl::TField& code = ds->FieldByName("CODIGO");
    vcl::TField& name = ds->FieldByName("DESCRICAO");
    for (int i = 0; i < rounds; ++i) {
        raw.push_back(Ms([&] {
            SendMessageW(raw_tv, WM_SETREDRAW, FALSE, 0);
            // Clearing is timed here, so rounds after the first include deleting the previous
            // round's items.
            TreeView_DeleteAllItems(raw_tv);
            // slots[n] holds the latest item at level n, with the root at 0. CodeLevel has to stay
            // within 1 to 3 for these codes.
            HTREEITEM slots[4] = {};
            TVINSERTSTRUCTW is{};
            is.hInsertAfter = TVI_LAST;
            is.item.mask = TVIF_TEXT;
            std::wstring root = L"CENTRO DE CUSTOS";
            is.hParent = TVI_ROOT;
            is.item.pszText = &root[0];
            slots[0] = TreeView_InsertItem(raw_tv, &is);
            for (ds->First(); !ds->Eof(); ds->Next()) {
                std::string c = code.AsString();
                int level = vendrola::CodeLevel(c);
                std::u16string t = vcl::Cp1252ToUtf16(c + " - " + name.AsString());
                is.hParent = slots[level - 1];
                // The control copies the text during the call, so t may go away after each row.
                // The cast works because wchar_t is 16 bits wide on Windows.
                is.item.pszText = reinterpret_cast<wchar_t*>(&t[0]);
                slots[level] = TreeView_InsertItem(raw_tv, &is);
            }
            SendMessageW(raw_tv, WM_SETREDRAW, TRUE, 0);
        }));
    }
    // Read before the next variant empties the control. The 100,000 rows and the root make
    // 100,001.
    int rawItems = static_cast<int>(SendMessageW(raw_tv, TVM_GETCOUNT, 0, 0));
    // As above, but each item placed after its previous sibling's handle (as the widget's
    // backend used to) instead of TVI_LAST.
    std::vector<double> after;
    for (int i = 0; i < rounds; ++i) {
        TreeView_DeleteAllItems(raw_tv);
        after.push_back(Ms([&] {
            // lastChild has one element more than slots because the reset below writes at level +
            // 1, which reaches 4.
            HTREEITEM slots[4] = {}, lastChild[5] = {};
            TVINSERTSTRUCTW is{};
            is.item.mask = TVIF_TEXT;
            std::wstring root = L"CENTRO DE CUSTOS";
            is.hParent = TVI_ROOT;
            is.hInsertAfter = TVI_FIRST;
            is.item.pszText = &root[0];
            slots[0] = TreeView_InsertItem(raw_tv, &is);
            for (ds->First(); !ds->Eof(); ds->Next()) {
                std::string c = code.AsString();
                int level = vendrola::CodeLevel(c);
                std::u16string t = vcl::Cp1252ToUtf16(c + " - " + name.AsString());
                is.hParent = slots[level - 1];
                is.hInsertAfter = lastChild[level] ? lastChild[level] : TVI_FIRST;
                is.item.pszText = reinterpret_cast<wchar_t*>(&t[0]);
                slots[level] = lastChild[level] = TreeView_InsertItem(raw_tv, &is);
                // A new item has no children yet. Without this reset, 02.001 would be placed after
                // 01.100, which belongs to another parent.
                lastChild[level + 1] = nullptr;
            }
        }));
    }

    std::printf("nodes %d, tree control items %d, direct items %d\n", headlessTree.Items().Count(),
                items, rawItems);
    Report("BuildCodeTree, no window", model);
    Report("BuildCodeTree, Win32 tree view", win);
    Report("BuildCodeTree, Win32, redraw off", quiet);
    Report("TVM_INSERTITEM only (baseline)", raw);
    Report("TVM_INSERTITEM after prev sibling", after);
    return 0;
}
