#include "shell/NotifyHost.h"

#include "shell/ModuleState.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "shell/SehGuard.h"
#endif

namespace vendrola {

namespace {
TNotifyHostHook& Hook() {
    static TNotifyHostHook hook;
    return hook;
}

#ifdef _WIN32
using THostCallback = void(__attribute__((regparm(1))) *)(int32_t);

struct TCallbackCall {
    FARPROC Proc;
    int32_t EntryId;
};

// Runs inside the SEH guard: nothing here may need a destructor.
void CallCallback(void* p) {
    auto* c = static_cast<TCallbackCall*>(p);
    reinterpret_cast<THostCallback>(reinterpret_cast<void*>(c->Proc))(c->EntryId);
}
#endif
}  // namespace

void SetNotifyHostHook(TNotifyHostHook hook) { Hook() = std::move(hook); }

void NotifyHost(const char* exportName) {
#ifdef _WIN32
    // The host's own program file, loaded by its path: the handle of the running executable,
    // with one more reference that is given back at the end.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return;
        if (n < path.size()) break;
        if (path.size() >= 32768) return;
        path.resize(path.size() * 2);
    }
    HMODULE host = LoadLibraryW(path.data());
    if (!host) return;
    if (FARPROC proc = GetProcAddress(host, exportName)) {
        TCallbackCall call{proc, HostEntryId};
        TSehInfo info;
        CallWithSehGuard(&CallCallback, &call, &info);  // an error of the host's stays silent
    }
    FreeLibrary(host);
#else
    if (Hook()) {
        try {
            Hook()(exportName, HostEntryId);
        } catch (...) {
        }
    }
#endif
}

}  // namespace vendrola
