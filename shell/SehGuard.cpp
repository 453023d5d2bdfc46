#include "shell/SehGuard.h"

#include <windows.h>

#include <cstdio>
#include <exception>

namespace vendrola {

namespace {

// An exception registration record of our own (Next, Handler first, as the system reads it),
// followed by what the handler needs to come back here.
struct TSehFrame {
    TSehFrame* Prev;
    void* Handler;
    void* Jump[5];  // __builtin_setjmp buffer
    TSehInfo* Info;
};

}  // namespace

extern "C" void vendrola_rtl_unwind(void* frame, EXCEPTION_RECORD* record);

// RtlUnwind runs the handlers of the frames above ours (the host's finally blocks among them)
// and does not keep EBX, ESI, EDI, EBP: this wrapper saves them around it.
asm(R"(
    .text
    .globl _vendrola_rtl_unwind
_vendrola_rtl_unwind:
    movl  4(%esp), %eax
    movl  8(%esp), %ecx
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl $0
    pushl %ecx
    pushl $0
    pushl %eax
    call  *__imp__RtlUnwind@16
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

extern "C" EXCEPTION_DISPOSITION __cdecl vendrola_seh_handler(EXCEPTION_RECORD* rec,
                                                              void* establisher, CONTEXT*,
                                                              void*) {
    const DWORD unwinding = 0x2 | 0x4;  // EH_UNWINDING | EH_EXIT_UNWIND
    if (rec->ExceptionFlags & unwinding) return ExceptionContinueSearch;
    auto* f = static_cast<TSehFrame*>(establisher);
    TSehInfo* info = f->Info;
    info->Code = rec->ExceptionCode;
    info->Address = reinterpret_cast<uintptr_t>(rec->ExceptionAddress);
    if (rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && rec->NumberParameters >= 2) {
        info->AccessKind = static_cast<uint32_t>(rec->ExceptionInformation[0]);
        info->AccessAddress = rec->ExceptionInformation[1];
    }
    vendrola_rtl_unwind(f, rec);
    __writefsdword(0, reinterpret_cast<DWORD>(f->Prev));
    __builtin_longjmp(f->Jump, 1);
}

namespace {

struct TGuardedCall {
    void (*Fn)(void*);
    void* Arg;
    std::exception_ptr Error;
};

// A C++ exception must not leave the guarded frame (it would skip the restore of fs:0): it is
// held here and thrown again once the frame is gone.
void Trampoline(TGuardedCall* c) {
    try {
        c->Fn(c->Arg);
    } catch (...) {
        c->Error = std::current_exception();
    }
}

// Kept free of objects with destructors: the long jump lands here.
__attribute__((noinline)) bool RawGuard(TGuardedCall* c, TSehInfo* info) {
    TSehFrame frame;
    frame.Handler = reinterpret_cast<void*>(&vendrola_seh_handler);
    frame.Info = info;
    frame.Prev = reinterpret_cast<TSehFrame*>(__readfsdword(0));
    if (__builtin_setjmp(frame.Jump) == 0) {
        __writefsdword(0, reinterpret_cast<DWORD>(&frame));
        Trampoline(c);
        __writefsdword(0, reinterpret_cast<DWORD>(frame.Prev));
        return true;
    }
    return false;
}

}  // namespace

bool CallWithSehGuard(void (*fn)(void*), void* arg, TSehInfo* info) {
    TSehInfo local;
    if (!info) info = &local;
    *info = TSehInfo();
    TGuardedCall c{fn, arg, nullptr};
    bool ok = RawGuard(&c, info);
    if (c.Error) std::rethrow_exception(c.Error);
    return ok;
}

std::string SehMessage(const TSehInfo& info) {
    char buf[512];
    auto hex = [](uintptr_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(v));
        return std::string(b);
    };
    switch (info.Code) {
        case EXCEPTION_ACCESS_VIOLATION: {
            std::string module = "?";
            HMODULE m = nullptr;
            if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(info.Address), &m)) {
                char path[MAX_PATH];
                DWORD n = GetModuleFileNameA(m, path, MAX_PATH);
                module.assign(path, n);
                size_t slash = module.find_last_of("\\/");
                if (slash != std::string::npos) module.erase(0, slash + 1);
            }
            const char* kind = info.AccessKind == 1   ? "Escrita"
                               : info.AccessKind == 8 ? "Execução"
                                                      : "Leitura";
            std::snprintf(buf, sizeof buf,
                          "Violação de acesso no endereço %s no módulo '%s'. %s do endereço %s",
                          hex(info.Address).c_str(), module.c_str(), kind,
                          hex(info.AccessAddress).c_str());
            return buf;
        }
        case EXCEPTION_STACK_OVERFLOW: return "Estouro de pilha";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "Divisão por zero";
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "Instrução inválida";
        default:
            std::snprintf(buf, sizeof buf, "Erro de sistema: exceção %s no endereço %s",
                          hex(info.Code).c_str(), hex(info.Address).c_str());
            return buf;
    }
}

}  // namespace vendrola
