// The six exports of Vendrola.dll in the host's register calling convention: first three
// arguments in EAX, EDX, ECX, the rest pushed in declaration order, the callee removes them.
// regparm(3)+stdcall gives exactly that when the stack parameters are declared in reverse.
// Ordinals and undecorated names come from Vendrola.def.
#include <windows.h>

#include <cstdint>

#include "shell/CallProc.h"
#include "shell/HostString.h"
#include "shell/ModuleState.h"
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
};

// Runs under the structured-exception guard: an access fault or an exception raised by the
// host comes back to CallProc as a result. RunCallProc catches every C++ exception itself.
void CallProcSteps(void* p) {
    auto& r = *static_cast<TCallProcRun*>(p);
    // The host's strings are copied first and never touched again.
    TStartupArgs args;
    args.Caption = ReadHostString(r.Caption);
    args.DatabaseName = ReadHostString(r.DatabaseName);
    args.UserName = ReadHostString(r.UserName);
    args.Password = ReadHostString(r.Password);
    RunCallProc(r.Parent, r.EntryId, args);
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
        TCallProcRun run{caption, parent, entryId, databaseName, userName, password};
        TSehInfo seh;
        if (!CallWithSehGuard(&CallProcSteps, &run, &seh)) ShowCallProcError(SehMessage(seh));
    } catch (...) {
    }
}

}  // extern "C"
