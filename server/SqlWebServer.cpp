#include "server/SqlWebServer.h"

#include <fcntl.h>
#include <firebird/Interface.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <utility>
#include <thread>
#include <exception>
#include <mutex>
#include <optional>
#include <functional>
#include <deque>
#include <condition_variable>
#include <ctime>
#include <stdexcept>

#include "platform/db/PacketCodec.h"
#include "platform/ibx/IBClientDataSet.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/SysUtils.h"
#include "server/ErrorPage.h"
#include "server/FormData.h"
#include "server/StatementDepth.h"

namespace vendrola {

namespace {

const char* kHtml = "text/html; charset=windows-1252";
const char* kText = "text/plain; charset=windows-1252";
// Firebird's own words for refused credentials, so that the module shows the same message in
// both kinds of database.
const char* kRefused =
    "Your user name and password are not defined. Ask your database administrator to set up a Firebird login.";
const char* kNotServed = "Banco de dados não disponível neste servidor";
// Stands in the log for a text that holds a secret: the text is left out, not masked in place.
const char* kOmitted = "[omitted]";
// Most bytes of one piece of a request in its log line (a path, a name, Firebird's message), and
// of a whole line; what is cut off ends in the marker.
constexpr size_t kPieceMax = 120, kMessageMax = 200, kLineMax = 480;
const char* kCut = "[cut]";

std::string Cut(std::string s, size_t max) {
    if (s.size() <= max) return s;
    s.resize(max);
    // Not in the middle of an escape (\xHH) or a UTF-8 character.
    size_t bs = s.rfind('\\');
    if (bs != std::string::npos && s.size() - bs < 4) s.resize(bs);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    return s + kCut;
}

// Text from the request or from Firebird, for the log: escaped and cut to max, or left out whole
// when it holds one of the secrets (looked for before it is cut).
std::string Shown(std::string_view text, const std::vector<std::string>& secrets, size_t max = kPieceMax) {
    std::string e = EscapeForLog(text);
    for (const auto& s : secrets)
        if (!s.empty() && (HoldsSecret(text, s) || HoldsSecret(e, EscapeForLog(s)))) return kOmitted;
    return Cut(std::move(e), max);
}

// First word of the statement, for the log, when it is a statement's own word (the statement may
// begin with anything, the password included).
std::string Verb(const std::string& q) {
    size_t b = 0;
    while (b < q.size() && static_cast<unsigned char>(q[b]) <= ' ') ++b;
    std::string w;
    while (b < q.size() && w.size() < 16 && std::isalpha(static_cast<unsigned char>(q[b]))) w += q[b++];
    w = vcl::LowerCase(w);
    static const char* const kVerbs[] = {"select", "insert", "update", "delete", "merge",  "execute", "create",
                                         "alter",  "drop",   "recreate", "set",  "commit", "rollback", "grant",
                                         "revoke", "comment", "declare", "with", "savepoint", "release"};
    for (const char* v : kVerbs)
        if (w == v) return w;
    return "?";
}

bool HasControlBytes(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A SELECT's rows go out as they are fetched, a batch at a time: the server holds the answer's
// bytes (in pieces of about kPieceBytes, none of them with room to spare) and one batch of rows,
// never a packet of all the rows beside its serialized form.
constexpr size_t kBatchRows = 2048;
constexpr size_t kPieceBytes = 1 << 20;

// Moves a full piece into pieces, trimmed to its size.
void EndPiece(std::string& piece, std::vector<std::string>& pieces) {
    piece.shrink_to_fit();
    pieces.push_back(std::move(piece));
    piece = std::string();
}

// Raw deflate of bytes, piece by piece, into pieces of at most kPieceBytes.
class TDeflater {
public:
    explicit TDeflater(std::vector<std::string>& out) : FOut(out) {
        if (deflateInit2(&FZ, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("Falha ao iniciar a compressão da resposta");
    }
    ~TDeflater() { deflateEnd(&FZ); }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // flush: Z_NO_FLUSH, Z_SYNC_FLUSH (ends on a byte, no last block) or Z_FINISH (the last block).
    void Put(std::string_view in, int flush) {
        // (adler32 of no buffer gives the initial value: nothing to add then)
        if (!in.empty()) FAdler = adler32(FAdler, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size()));
        FBytes += in.size();
        FZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        FZ.avail_in = static_cast<uInt>(in.size());
        for (;;) {
            if (FPiece.empty()) {
                FPiece.assign(std::min(kPieceBytes, deflateBound(&FZ, static_cast<uLong>(in.size())) + 64), '\0');
                FUsed = 0;
            }
            FZ.next_out = reinterpret_cast<Bytef*>(&FPiece[FUsed]);
            FZ.avail_out = static_cast<uInt>(FPiece.size() - FUsed);
            int rc = deflate(&FZ, flush);
            FUsed = FPiece.size() - FZ.avail_out;
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("Falha ao comprimir a resposta");
            if (FZ.avail_out == 0) {
                Emit();
                continue;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : FZ.avail_in == 0) break;
        }
        if (flush != Z_NO_FLUSH && FUsed > 0) Emit();
    }
    uLong Adler() const { return FAdler; }
    size_t Bytes() const { return FBytes; }

private:
    void Emit() {
        FPiece.resize(FUsed);
        FPiece.shrink_to_fit();
        FOut.push_back(std::move(FPiece));
        FPiece = std::string();
    }
    std::vector<std::string>& FOut;
    z_stream FZ{};
    std::string FPiece;
    size_t FUsed = 0;
    uLong FAdler = adler32(0, nullptr, 0);
    size_t FBytes = 0;
};

// Runs on a thread of its own beside the fetch: takes the batches of rows the fetch hands over
// and writes them out, so that Firebird's fetching and the writing (and deflating) of the answer
// go on at once. A few batches wait at most: the fetch waits for the writing, memory stays
// bounded.
class TBatchWriter {
public:
    explicit TBatchWriter(std::function<void(const vcl::TDataPacket&)> write)
        : FWrite(std::move(write)), FThread([this] { Run(); }) {}
    ~TBatchWriter() { Stop(); }  // on the way out of a failed fetch: what the writing raised goes
    TBatchWriter(const TBatchWriter&) = delete;
    TBatchWriter& operator=(const TBatchWriter&) = delete;

    // A copy of the batch goes over: the fetch goes on filling its own.
    void Hand(const vcl::TDataPacket& batch) {
        std::unique_lock<std::mutex> g(FLock);
        FChanged.wait(g, [&] { return FQueue.size() < 4 || FFailure; });
        if (FFailure) return;
        FQueue.push_back(batch);
        g.unlock();
        FChanged.notify_all();
    }
    // Waits until every batch is written; raises what the writing raised.
    void Finish() {
        Stop();
        if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
    }

private:
    void Stop() {
        {
            std::lock_guard<std::mutex> g(FLock);
            FDone = true;
        }
        FChanged.notify_all();
        if (FThread.joinable()) FThread.join();
    }

    void Run() {
        for (;;) {
            vcl::TDataPacket batch;
            {
                std::unique_lock<std::mutex> g(FLock);
                FChanged.wait(g, [&] { return !FQueue.empty() || FDone; });
                if (FQueue.empty()) return;
                batch = std::move(FQueue.front());
                FQueue.pop_front();
            }
            FChanged.notify_all();
            try {
                FWrite(batch);
            } catch (...) {
                std::lock_guard<std::mutex> g(FLock);
                FFailure = std::current_exception();
                FQueue.clear();
                FChanged.notify_all();
                return;
            }
        }
    }

    std::function<void(const vcl::TDataPacket&)> FWrite;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<vcl::TDataPacket> FQueue;
    bool FDone = false;
    std::exception_ptr FFailure;
    std::thread FThread;  // last: it starts once the rest is there
};

// Fetches the SELECT's rows and hands every batch to write, in order, on a thread of its own
// once there is more than one batch (a small answer starts no thread); the first batch (possibly
// empty) also goes to first, on the fetch's thread, before any other. Returns the number of rows.
size_t FetchInto(vcl::TIBClientDataSet& ds, const std::function<void(const vcl::TDataPacket&)>& first,
                 const std::function<void(const vcl::TDataPacket&)>& write) {
    std::optional<TBatchWriter> writer;
    std::optional<vcl::TDataPacket> held;  // the latest batch: the last one may stay here
    size_t rows = 0;
    ds.FetchInBatches(kBatchRows, [&](vcl::TDataPacket& batch) {
        if (!held) first(batch);
        rows += batch.RowCount();
        if (held) {
            if (!writer) writer.emplace(write);
            writer->Hand(*held);
        }
        held = batch;
    });
    if (writer) {
        writer->Hand(*held);
        writer->Finish();
    } else {
        write(*held);
    }
    return rows;
}

// The answer's data packet in its XML form; returns the number of rows.
size_t FetchXml(vcl::TIBClientDataSet& ds, std::vector<std::string>& pieces) {
    std::string piece;
    size_t rows = FetchInto(
        ds, [&](const vcl::TDataPacket& fields) { piece = vcl::XmlPacketHead(fields); },
        [&](const vcl::TDataPacket& batch) {
            vcl::AppendXmlRows(batch, 0, batch.RowCount(), piece);
            if (piece.size() >= kPieceBytes) EndPiece(piece, pieces);
        });
    piece += vcl::XmlPacketTail;
    EndPiece(piece, pieces);
    return rows;
}

// What the two ways of writing the binary answer below share: the field descriptions of the
// first batch, the zlib header (deflate, 32 KB window, default level, check bits) and the
// trailer, the Adler-32 of it all.
vcl::TDataPacket FieldsOf(const vcl::TDataPacket& batch) {
    vcl::TDataPacket fields;
    for (const auto& f : batch.Fields) fields.AddField(f);
    fields.Properties = batch.Properties;
    return fields;
}
const std::string kZlibHeader("\x78\x9C", 2);
std::string ZlibTrailer(const TDeflater& head, const TDeflater& rows) {
    const uLong adler = adler32_combine(head.Adler(), rows.Adler(), static_cast<z_off_t>(rows.Bytes()));
    std::string trailer(4, '\0');
    for (int i = 0; i < 4; ++i) trailer[static_cast<size_t>(i)] = static_cast<char>((adler >> (24 - 8 * i)) & 0xFF);
    return trailer;
}

// The answer's data packet in the binary form as one zlib stream; returns the number of rows.
// The binary head carries the row count, known only at the end, so the rows are deflated as
// they come into a deflate stream of their own, and the head, deflated at the end, goes in front
// of it: deflate streams join where the first ends on a byte without a last block, and the
// Adler-32 sums combine.
size_t FetchCompressed(vcl::TIBClientDataSet& ds, std::vector<std::string>& pieces) {
    std::vector<std::string> rowPieces;
    TDeflater rowsZ(rowPieces);
    vcl::TDataPacket fields;
    std::string piece;
    size_t rows = FetchInto(
        ds, [&](const vcl::TDataPacket& batch) { fields = FieldsOf(batch); },
        [&](const vcl::TDataPacket& batch) {
            vcl::AppendBinaryRows(batch, 0, batch.RowCount(), piece);
            if (piece.size() >= kPieceBytes) {
                rowsZ.Put(piece, Z_NO_FLUSH);
                piece.clear();
            }
        });
    rowsZ.Put(piece, Z_FINISH);

    TDeflater headZ(pieces);
    pieces.push_back(kZlibHeader);
    headZ.Put(vcl::BinaryPacketHead(fields, rows), Z_SYNC_FLUSH);
    for (auto& p : rowPieces) pieces.push_back(std::move(p));
    pieces.push_back(ZlibTrailer(headZ, rowsZ));
    return rows;
}

// The same zlib stream as FetchCompressed, put out as it is made: the row count, counted before
// in the same snapshot, lets the head go first. False when the rows fetched are not count (the
// answer is then not whole); a put refused (the client is gone) ends the fetch.
bool StreamCompressed(vcl::TIBClientDataSet& ds, size_t count, const std::function<bool(std::string)>& put,
                      size_t& rows) {
    std::vector<std::string> headPieces, rowPieces;
    TDeflater headZ(headPieces);
    TDeflater rowsZ(rowPieces);
    auto send = [&](std::vector<std::string>& pieces) {
        for (auto& p : pieces)
            if (!put(std::move(p))) throw std::runtime_error("the client is gone");
        pieces.clear();
    };
    std::string piece;
    rows = FetchInto(
        ds,
        [&](const vcl::TDataPacket& batch) {
            headPieces.push_back(kZlibHeader);
            headZ.Put(vcl::BinaryPacketHead(FieldsOf(batch), count), Z_SYNC_FLUSH);
            send(headPieces);
        },
        [&](const vcl::TDataPacket& batch) {
            vcl::AppendBinaryRows(batch, 0, batch.RowCount(), piece);
            if (piece.size() >= kPieceBytes) {
                rowsZ.Put(piece, Z_NO_FLUSH);
                piece.clear();
                send(rowPieces);
            }
        });
    rowsZ.Put(piece, Z_FINISH);
    send(rowPieces);
    return rows == count && put(ZlibTrailer(headZ, rowsZ));
}

// The rows a SELECT gives, in the dataset's transaction; -1 when the statement cannot be
// counted this way (it is then sent as a whole).
int64_t CountRows(vcl::TIBDatabase& db, vcl::TIBTransaction& tr, const std::string& select) {
    vcl::TIBClientDataSet count;
    count.SetDatabase(&db);
    count.SetTransaction(&tr);
    count.ParamCheck = false;
    count.CommandText = "select count(*) from (" + select + "\n)";
    int64_t n = -1;
    try {
        count.FetchInBatches(1, [&](vcl::TDataPacket& b) {
            if (b.RowCount() > 0) n = b.Value(0, 0).AsInt64();
        });
    } catch (const vcl::EIBError& e) {
        if (IsConnectionLost(e)) throw;
        return -1;
    }
    return n;
}

THttpAnswer Text(int status, std::string body, std::string log = {}) {
    THttpAnswer a;
    a.Status = status;
    a.ContentType = kText;
    a.Body = std::move(body);
    a.LogDetail = std::move(log);
    return a;
}

THttpAnswer Page(int status, std::string_view message) {
    THttpAnswer a;
    a.Status = status;
    a.ContentType = kHtml;
    a.Body = ErrorPage(message);
    return a;
}

THttpAnswer BadRequest(const std::string& why) { return Text(400, "Pedido malformado: " + why, why); }

// The action a path names: "/ikvtwebserver.dll/sql", "/kvt/x.exe/login", "/sql" (query ignored).
std::string Action(std::string_view target) {
    target = target.substr(0, target.find('?'));
    for (const char* a : {"login", "sql"}) {
        std::string tail = std::string("/") + a;
        if (!target.empty() && target[0] == '/' && target.size() >= tail.size() &&
            target.substr(target.size() - tail.size()) == tail)
            return a;
    }
    return {};
}

// Time independent of where the texts differ.
bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

bool IsServerDatabase(std::string_view name) {
    // "host:path" or Firebird's "host/port:path"; a path of its own ("/srv/a:b.fdb") is a file.
    size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0 || name[0] == '/' || name[0] == '.') return false;
    std::string_view host = name.substr(0, colon);
    size_t slash = host.find('/');
    return slash == std::string_view::npos || (slash > 0 && slash + 1 < host.size() &&
                                               host.find('/', slash + 1) == std::string_view::npos);
}

TSqlWebServer::TSqlWebServer(TServerOptions o)
    : FOptions(std::move(o)),
      FBrake(TLoginBrake::Options{3, FOptions.LoginDelay, FOptions.LoginDelayMax, 4}) {
    if (FOptions.Databases.empty())
        throw std::invalid_argument("no database to serve: name each with --database (a file path, or host:path)");
    bool embedded = std::any_of(FOptions.Databases.begin(), FOptions.Databases.end(),
                                [](const std::string& d) { return !IsServerDatabase(d); });
    if (embedded && (FOptions.EmbeddedUser.empty() || FOptions.EmbeddedPassword.empty()))
        throw std::invalid_argument(
            "an embedded database is listed, and an embedded database checks no password: set the user and "
            "password that requests must bring in SQLWEBSERVER_USER and SQLWEBSERVER_PASSWORD");
    if (!FOptions.LogFile.empty()) {
        // Only the server's user reads it (it names clients, users and databases).
        int fd = ::open(FOptions.LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        FLogFile = fd < 0 ? nullptr : fdopen(fd, "a");
        if (!FLogFile) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("cannot open log file " + FOptions.LogFile);
        }
    }
    // Firebird's configuration of this process, before the first Firebird call.
    std::vector<std::string> embeddedFiles;
    for (const auto& d : FOptions.Databases) {
        if (IsServerDatabase(d)) {
            FAttachNames.push_back(d);
            FAttachConfigs.push_back(TFirebirdConfig::ServerAttachmentConfig());
        } else {
            FAttachNames.push_back({});
            FAttachConfigs.push_back({});
            embeddedFiles.push_back(d);
        }
    }
    FWriterTurns = std::make_unique<TWriterTurns>(FOptions.Databases.size(), std::max<size_t>(FOptions.MaxWriters, 1));
    FFirebird = std::make_unique<TFirebirdConfig>(embeddedFiles);
    for (size_t i = 0, e = 0; i < FAttachNames.size(); ++i)
        if (FAttachNames[i].empty()) FAttachNames[i] = FFirebird->Alias(e++);
    TAttachmentPool::Options po;
    po.MaxAttachments = FOptions.MaxAttachments;
    po.IdleTimeout = FOptions.IdleTimeout;
    po.MaxAge = FOptions.MaxAttachmentAge;
    FPool = std::make_unique<TAttachmentPool>(po);
    THttpServerOptions ho;
    ho.Host = FOptions.Host;
    ho.Port = FOptions.Port;
    ho.MaxBodyBytes = FOptions.MaxBodyBytes;
    ho.HeaderTimeout = FOptions.HeaderTimeout;
    // More workers than attachments, so that requests beyond the pool wait in it (and get 503
    // after its wait) rather than queue unseen.
    ho.Workers = std::min<size_t>(256, std::max<size_t>(4, 2 * FOptions.MaxAttachments));
    FHttp = std::make_unique<THttpServer>(
        ho, [this](const THttpRequest& r) { return Handle(r); }, [this](int s) { return StatusAnswer(s); },
        [this](const THttpRequest& r, const THttpAnswer& a, size_t size, const std::string& out) {
            LogRequest(r, a, size, out);
        },
        [this](const std::string& client) { return FBrake.Admit(client); },
        [this](const std::string& client, const std::string& why) {
            LogLine(EscapeForLog(client) + " connection ended by an error in its handling: " +
                    Shown(why, {FOptions.EmbeddedPassword}, kMessageMax));
        });
}

TSqlWebServer::~TSqlWebServer() {
    FHttp.reset();
    FPool.reset();
    if (FLogFile) std::fclose(FLogFile);
}

int TSqlWebServer::Bind() {
    FOptions.Port = FHttp->Bind();
    return FOptions.Port;
}

void TSqlWebServer::Run() {
    Log("listening on " + FOptions.Host + ":" + std::to_string(FOptions.Port));
    FHttp->Run();
    for (const auto& l : FLogLimit.Flush()) LogLine(EscapeForLog(l));
    Log("stopped");
}

void TSqlWebServer::Stop() { FHttp->Stop(); }

void TSqlWebServer::Log(const std::string& line) {
    char ts[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // Text inside is Windows-1252; the log file is read on Linux, in UTF-8.
    std::string out = std::string(ts) + " " + Cut(vcl::Cp1252ToUtf8(line), kLineMax) + "\n";
    std::lock_guard<std::mutex> g(FLogLock);
    std::FILE* f = FLogFile ? FLogFile : stderr;
    std::fwrite(out.data(), 1, out.size(), f);
    std::fflush(f);
}

void TSqlWebServer::LogLine(const std::string& line) {
    // A line of the server's own, from pieces already escaped; the password checked once more.
    std::string l = line;
    if (HoldsSecret(l, FOptions.EmbeddedPassword) || HoldsSecret(l, EscapeForLog(FOptions.EmbeddedPassword)))
        l = kOmitted;
    Log(l);
}

void TSqlWebServer::LogRequest(const THttpRequest& req, const THttpAnswer& a, size_t size,
                               const std::string& outcome) {
    if (req.Admitted) {
        std::string brake = FBrake.Done(req.Client, a.LoginRefused, a.Authenticated);
        if (!brake.empty()) LogLine(EscapeForLog(brake));
    }
    // Requests without valid credentials: a few lines per client and window, then a summary.
    if (!a.Authenticated) {
        std::vector<std::string> summaries;
        bool take = FLogLimit.Take(req.Client, summaries);
        for (const auto& l : summaries) LogLine(EscapeForLog(l));
        if (!take) return;
    }
    std::vector<std::string> secrets = a.LogSecrets;
    secrets.push_back(FOptions.EmbeddedPassword);  // also for requests that never got parsed
    auto line = [&](bool all) {
        auto piece = [&](const std::string& t) { return all ? kOmitted : t.empty() ? "-" : Shown(t, secrets); };
        std::string l = EscapeForLog(req.Client) + " " + piece(req.Method) + " " + piece(req.Target) + " " +
                        (a.Status ? std::to_string(a.Status) : std::string("-")) + " " + std::to_string(size);
        if (all) {
            // The outcome's own word stays ("-> error", "-> 3 rows"); what follows its ":" goes.
            size_t at = a.LogDetail.rfind(" -> ");
            l += std::string(" ") + kOmitted;
            if (at != std::string::npos) {
                std::string outcomeWord = a.LogDetail.substr(at);
                size_t colon = outcomeWord.find(':');
                if (colon != std::string::npos) outcomeWord = outcomeWord.substr(0, colon + 1) + " " + kOmitted;
                l += outcomeWord;
            }
        } else if (!a.LogDetail.empty()) {
            l += " " + a.LogDetail;
        }
        if (!outcome.empty()) l += " (" + Shown(outcome, secrets, kMessageMax) + ")";
        return l;
    };
    std::string l = line(false);
    // A secret made of pieces that are harmless apart: the line keeps its status, size and outcome.
    for (const auto& s : secrets)
        if (!s.empty() && (HoldsSecret(l, s) || HoldsSecret(l, EscapeForLog(s)))) l = line(true);
    Log(l);
}

THttpAnswer TSqlWebServer::StatusAnswer(int status) const {
    switch (status) {
        case 400: return Text(400, "Pedido malformado");
        case 404: return Text(404, "Caminho desconhecido: use POST .../login ou POST .../sql");
        case 413:
            return Text(413, "Pedido grande demais: o limite é de " +
                                 std::to_string(FOptions.MaxBodyBytes / (1024 * 1024)) + " MB");
        case 500: return Text(500, "Erro interno do servidor");
        default: return Text(status, "Erro " + std::to_string(status));
    }
}

THttpAnswer TSqlWebServer::Handle(const THttpRequest& req) {
    std::string action = Action(req.Target);
    if (action.empty()) return StatusAnswer(404);
    if (req.Method != "POST") {
        THttpAnswer a = Text(405, "Use POST com os campos do formulário");
        a.Headers.emplace_back("Allow", "POST");
        return a;
    }
    return action == "login" ? HandleLogin(req) : HandleSql(req);
}

int TSqlWebServer::Served(const std::string& db) const {
    for (size_t i = 0; i < FOptions.Databases.size(); ++i)
        if (FOptions.Databases[i] == db) return static_cast<int>(i);
    return -1;
}

bool TSqlWebServer::EmbeddedCredentialsMatch(const std::string& user, const std::string& password) const {
    // User names are case-insensitive in Firebird; the password is compared byte for byte.
    bool userOk = vcl::SameText(user, FOptions.EmbeddedUser);
    bool passwordOk = ConstantTimeEqual(password, FOptions.EmbeddedPassword);
    return userOk && passwordOk;
}

THttpAnswer TSqlWebServer::HandleLogin(const THttpRequest& req) {
    TFormData form;
    try {
        form = TFormData::Parse(req.Body);
    } catch (const EMalformedForm& e) {
        return BadRequest(e.what());
    }
    auto db = form.Get("db");
    if (!db) return BadRequest("campo db ausente");
    std::string u = form.Get("u").value_or(""), p = form.Get("p").value_or("");
    std::vector<std::string> secrets{p, FOptions.EmbeddedPassword};
    std::string detail = "db=" + Shown(*db, secrets) + " u=" + Shown(u, secrets);
    auto answer = [&](int status, const char* body, const std::string& outcome) {
        THttpAnswer a = Text(status, body, detail + " -> " + outcome);
        a.LogSecrets = secrets;
        return a;
    };
    auto refused = [&](const std::string& outcome) {
        THttpAnswer a = answer(200, "false", outcome);
        a.LoginRefused = true;
        return a;
    };
    int served = Served(*db);
    if (served < 0) return refused("false (database not served)");
    bool embedded = !IsServerDatabase(*db);
    // A NUL would end the text where Firebird reads it: what it checked would not be what came.
    if (u.empty() || p.empty() || HasControlBytes(u) || HasControlBytes(p) ||
        (embedded && !EmbeddedCredentialsMatch(u, p)))
        return refused("false (credentials)");
    const std::string& name = FAttachNames[static_cast<size_t>(served)];
    const std::string& config = FAttachConfigs[static_cast<size_t>(served)];
    try {
        // A fresh attachment: through a server, the login is Firebird's check of these credentials.
        auto lease = embedded ? FPool->Acquire(name, FOptions.EmbeddedUser, FOptions.EmbeddedPassword, true, config)
                              : FPool->Acquire(name, u, p, true, config);
        THttpAnswer a = answer(200, "true", "true");
        a.Authenticated = true;
        return a;
    } catch (const EPoolBusy& e) {
        THttpAnswer a = answer(503, "", "busy");
        a.Body = e.what();
        return a;
    } catch (const vcl::EIBError& e) {
        if (e.IBErrorCode == isc_login) return refused("false (credentials)");
        return answer(200, "false", "false: " + Shown(e.what(), secrets, kMessageMax));
    } catch (const std::exception& e) {
        return answer(200, "false", "false: " + Shown(e.what(), secrets, kMessageMax));
    }
}

THttpAnswer TSqlWebServer::HandleSql(const THttpRequest& req) {
    TFormData form;
    try {
        form = TFormData::Parse(req.Body);
    } catch (const EMalformedForm& e) {
        return BadRequest(e.what());
    }
    auto db = form.Get("db");
    auto q = form.Get("q");
    if (!db) return BadRequest("campo db ausente");
    if (!q) return BadRequest("campo q ausente");
    std::string u = form.Get("u").value_or(""), p = form.Get("p").value_or("");
    bool compressed = vcl::SameText(form.Get("z").value_or("false"), "true");
    bool select = IsSelectStatement(*q);
    std::vector<std::string> secrets{p, FOptions.EmbeddedPassword};
    std::string detail = "db=" + Shown(*db, secrets) + " u=" + Shown(u, secrets) +
                         " z=" + (compressed ? "true" : "false") + " " + Shown(Verb(*q), secrets) + " (" +
                         std::to_string(q->size()) + " bytes)";
    THttpAnswer res;
    res.LogSecrets = secrets;
    auto refuse = [&](const char* message, const std::string& outcome) {
        THttpAnswer a = Page(200, message);  // the module reads the error page from a normal answer
        a.LogSecrets = secrets;
        a.LogDetail = detail + " -> " + outcome;
        a.LoginRefused = true;
        return a;
    };
    int served = Served(*db);
    if (served < 0) return refuse(kNotServed, "refused (database not served)");
    bool embedded = !IsServerDatabase(*db);
    if (u.empty() || p.empty() || HasControlBytes(u) || HasControlBytes(p) ||
        (embedded && !EmbeddedCredentialsMatch(u, p)))
        return refuse(kRefused, "refused (credentials)");
    const std::string& user = embedded ? FOptions.EmbeddedUser : u;
    const std::string& password = embedded ? FOptions.EmbeddedPassword : p;
    const std::string& name = FAttachNames[static_cast<size_t>(served)];
    const std::string& config = FAttachConfigs[static_cast<size_t>(served)];

    // A statement nested deeper than Firebird's parser takes never reaches Firebird (it would
    // overflow the stack of the engine, embedded here or in the store's server).
    size_t depth = StatementDepth(*q);
    if (depth > MaxStatementDepth) {
        THttpAnswer a = Page(200, "Comando SQL recusado: expressões aninhadas ou encadeadas demais (" +
                                      std::to_string(depth) + " níveis; o limite é " +
                                      std::to_string(MaxStatementDepth) + ")");
        a.LogSecrets = secrets;
        a.LogDetail = detail + " -> refused (nested " + std::to_string(depth) + " deep)";
        a.Authenticated = embedded;  // through a server the credentials were not looked at yet
        return a;
    }

    // A large compressed SELECT goes out as it is fetched: its transaction and dataset, and then
    // its attachment, stay with the answer until the last row is out.
    struct TStreamed {
        TAttachmentPool::Lease Lease;
        vcl::TIBTransaction Tr;
        vcl::TIBClientDataSet Ds;
        size_t Count = 0;
    };
    std::shared_ptr<TStreamed> streamed;
    auto run = [&](TAttachmentPool::Lease& lease) {
      // The transaction and dataset go before the attachment does, also when run fails.
      try {
        streamed = std::make_shared<TStreamed>();
        vcl::TIBTransaction& tr = streamed->Tr;
        tr.SetDefaultDatabase(&lease.Db());
        // A SELECT reads in a read-only snapshot: Firebird's read committed has no statement-level
        // snapshot, so a scan that overlapped another transaction's commit would mix its rows
        // before and after.
        if (select)
            for (const char* p : {"concurrency", "read", "nowait"}) tr.Params.Add(p);
        vcl::TIBClientDataSet& ds = streamed->Ds;
        ds.SetDatabase(&lease.Db());
        ds.SetTransaction(&tr);
        ds.ParamCheck = false;  // the text comes with its values written in
        ds.CommandText = *q;
        if (select && compressed && FOptions.StreamRows > 0) {
            const int64_t n = CountRows(lease.Db(), tr, *q);
            if (n >= 0 && static_cast<size_t>(n) >= FOptions.StreamRows) {
                streamed->Count = static_cast<size_t>(n);
                res.ContentType = "application/octet-stream";
                return;
            }
        }
        if (select) {
            res.BodyPieces.clear();  // what a first try on a stale attachment left
            size_t rows = compressed ? FetchCompressed(ds, res.BodyPieces) : FetchXml(ds, res.BodyPieces);
            tr.Commit();
            res.LogDetail = detail + " -> " + std::to_string(rows) + " rows";
            res.ContentType = compressed ? "application/octet-stream" : "text/xml; charset=windows-1252";
        } else {
            ds.Execute();
            tr.Commit();
            res.LogDetail = detail + " -> " + std::to_string(ds.RowsAffected()) + " rows affected";
            res.Body = "OK";
            res.ContentType = kText;
        }
        streamed.reset();
      } catch (...) {
        streamed.reset();
        throw;
      }
    };

    // A statement that writes waits for its turn on the database before it takes an attachment.
    struct TTurn {
        TWriterTurns* Turns = nullptr;
        size_t Db = 0;
        ~TTurn() {
            if (Turns) Turns->Give(Db);
        }
    } turn;
    try {
        if (!select) {
            if (!FWriterTurns->Take(static_cast<size_t>(served), FOptions.WriterWait))
                throw EPoolBusy("Servidor ocupado: outros comandos estão gravando neste banco de dados; "
                                "tente de novo em instantes");
            turn.Turns = FWriterTurns.get();
            turn.Db = static_cast<size_t>(served);
        }
        auto lease = FPool->Acquire(name, user, password, false, config);
        try {
            run(lease);
        } catch (const vcl::EIBError& e) {
            if (!IsConnectionLost(e)) throw;
            lease.Discard();
            if (!lease.Reused()) throw;
            // The pooled attachment went stale (server restart): once more on a new one.
            lease = TAttachmentPool::Lease();
            lease = FPool->Acquire(name, user, password, true, config);
            run(lease);
        }
        if (streamed) {
            streamed->Lease = std::move(lease);
            res.LogDetail = detail + " -> cut off";
            res.Produce = [streamed, detail, secrets](const std::function<bool(std::string)>& put, std::string& log) {
                size_t rows = 0;
                bool whole = false;
                try {
                    whole = StreamCompressed(streamed->Ds, streamed->Count, put, rows);
                    if (whole) streamed->Tr.Commit();
                    log = detail + " -> " + std::to_string(rows) + " rows, sent as fetched" +
                          (whole ? "" : " (not the " + std::to_string(streamed->Count) + " counted: cut off)");
                } catch (const std::exception& e) {
                    log = detail + " -> cut off after " + std::to_string(rows) + " rows: " +
                          Shown(e.what(), secrets, kMessageMax);
                }
                return whole;
            };
        }
    } catch (const EPoolBusy& e) {
        THttpAnswer a = Page(503, e.what());
        a.LogSecrets = secrets;
        a.LogDetail = detail + " -> busy";
        a.Authenticated = embedded;
        return a;
    } catch (const std::exception& e) {
        auto* ib = dynamic_cast<const vcl::EIBError*>(&e);
        if (ib && ib->IBErrorCode == isc_login) return refuse(kRefused, "refused (credentials)");
        THttpAnswer a = Page(200, e.what());
        a.LogSecrets = secrets;
        a.LogDetail = detail + " -> error: " + Shown(e.what(), secrets, kMessageMax);
        a.Authenticated = true;
        return a;
    }
    res.Authenticated = true;
    return res;
}

bool TSqlWebServer::TWriterTurns::Take(size_t db, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> g(FLock);
    if (!FFreed.wait_for(g, wait, [&] { return FRunning[db] < FWriters; })) return false;
    ++FRunning[db];
    return true;
}

void TSqlWebServer::TWriterTurns::Give(size_t db) {
    {
        std::lock_guard<std::mutex> g(FLock);
        --FRunning[db];
    }
    FFreed.notify_all();
}

}  // namespace vendrola
