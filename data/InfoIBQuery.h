// The module's one query component: a statement with named parameters run on a TInfoIBDatabase,
// directly through the Firebird components or, in remote mode, through the SQL web server. A
// SELECT's whole result stays in memory as a read-only client dataset.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "data/KVTAppDataSet.h"
#include "platform/ibx/IBDatabase.h"
#include "platform/sys/Classes.h"

namespace vcl {
class TIBClientDataSet;
class TIBQuery;
}  // namespace vcl

namespace vendrola {

class TInfoIBQuery : public TKVTAppDataSet {
public:
    TInfoIBQuery();
    ~TInfoIBQuery() override;

    // The statement. Any change of the lines rebuilds Params from the markers (values set
    // before are lost).
    vcl::TStringList& SQL() { return *FSQL; }
    const vcl::TStringList& SQL() const { return *FSQL; }
    // Copies the lines, as one change, only when their text differs from the current text.
    void SetSQL(const vcl::TStringList& lines);

    // Not owned.
    vcl::TIBDatabase* Database() const { return FDatabase; }
    void SetDatabase(vcl::TIBDatabase* db) { FDatabase = db; }
    vcl::TIBTransaction* Transaction() const { return FTransaction; }
    void SetTransaction(vcl::TIBTransaction* t) { FTransaction = t; }

    // First entry of that name (ASCII case ignored); the platform's parameter-not-found error
    // when none.
    vcl::TParam& ParamByName(std::string_view name) { return Params.ParamByName(name); }

    // Runs the SELECT and leaves the query open on its whole result. Direct mode commits the
    // transaction after fetching.
    void OpenQuery();
    // Runs a statement that returns no rows. Direct mode never commits; the caller does.
    void ExecQuery();
    // Remote mode: sends sql as it stands, without looking for parameter markers (a block's own
    // variables are written ":name" in it). SQL and Params stay as they were.
    void ExecRemoteText(const std::string& sql);
    // Remote mode: the connection's settings of the moment, as each exchange takes them.
    void ApplyRemoteSettings();
    bool RemoteShowWait() const;

private:
    void RebuildParams();
    void CopyParamsTo(vcl::TParams& target) const;
    void RunRemote();
    void RunRemote(const std::string& text);

    std::unique_ptr<vcl::TStringList> FSQL;
    std::unique_ptr<vcl::TIBClientDataSet> FClientDataSet;
    std::unique_ptr<vcl::TIBQuery> FQuery;
    vcl::TIBDatabase* FDatabase = nullptr;
    vcl::TIBTransaction* FTransaction = nullptr;
    // The lines' text as of their last change, and whether FQuery has it yet.
    std::string FText;
    bool FTextChanged = true;
};

// Remote mode: statements of one query sent as ExecRemoteText sends them, but without waiting
// for each answer, so that several are under way at once; the answers are taken as they come,
// on the calling thread. The server commits each one on its own.
class TRemoteStatementGroup {
public:
    // The query's remote settings as they are now.
    explicit TRemoteStatementGroup(TInfoIBQuery& query);
    ~TRemoteStatementGroup();
    TRemoteStatementGroup(const TRemoteStatementGroup&) = delete;
    TRemoteStatementGroup& operator=(const TRemoteStatementGroup&) = delete;

    // Sends sql; returns its number at once.
    int Send(const std::string& sql);
    int Running() const;
    // The next statement that ended, and when it failed what the exchange raises for it
    // (vcl::EHTTPProtocolError, vcl::ESocketError, EServerErrorPage). wait: blocks until one
    // ends, under the wait window when the settings show it. False when none ended.
    bool Next(int& id, std::exception_ptr& error, bool wait);

private:
    TInfoIBQuery& FQuery;
    std::unique_ptr<vcl::THttpRequestGroup> FGroup;
    std::string FURL;
    bool FShowWait;
};

}  // namespace vendrola
