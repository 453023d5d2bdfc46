// WinHTTP backend of THttpClient: a session per request, so no connection outlives it and the
// proxy settings of the moment apply.
#include <windows.h>
#include <winhttp.h>

#include "platform/net/HttpBackend.h"
#include "platform/sys/Encoding.h"

namespace vcl::net_detail {

namespace {

std::wstring Wide(const std::string& s) {
    std::u16string u = Cp1252ToUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string Narrow(const wchar_t* s, size_t n) {
    return Utf16ToCp1252(std::u16string(reinterpret_cast<const char16_t*>(s), n));
}

struct THandle {
    HINTERNET H = nullptr;
    explicit THandle(HINTERNET h) : H(h) {}
    ~THandle() {
        if (H) WinHttpCloseHandle(H);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
};

// The system's text for a WinHTTP error; Wine has few of them, so the common ones are named here.
std::string Reason(DWORD err) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), err, 0,
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        text = Narrow(buf, n);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
            text.pop_back();
    }
    if (buf) LocalFree(buf);
    if (text.empty()) {
        switch (err) {
            case ERROR_WINHTTP_CANNOT_CONNECT: text = "conexão recusada"; break;
            case ERROR_WINHTTP_TIMEOUT: text = "tempo esgotado"; break;
            case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "nome do servidor não encontrado"; break;
            case ERROR_WINHTTP_CONNECTION_ERROR: text = "conexão interrompida"; break;
            case ERROR_WINHTTP_INVALID_URL: text = "endereço inválido"; break;
            case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "protocolo não suportado"; break;
            case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "resposta inválida do servidor"; break;
            default: break;
        }
    }
    return text.empty() ? "erro " + IntToStr(err) : text + " (erro " + IntToStr(err) + ")";
}

[[noreturn]] void Fail(const THttpClient& client, const std::string& url, bool connecting) {
    DWORD err = GetLastError();
    if (err == ERROR_WINHTTP_CANNOT_CONNECT || err == ERROR_WINHTTP_NAME_NOT_RESOLVED)
        connecting = true;
    throw ESocketError(TransportMessage(client, url, connecting, Reason(err)));
}

std::wstring QueryText(HINTERNET req, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return std::wstring();
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, &buf[0], &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::wstring();
    buf.resize(size / sizeof(wchar_t));
    return buf;
}

}  // namespace

TRawResponse Perform(const THttpClient& client, const char* method, const std::string& url,
                     const std::string* body, const std::string& contentType) {
    const TProxyParams& p = client.ProxyParams;
    std::wstring wurl = Wide(url);

    URL_COMPONENTS parts;
    ZeroMemory(&parts, sizeof(parts));
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = (DWORD)-1;
    parts.dwUrlPathLength = (DWORD)-1;
    parts.dwExtraInfoLength = (DWORD)-1;
    if (!WinHttpCrackUrl(wurl.c_str(), (DWORD)wurl.size(), 0, &parts)) Fail(client, url, true);
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    std::wstring proxy;
    if (!p.ProxyServer.empty())
        proxy = Wide(p.ProxyServer) + L":" + std::to_wstring(p.ProxyPort > 0 ? p.ProxyPort : 80);
    THandle session(WinHttpOpen(L"Vendrola",
                                proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                              : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                                WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.H) Fail(client, url, true);
    // Resolve, connect, send, receive: a stalled step ends instead of blocking the window.
    WinHttpSetTimeouts(session.H, client.ConnectTimeout, client.ConnectTimeout,
                       client.ReadTimeout, client.ReadTimeout);

    THandle connection(WinHttpConnect(session.H, host.c_str(), parts.nPort, 0));
    if (!connection.H) Fail(client, url, true);

    std::wstring verb = Wide(method);
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    THandle request(WinHttpOpenRequest(connection.H, verb.c_str(), path.c_str(), L"HTTP/1.0",
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request.H) Fail(client, url, true);

    DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request.H, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));

    std::wstring headers;
    if (body && !contentType.empty()) headers += L"Content-Type: " + Wide(contentType) + L"\r\n";
    // WinHTTP sends proxy credentials only after a 407, and then as HTTP/1.1: send them at once.
    if (!proxy.empty() && p.BasicAuthentication)
        headers += L"Proxy-Authorization: Basic " +
                   Wide(Base64(p.ProxyUsername + ":" + p.ProxyPassword)) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(request.H, headers.c_str(), (DWORD)headers.size(),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        Fail(client, url, true);

    DWORD len = body ? (DWORD)body->size() : 0;
    LPVOID data = body && len ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(request.H, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, len, len, 0))
        Fail(client, url, true);
    if (!WinHttpReceiveResponse(request.H, nullptr)) Fail(client, url, false);

    TRawResponse r;
    DWORD code = 0, size = sizeof(code);
    if (!WinHttpQueryHeaders(request.H, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        Fail(client, url, false);
    r.StatusCode = (int)code;
    std::wstring version = QueryText(request.H, WINHTTP_QUERY_VERSION);
    std::wstring text = QueryText(request.H, WINHTTP_QUERY_STATUS_TEXT);
    std::wstring line = (version.empty() ? L"HTTP/1.0" : version) + L" " + std::to_wstring(code);
    if (!text.empty()) line += L" " + text;
    r.StatusLine = Narrow(line.data(), line.size());

    for (;;) {
        DWORD avail = 0;
        if (!WinHttpQueryDataAvailable(request.H, &avail)) Fail(client, url, false);
        if (avail == 0) break;
        size_t old = r.Body.size();
        r.Body.resize(old + avail);
        DWORD got = 0;
        if (!WinHttpReadData(request.H, &r.Body[old], avail, &got)) Fail(client, url, false);
        r.Body.resize(old + got);
        if (got == 0) break;
    }
    return r;
}

}  // namespace vcl::net_detail
