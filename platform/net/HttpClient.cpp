/*
 * Turns form posts, plain posts and downloads into calls on a transport backend, and turns the
 * backend's answers into a body or an exception. THttpClient does one blocking request at a time
 * through Request, which also records the last status. THttpRequestGroup hands requests to its own
 * backend under increasing numbers, and Next collects them, storing as an exception_ptr what
 * THttpClient would throw. The helpers at the end build the text of transport errors and Base64.
 */
#include "platform/net/HttpClient.h"

#include "platform/net/HttpBackend.h"

namespace vcl {

THttpClient::THttpClient() = default;
THttpClient::~THttpClient() = default;

std::string THttpClient::EncodeFormValue(std::string_view value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (char ch : value) {
        // Where char is signed, a byte above 0x7F would be negative and index hex out of range. As
        // unsigned, 0xE9 splits into 14 and 9 and becomes "%E9".
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The fields a = "1 2" and b = "" give "a=1+2&b=&"; an empty list gives an empty body.
std::string THttpClient::EncodeFormFields(const TFormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += name;
        body += '=';
        body += EncodeFormValue(value);
        body += '&';
    }
    return body;
}

void THttpClient::Disconnect() {
    // Every request runs on a connection of its own that is closed when the answer is read, so
    // there is nothing left open between requests.
}

namespace {
// An answer with a status other than 2xx, as the error it raises.
EHTTPProtocolError StatusError(net_detail::TRawResponse& r) {
    std::string line = r.StatusLine.empty() ? "HTTP " + IntToStr(r.StatusCode) : r.StatusLine;
    return EHTTPProtocolError(line, r.StatusCode, std::move(r.Body));
}
bool Success(int status) { return status >= 200 && status <= 299; }
}  // namespace

std::string THttpClient::Request(const char* method, const std::string& url,
                                 const std::string* body, const std::string& contentType) {
    Disconnect();
    // Cleared before sending, so that if Perform throws, ResponseCode reads 0 and not the status
    // of an earlier request.
    FResponseCode = 0;
    FStatusLine.clear();
    net_detail::TRawResponse r = net_detail::Perform(*this, method, url, body, contentType);
    // Stored before the status check, so the code and status line can still be read after an
    // EHTTPProtocolError.
    FResponseCode = r.StatusCode;
    FStatusLine = r.StatusLine;
    if (!Success(r.StatusCode)) throw StatusError(r);
    return std::move(r.Body);
}

THttpRequestGroup::THttpRequestGroup(const THttpClient& settings)
    : FSettings(std::make_unique<THttpClient>()) {
    // THttpClient cannot be copied, so its settings are taken over one by one; a new setting must
    // be added here to reach grouped requests.
    FSettings->ProxyParams = settings.ProxyParams;
    FSettings->ConnectTimeout = settings.ConnectTimeout;
    FSettings->ReadTimeout = settings.ReadTimeout;
    // The backend keeps using *FSettings, which is why it is a private copy on the heap and is
    // declared before FBackend, to be destroyed after it.
    FBackend = net_detail::NewRequestGroup(*FSettings);
}

// Defined here because TRequestGroupBackend is only declared in the header, and the unique_ptr
// needs the full type to delete it.
THttpRequestGroup::~THttpRequestGroup() = default;

int THttpRequestGroup::Start(const char* method, const std::string& url,
                             std::unique_ptr<std::string> body, const std::string& contentType) {
    const int id = FNextId++;
    FBackend->Start(id, method, url, std::move(body), contentType);
    // Counted only once the backend has accepted the request: if its Start throws, the number is
    // used up but Running is unchanged.
    ++FRunning;
    return id;
}

int THttpRequestGroup::Post(const std::string& url, std::string body,
                            const std::string& contentType) {
    return Start("POST", url, std::make_unique<std::string>(std::move(body)), contentType);
}

int THttpRequestGroup::PostForm(const std::string& url, const TFormFields& fields) {
    return Post(url, THttpClient::EncodeFormFields(fields), "application/x-www-form-urlencoded");
}

int THttpRequestGroup::Get(const std::string& url) { return Start("GET", url, nullptr, std::string()); }

bool THttpRequestGroup::Next(TDone& done, bool wait) {
    if (FRunning == 0) return false;
    net_detail::TRawResponse r;
    std::exception_ptr error;
    int id = 0;
    if (!FBackend->Next(wait, id, r, error)) return false;
    --FRunning;
    // Clears the Body or Error left by an earlier call when the caller reuses done. When Next
    // returns false, done is untouched.
    done = TDone();
    done.Id = id;
    if (error)
        done.Error = error;
    else if (!Success(r.StatusCode))
        done.Error = std::make_exception_ptr(StatusError(r));
    else
        done.Body = std::move(r.Body);
    return true;
}

std::string THttpClient::Post(const std::string& url, std::string_view body,
                              const std::string& contentType) {
    // Request gets a pointer even when body is empty, so an empty POST is still sent as a POST;
    // only nullptr means no body.
    std::string b(body);
    return Request("POST", url, &b, contentType);
}

std::string THttpClient::PostForm(const std::string& url, const TFormFields& fields) {
    std::string body = EncodeFormFields(fields);
    return Request("POST", url, &body, "application/x-www-form-urlencoded");
}

std::string THttpClient::Get(const std::string& url) {
    return Request("GET", url, nullptr, std::string());
}

namespace net_detail {

std::string HostPortOf(const std::string& url) {
    std::string rest = url;
    std::string port = "80";
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        if (SameText(rest.substr(0, scheme), "https")) port = "443";
        rest = rest.substr(scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    size_t colon = rest.rfind(':');
    bool bracketed = !rest.empty() && rest[0] == '[';
    // In a bracketed IPv6 address only a colon after ']' starts a port: "[::1]" becomes
    // "[::1]:80", while "[::1]:8080" stays.
    if (colon != std::string::npos && (!bracketed || colon > rest.find(']'))) return rest;
    return rest + ":" + port;
}

std::string Base64(std::string_view bytes) {
    static const char table[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < bytes.size()) {
        // One or two bytes are left over; the missing ones count as zero bits and '=' fills the
        // group up to four characters. "M" gives "TQ==", "Ma" gives "TWE=".
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

const char* const kCutShort = "a resposta do servidor terminou antes do fim";

// Gives, for example, "Falha na comunicação com host:80 (proxy p:3128): reason"; without a proxy
// or a reason, that part is left out.
std::string TransportMessage(const THttpClient& client, const std::string& url, bool connecting,
                             const std::string& reason) {
    std::string where = HostPortOf(url);
    if (!client.ProxyParams.ProxyServer.empty())
        where += " (proxy " + client.ProxyParams.ProxyServer + ":" +
                 IntToStr(client.ProxyParams.ProxyPort) + ")";
    std::string msg = connecting ? "Não foi possível conectar a " + where
                                 : "Falha na comunicação com " + where;
    if (!reason.empty()) msg += ": " + reason;
    return msg;
}

}  // namespace net_detail

ESocketError CutShortError(const THttpClient& client, const std::string& url) {
    return ESocketError(net_detail::TransportMessage(client, url, false, net_detail::kCutShort));
}

}  // namespace vcl
