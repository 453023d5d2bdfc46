// Firebird connection and transaction over the fbclient OO API (fb_get_master_interface).
// Linux links libfbclient; Windows loads fbclient.dll at first use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sys/Classes.h"

namespace vcl {

class TIBTransaction;
struct TIBAttachment;   // the fbclient attachment, hidden from users
struct TIBTransHandle;  // the fbclient transaction

// Raised for every error that Firebird reports; the message is Firebird's own text.
class EIBError : public EDatabaseError {
public:
    EIBError(std::string msg, int sqlCode = 0, int ibErrorCode = 0)
        : EDatabaseError(std::move(msg)), SQLCode(sqlCode), IBErrorCode(ibErrorCode) {}
    int SQLCode;
    int IBErrorCode;
};

class TIBDatabase {
public:
    TIBDatabase();
    virtual ~TIBDatabase();
    TIBDatabase(const TIBDatabase&) = delete;
    TIBDatabase& operator=(const TIBDatabase&) = delete;

    // "server:path", "server/port:path" or a local path (embedded).
    std::string DatabaseName;
    // "user_name=...", "password=...", optionally "lc_ctype=..." (WIN1252 when absent),
    // "sql_role_name=...".
    TStringList Params;
    bool LoginPrompt = false;
    int SQLDialect = 3;

    // Writing true runs DoConnect, false DoDisconnect; reading runs GetConnected. Writing the
    // value that Connected already reads does nothing.
    bool Connected();
    void SetConnected(bool v);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // Creates the database file named by DatabaseName with the credentials of Params (page size
    // 8192, the dialect of SQLDialect, default character set WIN1252 unless "lc_ctype" says
    // otherwise) and leaves this connection attached to it. EIBError when it exists already.
    void CreateDatabase(int pageSize = 8192);
    // Drops the attached database (file and all); the connection is detached afterwards.
    void DropDatabase();

    // Transactions bound to this database (not owned).
    void AddTransaction(TIBTransaction* t);
    void RemoveTransaction(TIBTransaction* t);

    // Attachment for the statements of this platform (nullptr when detached).
    TIBAttachment* Attachment() const { return FAttachment.get(); }

protected:
    // The platform's own attach/detach/state; derived connections override and call these.
    virtual void DoConnect();
    virtual void DoDisconnect();
    virtual bool GetConnected();

private:
    std::unique_ptr<TIBAttachment> FAttachment;
    std::vector<TIBTransaction*> FTransactions;
};

class TIBTransaction {
public:
    TIBTransaction();
    virtual ~TIBTransaction();
    TIBTransaction(const TIBTransaction&) = delete;
    TIBTransaction& operator=(const TIBTransaction&) = delete;

    TIBDatabase* DefaultDatabase() const { return FDatabase; }
    void SetDefaultDatabase(TIBDatabase* db);

    // Transaction parameters, e.g. "read_committed", "rec_version", "nowait" (these three when
    // empty).
    TStringList Params;

    // Write true: start when none is open. Write false: roll back the open transaction.
    virtual bool Active();
    virtual void SetActive(bool v);
    bool InTransaction() const;

    // EDatabaseError when already in a transaction / when none is open ("A transação já está
    // ativa", "A transação não está ativa"); the database is not connected on its own ("Banco de
    // dados da transação não atribuído", "O banco de dados não está conectado"). A failed commit
    // leaves the transaction open.
    virtual void StartTransaction();
    virtual void Commit();
    void Rollback();
    void CommitRetaining();

    TIBTransHandle* Handle() const { return FHandle.get(); }
    // Called by the database before it detaches: rolls back whatever is open.
    void DatabaseDisconnecting();

private:
    friend class TIBDatabase;  // clears FDatabase when the database goes first
    TIBDatabase* FDatabase = nullptr;
    std::unique_ptr<TIBTransHandle> FHandle;
};

}  // namespace vcl
