// The client dataset that carries a remote exchange: the settings of a request to the SQL web
// server, the statement text with the parameter values written in, and the exchange itself,
// whose SELECT answer the dataset loads as its data.
#pragma once

#include <memory>
#include <string>

#include "platform/db/ClientDataSet.h"
#include "platform/net/HttpClient.h"

namespace vendrola {

// An error page of the server, raised instead of shown when the dataset's RaiseErrorPages is
// set; the message is the page's text.
class EServerErrorPage : public vcl::EDatabaseError {
public:
    using vcl::EDatabaseError::EDatabaseError;
};

class TKVTAppDataSet : public vcl::TClientDataSet {
public:
    TKVTAppDataSet();
    ~TKVTAppDataSet() override;

    std::string URL;  // base address, without trailing "/"
    std::string WebServer = "ikvtwebserver.dll";
    std::string AltWebServer = "kvtwebserver.exe";  // carried along; no request uses it
    std::string DataBaseName;                       // field "db"
    std::string User;                               // field "u"
    std::string Password;                           // field "p"
    bool Compressed = false;                        // compressed answers to SELECT statements
    std::string ProxyHost;
    int ProxyPort = 0;
    std::string ProxyUser;  // non-empty switches on basic proxy authentication
    std::string ProxyPass;
    bool UseProxy = false;
    // An error page (or an answer to a SELECT that is no data packet) raises EServerErrorPage
    // instead of ending in an error box: for a caller that decides itself what the clerk sees.
    bool RaiseErrorPages = false;

    // The whole exchange: the statement (with Params written in) goes to the server; a SELECT
    // answer becomes the dataset's data. An error page of the server, or an answer to a SELECT
    // that is no data packet, ends in an error box, not in an exception.
    void ExecuteRemote(const std::string& sql, bool showWait);
    // The request of a statement as ExecuteRemote sends it: its address, and its form fields
    // for the prepared text (compressed: a SELECT's answer asked for compressed).
    std::string StatementURL() const;
    vcl::TFormFields StatementFields(const std::string& prepared, bool compressed) const;
    // The answer to a statement that returns no rows: the server's error page raises
    // EServerErrorPage.
    void CheckStatementAnswer(const std::string& answer);
    // Writes the proxy properties into the HTTP client.
    void ApplyProxy();
    // The statement as it is sent, with the values of Params written in.
    std::string PrepareRemoteSQL(const std::string& sql) const;

    vcl::THttpClient& HttpClient() { return *FHttp; }

    // Whether the last exchange ended in one of its error boxes (nothing raised): a caller
    // that goes on to report success looks here first.
    bool ExchangeFailed() const { return FExchangeFailed; }

private:
    std::unique_ptr<vcl::THttpClient> FHttp;
    bool FExchangeFailed = false;
};

}  // namespace vendrola
