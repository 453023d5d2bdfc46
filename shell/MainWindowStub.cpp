// Stand-in main window while the widget layer has no Win32 backend in the tree (CMake uses it
// only then): a plain child window with the two connections, so that the exports, the host
// handshake and closing work and are tested meanwhile.
#include <windows.h>

#include "data/InfoIBDatabase.h"
#include "data/Settings.h"
#include "platform/sys/Encoding.h"
#include "platform/ui/Dialogs.h"
#include "shell/CallProc.h"
#include "shell/ModuleState.h"
#include "shell/NotifyHost.h"

namespace vendrola {

namespace {

// One per window, owned through the window's GWLP_USERDATA slot: CreateMainWindow allocates it and
// WM_NCDESTROY deletes it.
struct TStubWindow {
    TStubWindow() { DBSuporte.AlwaysConnected = true; }
    TInfoIBDatabase AIBKVT;
    TInfoIBDatabase DBSuporte;
};

const wchar_t* kClass = L"TFormPrincipal";

// w is null for messages that arrive while CreateWindowExW is still running, before the pointer is
// stored, hence the test in WM_CLOSE.
LRESULT CALLBACK StubProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* w = reinterpret_cast<TStubWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    switch (msg) {
        case WM_CLOSE:
            if (w) {
                // An exception must not leave a window procedure for the system code that called
                // it; a failed disconnect is dropped and the close goes on.
                try {
                    w->AIBKVT.SetConnected(false);
                } catch (...) {
                }
            }
            NotifyHost("ResetLibOpen");
            // Sends WM_NCDESTROY before it returns, so w is already deleted afterwards and must
            // not be touched.
            DestroyWindow(h);
            return 0;
        case WM_NCDESTROY:
            // Leaves the handle alone if another window has taken it over.
            if (MainWindowHandle == h) MainWindowHandle = nullptr;
            SetWindowLongPtrW(h, GWLP_USERDATA, 0);
            delete w;
            break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

namespace {
void* CreateMainWindow(void* parentWindow) {
    static bool registered = false;
    HINSTANCE inst = nullptr;
    // Finds the module that holds this code, which need not be the program's executable, so that
    // the class is registered under it. The reference count is unchanged, so no FreeLibrary is
    // owed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&StubProc), &inst);
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = StubProc;
        wc.hInstance = inst;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);
        registered = true;
    }
    HWND h = CreateWindowExW(0, kClass, L"Formulário Padrão",
                             WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 100, 100,
                             static_cast<HWND>(parentWindow), nullptr, inst, nullptr);
    if (!h) throw vcl::Exception("Não foi possível criar a janela principal.");
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TStubWindow));
    ShowWindow(h, SW_SHOWMAXIMIZED);
    return h;
}

// Needs a window from CreateMainWindow, since w is used untested. Each connection is closed before
// its name and parameters change, and Params is cleared so that a repeated run adds no second set
// of credentials. If a connect throws, the later steps are skipped, so HostUserName is set only
// after both succeeded.
void RunStartup(void* window, const TStartupArgs& a) {
    HWND h = static_cast<HWND>(window);
    auto* w = reinterpret_cast<TStubWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    std::u16string caption = vcl::Cp1252ToUtf16(a.Caption);
    SetWindowTextW(h, reinterpret_cast<const wchar_t*>(caption.c_str()));

    w->AIBKVT.SetConnected(false);
    w->AIBKVT.DatabaseName = a.DatabaseName;
    w->AIBKVT.Params.Clear();
    w->AIBKVT.Params.Add("user_name=" + a.UserName);
    w->AIBKVT.Params.Add("password=" + a.Password);
    w->AIBKVT.SetConnected(true);

    w->DBSuporte.SetConnected(false);
    w->DBSuporte.DatabaseName = GetSupportDatabasePath();
    w->DBSuporte.Params.Clear();
    w->DBSuporte.Params.Add("user_name=" + a.UserName);
    w->DBSuporte.Params.Add("password=" + a.Password);
    w->DBSuporte.SetConnected(true);

    HostUserName = a.UserName;
    ShowWindow(h, SW_SHOWMAXIMIZED);
    BringWindowToTop(h);
}
}  // namespace

void ShowCallProcError(const std::string& message) {
    try {
        vcl::MessageDlg(message, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
    } catch (...) {
    }
}

// The handle and entry id are stored before NotifyHost, which is passed only the event name. A
// failure in RunStartup leaves the window open, and ResetLibOpen follows when it gets WM_CLOSE; a
// failure in CreateMainWindow comes before any notification.
void RunCallProc(void* parentWindow, int32_t entryId, const TStartupArgs& args) {
    std::string error;
    try {
        void* window = CreateMainWindow(parentWindow);
        MainWindowHandle = window;
        HostEntryId = entryId;
        NotifyHost("SetLibOpen");
        RunStartup(window, args);
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Erro inesperado ao abrir o módulo.";
    }
    ShowCallProcError(error);
}

}  // namespace vendrola
