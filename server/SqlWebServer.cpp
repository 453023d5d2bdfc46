#include "server/SqlWebServer.h"

#include <httplib.h>
#include <zlib.h>

#include <ctime>
#include <stdexcept>

#include "platform/db/PacketCodec.h"
#include "platform/sys/Encoding.h"
#include "platform/ibx/IBClientDataSet.h"
#include "server/ErrorPage.h"
#include "server/FormData.h"

namespace vendrola {

namespace {

// What the request handler wants in the log line of its request (never the password).
thread_local std::string tLogDetail;

const char* kHtml = "text/html; charset=windows-1252";
const char* kText = "text/plain; charset=windows-1252";

std::string Mask(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return s;
}

// First word of the statement, for the log: the statement itself may hold secrets.
std::string Verb(const std::string& q) {
    size_t b = 0;
    while (b < q.size() && static_cast<unsigned char>(q[b]) <= ' ') ++b;
    std::string w;
    while (b < q.size() && w.size() < 16 && std::isalpha(static_cast<unsigned char>(q[b]))) w += q[b++];
    return w.empty() ? "?" : vcl::LowerCase(w);
}

std::string Compress(const std::string& data) {
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string out(len, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) throw std::runtime_error("Falha ao comprimir a resposta (zlib " + std::to_string(rc) + ")");
    out.resize(len);
    return out;
}

void BadRequest(httplib::Response& res, const std::string& why) {
    res.status = 400;
    res.set_content("Pedido malformado: " + why, kText);
    tLogDetail = why;
}

// The posted fields; false after answering 400 to a body that is no form.
bool ParseForm(const httplib::Request& req, httplib::Response& res, TFormData& form) {
    try {
        form = TFormData::Parse(req.body);
        return true;
    } catch (const EMalformedForm& e) {
        BadRequest(res, e.what());
        return false;
    }
}

}  // namespace

TSqlWebServer::TSqlWebServer(TServerOptions o) : FOptions(std::move(o)) {
    if (!FOptions.LogFile.empty()) {
        FLogFile = std::fopen(FOptions.LogFile.c_str(), "a");
        if (!FLogFile) throw std::runtime_error("cannot open log file " + FOptions.LogFile);
    }
    TAttachmentPool::Options po;
    po.MaxAttachments = FOptions.MaxAttachments;
    po.IdleTimeout = FOptions.IdleTimeout;
    FPool = std::make_unique<TAttachmentPool>(po);
    FHttp = std::make_unique<httplib::Server>();
    httplib::Server& s = *FHttp;
    s.set_payload_max_length(FOptions.MaxBodyBytes);
    s.set_keep_alive_timeout(2);
    s.set_read_timeout(30, 0);
    s.set_write_timeout(30, 0);
    // Any base and any program name before the action: "/ikvtwebserver.dll/sql", "/kvt/x.exe/sql".
    s.Post(R"((/.*)?/login)", [this](const httplib::Request& q, httplib::Response& r) { HandleLogin(q, r); });
    s.Post(R"((/.*)?/sql)", [this](const httplib::Request& q, httplib::Response& r) { HandleSql(q, r); });
    auto onlyPost = [](const httplib::Request&, httplib::Response& r) {
        r.status = 405;
        r.set_header("Allow", "POST");
        r.set_content("Use POST com os campos do formulário", kText);
    };
    s.Get(R"((/.*)?/(login|sql))", onlyPost);
    s.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        switch (res.status) {
            case 400: res.set_content("Pedido malformado", kText); break;
            case 404: res.set_content("Caminho desconhecido: use POST .../login ou POST .../sql", kText); break;
            case 413:
                res.set_content("Pedido grande demais: o limite é de " +
                                    std::to_string(FOptions.MaxBodyBytes / (1024 * 1024)) + " MB",
                                kText);
                break;
            default: res.set_content("Erro " + std::to_string(res.status), kText); break;
        }
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string msg = "erro interno";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            msg = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content("Erro interno do servidor", kText);
        tLogDetail = "exception: " + OneLine(msg);
    });
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        std::string line = req.remote_addr + " " + req.method + " " + OneLine(req.path) + " " +
                           std::to_string(res.status) + " " + std::to_string(res.body.size());
        if (!tLogDetail.empty()) line += " " + tLogDetail;
        tLogDetail.clear();
        Log(line);
    });
}

TSqlWebServer::~TSqlWebServer() {
    FHttp.reset();
    FPool.reset();
    if (FLogFile) std::fclose(FLogFile);
}

int TSqlWebServer::Bind() {
    int port = FOptions.Port;
    bool ok;
    if (port == 0) {
        port = FHttp->bind_to_any_port(FOptions.Host);
        ok = port > 0;
    } else {
        ok = FHttp->bind_to_port(FOptions.Host, port);
    }
    if (!ok) throw std::runtime_error("cannot listen on " + FOptions.Host + ":" + std::to_string(FOptions.Port));
    FOptions.Port = port;
    return port;
}

void TSqlWebServer::Run() {
    Log("listening on " + FOptions.Host + ":" + std::to_string(FOptions.Port));
    FHttp->listen_after_bind();
    Log("stopped");
}

void TSqlWebServer::Stop() { FHttp->stop(); }

void TSqlWebServer::Log(const std::string& line) {
    char ts[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::lock_guard<std::mutex> g(FLogLock);
    std::FILE* f = FLogFile ? FLogFile : stderr;
    // Text inside is Windows-1252; the log file is read on Linux, in UTF-8.
    std::fprintf(f, "%s %s\n", ts, vcl::Cp1252ToUtf8(line).c_str());
    std::fflush(f);
}

void TSqlWebServer::HandleLogin(const httplib::Request& req, httplib::Response& res) {
    TFormData form;
    if (!ParseForm(req, res, form)) return;
    auto db = form.Get("db");
    if (!db) return BadRequest(res, "campo db ausente");
    std::string u = form.Get("u").value_or(""), p = form.Get("p").value_or("");
    tLogDetail = "db=" + OneLine(Mask(*db, p)) + " u=" + OneLine(Mask(u, p));
    try {
        // A fresh attachment: the login is the check of these credentials.
        auto lease = FPool->Acquire(*db, u, p, true);
        res.set_content("true", kText);
        tLogDetail += " -> true";
    } catch (const EPoolBusy& e) {
        res.status = 503;
        res.set_content(e.what(), kText);
        tLogDetail += " -> busy";
    } catch (const std::exception& e) {
        res.set_content("false", kText);
        tLogDetail += " -> false: " + OneLine(Mask(e.what(), p));
    }
}

void TSqlWebServer::HandleSql(const httplib::Request& req, httplib::Response& res) {
    TFormData form;
    if (!ParseForm(req, res, form)) return;
    auto db = form.Get("db");
    auto q = form.Get("q");
    if (!db) return BadRequest(res, "campo db ausente");
    if (!q) return BadRequest(res, "campo q ausente");
    std::string u = form.Get("u").value_or(""), p = form.Get("p").value_or("");
    bool compressed = vcl::SameText(form.Get("z").value_or("false"), "true");
    bool select = IsSelectStatement(*q);
    tLogDetail = "db=" + OneLine(Mask(*db, p)) + " u=" + OneLine(Mask(u, p)) + " z=" + (compressed ? "true" : "false") +
                 " " + Verb(*q) + " (" + std::to_string(q->size()) + " bytes)";

    auto run = [&](TAttachmentPool::Lease& lease) {
        vcl::TIBTransaction tr;
        tr.SetDefaultDatabase(&lease.Db());
        vcl::TIBClientDataSet ds;
        ds.SetDatabase(&lease.Db());
        ds.SetTransaction(&tr);
        ds.ParamCheck = false;  // the text comes with its values written in
        ds.CommandText = *q;
        if (select) {
            vcl::TDataPacket packet = ds.Fetch();
            tr.Commit();
            tLogDetail += " -> " + std::to_string(packet.RowCount()) + " rows";
            if (compressed)
                res.set_content(Compress(vcl::PacketToBinary(packet)), "application/octet-stream");
            else
                res.set_content(vcl::PacketToXml(packet), "text/xml; charset=windows-1252");
        } else {
            ds.Execute();
            tr.Commit();
            tLogDetail += " -> " + std::to_string(ds.RowsAffected()) + " rows affected";
            res.set_content("OK", kText);
        }
    };

    try {
        auto lease = FPool->Acquire(*db, u, p);
        try {
            run(lease);
        } catch (const vcl::EIBError& e) {
            if (!IsConnectionLost(e)) throw;
            lease.Discard();
            if (!lease.Reused()) throw;
            // The pooled attachment went stale (server restart): once more on a new one.
            lease = TAttachmentPool::Lease();
            lease = FPool->Acquire(*db, u, p, true);
            run(lease);
        }
    } catch (const EPoolBusy& e) {
        res.status = 503;
        res.set_content(ErrorPage(e.what()), kHtml);
        tLogDetail += " -> busy";
    } catch (const std::exception& e) {
        res.status = 200;  // the module reads the error page from the body of a normal answer
        res.set_content(ErrorPage(e.what()), kHtml);
        tLogDetail += " -> error: " + OneLine(Mask(e.what(), p));
    }
}

}  // namespace vendrola
