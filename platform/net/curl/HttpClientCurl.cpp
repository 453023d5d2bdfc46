// libcurl backend of THttpClient: one easy handle per request, so no connection outlives it;
// a request group runs its easy handles on one multi handle.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/HttpBackend.h"

namespace vcl::net_detail {

namespace {

void GlobalInit() {
    // Global setup must run once per process before other libcurl calls; call_once also makes
    // threads that arrive together wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCapture {
    TRawResponse* Response;
};

// libcurl hands over the body in pieces, so each is appended. Returning any count other than the
// one received would make it abort the transfer.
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

// One request on an easy handle: its options, where its answer goes, and what it sends.
struct TEasyRequest {
    // Handle is declared before Headers and so destroyed after it; by then the transfer is over or
    // has been removed from the multi handle.
    std::unique_ptr<CURL, TCurlDeleter> Handle;
    TRawResponse Response;
    // Holds the address of Response in this same object, and libcurl holds the addresses of
    // Capture and ErrorText. A TEasyRequest must therefore stay where it was created, which is why
    // it is passed around by unique_ptr.
    TCapture Capture{&Response};
    char ErrorText[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, TSlistDeleter> Headers;
    // Kept for the error messages of Finish, which is not given the URL.
    std::string Url;
};

// A new easy handle set up for the request; body must outlive it.
std::unique_ptr<TEasyRequest> Prepare(const THttpClient& client, const char* method,
                                      const std::string& url, const std::string* body,
                                      const std::string& contentType) {
    GlobalInit();
    auto req = std::make_unique<TEasyRequest>();
    req->Url = url;
    req->Handle.reset(curl_easy_init());
    if (!req->Handle) throw ESocketError(TransportMessage(client, url, true, "libcurl não inicializou"));
    CURL* c = req->Handle.get();

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // curl_easy_setopt is variadic and reads a long for such options, so the casts and the L
    // suffixes are needed where int is narrower.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
    // A 3xx comes back as an ordinary answer, which THttpClient then reports as an
    // EHTTPProtocolError.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // On a multi handle, connections are pooled by the multi and not by the easy handle; this
    // closes each one after its transfer, so the requests of a group do not share any.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Vendrola");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, req->ErrorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &req->Capture);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &req->Capture);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, (long)client.ConnectTimeout);
    // A stalled transfer ends; a long but moving one (a big download) does not.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds here, so the time is rounded up: 1500 ms becomes 2 and 300000
    // ms becomes 300. Rounding down would turn 500 ms into 0, which switches the check off.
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
            // Name and password are set separately, so a colon in the name is not taken as the
            // separator.
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, p.ProxyUsername.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, p.ProxyPassword.c_str());
        }
    }

    auto addHeader = [&](const std::string& line) {
        // curl_slist_append returns the head of the list, the same pointer once the list exists,
        // or null with the old list left intact. release must come before reset, or reset would
        // free the list it has just been given.
        curl_slist* l = curl_slist_append(req->Headers.get(), line.c_str());
        if (l) {
            req->Headers.release();
            req->Headers.reset(l);
        }
    };
    // A header name with nothing after the colon tells libcurl to leave that header out, so it
    // never waits for a "100 Continue" before sending a body.
    addHeader("Expect:");
    if (body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps this pointer and does not copy the bytes, so body must stay alive and
        // unchanged until the transfer ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body->size());
        if (!contentType.empty()) addHeader("Content-Type: " + contentType);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method) == "GET" ? nullptr : method);
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    // Set after the last addHeader; the list is not copied either, and req keeps it for the whole
    // transfer.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, req->Headers.get());
    return req;
}

// The request's outcome: its answer, or the transport's failure raised.
TRawResponse Finish(const THttpClient& client, TEasyRequest& req, CURLcode rc) {
    CURL* c = req.Handle.get();
    if (rc != CURLE_OK) {
        // The reason is chosen from the most specific down: the fixed text for an answer cut
        // short, then libcurl's detailed message, then the general text for the code.
        std::string reason = rc == CURLE_PARTIAL_FILE ? std::string(kCutShort)
                             : req.ErrorText[0]       ? std::string(req.ErrorText)
                                                      : std::string(curl_easy_strerror(rc));
        bool connecting = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                          rc == CURLE_COULDNT_CONNECT;
        // A timeout can strike before or after connecting. A connect time of 0 means that no
        // connection was made, so the message says that connecting failed.
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            double connectTime = 0;
            curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &connectTime);
            connecting = connectTime <= 0;
        }
        throw ESocketError(TransportMessage(client, req.Url, connecting, reason));
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    req.Response.StatusCode = static_cast<int>(code);
    return std::move(req.Response);
}

struct TMultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The group on one multi handle, driven by whoever calls Next.
class TCurlGroup : public TRequestGroupBackend {
public:
    explicit TCurlGroup(const THttpClient& settings) : FSettings(settings) {
        GlobalInit();
        FMulti.reset(curl_multi_init());
        if (!FMulti) throw ESocketError("libcurl não inicializou");
    }
    ~TCurlGroup() override {
        // libcurl wants easy handles taken off the multi before they are cleaned up. After this
        // body FRequests is destroyed first and FMulti last, as the reverse of their declaration.
        for (auto& r : FRequests) curl_multi_remove_handle(FMulti.get(), r.Easy->Handle.get());
    }

    void Start(int id, const char* method, const std::string& url, std::unique_ptr<std::string> body,
               const std::string& contentType) override {
        TRunning r;
        r.Id = id;
        r.Body = std::move(body);
        // The body is already in r, which keeps it alive for the transfer. Moving r later moves
        // only the pointers, so the addresses libcurl holds stay valid.
        r.Easy = Prepare(FSettings, method, url, r.Body.get(), contentType);
        if (curl_multi_add_handle(FMulti.get(), r.Easy->Handle.get()) != CURLM_OK)
            throw ESocketError(TransportMessage(FSettings, url, true, "libcurl recusou o pedido"));
        FRequests.push_back(std::move(r));
        // Under way at once: the connection is opened and the request written while the caller
        // goes on.
        int running = 0;
        // A request that ends during this call stays queued in the multi handle until Next reads
        // it.
        curl_multi_perform(FMulti.get(), &running);
    }

    // Transfers advance only inside Start and Next, so a caller that does not wait must keep
    // calling Next for its requests to progress. Each call gives back one ended request at most;
    // others stay queued for later calls.
    bool Next(bool wait, int& id, TRawResponse& response, std::exception_ptr& error) override {
        for (;;) {
            int running = 0;
            curl_multi_perform(FMulti.get(), &running);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(FMulti.get(), &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                auto it = std::find_if(FRequests.begin(), FRequests.end(), [&](const TRunning& r) {
                    return r.Easy->Handle.get() == m->easy_handle;
                });
                if (it == FRequests.end()) continue;
                // Copied first because removing the handle invalidates the message m points to.
                const CURLcode rc = m->data.result;
                curl_multi_remove_handle(FMulti.get(), m->easy_handle);
                // Taken out of the list before Finish, so a failed request is also gone from the
                // group and is reported once. Its handle and body are freed when done goes out of
                // scope.
                TRunning done = std::move(*it);
                FRequests.erase(it);
                id = done.Id;
                error = nullptr;
                try {
                    response = Finish(FSettings, *done.Easy, rc);
                } catch (const ESocketError&) {
                    error = std::current_exception();
                }
                return true;
            }
            // With no request left, waiting would never end, so this returns false even when wait
            // is set.
            if (!wait || FRequests.empty()) return false;
            // Sleeps until a connection has activity or at most one second passes, then the loop
            // drives the transfers again.
            curl_multi_poll(FMulti.get(), nullptr, 0, 1000, nullptr);
        }
    }

private:
    // Members are destroyed in reverse order, so the easy handle goes before the body it points
    // to.
    struct TRunning {
        int Id = 0;
        std::unique_ptr<std::string> Body;
        std::unique_ptr<TEasyRequest> Easy;
    };
    const THttpClient& FSettings;
    std::unique_ptr<CURLM, TMultiDeleter> FMulti;
    std::vector<TRunning> FRequests;
};

}  // namespace

TRawResponse Perform(const THttpClient& client, const char* method, const std::string& url,
                     const std::string* body, const std::string& contentType) {
    std::unique_ptr<TEasyRequest> req = Prepare(client, method, url, body, contentType);
    // Blocks until the transfer ends. Finish moves the answer out before req, and the handle with
    // it, is destroyed.
    return Finish(client, *req, curl_easy_perform(req->Handle.get()));
}

std::unique_ptr<TRequestGroupBackend> NewRequestGroup(const THttpClient& settings) {
    return std::make_unique<TCurlGroup>(settings);
}

}  // namespace vcl::net_detail
