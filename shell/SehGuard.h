// Windows only. Runs a function under a structured-exception frame of our own, so that an
// exception raised by the host (a Delphi exception, code 0x0EEDFADE) or an access fault comes
// back here as a result instead of ending the process. C++ catch (...) does not see these.
#pragma once

#include <cstdint>
#include <string>

namespace vendrola {

struct TSehInfo {
    uint32_t Code = 0;        // exception code, 0 when none
    uintptr_t Address = 0;    // where it was raised
    uint32_t AccessKind = 0;  // access fault: 0 read, 1 write, 8 execute
    uintptr_t AccessAddress = 0;
};

// Returns true when fn returned normally; false with info filled when a structured exception
// ended it. The frames between the fault and here are unwound without C++ destructors, so fn
// should keep objects that need destroying outside itself.
bool CallWithSehGuard(void (*fn)(void*), void* arg, TSehInfo* info);

// The message of a structured exception, in the words users see: "Violação de acesso no
// endereço 0040A1B2 no módulo 'Vendrola.dll'. Leitura do endereço 00000000".
std::string SehMessage(const TSehInfo& info);

}  // namespace vendrola
