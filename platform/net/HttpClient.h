// HTTP client: form posts and downloads, one request at a time, HTTP/1.0, no redirects followed,
// optional proxy with basic authentication. libcurl on Linux, WinHTTP on Windows.
#pragma once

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
// "host:port" of a URL, for messages (port from the scheme when the URL names none).
std::string HostPortOf(const std::string& url);
std::string Base64(std::string_view bytes);
}  // namespace net_detail

}  // namespace vcl
