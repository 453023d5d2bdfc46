// HTTP client: form posts and downloads, one request at a time, HTTP/1.0, no redirects followed,
// optional proxy with basic authentication. libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys/SysUtils.h"

namespace vcl {

// An answer with a status other than 2xx. The message is the status line as received, e.g.
// "HTTP/1.1 500 Internal Server Error"; the answer's body is kept for whoever wants it.
class EHTTPProtocolError : public Exception {
public:
    EHTTPProtocolError(std::string statusLine, int statusCode, std::string body)
        : Exception(std::move(statusLine)), StatusCode(statusCode), Body(std::move(body)) {}
    int StatusCode;
    std::string Body;
};

// The request never got an answer: name not resolved, connection refused, timeout, broken
// connection. The message names host:port and the system's reason.
class ESocketError : public Exception {
public:
    using Exception::Exception;
};

// The ESocketError of an answer that the connection's end cut short: what the transport says
// when fewer bytes came than the answer announced, and what a reader of an answer that announced
// none says when it finds it unfinished.
ESocketError CutShortError(const class THttpClient& client, const std::string& url);

// Ordered name=value pairs of a form post.
using TFormFields = std::vector<std::pair<std::string, std::string>>;

struct TProxyParams {
    std::string ProxyServer;  // empty: no proxy
    int ProxyPort = 0;
    bool BasicAuthentication = false;
    std::string ProxyUsername;
    std::string ProxyPassword;

    void Clear() { *this = TProxyParams(); }
};

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    TProxyParams ProxyParams;
    int ConnectTimeout = 30000;  // ms
    // A transfer that stalls (no byte received or sent) this long is given up, in ms.
    int ReadTimeout = 300000;

    // POST of an already encoded body; returns the answer's body bytes.
    std::string Post(const std::string& url, std::string_view body,
                     const std::string& contentType);
    // POST application/x-www-form-urlencoded of EncodeFormFields(fields).
    std::string PostForm(const std::string& url, const TFormFields& fields);
    std::string Get(const std::string& url);

    // Closes whatever connection is still held. Requests do it themselves before they start.
    void Disconnect();

    // Of the last answer (0 / empty before any answer).
    int ResponseCode() const { return FResponseCode; }
    const std::string& StatusLine() const { return FStatusLine; }

    // Each field as name, "=", the encoded value and "&" (the last one too). Letters and digits
    // of ASCII stay, a blank becomes "+", every other byte "%XX" in upper-case hexadecimal.
    static std::string EncodeFormFields(const TFormFields& fields);
    static std::string EncodeFormValue(std::string_view value);

private:
    std::string Request(const char* method, const std::string& url, const std::string* body,
                        const std::string& contentType);

    int FResponseCode = 0;
    std::string FStatusLine;
};

namespace net_detail {
class TRequestGroupBackend;
}

// Several requests in flight at once, on the calling thread and without a thread of the
// caller's: each is started without waiting for its answer, and the answers are collected as
// they come (in any order). Each request is sent as THttpClient sends one (HTTP/1.0, a
// connection of its own, the same proxy and timeouts).
class THttpRequestGroup {
public:
    // The proxy and the timeouts of settings as they are now.
    explicit THttpRequestGroup(const THttpClient& settings);
    // What is still running is abandoned (the server may still have done its part).
    ~THttpRequestGroup();
    THttpRequestGroup(const THttpRequestGroup&) = delete;
    THttpRequestGroup& operator=(const THttpRequestGroup&) = delete;

    // Starts a POST of an already encoded body and returns its number (1, 2, ...).
    int Post(const std::string& url, std::string body, const std::string& contentType);
    int PostForm(const std::string& url, const TFormFields& fields);
    int Get(const std::string& url);
    // Requests started and not yet collected.
    int Running() const { return FRunning; }

    struct TDone {
        int Id = 0;
        std::string Body;  // the answer's body (2xx)
        // Otherwise what THttpClient would have raised: EHTTPProtocolError or ESocketError.
        std::exception_ptr Error;
    };
    // Takes one request that has ended; wait: blocks until one ends. False when none has ended
    // (without wait) or none is running.
    bool Next(TDone& done, bool wait);

private:
    int Start(const char* method, const std::string& url, std::unique_ptr<std::string> body,
              const std::string& contentType);

    std::unique_ptr<THttpClient> FSettings;
    std::unique_ptr<net_detail::TRequestGroupBackend> FBackend;
    int FNextId = 1;
    int FRunning = 0;
};

namespace net_detail {
// "host:port" of a URL, for messages (port from the scheme when the URL names none).
std::string HostPortOf(const std::string& url);
std::string Base64(std::string_view bytes);
}  // namespace net_detail

}  // namespace vcl
