// WinHTTP backend of THttpClient: a session per request, so no connection outlives it and the
// proxy settings of the moment apply. A request group runs its requests in WinHTTP's
// asynchronous mode on one session of its own.
#include <windows.h>
#include <winhttp.h>

#include <deque>
#include <map>
#include <memory>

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

// Owns one WinHTTP handle, so Perform can throw at any step without leaking it. Copying is deleted
// because two owners would close the same handle twice.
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
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text itself and writes its
    // address into buf, hence the cast of &buf to a string pointer and the LocalFree below.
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

// Builds the exception without throwing it, so that the group can also store it for Next. A
// refused connection or an unresolved name counts as a connecting failure whatever stage the
// caller passes.
ESocketError TransportError(const THttpClient& client, const std::string& url, bool connecting,
                            DWORD err) {
    if (err == ERROR_WINHTTP_CANNOT_CONNECT || err == ERROR_WINHTTP_NAME_NOT_RESOLVED)
        connecting = true;
    return ESocketError(TransportMessage(client, url, connecting, Reason(err)));
}

// Must be called straight after the failed WinHTTP call, before anything else can overwrite the
// last error. The handles of Perform are closed only during unwinding, after the code has been
// read.
[[noreturn]] void Fail(const THttpClient& client, const std::string& url, bool connecting) {
    throw TransportError(client, url, connecting, GetLastError());
}

// Asks twice: the first call, with no buffer, fails and leaves the needed size in bytes,
// terminator included; the second fills the buffer and sets size without the terminator. For "OK"
// that is 6 bytes, a buffer of 4 characters, then 4 bytes and a resize to 2. An absent header
// gives an empty string.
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

// The parts of a URL WinHTTP opens a request with.
struct TTarget {
    std::wstring Host, Path;
    INTERNET_PORT Port = 0;
    bool Secure = false;
};

bool CrackUrl(const std::string& url, TTarget& t) {
    std::wstring wurl = Wide(url);
    URL_COMPONENTS parts;
    ZeroMemory(&parts, sizeof(parts));
    parts.dwStructSize = sizeof(parts);
    // A length of -1 with a null pointer asks WinHTTP to point into wurl instead of copying, so
    // the parts are not null-terminated and must be copied by length while wurl is alive.
    parts.dwHostNameLength = (DWORD)-1;
    parts.dwUrlPathLength = (DWORD)-1;
    parts.dwExtraInfoLength = (DWORD)-1;
    if (!WinHttpCrackUrl(wurl.c_str(), (DWORD)wurl.size(), 0, &parts)) return false;
    t.Host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.Path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra info starts at the question mark, and WinHttpOpenRequest takes path and query as
    // one string: "/a" and "?b=1" become "/a?b=1".
    if (parts.lpszExtraInfo) t.Path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (t.Path.empty()) t.Path = L"/";
    t.Port = parts.nPort;
    t.Secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

// An empty result means a direct connection. A port of zero or less falls back to 80, so server
// "proxy" with port 0 gives "proxy:80".
std::wstring ProxyOf(const TProxyParams& p) {
    if (p.ProxyServer.empty()) return std::wstring();
    return Wide(p.ProxyServer) + L":" + std::to_wstring(p.ProxyPort > 0 ? p.ProxyPort : 80);
}

// flags is 0 for the blocking calls of Perform and WINHTTP_FLAG_ASYNC for a group. Requests opened
// on the session inherit the timeouts set here.
HINTERNET OpenSession(const THttpClient& client, DWORD flags) {
    const std::wstring proxy = ProxyOf(client.ProxyParams);
    HINTERNET h = WinHttpOpen(L"Vendrola",
                              proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                            : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                              proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                              WINHTTP_NO_PROXY_BYPASS, flags);
    // Resolve, connect, send, receive: a stalled step ends instead of blocking the window.
    if (h)
        WinHttpSetTimeouts(h, client.ConnectTimeout, client.ConnectTimeout, client.ReadTimeout,
                           client.ReadTimeout);
    return h;
}

// The request opened on connection, its options and headers set; nullptr with the error left in
// GetLastError.
HINTERNET OpenRequest(const THttpClient& client, HINTERNET connection, const char* method,
                      const TTarget& t, bool hasBody, const std::string& contentType) {
    const TProxyParams& p = client.ProxyParams;
    std::wstring verb = Wide(method);
    HINTERNET h = WinHttpOpenRequest(connection, verb.c_str(), t.Path.c_str(), L"HTTP/1.0",
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     t.Secure ? WINHTTP_FLAG_SECURE : 0);
    if (!h) return nullptr;
    // With redirects disabled, a 3xx answer is returned like any other response instead of being
    // followed.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));

    std::wstring headers;
    if (hasBody && !contentType.empty()) headers += L"Content-Type: " + Wide(contentType) + L"\r\n";
    // WinHTTP sends proxy credentials only after a 407, and then as HTTP/1.1: send them at once.
    if (!p.ProxyServer.empty() && p.BasicAuthentication)
        headers += L"Proxy-Authorization: Basic " +
                   Wide(Base64(p.ProxyUsername + ":" + p.ProxyPassword)) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(h, headers.c_str(), (DWORD)headers.size(),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        // Closing the handle can change the last error, so the code is saved and put back for the
        // caller.
        DWORD err = GetLastError();
        WinHttpCloseHandle(h);
        SetLastError(err);
        return nullptr;
    }
    return h;
}

// "HTTP/1.0 200 OK" of a request whose headers are in; false when the code cannot be read.
bool ReadStatus(HINTERNET req, TRawResponse& r) {
    DWORD code = 0, size = sizeof(code);
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return false;
    r.StatusCode = (int)code;
    std::wstring version = QueryText(req, WINHTTP_QUERY_VERSION);
    std::wstring text = QueryText(req, WINHTTP_QUERY_STATUS_TEXT);
    // Rebuilt from the parts: version "HTTP/1.1", code 404 and text "Not Found" give "HTTP/1.1 404
    // Not Found"; without a text the line ends after the code.
    std::wstring line = (version.empty() ? L"HTTP/1.0" : version) + L" " + std::to_wstring(code);
    if (!text.empty()) line += L" " + text;
    r.StatusLine = Narrow(line.data(), line.size());
    return true;
}

// The group's requests in WinHTTP's asynchronous mode. WinHTTP calls back on threads of its own;
// the callback only queues what happened, and Next, on the caller's thread, takes the queue and
// makes each request's next call, so that requests are only ever touched on that thread.
class TWinHttpGroup : public TRequestGroupBackend {
public:
    explicit TWinHttpGroup(const THttpClient& settings) : FSettings(settings), FQueue(new TQueue) {
        FSession = OpenSession(settings, WINHTTP_FLAG_ASYNC);
        if (!FSession) throw TransportError(settings, "", true, GetLastError());
    }

    ~TWinHttpGroup() override {
        // Each request's handle goes; its context lives until WinHTTP says the handle is closing.
        int closing = 0;
        for (auto& [id, r] : FRequests) {
            if (r->Request) {
                WinHttpCloseHandle(r->Request);
                r->Request = nullptr;
                ++closing;
            }
        }
        const DWORD deadline = GetTickCount() + 10000;
        // Only closing notices are counted here; other events still queued are dropped, so no
        // request makes a further call. The wait ends when every handle has reported or after 10
        // seconds overall.
        while (closing > 0) {
            TEvent e;
            if (!FQueue->Pop(e)) {
                const DWORD now = GetTickCount();
                // The signed difference survives the wrap of the tick counter: a start at
                // 0xFFFFFF00 gives the deadline 0x2610, and at tick 0xFFFFFF80 the subtraction
                // still yields 9872 milliseconds left.
                if ((LONG)(deadline - now) <= 0) break;
                WaitForSingleObject(FQueue->Event, deadline - now);
                continue;
            }
            if (e.Status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) --closing;
        }
        for (auto& [id, r] : FRequests)
            if (r->Connection) WinHttpCloseHandle(r->Connection);
        WinHttpCloseHandle(FSession);
        if (closing > 0) {
            // WinHTTP may still call back: what it reaches stays.
            for (auto& [id, r] : FRequests) r.release();
            FQueue.release();
        }
    }

    // Errors before the send are thrown and leave nothing in FRequests; a send that fails at once
    // is stored by Fail and comes out of Next like any later failure. id is the key Next reports
    // the result under, so it must be unique among the requests still held.
    void Start(int id, const char* method, const std::string& url, std::unique_ptr<std::string> body,
               const std::string& contentType) override {
        auto r = std::make_unique<TRequest>();
        r->Id = id;
        r->Queue = FQueue.get();
        r->Url = url;
        r->Body = std::move(body);
        TTarget t;
        if (!CrackUrl(url, t)) throw TransportError(FSettings, url, true, GetLastError());
        r->Connection = WinHttpConnect(FSession, t.Host.c_str(), t.Port, 0);
        if (!r->Connection) throw TransportError(FSettings, url, true, GetLastError());
        r->Request = OpenRequest(FSettings, r->Connection, method, t, r->Body != nullptr, contentType);
        if (!r->Request) {
            const DWORD err = GetLastError();
            // TRequest closes no handles when destroyed, so the connection must be closed here;
            // err is taken first because the close may change it.
            WinHttpCloseHandle(r->Connection);
            throw TransportError(FSettings, url, true, err);
        }
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(r.get());
        // Set before the callback is installed, so even the closing notice of a request whose send
        // failed carries its context. Callback ignores a context of 0, and Close would then wait
        // out its timeout.
        WinHttpSetOption(r->Request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
        WinHttpSetStatusCallback(r->Request, &TWinHttpGroup::Callback,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0);
        TRequest* raw = r.get();
        // The map must own the request before the send: Step finds requests through it, and Fail
        // queues an id that Next looks up there. Moving the unique_ptr leaves the object where it
        // is, so context and raw stay valid.
        FRequests[id] = std::move(r);
        const DWORD len = raw->Body ? (DWORD)raw->Body->size() : 0;
        LPVOID data = len ? const_cast<char*>(raw->Body->data()) : WINHTTP_NO_REQUEST_DATA;
        if (!WinHttpSendRequest(raw->Request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, len, len,
                                context))
            Fail(*raw, true, GetLastError());
    }

    // Drives all requests: hands out an ended one first, otherwise takes one event and lets Step
    // make the matching call. Returns false when nothing has ended, the queue is empty, and either
    // wait is false or no request is held. A transport failure still returns true, with error set.
    bool Next(bool wait, int& id, TRawResponse& response, std::exception_ptr& error) override {
        for (;;) {
            if (!FEnded.empty()) {
                TRequest& r = *FRequests.at(FEnded.front());
                FEnded.pop_front();
                id = r.Id;
                response = std::move(r.Response);
                error = r.Error;
                // The results are taken out first because Close destroys the request that r refers
                // to. While Close waits it may step other requests, which can add ids to FEnded.
                Close(id);
                return true;
            }
            TEvent e;
            if (FQueue->Pop(e)) {
                Step(e);
                continue;
            }
            if (!wait || FRequests.empty()) return false;
            // The event is auto-reset and stays signalled until a wait takes it, so a Push between
            // the failed Pop and this wait is not lost. Several pushes may leave a single signal,
            // hence the emptying of the queue before each wait.
            WaitForSingleObject(FQueue->Event, INFINITE);
        }
    }

private:
    struct TEvent {
        DWORD_PTR Context = 0;
        DWORD Status = 0;
        DWORD Value = 0;  // bytes available or read; the error of a failure
        DWORD_PTR Api = 0;  // the call that failed
    };
    struct TQueue {
        CRITICAL_SECTION Lock;
        HANDLE Event;
        std::deque<TEvent> Events;
        TQueue() {
            InitializeCriticalSection(&Lock);
            Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
        ~TQueue() {
            CloseHandle(Event);
            DeleteCriticalSection(&Lock);
        }
        void Push(const TEvent& e) {
            EnterCriticalSection(&Lock);
            Events.push_back(e);
            LeaveCriticalSection(&Lock);
            SetEvent(Event);
        }
        bool Pop(TEvent& e) {
            EnterCriticalSection(&Lock);
            const bool any = !Events.empty();
            if (any) {
                e = Events.front();
                Events.pop_front();
            }
            LeaveCriticalSection(&Lock);
            return any;
        }
    };
    // Its address is the context WinHTTP hands back, so it must not move and must outlive the
    // closing notice of its handle. Callback reads only Queue from it.
    struct TRequest {
        int Id = 0;
        TQueue* Queue = nullptr;  // set before any callback, then only read
        std::string Url;
        std::unique_ptr<std::string> Body;
        HINTERNET Connection = nullptr;
        HINTERNET Request = nullptr;
        TRawResponse Response;
        size_t Reading = 0;  // where the pending read writes into the body
        bool Ended = false;
        std::exception_ptr Error;
    };

    static void CALLBACK Callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                  DWORD length) {
        if (!context) return;
        TEvent e;
        e.Context = context;
        e.Status = status;
        // The values are copied out because info points to data that is valid only during the
        // callback.
        if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE && info)
            e.Value = *static_cast<DWORD*>(info);
        else if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE)
            e.Value = length;
        else if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info) {
            const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
            e.Value = result->dwError;
            e.Api = result->dwResult;
        }
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
                reinterpret_cast<TRequest*>(context)->Queue->Push(e);
                break;
            default:
                break;
        }
    }

    // Compares addresses without dereferencing the context, so an event of a request that has
    // already left the map finds nothing and is ignored.
    TRequest* Find(DWORD_PTR context) {
        for (auto& [id, r] : FRequests)
            if (reinterpret_cast<DWORD_PTR>(r.get()) == context) return r.get();
        return nullptr;
    }

    // Ended keeps an id from entering FEnded twice; a second entry would make Next look up a
    // request that Close has already erased.
    void End(TRequest& r) {
        if (r.Ended) return;
        r.Ended = true;
        FEnded.push_back(r.Id);
    }

    // Stores the error instead of throwing; inside the class this name hides the Fail that throws.
    // Body bytes already read stay in Response.
    void Fail(TRequest& r, bool connecting, DWORD err) {
        r.Error = std::make_exception_ptr(TransportError(FSettings, r.Url, connecting, err));
        End(r);
    }

    // The request's next call after what WinHTTP reported.
    void Step(const TEvent& e) {
        TRequest* r = Find(e.Context);
        // Events can still arrive for a request that has ended or whose handle Close has cleared;
        // acting on them would use a closed handle.
        if (!r || r->Ended || !r->Request) return;
        // Each request has one call pending at a time: send, receive, then query and read in turns
        // until a length of 0 ends it.
        switch (e.Status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
                if (!WinHttpReceiveResponse(r->Request, nullptr)) Fail(*r, false, GetLastError());
                break;
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
                if (!ReadStatus(r->Request, r->Response)) Fail(*r, false, GetLastError());
                else if (!WinHttpQueryDataAvailable(r->Request, nullptr)) Fail(*r, false, GetLastError());
                break;
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
                if (e.Value == 0) {
                    End(*r);
                    break;
                }
                // WinHTTP writes straight into the body, so it must not be resized until the read
                // completes. With 50 bytes held and 100 announced, Reading is 50 and the size 150;
                // if 80 arrive, READ_COMPLETE cuts it to 130 and asks again.
                r->Reading = r->Response.Body.size();
                r->Response.Body.resize(r->Reading + e.Value);
                if (!WinHttpReadData(r->Request, &r->Response.Body[r->Reading], e.Value, nullptr))
                    Fail(*r, false, GetLastError());
                break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                r->Response.Body.resize(r->Reading + e.Value);
                if (e.Value == 0) End(*r);
                else if (!WinHttpQueryDataAvailable(r->Request, nullptr)) Fail(*r, false, GetLastError());
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                // Api tells which call failed: a failed send counts as a connecting failure, the
                // others only if TransportError recognises the code.
                Fail(*r, e.Api == API_SEND_REQUEST, e.Value);
                break;
            default:
                break;
        }
    }

    // The ended request's handles go; its context when WinHTTP says the handle is closing.
    void Close(int id) {
        auto it = FRequests.find(id);
        TRequest& r = *it->second;
        if (r.Request) {
            HINTERNET h = r.Request;
            // Cleared before the close so that Step ignores whatever is still queued for this
            // request while the loop below waits for the closing notice.
            r.Request = nullptr;
            WinHttpCloseHandle(h);
            for (;;) {
                TEvent e;
                if (!FQueue->Pop(e)) {
                    if (WaitForSingleObject(FQueue->Event, 10000) == WAIT_TIMEOUT) {
                        // Never said: the context stays for a late callback.
                        it->second.release();
                        break;
                    }
                    continue;
                }
                if (e.Context == reinterpret_cast<DWORD_PTR>(&r) &&
                    e.Status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING)
                    break;
                Step(e);  // another request's progress, in its order
            }
        }
        if (r.Connection) WinHttpCloseHandle(r.Connection);
        FRequests.erase(it);
    }

    // A reference, so the client must outlive the group. The proxy address and timeouts were taken
    // when the session opened, while the proxy credentials are read again in each Start.
    const THttpClient& FSettings;
    std::unique_ptr<TQueue> FQueue;
    HINTERNET FSession = nullptr;
    std::map<int, std::unique_ptr<TRequest>> FRequests;
    std::deque<int> FEnded;
};

}  // namespace

// Runs one blocking request from start to end; a response of any status is returned, and transport
// failures throw. The three handles are locals, destroyed in reverse order: request, connection,
// session.
TRawResponse Perform(const THttpClient& client, const char* method, const std::string& url,
                     const std::string* body, const std::string& contentType) {
    TTarget t;
    if (!CrackUrl(url, t)) Fail(client, url, true);
    THandle session(OpenSession(client, 0));
    if (!session.H) Fail(client, url, true);
    THandle connection(WinHttpConnect(session.H, t.Host.c_str(), t.Port, 0));
    if (!connection.H) Fail(client, url, true);
    THandle request(OpenRequest(client, connection.H, method, t, body != nullptr, contentType));
    if (!request.H) Fail(client, url, true);

    DWORD len = body ? (DWORD)body->size() : 0;
    LPVOID data = body && len ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(request.H, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, len, len, 0))
        Fail(client, url, true);
    if (!WinHttpReceiveResponse(request.H, nullptr)) Fail(client, url, false);

    TRawResponse r;
    if (!ReadStatus(request.H, r)) Fail(client, url, false);

    for (;;) {
        DWORD avail = 0;
        if (!WinHttpQueryDataAvailable(request.H, &avail)) Fail(client, url, false);
        if (avail == 0) break;
        size_t old = r.Body.size();
        r.Body.resize(old + avail);
        DWORD got = 0;
        if (!WinHttpReadData(request.H, &r.Body[old], avail, &got)) Fail(client, url, false);
        // A read may deliver less than announced: with 10 bytes held, 100 announced and 60 read,
        // the body shrinks from 110 to 70.
        r.Body.resize(old + got);
        if (got == 0) break;
    }
    return r;
}

std::unique_ptr<TRequestGroupBackend> NewRequestGroup(const THttpClient& settings) {
    return std::make_unique<TWinHttpGroup>(settings);
}

}  // namespace vcl::net_detail
