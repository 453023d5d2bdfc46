// The six exports of Vendrola.dll in the host's register calling convention: first three
// arguments in EAX, EDX, ECX, the rest pushed in declaration order, the callee removes them.
// regparm(3)+stdcall gives exactly that when the stack parameters are declared in reverse.
// Ordinals and undecorated names come from Vendrola.def.
#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>

#include "platform/sys/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "shell/HostString.h"
#include "shell/MainWindow.h"
#include "shell/ModuleState.h"
#include "shell/NotifyHost.h"
#include "shell/SehGuard.h"

using namespace vendrola;

#define HOST_CALL __attribute__((regparm(3), stdcall))

namespace {

struct TCallProcRun {
    const char* Caption;
    void* Parent;
    int32_t EntryId;
    const char* DatabaseName;
    const char* UserName;
    const char* Password;
    bool Failed;
    std::string Error;
};

// Steps 1-4 of CallProc. Runs under the structured-exception guard and catches every C++
// exception itself, keeping the message for the one information box.
void CallProcSteps(void* p) {
    auto& r = *static_cast<TCallProcRun*>(p);
    try {
        // The host's strings are copied first and never touched again.
        TStartupArgs args;
        args.Caption = ReadHostString(r.Caption);
        args.DatabaseName = ReadHostString(r.DatabaseName);
        args.UserName = ReadHostString(r.UserName);
        args.Password = ReadHostString(r.Password);

        void* window = CreateMainWindow(r.Parent);
        MainWindowHandle = window;
        HostEntryId = r.EntryId;
        NotifyHost("SetLibOpen");
        RunStartup(window, args);
    } catch (const vcl::Exception& e) {
        r.Failed = true;
        r.Error = e.Message();
    } catch (const std::exception& e) {
        r.Failed = true;
        r.Error = e.what();
    } catch (...) {
        r.Failed = true;
        r.Error = "Erro inesperado ao abrir o módulo.";
    }
}

void ShowStartupError(void* p) {
    try {
        vcl::MessageDlg(*static_cast<std::string*>(p), vcl::TMsgDlgType::mtInformation, vcl::mbOK);
    } catch (...) {
    }
}

}  // namespace

extern "C" {

int32_t HOST_CALL CategoryIcon() { return 5; }

int32_t HOST_CALL SelectIcon() { return 47; }

void HOST_CALL Category(void* result) {
    try {
        AssignOleString(result, "Manutenção");
    } catch (...) {
    }
}

void HOST_CALL Description(void* result) {
    try {
        AssignOleString(result, "Vendrola");
    } catch (...) {
    }
}

void HOST_CALL NewPosition() {
    HWND h = static_cast<HWND>(MainWindowHandle);
    if (!h || !IsWindow(h)) return;
    ShowWindow(h, SW_HIDE);
    ShowWindow(h, SW_SHOWMAXIMIZED);
}

// Arguments 4 and 8 are part of the host's signature and carry nothing the module uses.
void HOST_CALL CallProc(const char* caption, void* parent, int32_t entryId, const char* unused8,
                        const char* password, const char* userName, const char* databaseName,
                        uint32_t unused4) {
    try {
        TCallProcRun run{caption, parent, entryId, databaseName, userName, password, false, {}};
        TSehInfo seh;
        if (!CallWithSehGuard(&CallProcSteps, &run, &seh)) {
            run.Failed = true;
            run.Error = SehMessage(seh);
        }
        if (run.Failed) CallWithSehGuard(&ShowStartupError, &run.Error, nullptr);
    } catch (...) {
    }
}

}  // extern "C"
