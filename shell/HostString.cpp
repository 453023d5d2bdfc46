#include "shell/HostString.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <cstring>

#include "platform/sys/Encoding.h"

namespace vendrola {

std::string ReadHostString(const char* text) {
    if (!text) return {};
    int32_t len = 0;
    std::memcpy(&len, text - 4, 4);
    // The length field is the host's word for it (a string may hold zero bytes); a negative one
    // cannot be, and falls back to the terminating zero.
    if (len < 0) return std::string(text);
    return std::string(text, static_cast<size_t>(len));
}

void AssignOleString(void* resultVar, const std::string& text) {
    if (!resultVar) return;
    auto* var = static_cast<BSTR*>(resultVar);
    std::u16string w = vcl::Cp1252ToUtf16(text);
    BSTR fresh = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()),
                                   static_cast<UINT>(w.size()));
    BSTR old = *var;
    *var = fresh;
    if (old) SysFreeString(old);
}

}  // namespace vendrola
