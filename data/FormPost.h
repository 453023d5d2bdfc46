// The form post of the remote mode: the login request and the statement request both go
// through it.
#pragma once

#include <string>

#include "platform/net/HttpClient.h"

namespace vendrola {

using vcl::TFormFields;

// Closes whatever the client still holds, posts fields (in list order, encoded as
// THttpClient::EncodeFormFields says) as application/x-www-form-urlencoded over HTTP/1.0 and
// returns the answer's body bytes. vcl::EHTTPProtocolError for an error status (3xx included:
// no redirect is followed), vcl::ESocketError when the transport fails; nothing is caught here.
std::string PostForm(vcl::THttpClient& client, const std::string& url, const TFormFields& fields);

}  // namespace vendrola
