// Pieces of the requests the module sends to the SQL web server, and of its answers, for tests;
// and a statement run on a database of the test's own.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ibx/IBQuery.h"

namespace vendrola::test {

// One statement in a transaction of its own, committed; its rows when fetch is set.
inline vcl::TDataPacket RunCommitted(vcl::TIBDatabase& d, const std::string& sql, bool fetch = false) {
    vcl::TIBTransaction tr;
    tr.SetDefaultDatabase(&d);
    tr.StartTransaction();
    vcl::TIBQuery q;
    q.SetDatabase(&d);
    q.SetTransaction(&tr);
    q.SQL.SetText(sql);
    vcl::TDataPacket rows;
    if (fetch) rows = q.Fetch();
    else q.ExecSQL();
    tr.Commit();
    return rows;
}

// A form field's value as the module encodes it.
inline std::string Encode(const std::string& v) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v) {
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else { out += '%'; out += hex[c >> 4]; out += hex[c & 15]; }
    }
    return out;
}

inline std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& f : fields) body += f.first + "=" + Encode(f.second) + "&";
    return body;
}

constexpr const char* kPage = "<HTML><HEAD><TITLE>KVT.Net</TITLE></HEAD><BODY><p align=center><strong><font face=Arial "
                              "color=#990000 size=6>";
constexpr const char* kPageEnd = "</font></strong></p></BODY></HTML>";

// The message of an error page, or "(no error page)".
inline std::string ErrorMessage(const std::string& page) {
    size_t a = page.find(kPage);
    size_t b = page.find(kPageEnd);
    if (a == std::string::npos || b == std::string::npos) return "(no error page)";
    a += std::strlen(kPage);
    return page.substr(a, b - a);
}

}  // namespace vendrola::test
