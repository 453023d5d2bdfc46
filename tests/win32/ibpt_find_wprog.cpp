// The IBPT page of Vendrola.dll for real keyboard and mouse input from outside: this program is
// the host, opens the module in remote mode (the native test wrote KVT.ini), switches to "Tabela
// IBPT" and tells where the Localizar edit is on the screen. Then
// it only watches: every change of the edit's text or of the grid's rows is logged, until the
// stop file appears; a picture of the window is saved once the edit holds the --shot-text. The
// native test moves the mouse and types with xdotool.
//
//   ibpt_find_wprog.exe --log FILE --stop FILE --db NAME --user U [--password P]
//                       [--shot BMP --shot-text TEXT]
#include <windows.h>
#include <commctrl.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/win32/support/WinTestUtil.h"

using namespace wtest;

namespace {

std::ofstream gLog;

void Log(const std::string& s) {
    gLog << s << "\n";
    gLog.flush();
}

std::vector<HWND> Visible(HWND root, const std::string& cls) {
    std::vector<HWND> out;
    for (HWND h : Descendants(root))
        if (IsWindowVisible(h) && _stricmp(ClassOf(h).c_str(), cls.c_str()) == 0) out.push_back(h);
    return out;
}

}  // namespace

extern "C" __declspec(dllexport) void __attribute__((regparm(1))) SetLibOpen(int32_t) {}
extern "C" __declspec(dllexport) void __attribute__((regparm(1))) ResetLibOpen(int32_t) {}

int main(int argc, char** argv) {
    std::string log, shot, shotText, stop, db, user, password;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--log") log = v;
        else if (a == "--shot") shot = v;
        else if (a == "--shot-text") shotText = v;
        else if (a == "--stop") stop = v;
        else if (a == "--db") db = v;
        else if (a == "--user") user = v;
        else if (a == "--password") password = v;
    }
    password = PasswordArg(password);
    gLog.open(log, std::ios::app);
    HWND host = CreateHostWindow(L"IbptFindHost", L"host", 1024, 720, DefWindowProcW,
                                 reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1));
    // Above any other program's window on the shared display, where the clicks land.
    SetWindowPos(host, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Pump(100);
    HMODULE dll = LoadLibraryW(L"Vendrola.dll");
    if (!dll) {
        Log("NO_DLL");
        return 2;
    }
    TBoxWatcher boxes;
    CallModule(dll, host, 3, "Vendas", db, user, password);
    Pump(500);
    HWND module = GetWindow(host, GW_CHILD);
    HWND tab = module ? FindWindowBy(module, "SysTabControl32", "") : nullptr;
    if (!tab) {
        Log("NO_TAB");
        return 3;
    }
    // The second page, by a click on its tab.
    RECT tr{};
    SendMessageW(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tr));
    LPARAM lp = MAKELPARAM((tr.left + tr.right) / 2, (tr.top + tr.bottom) / 2);
    PostMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessageW(tab, WM_LBUTTONUP, 0, lp);
    Pump(500);
    auto grids = Visible(module, "SysListView32");
    auto edits = Visible(module, "Edit");
    // The table's grid and the status list of the states above it.
    if (grids.size() != 2 || edits.size() != 1) {
        Log("CONTROLS " + std::to_string(grids.size()) + " " + std::to_string(edits.size()));
        return 4;
    }
    HWND lv = TallestVisible(module, "SysListView32"), edit = edits[0];
    for (HWND b : Visible(module, "Button"))
        if (TextOf(b) == "Exportar") Log("EXPORTAR 1");
    RECT er{};
    GetWindowRect(edit, &er);
    Log("EDIT " + std::to_string((er.left + er.right) / 2) + " " +
        std::to_string((er.top + er.bottom) / 2));

    std::string last;
    for (int i = 0; i < 2400; ++i) {  // up to 120 s
        Pump(50);
        const int rows = ListViewRows(lv);
        std::string state = TextOf(edit) + "|" + std::to_string(rows) + "|";
        for (int r = 0; r < rows && r < 6; ++r) state += (r ? "," : "") + ListViewCell(lv, r, 0);
        if (state != last) {
            // The picture before the state is told: the next keys come once it is.
            if (!shot.empty() && TextOf(edit) == shotText) {
                RedrawWindow(host, nullptr, nullptr,
                             RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                SaveWindowBmp(host, shot);
                Log("SHOT " + shot);
                shot.clear();
            }
            Log("STATE " + state);
            last = state;
        }
        if (GetFileAttributesA(stop.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    }
    for (auto& b : boxes.Boxes()) Log("BOX " + b.Title + "|" + b.Text());
    SendMessageW(module, WM_CLOSE, 0, 0);
    Pump(300);
    Log("END");
    return 0;
}
