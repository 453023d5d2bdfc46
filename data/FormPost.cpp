/*
 * Drops the client's old connection, then posts the form through it.
 */
#include "data/FormPost.h"

namespace vendrola {

std::string PostForm(vcl::THttpClient& client, const std::string& url, const TFormFields& fields) {
    client.Disconnect();
    return client.PostForm(url, fields);
}

}  // namespace vendrola
