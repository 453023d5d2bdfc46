// libcurl backend of THttpClient: one easy handle per request, so no connection outlives it.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/net/HttpBackend.h"

namespace vcl::net_detail {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCapture {
    TRawResponse* Response;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    static_cast<TCapture*>(user)->Response->Body.append(data, size * count);
    return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Each status line starts a new answer (an interim 1xx or a proxy's CONNECT reply comes
    // first); the last one is the answer we return.
    if (line.compare(0, 5, "HTTP/") == 0) {
        TRawResponse* r = static_cast<TCapture*>(user)->Response;
        r->StatusLine = line;
        r->Body.clear();
    }
    return size * count;
}

struct TCurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

TRawResponse Perform(const THttpClient& client, const char* method, const std::string& url,
                     const std::string* body, const std::string& contentType) {
    GlobalInit();
    std::unique_ptr<CURL, TCurlDeleter> h(curl_easy_init());
    if (!h) throw ESocketError(TransportMessage(client, url, true, "libcurl não inicializou"));
    CURL* c = h.get();

    TRawResponse response;
    TCapture capture{&response};
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Vendrola");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &capture);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &capture);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, (long)client.ConnectTimeout);
    // A stalled transfer ends; a long but moving one (a big download) does not.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (long)((client.ReadTimeout + 999) / 1000));

    const TProxyParams& p = client.ProxyParams;
    if (p.ProxyServer.empty()) {
        // Empty also overrides http_proxy and friends of the environment.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, p.ProxyServer.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, (long)CURLPROXY_HTTP);
        // Port 0 means the HTTP default, as on the WinHTTP side (libcurl would take 1080).
        curl_easy_setopt(c, CURLOPT_PROXYPORT, (long)(p.ProxyPort > 0 ? p.ProxyPort : 80));
        if (p.BasicAuthentication) {
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, (long)CURLAUTH_BASIC);
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, p.ProxyUsername.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, p.ProxyPassword.c_str());
        }
    }

    std::unique_ptr<curl_slist, TSlistDeleter> headers;
    auto addHeader = [&](const std::string& line) {
        curl_slist* l = curl_slist_append(headers.get(), line.c_str());
        if (l) {
            headers.release();
            headers.reset(l);
        }
    };
    addHeader("Expect:");
    if (body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body->size());
        if (!contentType.empty()) addHeader("Content-Type: " + contentType);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method) == "GET" ? nullptr : method);
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        std::string reason = errorText[0] ? errorText : curl_easy_strerror(rc);
        bool connecting = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                          rc == CURLE_COULDNT_CONNECT;
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            double connectTime = 0;
            curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &connectTime);
            connecting = connectTime <= 0;
        }
        throw ESocketError(TransportMessage(client, url, connecting, reason));
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    response.StatusCode = static_cast<int>(code);
    return response;
}

}  // namespace vcl::net_detail
