#include "data/KVTAppDataSet.h"

#include <optional>

#include "data/FormPost.h"
#include "data/RemoteExchange.h"
#include "data/RemoteSQL.h"
#include "data/WaitWindow.h"
#include "platform/ui/Dialogs.h"

namespace vendrola {

TKVTAppDataSet::TKVTAppDataSet() : FHttp(std::make_unique<vcl::THttpClient>()) {}

TKVTAppDataSet::~TKVTAppDataSet() = default;

void TKVTAppDataSet::ApplyProxy() {
    vcl::TProxyParams& p = FHttp->ProxyParams;
    p.Clear();
    if (!UseProxy) return;
    p.ProxyServer = ProxyHost;
    p.ProxyPort = ProxyPort;
    p.BasicAuthentication = false;
    if (!ProxyUser.empty()) {
        p.BasicAuthentication = true;
        p.ProxyUsername = ProxyUser;
        p.ProxyPassword = ProxyPass;
    }
}

std::string TKVTAppDataSet::PrepareRemoteSQL(const std::string& sql) const {
    return vendrola::PrepareRemoteSQL(sql, Params);
}

std::string TKVTAppDataSet::StatementURL() const { return URL + "/" + WebServer + "/sql"; }

vcl::TFormFields TKVTAppDataSet::StatementFields(const std::string& prepared, bool compressed) const {
    return {{"z", compressed ? "true" : "false"},
            {"db", DataBaseName},
            {"u", User},
            {"p", Password},
            {"q", prepared}};
}

void TKVTAppDataSet::CheckStatementAnswer(const std::string& answer) {
    if (IsServerErrorPage(answer)) throw EServerErrorPage(ExtractServerMessage(answer));
}

void TKVTAppDataSet::ExecuteRemote(const std::string& sql, bool showWait) {
    // The wait window goes with this scope, so it is gone before any error leaves; it is closed
    // by hand before a message box.
    std::optional<TWaitWindow> wait;
    if (showWait) wait.emplace();
    FExchangeFailed = false;

    ApplyProxy();
    std::string prepared = PrepareRemoteSQL(sql);
    // Closed and emptied: after a failed exchange the dataset holds nothing to reopen.
    Close();
    ClearData();

    const std::string url = StatementURL();
    const bool select = IsSelectSQL(prepared);

    if (Compressed && select) {
        TBytesStream answer{PostForm(*FHttp, url, StatementFields(prepared, true)), 0};
        TBytesStream packet;
        try {
            DecompressStream(answer, packet);
        } catch (const EZIncompleteError&) {
            // A large answer comes without a length, ended by the connection's end: cut short,
            // it is the same failure as an answer shorter than its length.
            throw vcl::CutShortError(*FHttp, url);
        }
        answer.Data = std::string();  // the compressed bytes are not needed any more
        LoadFromString(packet.Data);
        return;
    }

    const std::string answer = PostForm(*FHttp, url, StatementFields(prepared, false));
    wait.reset();
    if (IsServerErrorPage(answer)) {
        FExchangeFailed = true;
        if (RaiseErrorPages) throw EServerErrorPage(ExtractServerMessage(answer));
        vcl::MessageDlg(ExtractServerMessage(answer), vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }
    if (!select) return;
    try {
        LoadFromXml(answer);
    } catch (const std::exception& e) {
        Close();
        ClearData();
        FExchangeFailed = true;
        if (RaiseErrorPages)
            throw EServerErrorPage(std::string(e.what()) + "\r\r" + ExtractServerMessage(answer));
        vcl::MessageDlg(std::string(e.what()) + "\r\r" + ExtractServerMessage(answer),
                        vcl::TMsgDlgType::mtError, vcl::mbOK);
    }
}

}  // namespace vendrola
