// What each backend provides to THttpClient: one request, nothing kept afterwards.
#pragma once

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

// "Não foi possível conectar a host:port" style text for a failed request.
std::string TransportMessage(const THttpClient& client, const std::string& url, bool connecting,
                             const std::string& reason);

}  // namespace vcl::net_detail
