/*
 * Gives the statement code its access to fbclient: it finds the master interface, turns a Firebird
 * status into an EIBError and maps character set names to ids. On Windows the DLL is loaded by the
 * first call that needs it; elsewhere the linked entry point is called once. RaiseStatus gets its
 * text through StatusText and its SQL code through SqlCodeOf, and both rely on that same client
 * library.
 */
#include "platform/ibx/FbClient.h"

#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vcl::fb {

using namespace Firebird;

namespace {

#ifdef _WIN32
using GetMasterFn = IMaster*(ISC_EXPORT*)();
using SqlCodeFn = ISC_LONG(ISC_EXPORT*)(const ISC_STATUS*);

struct Library {
    IMaster* master = nullptr;
    SqlCodeFn sqlcode = nullptr;
};

std::string WinErrorText(DWORD code) {
    char buf[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    if (s.empty()) s = "erro " + std::to_string(code);
    return s;
}

std::mutex gLoadLock;
Library gLib;

// The lock covers both the check and the load, so two threads arriving first cannot load twice. A
// non-null master marks a finished load; it is set after sqlcode, so a caller that gets the
// library sees both.
const Library& Lib() {
    std::lock_guard<std::mutex> lock(gLoadLock);
    if (gLib.master) return gLib;
    // A failed load is tried again at the next use, so installing the client later works.
    HMODULE h = LoadLibraryA("fbclient.dll");
    if (!h) throw EDatabaseError("Não foi possível carregar fbclient.dll: " + WinErrorText(GetLastError()));
    auto fn = reinterpret_cast<GetMasterFn>(reinterpret_cast<void*>(GetProcAddress(h, "fb_get_master_interface")));
    if (!fn) {
        FreeLibrary(h);
        throw EDatabaseError(
            "Não foi possível carregar fbclient.dll: a biblioteca não oferece fb_get_master_interface "
            "(é necessário o cliente do Firebird 3 ou mais recente)");
    }
    // isc_sqlcode is optional: without it the pointer stays null and SqlCodeOf reports 0 instead
    // of the load failing.
    gLib.sqlcode = reinterpret_cast<SqlCodeFn>(reinterpret_cast<void*>(GetProcAddress(h, "isc_sqlcode")));
    gLib.master = fn();
    if (!gLib.master) throw EDatabaseError("Não foi possível carregar fbclient.dll: interface principal ausente");
    return gLib;
}
#endif

int SqlCodeOf(const intptr_t* errors) {
#ifdef _WIN32
    const Library& l = Lib();
    return l.sqlcode ? static_cast<int>(l.sqlcode(errors)) : 0;
#else
    return static_cast<int>(isc_sqlcode(errors));
#endif
}

}  // namespace

IMaster* Master() {
#ifdef _WIN32
    return Lib().master;
#else
    static IMaster* m = fb_get_master_interface();
    return m;
#endif
}

IUtil* Util() { return Master()->getUtilInterface(); }

std::string StatusText(IStatus* status) {
    // Text beyond 4096 bytes is cut. The buffer is then shortened to the reported length and to
    // the first null, so no padding reaches the message.
    std::string buf(4096, '\0');
    unsigned n = Util()->formatStatus(&buf[0], static_cast<unsigned>(buf.size()), status);
    buf.resize(std::min<size_t>(n, buf.size()));
    buf.resize(std::strlen(buf.c_str()));
    while (!buf.empty() && (buf.back() == '\n' || buf.back() == '\r')) buf.pop_back();
    return buf;
}

void RaiseStatus(IStatus* status) {
    const intptr_t* errors = status->getErrors();
    // The main error code is the second element, and only when the vector starts with isc_arg_gds;
    // otherwise the exception carries 0.
    int gds = (errors && errors[0] == isc_arg_gds) ? static_cast<int>(errors[1]) : 0;
    std::string text = StatusText(status);
    int sqlcode = errors ? SqlCodeOf(errors) : 0;
    throw EIBError(std::move(text), sqlcode, gds);
}

CharSetInfo LookupCharSet(const std::string& name) {
    static const struct {
        const char* name;
        unsigned id, bpc;
    } table[] = {
        {"NONE", 0, 1},        {"OCTETS", 1, 1},      {"ASCII", 2, 1},       {"UNICODE_FSS", 3, 3},
        {"UTF8", 4, 4},        {"SJIS_0208", 5, 2},   {"EUCJ_0208", 6, 2},   {"DOS437", 10, 1},
        {"DOS850", 11, 1},     {"DOS865", 12, 1},     {"ISO8859_1", 21, 1},  {"ISO8859_2", 22, 1},
        {"ISO8859_15", 39, 1}, {"DOS852", 45, 1},     {"DOS860", 13, 1},     {"WIN1250", 51, 1},
        {"WIN1251", 52, 1},    {"WIN1252", 53, 1},    {"WIN1253", 54, 1},    {"WIN1254", 55, 1},
        {"WIN1255", 58, 1},    {"WIN1256", 59, 1},    {"WIN1257", 60, 1},    {"KOI8R", 63, 1},
        {"KOI8U", 64, 1},      {"WIN1258", 65, 1},
    };
    // Case and outer blanks do not matter: " utf8 " is found as UTF8 and gives id 4 with 4 bytes
    // per character.
    std::string up = UpperCase(Trim(name));
    for (const auto& e : table)
        if (up == e.name) return {e.id, e.bpc};
    // Unknown to this table: Firebird still checks the name at attach; text sizes stay in bytes.
    return {127, 1};
}

}  // namespace vcl::fb
