// What each backend provides to THttpClient: one request, nothing kept afterwards.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "platform/net/HttpClient.h"

namespace vcl::net_detail {

struct TRawResponse {
    int StatusCode = 0;
    std::string StatusLine;  // as received, without the line end
    std::string Body;
};

// Sends one request (body == nullptr: no body). Raises ESocketError when no answer comes back;
// any status, 3xx included, is returned as it is.
TRawResponse Perform(const THttpClient& client, const char* method, const std::string& url,
                     const std::string* body, const std::string& contentType);

// Requests of a THttpRequestGroup: started at once, collected as they end.
class TRequestGroupBackend {
public:
    virtual ~TRequestGroupBackend() = default;
    // body == nullptr: no body.
    virtual void Start(int id, const char* method, const std::string& url,
                       std::unique_ptr<std::string> body, const std::string& contentType) = 0;
    // One ended request: its answer, or in error the ESocketError its transport raised (any
    // status is an answer). wait: blocks until one ends. False when none ended.
    virtual bool Next(bool wait, int& id, TRawResponse& response, std::exception_ptr& error) = 0;
};

// settings lives as long as the backend.
std::unique_ptr<TRequestGroupBackend> NewRequestGroup(const THttpClient& settings);

// The reason of an answer cut short by the connection's end.
extern const char* const kCutShort;
// "Não foi possível conectar a host:port" style text for a failed request.
std::string TransportMessage(const THttpClient& client, const std::string& url, bool connecting,
                             const std::string& reason);

}  // namespace vcl::net_detail
