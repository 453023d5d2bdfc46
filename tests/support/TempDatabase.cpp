/*
 * Creates, queries and drops temporary Firebird databases through the client library's object
 * interface. The constructor chooses the file, name and password for the mode, creates the
 * database and keeps the attachment in Impl. Exec, Rows, Int and Double all pass through
 * Impl::Run, which attaches again after a Detach, runs one statement in its own transaction and
 * hands each row to a callback. Firebird errors from these calls become std::runtime_error. The
 * free functions find the server, its port and SYSDBA's password, which server mode needs before
 * it can create anything.
 */
#include "tests/support/TempDatabase.h"

#include <firebird/Interface.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#ifndef VENDROLA_SOURCE_DIR
#define VENDROLA_SOURCE_DIR "."
#endif

namespace vendrola::test {

using namespace Firebird;

namespace {

IMaster* Master() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

// Turns Firebird's status into its message text without the final line breaks. It does not return,
// so callers must dispose of their status and other handles before calling it.
[[noreturn]] void Rethrow(const FbException& e) {
    char buf[4096];
    Master()->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
    std::string msg(buf);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    throw std::runtime_error(msg);
}

// Tries a TCP connection to the loopback address and closes it at once; it shows that something
// listens there, not that it is Firebird.
bool PortOpen(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string Trim(std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Scans line by line and keeps the value of each ISC_PASSWORD assignment it meets. The line export
// ISC_PASSWORD='a'"b"\c # note yields abc: the three pieces are joined, and the comment after the
// blank is ignored.
std::string ParseSysdbaPasswordFile(const std::string& text) {
    std::string value;
    bool found = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos) continue;
        // With nothing after "export " the position becomes npos, which the next check must catch
        // before compare is called with it.
        if (line.compare(i, 7, "export ") == 0) i = line.find_first_not_of(" \t", i + 7);
        const std::string key = "ISC_PASSWORD=";
        if (i == std::string::npos || line.compare(i, key.size(), key) != 0) continue;
        // The word as sh reads it: quotes and backslashes, up to an unquoted blank.
        std::string v;
        // Turns false when the rest of the line is not one complete word; the text is then taken
        // raw further down.
        bool ok = true;
        size_t p = i + key.size();
        while (p < line.size() && line[p] != ' ' && line[p] != '\t') {
            char c = line[p];
            if (c == '\'') {
                // Between single quotes a backslash is an ordinary character, so the text is
                // copied as it stands up to the next quote.
                size_t e = line.find('\'', p + 1);
                if (e == std::string::npos) { ok = false; break; }
                v += line.substr(p + 1, e - p - 1);
                p = e + 1;
            } else if (c == '"') {
                ++p;
                while (p < line.size() && line[p] != '"') {
                    // Within double quotes a backslash escapes only these four characters and is
                    // kept before others: "a\"b" gives a"b, but "a\b" stays a\b.
                    if (line[p] == '\\' && p + 1 < line.size() && std::strchr("\"\\$`", line[p + 1])) ++p;
                    v += line[p++];
                }
                if (p >= line.size()) { ok = false; break; }
                ++p;
            } else if (c == '\\' && p + 1 < line.size()) {
                // Outside quotes a backslash makes the next character literal, even a blank. One
                // at the very end of the line falls to the last branch and is kept.
                v += line[p + 1];
                p += 2;
            } else {
                v += c;
                ++p;
            }
        }
        // Only blanks or a comment may follow the word.
        size_t rest = line.find_first_not_of(" \t", p);
        if (ok && rest != std::string::npos && line[rest] != '#') ok = false;
        // The package writes the password between double quotes without escaping it: a quote
        // inside leaves a line sh cannot read, whose text between the outer quotes is meant.
        if (!ok) {
            // For ISC_PASSWORD="ab"cd" the word abcd is followed by an unclosed quote, so ok is
            // false; stripping the outer pair from the raw text gives ab"cd.
            std::string raw = Trim(line.substr(i + key.size()));
            // The length check keeps a single quote character from counting as both ends of a
            // pair.
            if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
                raw = raw.substr(1, raw.size() - 2);
            v = raw;
        }
        value = v;  // the last assignment wins, as in sh
        found = true;
    }
    return found ? value : std::string();
}

std::string SysdbaPasswordFile() {
    const char* f = std::getenv("VENDROLA_TEST_FB_PASSWORD_FILE");
    // A variable that is set but empty counts as unset.
    return f && *f ? f : "/etc/firebird/3.0/SYSDBA.password";
}

std::string SysdbaPassword() {
    std::ifstream f(SysdbaPasswordFile(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseSysdbaPasswordFile(ss.str());
}

int FirebirdServerPort() {
    const char* p = std::getenv("VENDROLA_TEST_FB_PORT");
    int port = p ? std::atoi(p) : 0;
    // Unset, non-numeric and out-of-range values all fall back: "abc" reads as 0 and 70000 is too
    // large, so both give 3050.
    return port > 0 && port < 65536 ? port : 3050;
}

std::string ServerDatabaseName(const std::string& path) {
    int port = FirebirdServerPort();
    return (port == 3050 ? std::string("localhost:") : "localhost/" + std::to_string(port) + ":") + path;
}

bool EnsureFirebirdServer() {
    const int port = FirebirdServerPort();
    if (PortOpen(port)) return true;
    // Another server than the system's is the caller's to start.
    if (port != 3050) return false;
    std::string cmd = std::string("bash '") + VENDROLA_SOURCE_DIR + "/scripts/firebird-server' >/dev/null 2>&1";
    // When the script reports failure there is no waiting; one more probe of the port decides.
    if (std::system(cmd.c_str()) != 0) return PortOpen(port);
    // The port may open only after the script has returned, so this polls every 0.1 s, 50 times at
    // most, or about 5 seconds.
    for (int i = 0; i < 50 && !PortOpen(port); ++i) usleep(100000);
    return PortOpen(port);
}

std::string SchemaSqlPath() { return std::string(VENDROLA_SOURCE_DIR) + "/db/schema.sql"; }

std::string SharedTempDir() {
    char tmpl[] = "/tmp/vendrola-fb-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    // mkdtemp makes the folder with mode 0700, which would shut out a server running as another
    // user. The separate chmod is not cut down by the umask.
    chmod(tmpl, 0777);
    return tmpl;
}

// Holds the one attachment and the login data used to open it. A null att means detached, and
// Attach restores it on demand.
struct TempDatabase::Impl {
    IAttachment* att = nullptr;
    std::string name, user, password;

    ~Impl() { Release(); }
    void Release() {
        if (att) {
            att->release();
            att = nullptr;
        }
    }

    std::string charset = "WIN1252";  // the database's default character set, when created

    // Builds the parameter block for both attaching and creating. The caller owns the result and
    // must dispose of it. Page size, dialect and default character set go in only on creation.
    IXpbBuilder* Dpb(ThrowStatusWrapper& st, bool create, int pageSize) {
        IXpbBuilder* dpb = Master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, user.c_str());
        dpb->insertString(&st, isc_dpb_password, password.c_str());
        dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1252");
        if (create) {
            dpb->insertInt(&st, isc_dpb_page_size, pageSize);
            dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
            dpb->insertString(&st, isc_dpb_set_db_charset, charset.c_str());
        }
        return dpb;
    }

    IAttachment* Attach() {
        // An open attachment is reused, so consecutive statements share one connection.
        if (att) return att;
        ThrowStatusWrapper st(Master()->getStatus());
        IXpbBuilder* dpb = nullptr;
        try {
            dpb = Dpb(st, false, 0);
            IProvider* prov = Master()->getDispatcher();
            att = prov->attachDatabase(&st, name.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
            prov->release();
            dpb->dispose();
        } catch (const FbException& e) {
            if (dpb) dpb->dispose();
            st.dispose();
            Rethrow(e);
        }
        st.dispose();
        return att;
    }

    // Runs sql; for each row calls onRow with the output message; coerce adjusts the output.
    template <class Coerce, class OnRow>
    void Run(const std::string& sql, Coerce coerce, OnRow onRow) {
        // After Detach this opens the database again; a failure here throws before the handles
        // below exist.
        IAttachment* a = Attach();
        ThrowStatusWrapper st(Master()->getStatus());
        ITransaction* tra = nullptr;
        IStatement* stmt = nullptr;
        IResultSet* rs = nullptr;
        IMessageMetadata* out = nullptr;
        try {
            tra = a->startTransaction(&st, 0, nullptr);
            stmt = a->prepare(&st, tra, 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
            IMessageMetadata* orig = stmt->getOutputMetadata(&st);
            // No output columns means there is nothing to fetch, so the statement is executed
            // without a cursor.
            if (orig->getCount(&st) == 0) {
                orig->release();
                stmt->execute(&st, tra, nullptr, nullptr, nullptr, nullptr);
            } else {
                IMetadataBuilder* b = orig->getBuilder(&st);
                // The callback changes the column types before the final metadata is built;
                // Firebird then converts each fetched value to the types asked for.
                coerce(st, orig, b);
                out = b->getMetadata(&st);
                b->release();
                orig->release();
                // One buffer serves every row and is overwritten by the next fetch, so onRow has
                // to copy what it keeps.
                std::vector<unsigned char> buf(out->getMessageLength(&st));
                rs = stmt->openCursor(&st, tra, nullptr, nullptr, out, 0);
                while (rs->fetchNext(&st, buf.data()) == IStatus::RESULT_OK) onRow(st, a, tra, out, buf.data());
                rs->close(&st);
                // A successful close, free or commit also releases the interface. Each pointer is
                // cleared right after it, so that the handler below does not release it a second
                // time.
                rs = nullptr;
            }
            stmt->free(&st);
            stmt = nullptr;
            tra->commit(&st);
            tra = nullptr;
            if (out) out->release();
        } catch (const FbException& e) {
            if (out) out->release();
            if (rs) rs->release();
            if (stmt) stmt->release();
            // Releasing a transaction that was not committed rolls it back, so a failed statement
            // leaves no changes.
            if (tra) tra->release();
            st.dispose();
            Rethrow(e);
        }
        st.dispose();
    }
};

TempDatabase::TempDatabase(Mode mode, int pageSize, const std::string& charset)
    : FImpl(std::make_unique<Impl>()), FMode(mode) {
    FImpl->charset = charset;
    // Numbers the databases of this process: with process id 1234 the second file is t1234_2.fdb.
    static int seq = 0;
    FDir = SharedTempDir();
    FPath = FDir + "/t" + std::to_string(getpid()) + "_" + std::to_string(++seq) + ".fdb";
    FImpl->user = "SYSDBA";
    if (mode == Mode::Server) {
        if (!EnsureFirebirdServer())
            throw std::runtime_error("Firebird server not running on 127.0.0.1:" + std::to_string(FirebirdServerPort()));
        FImpl->password = SysdbaPassword();
        FImpl->name = ServerDatabaseName(FPath);
    } else {
        FImpl->password = "masterkey";
        FImpl->name = FPath;
    }
    ThrowStatusWrapper st(Master()->getStatus());
    IXpbBuilder* dpb = nullptr;
    try {
        dpb = FImpl->Dpb(st, true, pageSize);
        IProvider* prov = Master()->getDispatcher();
        // The attachment that creation returns is kept, so the first statement needs no new
        // connection.
        FImpl->att = prov->createDatabase(&st, FImpl->name.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
        prov->release();
        dpb->dispose();
    } catch (const FbException& e) {
        if (dpb) dpb->dispose();
        st.dispose();
        // The destructor does not run when the constructor throws, so the folder is removed here.
        rmdir(FDir.c_str());
        Rethrow(e);
    }
    st.dispose();
    // Leaves the file usable by both the server's user and this process.
    chmod(FPath.c_str(), 0666);
}

TempDatabase::~TempDatabase() {
    try {
        // Dropping needs an open attachment, so a detached database is attached once more.
        IAttachment* a = FImpl->Attach();
        ThrowStatusWrapper st(Master()->getStatus());
        try {
            a->dropDatabase(&st);
            // A successful drop releases the attachment, and Release below must not do it again.
            FImpl->att = nullptr;
        } catch (const FbException&) {
            // Another attachment still open: leave the file to the removal below.
        }
        st.dispose();
    } catch (...) {
    }
    // After a failed drop the attachment is still held and is closed before the file is unlinked.
    // After a successful one, Release and unlink find nothing left to do.
    FImpl->Release();
    unlink(FPath.c_str());
    rmdir(FDir.c_str());
}

std::string TempDatabase::DatabaseName() const { return FImpl->name; }
std::string TempDatabase::User() const { return FImpl->user; }
std::string TempDatabase::Password() const { return FImpl->password; }
std::vector<std::string> TempDatabase::ParamsLines() const {
    return {"user_name=" + FImpl->user, "password=" + FImpl->password};
}

void TempDatabase::Detach() { FImpl->Release(); }

void TempDatabase::Exec(const std::string& sql) {
    // The output types stay as they are and rows are ignored, so a SELECT is fetched to its end
    // for nothing but its errors.
    FImpl->Run(sql, [](auto&, auto*, auto*) {}, [](auto&, auto*, auto*, auto*, auto*) {});
}

void TempDatabase::ExecScript(const std::string& script) {
    // Because each statement commits by itself, later ones can use tables made by earlier ones; if
    // the third fails, the first two remain.
    for (const auto& s : SplitSqlScript(script)) Exec(s);
}

void TempDatabase::CreateSupportSchema() {
    std::ifstream f(SchemaSqlPath(), std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + SchemaSqlPath());
    std::stringstream ss;
    ss << f.rdbuf();
    ExecScript(ss.str());
}

// Asks Firebird to deliver every column except blobs as VARCHAR, then copies each row into Cells.
// Blobs keep their type and are read through their id while the transaction is still open.
std::vector<Row> TempDatabase::Rows(const std::string& sql) {
    std::vector<Row> rows;
    auto coerce = [](ThrowStatusWrapper& st, IMessageMetadata* orig, IMetadataBuilder* b) {
        unsigned n = orig->getCount(&st);
        for (unsigned i = 0; i < n; ++i) {
            // The lowest bit of the type code only says that the column is nullable, so it is
            // masked off before comparing.
            unsigned t = orig->getType(&st, i) & ~1u;
            if (t == SQL_BLOB) continue;  // read below
            // Room for the text of a number, date or time; character columns use their own length
            // instead.
            unsigned len = 64;
            if (t == SQL_TEXT || t == SQL_VARYING) len = orig->getLength(&st, i);
            else b->setCharSet(&st, i, 53);
            b->setType(&st, i, SQL_VARYING);
            b->setLength(&st, i, len);
            b->setScale(&st, i, 0);
        }
    };
    auto onRow = [&rows](ThrowStatusWrapper& st, IAttachment* a, ITransaction* tra, IMessageMetadata* out,
                         unsigned char* buf) {
        unsigned n = out->getCount(&st);
        Row r;
        for (unsigned i = 0; i < n; ++i) {
            // A non-zero indicator means NULL, stored as an empty optional and so distinct from an
            // empty string.
            if (*reinterpret_cast<short*>(buf + out->getNullOffset(&st, i))) {
                r.emplace_back();
                continue;
            }
            unsigned char* p = buf + out->getOffset(&st, i);
            if ((out->getType(&st, i) & ~1u) == SQL_BLOB) {
                IBlob* blob = a->openBlob(&st, tra, reinterpret_cast<ISC_QUAD*>(p), 0, nullptr);
                std::string v;
                char seg[8192];
                unsigned got = 0;
                for (;;) {
                    int rc = blob->getSegment(&st, sizeof seg, seg, &got);
                    // RESULT_SEGMENT means the segment did not fit and goes on in the next read:
                    // 10000 bytes arrive as 8192 and then 1808. Other codes end the loop.
                    if (rc != IStatus::RESULT_OK && rc != IStatus::RESULT_SEGMENT) break;
                    v.append(seg, got);
                }
                blob->close(&st);
                r.emplace_back(std::move(v));
            } else {
                // A VARCHAR in the message is a two-byte length followed by that many bytes, with
                // no terminator to rely on.
                unsigned short len;
                std::memcpy(&len, p, 2);
                r.emplace_back(std::string(reinterpret_cast<char*>(p) + 2, len));
            }
        }
        rows.push_back(std::move(r));
    };
    FImpl->Run(sql, coerce, onRow);
    return rows;
}

Cell TempDatabase::Value(const std::string& sql) {
    auto rows = Rows(sql);
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
}

namespace {
// Shared by Int and Double. T and type have to describe the same layout, since sizeof(T) bytes are
// requested and copied: int64_t goes with SQL_INT64 and double with SQL_DOUBLE. Only the first
// column is converted.
template <class T>
T Number(TempDatabase::Impl& impl, const std::string& sql, unsigned type) {
    T result = 0;
    bool done = false;
    impl.Run(
        sql,
        [type](ThrowStatusWrapper& st, IMessageMetadata*, IMetadataBuilder* b) {
            b->setType(&st, 0, type);
            b->setLength(&st, 0, sizeof(T));
            // Without this a NUMERIC(9,2) value of 12.00 read as an integer would keep its scale
            // and arrive as 1200.
            b->setScale(&st, 0, 0);
        },
        [&](ThrowStatusWrapper& st, IAttachment*, ITransaction*, IMessageMetadata* out, unsigned char* buf) {
            // Run fetches every row, so those after the first are skipped here.
            if (done) return;
            done = true;
            if (!*reinterpret_cast<short*>(buf + out->getNullOffset(&st, 0)))
                std::memcpy(&result, buf + out->getOffset(&st, 0), sizeof(T));
        });
    return result;
}
}  // namespace

int64_t TempDatabase::Int(const std::string& sql) { return Number<int64_t>(*FImpl, sql, SQL_INT64); }
double TempDatabase::Double(const std::string& sql) { return Number<double>(*FImpl, sql, SQL_DOUBLE); }
// The argument is pasted into the SQL as it is, so it may also carry a where clause.
int64_t TempDatabase::Count(const std::string& table) { return Int("select count(*) from " + table); }

}  // namespace vendrola::test
