// The IBPT page of Vendrola.dll driven from outside, as a clerk would: this program is the host
// (it exports SetLibOpen/ResetLibOpen), opens the module with CallProc in remote mode (the native
// test wrote KVT.ini and runs the SQL web server), switches to "Tabela IBPT", reads the grid's
// pixels, imports a file through the open dialog and the two input boxes while watching the
// progress, then clicks a column title. It reports what it saw as "KEY value" lines in the log;
// the native test judges them and the database.
//
//   ibpt_wprog.exe --log FILE --shots DIR --db NAME --user U [--password P] --file WINPATH --uf UF
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/support/WinTestUtil.h"

using namespace wtest;

namespace {

std::ofstream gLog;
std::mutex gLogMu;
HWND gHost = nullptr;

void Log(const std::string& s) {
    std::lock_guard<std::mutex> lock(gLogMu);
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

void ClickAt(HWND h, int x, int y) {
    LPARAM lp = MAKELPARAM(x, y);
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessageW(h, WM_LBUTTONUP, 0, lp);
    Pump(300);
}

// The colour most of a cell shows (its background; the text covers little).
COLORREF CellColour(HWND lv, int row, int col) {
    RECT r{};
    r.top = col;
    r.left = LVIR_BOUNDS;
    SendMessageW(lv, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    // Column 0's rectangle is the whole row: keep to its own width.
    if (col == 0) r.right = r.left + static_cast<int>(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0));
    RECT client;
    GetClientRect(lv, &client);
    std::map<COLORREF, int> count;
    int y = (r.top + r.bottom) / 2;
    for (int x = r.left + 2; x < std::min(r.right, client.right) - 2; x += 2)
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

// Whether some pixel of the cell is white (the text of the selected cell).
bool CellHasWhite(HWND lv, int row, int col) {
    RECT r{};
    r.top = col;
    r.left = LVIR_BOUNDS;
    SendMessageW(lv, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    if (col == 0) r.right = r.left + static_cast<int>(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0));
    return AnyPixel(lv, r, RGB(255, 255, 255));
}

void LogColours(HWND lv, const std::string& key) {
    for (int row = 0; row < std::min(ListViewRows(lv), 3); ++row)
        for (int col = 0; col < 2; ++col)
            Log(key + " " + std::to_string(row) + " " + std::to_string(col) + " " +
                Rgb(CellColour(lv, row, col)) + " " + (CellHasWhite(lv, row, col) ? "1" : "0"));
}

HWND FindTop(const std::function<bool(HWND)>& pred) {
    for (HWND h : TopLevelWindows(GetCurrentProcessId()))
        if (IsWindowVisible(h) && pred(h)) return h;
    return nullptr;
}
HWND WaitTop(const std::function<bool(HWND)>& pred, int ms) {
    for (int i = 0; i < ms / 50; ++i) {
        if (HWND h = FindTop(pred)) return h;
        Sleep(50);
    }
    return nullptr;
}

const char kInputCaption[] = "Importação de Tabele IBPT";

// Answers one input box with text; returns its prompt.
std::string AnswerInput(const std::string& text) {
    HWND dlg = WaitTop([](HWND h) { return TextOf(h) == kInputCaption; }, 20000);
    if (!dlg) return "(none)";
    Sleep(150);
    std::string prompt;
    for (HWND c : Descendants(dlg)) {
        std::string t = TextOf(c);
        if (t.rfind("Informa", 0) == 0) prompt = t;
    }
    auto edits = Visible(dlg, "Edit");
    HWND ok = FindWindowBy(dlg, "Button", "OK");
    if (edits.size() != 1 || !ok) return prompt + " (no edit or OK)";
    SendMessageW(edits[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
    PostMessageW(ok, BM_CLICK, 0, 0);
    for (int i = 0; i < 100 && IsWindow(dlg) && IsWindowVisible(dlg); ++i) Sleep(50);
    return prompt;
}

// Drives the open dialog and both input boxes from a second thread while the module's modal
// loops run on the first, then watches the progress until "Pronto".
void DriveImport(HWND module, const std::string& shots, const std::string& file,
                 const std::string& uf, const std::string& date, std::atomic<bool>& done) {
    HWND open = WaitTop([](HWND h) { return ClassOf(h) == "#32770" && TextOf(h) != kInputCaption; },
                        20000);
    if (!open) {
        Log("OPEN_DIALOG none");
        done = true;
        return;
    }
    Sleep(300);
    Log("OPEN_DIALOG " + TextOf(open));
    // The file types the filter offers.
    for (HWND cb : Descendants(open)) {
        if (ClassOf(cb) != "ComboBox" || GetDlgCtrlID(cb) != 0x470) continue;  // cmb1: types
        int n = static_cast<int>(SendMessageW(cb, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            wchar_t buf[256] = {};
            SendMessageW(cb, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
            Log("FILTER " + Narrow(buf));
        }
    }
    HWND name = GetDlgItem(open, 0x47c);  // cmb13: the file name
    if (!name) name = GetDlgItem(open, 0x480);  // edt1
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(file).c_str()));
    PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(open, IDOK)));
    for (int i = 0; i < 100 && IsWindow(open) && IsWindowVisible(open); ++i) Sleep(50);

    Log("INPUT1 " + AnswerInput(uf));
    // The bar and the label, found while the second input box waits: during the import the
    // window answers other threads only between blocks of rows, too seldom to search all its
    // windows then. The label is the panel's window beside the bar and the buttons.
    HWND bar = nullptr, label = nullptr;
    WaitTop([](HWND h) { return TextOf(h) == kInputCaption; }, 20000);
    for (HWND h : Descendants(module))
        if (!bar && _stricmp(ClassOf(h).c_str(), "msctls_progress32") == 0) bar = h;
    if (bar)
        for (HWND h = GetWindow(GetParent(bar), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
            if (h != bar && _stricmp(ClassOf(h).c_str(), "Button") != 0) label = h;
    Log("INPUT2 " + AnswerInput(date));

    // The progress while rows are written: bar position and label, read across threads.
    std::string last;
    bool midShot = false;
    for (int i = 0; i < 3000; ++i) {  // up to 150 s
        if (!bar) {
            auto bars = Visible(module, "msctls_progress32");
            if (!bars.empty()) bar = bars[0];
        }
        if (!label)
            for (HWND h : Descendants(module)) {
                std::string t = TextOf(h);
                if (t.rfind("Importando : ", 0) == 0 || t == "Pronto") label = h;
            }
        std::string text = label ? TextOf(label) : "";
        DWORD_PTR pos = 0, max = 0;
        if (bar) {
            SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &pos);
            SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 1000, &max);
        }
        std::string line = std::to_string(pos) + "/" + std::to_string(max) + " " + text;
        if (line != last) {
            Log("PROGRESS " + line);
            last = line;
        }
        if (!midShot && max > 0 && pos * 3 >= max && text.rfind("Importando : ", 0) == 0) {
            Shot(gHost, shots + "\\ibpt_importing.bmp");
            midShot = true;
        }
        if (text == "Pronto") break;
        Sleep(50);
    }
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
    std::string log, shots = ".", db, user, password, file, uf = "MG";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--log") log = v;
        else if (a == "--shots") shots = v;
        else if (a == "--db") db = v;
        else if (a == "--user") user = v;
        else if (a == "--password") password = v;
        else if (a == "--file") file = v;
        else if (a == "--uf") uf = v;
    }
    password = PasswordArg(password);
    gLog.open(log, std::ios::app);
    gHost = CreateHostWindow(L"IbptHost", L"host", 1024, 720, DefWindowProcW,
                             reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1));
    Pump(100);

    HMODULE dll = LoadLibraryW(L"Vendrola.dll");
    if (!dll) {
        Log("NO_DLL");
        return 2;
    }
    TBoxWatcher boxes;  // OK for information and error boxes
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
    SendMessageW(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tr));
    ClickAt(tab, (tr.left + tr.right) / 2, (tr.top + tr.bottom) / 2);
    Log("TAB " + std::to_string(TabSelected(tab)));

    // The table's grid, below the status list of the states.
    auto grids = Visible(module, "SysListView32");
    if (grids.size() != 2) {
        Log("GRIDS " + std::to_string(grids.size()));
        return 4;
    }
    HWND lv = TallestVisible(module, "SysListView32");
    Pump(300);
    Log("ROWS_START " + std::to_string(ListViewRows(lv)));
    LogColours(lv, "CELL_START");
    Log("WINDOW " + Rgb(GetSysColor(COLOR_WINDOW)));
    Log("LIGHT " + Rgb(GetSysColor(COLOR_3DLIGHT)));
    Shot(gHost, shots + "\\ibpt_start.bmp");

    HWND importar = nullptr;
    for (HWND b : Visible(module, "Button"))
        if (TextOf(b) == "Importar") importar = b;
    Log(std::string("BUTTON ") + (importar ? "1" : "0"));
    if (importar) {
        // The validity date in the system's short date format, as a clerk types it.
        const std::string date = ShortDate(2024, 3, 15);
        Log("DATE " + date);
        std::atomic<bool> done{false};
        std::thread driver(DriveImport, module, shots, file, uf, date, std::ref(done));
        PostMessageW(importar, BM_CLICK, 0, 0);
        Pump(150000, [&] { return done.load(); });
        driver.join();
        Pump(500);
        for (auto& b : boxes.Boxes()) Log("BOX " + b.Title + "|" + b.Text());
        boxes.Clear();
        Log("ROWS_AFTER_IMPORT " + std::to_string(ListViewRows(lv)));
        for (int r = 0; r < 3; ++r) Log("ROW " + std::to_string(r) + " " + ListViewCell(lv, r, 0) + "|" + ListViewCell(lv, r, 1));
        Shot(gHost, shots + "\\ibpt_imported.bmp");
    }

    // A click on the title "Descrição" orders the grid by description.
    HWND header = ListView_GetHeader(lv);
    RECT hr{};
    SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&hr));
    ClickAt(header, (hr.left + hr.right) / 2, (hr.top + hr.bottom) / 2);
    Pump(500);
    for (int r = 0; r < 5; ++r) Log("SORTED " + std::to_string(r) + " " + ListViewCell(lv, r, 1));
    Log("SORTED_LAST " + ListViewCell(lv, ListViewRows(lv) - 1, 1));
    // A cell of the second row and second column becomes the selected one.
    {
        RECT r{};
        r.top = 1;
        r.left = LVIR_BOUNDS;
        SendMessageW(lv, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
        ClickAt(lv, r.left + 20, (r.top + r.bottom) / 2);
    }
    Pump(300);
    LogColours(lv, "CELL_SORTED");
    Shot(gHost, shots + "\\ibpt_sorted.bmp");
    for (auto& b : boxes.Boxes()) Log("BOX " + b.Title + "|" + b.Text());

    SendMessageW(module, WM_CLOSE, 0, 0);
    Pump(300);
    Log("END");
    return 0;
}
