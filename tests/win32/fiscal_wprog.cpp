// The fiscal page of Vendrola.dll driven from outside, as a clerk would: this program is the
// host (it exports SetLibOpen/ResetLibOpen), opens the module with CallProc in remote mode (the
// native test wrote KVT.ini and runs the SQL web server), switches to "Parametrizações Fiscal",
// reads the grid's pixels, toggles a store in the filter list, inserts a row through the editor
// dialog and deletes a row after the confirmation. It reports what it saw as "KEY value" lines
// in the log; the native test judges them and the database.
//
//   fiscal_wprog.exe --log FILE --shots DIR --db NAME --user U [--password P]
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/support/WinTestUtil.h"

using namespace wtest;

namespace {

std::ofstream gLog;
HWND gHost = nullptr;

void Log(const std::string& s) {
    gLog << s << "\n";
    gLog.flush();
}

std::string Rgb(COLORREF c) {
    return std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
           std::to_string(GetBValue(c));
}

// Saves the window as it is on the screen, as a 24-bit BMP.
void Shot(HWND h, const std::string& file) {
    SaveWindowBmp(h, file);
    Log("SHOT " + file);
}

std::vector<HWND> Visible(HWND root, const std::string& cls) {
    std::vector<HWND> out;
    for (HWND h : Descendants(root))
        if (IsWindowVisible(h) && _stricmp(ClassOf(h).c_str(), cls.c_str()) == 0) out.push_back(h);
    return out;
}
RECT ScreenRect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return r;
}
void SortBy(std::vector<HWND>& v, bool byX) {
    std::sort(v.begin(), v.end(), [byX](HWND a, HWND b) {
        RECT ra = ScreenRect(a), rb = ScreenRect(b);
        return byX ? ra.left < rb.left : ra.top < rb.top;
    });
}

void ClickAt(HWND h, int x, int y) {
    LPARAM lp = MAKELPARAM(x, y);
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessageW(h, WM_LBUTTONUP, 0, lp);
    Pump(300);
}

// The colour most of a row shows (its background; the text covers little).
COLORREF RowColour(HWND lv, int row) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(lv, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    RECT client;
    GetClientRect(lv, &client);
    std::map<COLORREF, int> count;
    int y = (r.top + r.bottom) / 2;
    for (int x = r.left + 2; x < std::min(r.right, client.right) - 2; x += 3)
        for (int dy : {-3, 0, 3}) ++count[PixelAt(lv, x, y + dy)];
    COLORREF best = 0;
    int n = -1;
    for (auto& [c, k] : count)
        if (k > n) {
            best = c;
            n = k;
        }
    return best;
}

std::string RowKey(HWND lv, int row) {
    // Loja, Origem, CST ICMS, CST IPI, CST Pis Cofins (grid positions 1, 2, 3, 10, 11).
    return ListViewCell(lv, row, 0) + "|" + ListViewCell(lv, row, 1) + "|" +
           ListViewCell(lv, row, 2) + "|" + ListViewCell(lv, row, 9) + "|" +
           ListViewCell(lv, row, 10);
}

HWND FindDialog(const std::string& caption) {
    for (HWND h : TopLevelWindows(GetCurrentProcessId()))
        if (IsWindowVisible(h) && TextOf(h) == caption) return h;
    return nullptr;
}

// Drives the editor from a second thread while the module's modal loop runs on the first.
void DriveInsert(const std::string& shots, std::atomic<bool>& done) {
    HWND dlg = nullptr;
    for (int i = 0; i < 200 && !dlg; ++i) {
        dlg = FindDialog("Cadastro Fiscal");
        if (!dlg) Sleep(50);
    }
    if (!dlg) {
        for (HWND h : TopLevelWindows(GetCurrentProcessId()))
            Log("TOPLEVEL " + ClassOf(h) + "|" + TextOf(h) + "|" + (IsWindowVisible(h) ? "1" : "0"));
        Log("DIALOG none");
        done = true;
        return;
    }
    Log("DIALOG found");
    Sleep(300);
    RECT wr;
    GetWindowRect(dlg, &wr);
    Log("DIALOG_SIZE " + std::to_string(wr.right - wr.left) + "x" + std::to_string(wr.bottom - wr.top));
    Shot(dlg, shots + "\\fiscal_dialog.bmp");

    auto combos = Visible(dlg, "ComboBox");
    auto edits = Visible(dlg, "Edit");
    SortBy(combos, false);
    SortBy(edits, false);
    Log("DIALOG_FIELDS " + std::to_string(combos.size()) + " " + std::to_string(edits.size()));
    if (combos.size() == 2 && edits.size() == 11) {
        auto choose = [](HWND cb, const std::string& text) {
            int n = static_cast<int>(SendMessageW(cb, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                wchar_t buf[256] = {};
                SendMessageW(cb, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
                if (Narrow(buf) == text) {
                    SendMessageW(cb, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
                    SendMessageW(GetParent(cb), WM_COMMAND,
                                 MAKEWPARAM(GetDlgCtrlID(cb), CBN_SELCHANGE),
                                 reinterpret_cast<LPARAM>(cb));
                    return;
                }
            }
            Log("NO_ITEM " + text);
        };
        choose(combos[0], "IMPORTADORA");
        choose(combos[1], "1 - Estrangeira - Importação direta");
        // CST ICMS, CNPJ in/out, CPF in/out, CFOP in/out, CST IPI, CST PIS/COFINS, Pis, Cofins.
        // The decimals with the system's decimal separator, as a clerk types them.
        wchar_t sep[8] = L".";
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8);
        std::string d = Narrow(sep);
        Log("DECIMAL " + d);
        std::string values[] = {"00", "1", "2", "3", "4", "5102", "6102", "50", "01",
                                "1" + d + "65", "7" + d + "60"};
        for (size_t i = 0; i < edits.size(); ++i)
            SendMessageW(edits[i], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(values[i]).c_str()));
        HWND gravar = FindWindowBy(dlg, "Button", "Gravar");
        Log(gravar ? "GRAVAR found" : "GRAVAR none");
        if (gravar) SendMessageW(gravar, BM_CLICK, 0, 0);  // returns once "Dados Gravado" is answered
        Sleep(200);
        Log(std::string("DIALOG_OPEN_AFTER_SAVE ") + (IsWindowVisible(dlg) ? "1" : "0"));
        PostMessageW(edits[0], WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    }
    for (int i = 0; i < 100 && IsWindow(dlg) && IsWindowVisible(dlg); ++i) Sleep(50);
    Log(std::string("DIALOG_CLOSED_BY_ESC ") + (IsWindow(dlg) && IsWindowVisible(dlg) ? "0" : "1"));
    if (IsWindow(dlg) && IsWindowVisible(dlg)) PostMessageW(dlg, WM_CLOSE, 0, 0);
    done = true;
}

}  // namespace

extern "C" __declspec(dllexport) void __attribute__((regparm(1))) SetLibOpen(int32_t entry) {
    Log("SetLibOpen " + std::to_string(entry));
}
extern "C" __declspec(dllexport) void __attribute__((regparm(1))) ResetLibOpen(int32_t entry) {
    Log("ResetLibOpen " + std::to_string(entry));
}

int main(int argc, char** argv) {
    std::string log, shots = ".", db, user, password;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--log") log = v;
        else if (a == "--shots") shots = v;
        else if (a == "--db") db = v;
        else if (a == "--user") user = v;
        else if (a == "--password") password = v;
    }
    password = PasswordArg(password);
    gLog.open(log, std::ios::app);
    gHost = CreateHostWindow(L"FiscalHost", L"host", 1024, 720, DefWindowProcW,
                             reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1));
    Pump(100);

    HMODULE dll = LoadLibraryW(L"Vendrola.dll");
    if (!dll) {
        Log("NO_DLL");
        return 2;
    }
    TBoxWatcher boxes;  // OK for information and error boxes, the first button ("&Sim") otherwise
    CallModule(dll, gHost, 3, "Vendas", db, user, password);
    Pump(500);
    Log("BOXES_AFTER_START " + std::to_string(boxes.Count()));
    for (auto& b : boxes.Boxes()) Log("BOX " + b.Title + "|" + b.Text());
    boxes.Clear();

    HWND module = GetWindow(gHost, GW_CHILD);
    HWND tab = module ? FindWindowBy(module, "SysTabControl32", "") : nullptr;
    if (!tab) {
        Log("NO_TAB");
        return 3;
    }
    RECT tr{};
    SendMessageW(tab, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&tr));
    ClickAt(tab, (tr.left + tr.right) / 2, (tr.top + tr.bottom) / 2);
    Log("TAB " + std::to_string(TabSelected(tab)));

    auto grids = Visible(module, "SysListView32");
    if (grids.size() != 1) {
        Log("GRIDS " + std::to_string(grids.size()));
        return 4;
    }
    HWND lv = grids[0];
    Pump(300);
    int rows = ListViewRows(lv);
    Log("ROWS_START " + std::to_string(rows));
    for (int r = 0; r < rows; ++r) Log("ROW " + std::to_string(r) + " " + RowKey(lv, r));
    for (int r = 0; r < std::min(rows, 3); ++r)
        Log("COLOR " + std::to_string(r) + " " + Rgb(RowColour(lv, r)));
    Log("LIGHT " + Rgb(GetSysColor(COLOR_3DLIGHT)));
    Shot(gHost, shots + "\\fiscal_page.bmp");

    // A click on another row moves the blue bar there.
    {
        RECT r{};
        r.left = LVIR_BOUNDS;
        SendMessageW(lv, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
        ClickAt(lv, r.left + 40, (r.top + r.bottom) / 2);
        Log("COLOR_AFTER_CLICK 0 " + Rgb(RowColour(lv, 0)) + " 2 " + Rgb(RowColour(lv, 2)));
    }

    // The store list: uncheck "COMERCIAL", then check it again.
    auto lists = Visible(module, "ListBox");
    SortBy(lists, true);
    Log("LISTS " + std::to_string(lists.size()));
    if (!lists.empty()) {
        HWND lojas = lists[0];
        int n = static_cast<int>(SendMessageW(lojas, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            wchar_t buf[256] = {};
            SendMessageW(lojas, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
            if (Narrow(buf) != "COMERCIAL") continue;
            RECT ir{};
            SendMessageW(lojas, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&ir));
            ClickAt(lojas, ir.left + 6, (ir.top + ir.bottom) / 2);
            Log("ROWS_UNCHECKED " + std::to_string(ListViewRows(lv)));
            Shot(gHost, shots + "\\fiscal_filtered.bmp");
            ClickAt(lojas, ir.left + 6, (ir.top + ir.bottom) / 2);
            Log("ROWS_RECHECKED " + std::to_string(ListViewRows(lv)));
        }
    }

    // Insert through the dialog.
    // The page's own buttons: other pages have buttons of the same captions, hidden now.
    HWND inserir = nullptr, excluir = nullptr;
    for (HWND b : Visible(module, "Button")) {
        if (TextOf(b) == "Inserir") inserir = b;
        if (TextOf(b) == "Excluir") excluir = b;
    }
    Log(std::string("BUTTONS ") + (inserir ? "1" : "0") + (excluir ? "1" : "0"));
    if (inserir) {
        std::atomic<bool> done{false};
        std::thread driver(DriveInsert, shots, std::ref(done));
        PostMessageW(inserir, BM_CLICK, 0, 0);
        Pump(30000, [&] { return done.load() && !FindDialog("Cadastro Fiscal"); });
        driver.join();
        Pump(300);
        for (auto& b : boxes.Boxes()) Log("BOX " + b.Title + "|" + b.Text());
        boxes.Clear();
        rows = ListViewRows(lv);
        Log("ROWS_AFTER_INSERT " + std::to_string(rows));
        for (int r = 0; r < rows; ++r) Log("ROW " + std::to_string(r) + " " + RowKey(lv, r));
    }

    // Delete the second row after "Sim".
    if (excluir && ListViewRows(lv) > 1) {
        RECT r{};
        r.left = LVIR_BOUNDS;
        SendMessageW(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
        ClickAt(lv, r.left + 40, (r.top + r.bottom) / 2);
        Log("DELETING " + RowKey(lv, 1));
        PostMessageW(excluir, BM_CLICK, 0, 0);
        Pump(3000, [&] { return boxes.Count() > 0 && ListViewRows(lv) != rows; });
        Pump(300);
        for (auto& b : boxes.Boxes()) {
            std::string buttons;
            for (auto& s : b.Buttons) buttons += s + ";";
            Log("BOX " + b.Title + "|" + b.Text() + "|" + buttons);
        }
        rows = ListViewRows(lv);
        Log("ROWS_AFTER_DELETE " + std::to_string(rows));
        for (int r2 = 0; r2 < rows; ++r2) Log("ROW " + std::to_string(r2) + " " + RowKey(lv, r2));
    }

    SendMessageW(module, WM_CLOSE, 0, 0);
    Pump(300);
    Log("END");
    return 0;
}
