// The statement text of remote mode. Input: parameter lines "<kind><name>=<value>" up to the
// first empty line, then the statement. Kinds: s text, i integer, f float, d date (days), n null,
// l large integer, t text set on an integer parameter (as an edit box gives it).
#include <cstdlib>

#include "data/RemoteSQL.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = fuzz::Bytes(data, size);
    std::string_view head, sql = in;
    if (size_t blank = in.find("\n\n"); blank != std::string_view::npos) {
        head = in.substr(0, blank + 1);
        sql = in.substr(blank + 2);
    }
    vcl::TParams params;
    for (size_t p = 0; p < head.size() && params.Count() < 8;) {
        size_t e = head.find('\n', p);
        std::string_view line = head.substr(p, e - p);
        p = e + 1;
        if (line.empty()) continue;
        size_t eq = line.find('=');
        std::string name(line.substr(1, eq == std::string_view::npos ? eq : eq - 1));
        std::string value(eq == std::string_view::npos ? "" : line.substr(eq + 1));
        vcl::TParam& prm = params.CreateParam(vcl::ftUnknown, name, vcl::ptInput);
        switch (line[0]) {
            case 'i': prm.SetAsInteger(std::atoi(value.c_str())); break;
            case 'f': prm.SetAsFloat(std::strtod(value.c_str(), nullptr)); break;
            case 'd': prm.SetAsDate(std::strtod(value.c_str(), nullptr)); break;
            case 'n': prm.SetNull(); break;
            case 'l': prm.SetAsLargeInt(std::strtoll(value.c_str(), nullptr, 10)); break;
            case 't':
                prm.DataType = vcl::ftInteger;
                prm.SetValue(vcl::Variant(value));
                break;
            default: prm.SetAsString(value); break;
        }
    }
    try {
        std::string out = vendrola::PrepareRemoteSQL(sql, params);
        (void)vendrola::IsSelectSQL(out);
        // Line ends of the statement become blanks; only values may bring new ones.
        if (params.Count() == 0 && out.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    } catch (const vcl::Exception&) {
    }
    return 0;
}
