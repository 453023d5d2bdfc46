/*
 * Runs one parameterised statement over two routes, asking IsRemote at each run which to take.
 * Editing the SQL lines refreshes a text snapshot and the parameter list, and both routes start
 * from those. Directly, a client dataset fetches rows and a separate platform query executes the
 * rest; remotely, the connection's settings are copied onto the query before the exchange. The
 * statement group at the end borrows a query's settings and HTTP client to keep several requests
 * under way.
 */
#include "data/InfoIBQuery.h"

#include <optional>

#include "data/InfoIBDatabase.h"
#include "data/RemoteSQL.h"
#include "data/WaitWindow.h"
#include "platform/ibx/IBClientDataSet.h"
#include "platform/ibx/IBQuery.h"

namespace vendrola {

TInfoIBQuery::TInfoIBQuery()
    : FSQL(std::make_unique<vcl::TStringList>()),
      FClientDataSet(std::make_unique<vcl::TIBClientDataSet>()),
      FQuery(std::make_unique<vcl::TIBQuery>()) {
    FSQL->OnChange = [this](vcl::TStringList&) { RebuildParams(); };
    SetReadOnly(true);
}

TInfoIBQuery::~TInfoIBQuery() {
    FSQL.reset();
    FClientDataSet.reset();
    FQuery.reset();
}

void TInfoIBQuery::SetSQL(const vcl::TStringList& lines) {
    // Equal text leaves before any change is signalled, so parameter values already set survive a
    // repeated assignment.
    if (lines.Text() == FSQL->Text()) return;
    FSQL->BeginUpdate();
    FSQL->Assign(lines);
    FSQL->EndUpdate();
}

// Runs as the list's change handler. Raising FTextChanged makes the next direct ExecQuery hand the
// new text to FQuery.
void TInfoIBQuery::RebuildParams() {
    Params.Clear();
    FText = FSQL->Text();
    Params.ParseSQL(FText);
    FTextChanged = true;
}

void TInfoIBQuery::CopyParamsTo(vcl::TParams& target) const {
    // Same names in the same order (the same statement run again): only the values move.
    bool same = target.Count() == Params.Count();
    for (int i = 0; same && i < Params.Count(); ++i) same = target[i].Name == Params[i].Name;
    if (same) {
        for (int i = 0; i < Params.Count(); ++i) target[i].Assign(Params[i]);
        return;
    }
    // Names differ in number or order, say A, B against B, A, so the list is rebuilt entry by
    // entry; matching by position also keeps a name that occurs twice.
    target.Clear();
    for (int i = 0; i < Params.Count(); ++i) {
        const vcl::TParam& p = Params[i];
        target.CreateParam(p.DataType, p.Name, p.ParamType).Assign(p);
    }
}

void TInfoIBQuery::ExecRemoteText(const std::string& sql) {
    // The values are set aside so the exchange sees an empty list, then put back on success and
    // failure alike.
    vcl::TParams kept(Params);
    Params.Clear();
    try {
        RunRemote(sql);
    } catch (...) {
        Params.Assign(kept);
        throw;
    }
    Params.Assign(kept);
}

void TInfoIBQuery::RunRemote() { RunRemote(FText); }

void TInfoIBQuery::RunRemote(const std::string& text) {
    ApplyRemoteSettings();
    ExecuteRemote(text, RemoteShowWait());
}

bool TInfoIBQuery::RemoteShowWait() const {
    return static_cast<TInfoIBDatabase*>(FDatabase)->InfoMultiTierProps().ShowWait;
}

// Database() must already be a TInfoIBDatabase, as the cast checks nothing. Login name and
// password come from the connection's own Params, the rest from its settings record.
void TInfoIBQuery::ApplyRemoteSettings() {
    auto* db = static_cast<TInfoIBDatabase*>(FDatabase);  // IsRemote said it is one
    const TInfoMultiTierProps& props = db->InfoMultiTierProps();
    URL = props.URL;
    DataBaseName = db->DatabaseName;
    WebServer = props.WebServer;
    AltWebServer = props.AltWebServer;
    User = db->Params.Values("user_name");
    Password = db->Params.Values("password");
    ProxyHost = props.ProxyHost;
    ProxyPass = props.ProxyPass;
    ProxyPort = props.ProxyPort;
    ProxyUser = props.ProxyUser;
    UseProxy = props.UseProxy;
    Compressed = props.Compressed;
}

void TInfoIBQuery::OpenQuery() {
    if (IsRemote(FDatabase)) {
        RunRemote();
    } else {
        if (FDatabase && !FDatabase->Connected()) FDatabase->SetConnected(true);
        FClientDataSet->Close();
        FClientDataSet->SetDatabase(FDatabase);
        FClientDataSet->SetTransaction(FTransaction);
        FClientDataSet->CommandText = FText;
        CopyParamsTo(FClientDataSet->Params);
        // A failure here leaves this query's data and the transaction as they were.
        FClientDataSet->Open();
        // The rows must be taken over before the Close below, which ends the client dataset's hold
        // on them.
        SetData(std::move(FClientDataSet->Data()));
        // The platform's own commit: everything pending in the transaction goes with it.
        if (FTransaction) FTransaction->vcl::TIBTransaction::Commit();
        FClientDataSet->Close();
    }
    Open();
}

void TInfoIBQuery::ExecQuery() {
    if (IsRemote(FDatabase)) {
        RunRemote();
        return;
    }
    FQuery->Close();
    FQuery->SetDatabase(FDatabase);
    FQuery->SetTransaction(FTransaction);
    // The text only when it changed: setting it joins and compares it again, which a statement
    // run once per row would pay every time.
    if (FTextChanged) {
        FQuery->SQL.SetText(FText);
        FTextChanged = false;
    }
    // Values follow the text, because setting SQL can make the platform query rebuild its
    // parameters.
    CopyParamsTo(FQuery->Params);
    FQuery->ExecSQL();
}

// Settings go onto the query first, since the URL is built from them. URL and wait flag are then
// fixed for the group's life, and the query must outlive it.
TRemoteStatementGroup::TRemoteStatementGroup(TInfoIBQuery& query) : FQuery(query) {
    FQuery.ApplyRemoteSettings();
    FQuery.ApplyProxy();
    FGroup = std::make_unique<vcl::THttpRequestGroup>(FQuery.HttpClient());
    FURL = FQuery.StatementURL();
    FShowWait = FQuery.RemoteShowWait();
}

TRemoteStatementGroup::~TRemoteStatementGroup() = default;

int TRemoteStatementGroup::Send(const std::string& sql) {
    // As ExecRemoteText sends it: no parameters looked for.
    const std::string prepared = vendrola::PrepareRemoteSQL(sql, vcl::TParams());
    return FGroup->PostForm(FURL, FQuery.StatementFields(prepared, false));
}

int TRemoteStatementGroup::Running() const { return FGroup->Running(); }

// True means a statement ended, not that it succeeded: the caller must look at error, which is
// null on success. An answer that arrived intact can still be a server error page, so its body is
// checked too.
bool TRemoteStatementGroup::Next(int& id, std::exception_ptr& error, bool wait) {
    std::optional<TWaitWindow> window;
    if (wait && FShowWait && FGroup->Running() > 0) window.emplace();
    vcl::THttpRequestGroup::TDone done;
    if (!FGroup->Next(done, wait)) return false;
    window.reset();
    id = done.Id;
    error = done.Error;
    if (!error) {
        try {
            FQuery.CheckStatementAnswer(done.Body);
        } catch (const EServerErrorPage&) {
            error = std::current_exception();
        }
    }
    return true;
}

}  // namespace vendrola
