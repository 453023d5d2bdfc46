/*
 * Opens, creates, drops and closes Firebird attachments and runs transactions on them. Each
 * attachment gets its own serial number and a transaction handle keeps the serial it was started
 * under, so a handle counts as open only while its database still has that same attachment.
 * Databases and transactions hold plain pointers to each other: a transaction registers with its
 * database, is told before the database detaches, and whichever is destroyed first unhooks itself
 * from the other.
 */
#include "platform/ibx/IBDatabase.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "platform/ibx/FbClient.h"

namespace vcl {

using namespace Firebird;

namespace {
// Incremented before use, so the first attachment gets 1 and a reconnect never repeats an earlier
// number. Atomic, so that connects on different threads still get distinct serials.
std::atomic<uint64_t> gAttachSerial{0};

// The first line with a matching name wins. A missing name and an empty value both give an empty
// string, so callers treat the two alike, as not set.
std::string ParamValue(const TStringList& params, std::string_view name) {
    // Lines may be written "name=value" or "name = value".
    for (int i = 0; i < params.Count(); ++i) {
        const std::string& line = params[i];
        // Splits at the first "=" only, so "password=a=b" yields "a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (SameText(Trim(std::string_view(line).substr(0, eq)), name)) return line.substr(eq + 1);
    }
    return {};
}

// Attaches to (or creates) a database with a DPB of the login and the connection's character
// set; `more` adds the items only one of the two calls takes. The builder and the provider are
// released on every path.
std::unique_ptr<TIBAttachment> OpenAttachment(
    const std::string& databaseName, const TStringList& params, int dialect, bool create,
    const std::function<void(IXpbBuilder*, fb::Status&, const std::string& charset)>& more) {
    std::string user = ParamValue(params, "user_name");
    std::string password = ParamValue(params, "password");
    std::string charset = ParamValue(params, "lc_ctype");
    // The fallback goes both into the DPB and into LookupCharSet below, so the connection and the
    // attachment record agree on the character set.
    if (Trim(charset).empty()) charset = "WIN1252";

    fb::Status st;
    IXpbBuilder* dpb = fb::Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    IAttachment* att = nullptr;
    try {
        if (!user.empty()) dpb->insertString(&st, isc_dpb_user_name, user.c_str());
        if (!password.empty()) dpb->insertString(&st, isc_dpb_password, password.c_str());
        dpb->insertString(&st, isc_dpb_lc_ctype, charset.c_str());
        // Settings of firebird.conf for this attachment alone ("Providers = Remote").
        std::string config = ParamValue(params, "config");
        if (!config.empty()) dpb->insertString(&st, isc_dpb_config, config.c_str());
        // Runs while the builder is still alive and before its buffer is read; an exception from
        // the callback also disposes the builder.
        more(dpb, st, charset);
        dpb->insertInt(&st, isc_dpb_sql_dialect, dialect);
        IProvider* prov = fb::Master()->getDispatcher();
        try {
            att = create ? prov->createDatabase(&st, databaseName.c_str(), dpb->getBufferLength(&st),
                                                dpb->getBuffer(&st))
                         : prov->attachDatabase(&st, databaseName.c_str(), dpb->getBufferLength(&st),
                                                dpb->getBuffer(&st));
        } catch (...) {
            prov->release();
            throw;
        }
        prov->release();
    } catch (...) {
        dpb->dispose();
        throw;
    }
    dpb->dispose();
    auto a = std::make_unique<TIBAttachment>();
    a->Att = att;
    a->CharSet = fb::LookupCharSet(charset);
    a->Dialect = dialect;
    a->Serial = ++gAttachSerial;
    return a;
}
}  // namespace

// ---------------------------------------------------------------- TIBDatabase

TIBDatabase::TIBDatabase() = default;

// The qualified call runs this class's own detach, since overrides of a derived class are already
// gone here. Errors are swallowed because a destructor must not throw. Clearing FDatabase
// afterwards keeps transactions that outlive the database from following a dangling pointer.
TIBDatabase::~TIBDatabase() {
    try {
        TIBDatabase::DoDisconnect();
    } catch (...) {
    }
    for (TIBTransaction* t : FTransactions) t->FDatabase = nullptr;
}

bool TIBDatabase::Connected() { return GetConnected(); }

void TIBDatabase::SetConnected(bool v) {
    // Connected() goes through the virtual GetConnected, so a derived connection that overrides it
    // decides what counts as no change.
    if (v == Connected()) return;
    if (v)
        DoConnect();
    else
        DoDisconnect();
}

bool TIBDatabase::GetConnected() { return FAttachment != nullptr; }

void TIBDatabase::DoConnect() {
    if (FAttachment) return;
    if (Trim(DatabaseName).empty()) throw EDatabaseError("Nome do banco de dados não informado");
    std::string role = ParamValue(Params, "sql_role_name");
    FAttachment = OpenAttachment(DatabaseName, Params, SQLDialect, false,
                                 [&](IXpbBuilder* dpb, fb::Status& st, const std::string&) {
                                     if (!role.empty())
                                         dpb->insertString(&st, isc_dpb_sql_role_name, role.c_str());
                                 });
}

void TIBDatabase::CreateDatabase(int pageSize) {
    // Unlike DoConnect, which returns quietly when attached, this refuses, because going on would
    // replace the attachment in use.
    if (FAttachment) throw EDatabaseError("O banco de dados já está conectado");
    if (Trim(DatabaseName).empty()) throw EDatabaseError("Nome do banco de dados não informado");
    FAttachment = OpenAttachment(DatabaseName, Params, SQLDialect, true,
                                 [&](IXpbBuilder* dpb, fb::Status& st, const std::string& charset) {
                                     // The text columns take the connection's character set
                                     // unless they name another.
                                     dpb->insertString(&st, isc_dpb_set_db_charset, charset.c_str());
                                     dpb->insertInt(&st, isc_dpb_page_size, pageSize);
                                 });
}

void TIBDatabase::DropDatabase() {
    if (!FAttachment) throw EDatabaseError("O banco de dados não está conectado");
    // Open transactions are rolled back while FAttachment is still set, since
    // DatabaseDisconnecting compares serials against it. If the drop then throws, FAttachment is
    // kept and the database still reads as connected, but those transactions are closed.
    for (TIBTransaction* t : FTransactions) t->DatabaseDisconnecting();
    fb::Status st;
    FAttachment->Att->dropDatabase(&st);  // releases the interface on success
    FAttachment.reset();
}

void TIBDatabase::DoDisconnect() {
    if (!FAttachment) return;
    for (TIBTransaction* t : FTransactions) t->DatabaseDisconnecting();
    // Taken out of the member before detaching, so the database reads as disconnected even when
    // detach throws. It has to come after the loop above, which needs the attachment for its
    // rollbacks.
    std::unique_ptr<TIBAttachment> a = std::move(FAttachment);
    fb::Status st;
    try {
        a->Att->detach(&st);  // releases the interface on success
    } catch (...) {
        // A lost connection cannot detach cleanly; the handle is gone either way.
        a->Att->release();
        throw;
    }
}

void TIBDatabase::AddTransaction(TIBTransaction* t) {
    // Ignores null and duplicates, so the disconnect loops meet each transaction once.
    if (t && std::find(FTransactions.begin(), FTransactions.end(), t) == FTransactions.end())
        FTransactions.push_back(t);
}

void TIBDatabase::RemoveTransaction(TIBTransaction* t) {
    FTransactions.erase(std::remove(FTransactions.begin(), FTransactions.end(), t), FTransactions.end());
}

// ---------------------------------------------------------------- TIBTransaction

TIBTransaction::TIBTransaction() = default;

TIBTransaction::~TIBTransaction() {
    // The rollback needs FDatabase and its attachment, so it comes before leaving the database's
    // list.
    DatabaseDisconnecting();
    if (FDatabase) FDatabase->RemoveTransaction(this);
}

// A null db leaves the transaction unbound. A stale handle from the previous database does no harm
// to the state: serials are unique, so it cannot match the new attachment.
void TIBTransaction::SetDefaultDatabase(TIBDatabase* db) {
    if (db == FDatabase) return;
    if (InTransaction()) throw EDatabaseError("Não é possível trocar o banco de dados de uma transação ativa");
    if (FDatabase) FDatabase->RemoveTransaction(this);
    FDatabase = db;
    if (FDatabase) FDatabase->AddTransaction(this);
}

bool TIBTransaction::Active() { return InTransaction(); }

void TIBTransaction::SetActive(bool v) {
    if (v) {
        if (!InTransaction()) StartTransaction();
    } else if (InTransaction()) {
        Rollback();
    }
}

// For example, a handle started under serial 3 stops counting once the database reconnects and
// gets serial 4, although FHandle is still set.
bool TIBTransaction::InTransaction() const {
    // A transaction of an attachment that is gone counts as closed.
    return FHandle && FDatabase && FDatabase->Attachment() &&
           FDatabase->Attachment()->Serial == FHandle->AttachSerial;
}

void TIBTransaction::StartTransaction() {
    if (!FDatabase) throw EDatabaseError("Banco de dados da transação não atribuído");
    if (!FDatabase->Attachment()) throw EDatabaseError("O banco de dados não está conectado");
    if (InTransaction()) throw EDatabaseError("A transação já está ativa");
    FHandle.reset();  // left over from an attachment that is gone

    struct Tag {
        const char* name;
        unsigned char tag;
    };
    static const Tag tags[] = {
        {"concurrency", isc_tpb_concurrency}, {"consistency", isc_tpb_consistency},
        {"read_committed", isc_tpb_read_committed}, {"rec_version", isc_tpb_rec_version},
        {"no_rec_version", isc_tpb_no_rec_version}, {"wait", isc_tpb_wait}, {"nowait", isc_tpb_nowait},
        {"read", isc_tpb_read}, {"write", isc_tpb_write}, {"autocommit", isc_tpb_autocommit},
        {"no_auto_undo", isc_tpb_no_auto_undo},
    };
    fb::Status st;
    IXpbBuilder* tpb = fb::Util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
    ITransaction* tra = nullptr;
    try {
        // The defaults are all or nothing: as soon as Params has a line, only what it lists goes
        // into the buffer.
        if (Params.Count() == 0) {
            tpb->insertTag(&st, isc_tpb_read_committed);
            tpb->insertTag(&st, isc_tpb_rec_version);
            tpb->insertTag(&st, isc_tpb_nowait);
        }
        for (int i = 0; i < Params.Count(); ++i) {
            // Lower-casing and trimming let " NoWait " match the table entry "nowait".
            std::string line = LowerCase(Trim(Params[i]));
            if (line.empty()) continue;
            size_t eq = line.find('=');
            // The one parameter that takes a value: "lock_timeout = 10" is trimmed on both sides
            // of the "=" and inserted as the integer 10. Other lines must equal a table name in
            // full.
            if (eq != std::string::npos && Trim(line.substr(0, eq)) == "lock_timeout") {
                tpb->insertInt(&st, isc_tpb_lock_timeout, StrToInt(Trim(line.substr(eq + 1))));
                continue;
            }
            bool known = false;
            for (const Tag& t : tags)
                if (line == t.name) {
                    tpb->insertTag(&st, t.tag);
                    known = true;
                }
            // An unknown name stops the start before Firebird is called, and the message quotes
            // the line as it was written.
            if (!known) throw EDatabaseError("Parâmetro de transação desconhecido: " + Params[i]);
        }
        tra = FDatabase->Attachment()->Att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
    } catch (...) {
        tpb->dispose();
        throw;
    }
    tpb->dispose();
    // The handle is built only after Firebird has started the transaction, so a failed start
    // leaves FHandle null.
    auto h = std::make_unique<TIBTransHandle>();
    h->Tra = tra;
    h->AttachSerial = FDatabase->Attachment()->Serial;
    FHandle = std::move(h);
}

void TIBTransaction::Commit() {
    if (!InTransaction()) throw EDatabaseError("A transação não está ativa");
    fb::Status st;
    FHandle->Tra->commit(&st);  // on failure the transaction stays open
    // Reached only when the commit succeeded; after an exception the handle is still there for
    // another Commit or a Rollback.
    FHandle.reset();
}

void TIBTransaction::Rollback() {
    if (!InTransaction()) throw EDatabaseError("A transação não está ativa");
    fb::Status st;
    FHandle->Tra->rollback(&st);
    FHandle.reset();
}

void TIBTransaction::CommitRetaining() {
    if (!InTransaction()) throw EDatabaseError("A transação não está ativa");
    fb::Status st;
    // FHandle is kept on purpose: the work is committed but the same transaction goes on, so
    // InTransaction stays true.
    FHandle->Tra->commitRetaining(&st);
}

// Moving the handle out first makes the transaction read as closed whatever happens next. With a
// matching serial it rolls back, and success returns early because rollback has then released the
// interface. A failed rollback or a vanished attachment falls through to release. Firebird's
// errors are not passed on, so one bad transaction does not stop the database's loop over the
// others.
void TIBTransaction::DatabaseDisconnecting() {
    if (!FHandle) return;
    std::unique_ptr<TIBTransHandle> h = std::move(FHandle);
    if (FDatabase && FDatabase->Attachment() && FDatabase->Attachment()->Serial == h->AttachSerial) {
        try {
            fb::Status st;
            h->Tra->rollback(&st);
            return;
        } catch (...) {
        }
    }
    h->Tra->release();
}

}  // namespace vcl
