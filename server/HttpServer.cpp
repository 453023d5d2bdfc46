#include "server/HttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <pthread.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace vendrola {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr size_t kHeaderLimit = 64 * 1024;
// After an answer that ends the connection early (413, 400), what the client still sends is read
// and dropped for a moment, so that closing does not reset the connection before it read the answer.
constexpr auto kLinger = std::chrono::seconds(2);
}  // namespace

class TConnection;

// The pieces of a produced body between the worker that makes them and the event loop that
// writes them.
class TBodyQueue {
public:
    // Worker: waits while a few pieces are waiting; false once the connection is gone.
    bool Put(std::string piece) {
        std::unique_lock<std::mutex> g(FLock);
        FRoom.wait(g, [&] { return FGone || FPieces.size() < kWaiting; });
        if (FGone) return false;
        FPieces.push_back(std::move(piece));
        return true;
    }
    // Worker: no more pieces; whether the body is whole, and the log line's detail.
    void End(bool whole, std::string logDetail) {
        std::lock_guard<std::mutex> g(FLock);
        FEnded = true;
        FWhole = whole;
        FLogDetail = std::move(logDetail);
    }
    // Event loop: the next piece (true), or none yet (false, ended false), or none more (false,
    // ended true, with whole and the detail).
    bool Take(std::string& piece, bool& ended, bool& whole, std::string& logDetail) {
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FPieces.empty()) {
                ended = FEnded;
                if (ended) {
                    whole = FWhole;
                    logDetail = FLogDetail;
                }
                return false;
            }
            piece = std::move(FPieces.front());
            FPieces.pop_front();
        }
        FRoom.notify_all();
        return true;
    }
    // Event loop: the connection is gone; Put refuses from now on.
    void Abandon() {
        {
            std::lock_guard<std::mutex> g(FLock);
            FGone = true;
        }
        FRoom.notify_all();
    }

private:
    static constexpr size_t kWaiting = 4;  // pieces of about 1 MB made ahead of the writes at most
    std::mutex FLock;
    std::condition_variable FRoom;
    std::deque<std::string> FPieces;
    bool FEnded = false, FWhole = false, FGone = false;
    std::string FLogDetail;
};

struct THttpServer::Impl : std::enable_shared_from_this<THttpServer::Impl> {
    THttpServerOptions Options;
    Handler OnRequest;
    StatusAnswer OnStatus;
    Logger OnLog;
    Hold OnHold;
    Fault OnFault;
    asio::io_context Io{1};
    tcp::acceptor Acceptor{Io};
    asio::steady_timer AcceptRetry{Io};
    // The handlers' threads (pthreads, for the stack size) serve their own io_context.
    asio::io_context Work;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> WorkGuard;
    std::vector<pthread_t> Workers;
    bool Stopping = false;                          // event loop only
    // Connections reading a request (Stop closes them); event loop only.
    std::set<std::weak_ptr<TConnection>, std::owner_less<std::weak_ptr<TConnection>>> Reading;

    // The client of a connection that an error in its handling ended; event loop only.
    std::string Faulted;

    void Accept();
    void StartWorkers();
    void JoinWorkers();
};

// One client connection. The event loop has one thread: every member is touched there only; a
// worker builds the answer and hands it back through post().
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection(std::shared_ptr<THttpServer::Impl> server, tcp::socket s)
        : FServer(std::move(server)), FStream(std::move(s)) {
        boost::system::error_code ec;
        FStream.socket().set_option(tcp::no_delay(true), ec);
        auto ep = FStream.socket().remote_endpoint(ec);
        FClient = ec ? std::string("?") : ep.address().to_string();
    }

    // An exception thrown in this connection's handling (in Beast's parser, say) goes up through
    // the event loop, which the server runs again; the handler that held the connection is gone
    // with it, so it closes here, and Run reports it with this client's name.
    ~TConnection() {
        if (std::uncaught_exceptions() > 0) FServer->Faulted = FClient;
        FServer->Reading.erase(weak_from_this());
    }

    void Start() { ReadHeader(); }

    // Stop: a connection still reading its request goes now.
    void CloseIdle() {
        FHold.cancel();
        boost::system::error_code ec;
        FStream.socket().shutdown(tcp::socket::shutdown_both, ec);
        FStream.socket().close(ec);
    }

private:
    void ReadHeader() {
        auto& srv = *FServer;
        if (srv.Stopping) return Close();
        FParser.emplace();
        FParser->header_limit(kHeaderLimit);
        FParser->body_limit(srv.Options.MaxBodyBytes);
        FRequest = THttpRequest{};
        FRequest.Client = FClient;
        srv.Reading.insert(weak_from_this());
        FStream.expires_after(srv.Options.HeaderTimeout);
        http::async_read_header(FStream, FBuffer, *FParser,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        // What the request line said, for the log, also when the header failed after it.
        FRequest.Method = std::string(FParser->get().method_string());
        FRequest.Target = std::string(FParser->get().target());
        if (ec) {
            if (ec == http::error::body_limit) return Refuse(413, "body over the limit");
            bool started = FParser->got_some() || FBuffer.size() > 0;
            if (!started || FServer->Stopping) return Close();  // nothing asked: no request to answer
            if (ec == beast::error::timeout) return Drop("header deadline passed");
            if (ec == http::error::partial_message || ec == asio::error::connection_reset) return Drop("connection closed mid-header");
            return Refuse(400, "malformed HTTP: " + ec.message());
        }
        const auto& h = FParser->get();
        FKeepAlive = h.keep_alive();
        FVersion = h.version();
        if (beast::iequals(h[http::field::expect], "100-continue")) {
            FContinue.emplace(http::status::continue_, h.version());
            http::async_write(FStream, *FContinue, [self = shared_from_this()](beast::error_code e, size_t) {
                self->FContinue.reset();
                if (e) return self->Drop("write failed: " + e.message());
                self->ReadBody();
            });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        if (FParser->is_done()) return Dispatch();
        FStream.expires_after(FServer->Options.BodyIdleTimeout);
        http::async_read_some(FStream, FBuffer, *FParser, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec == http::error::body_limit) return self->Refuse(413, "body over the limit");
            if (ec == beast::error::timeout) return self->Drop("body stalled");
            if (ec) return self->Drop("body not read: " + ec.message());
            self->ReadBody();
        });
    }

    void Dispatch() {
        FStream.expires_never();
        FRequest.Body = FParser->release().body();
        FParser.reset();
        std::chrono::milliseconds hold{0};
        if (FServer->OnHold) hold = FServer->OnHold(FClient);
        FRequest.Admitted = true;
        if (hold.count() <= 0) return Handle();
        // Held connections stay among the reading ones, so that Stop closes them too.
        FHold.expires_after(hold);
        FHold.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->FServer->Stopping) return self->Drop("server stopping");
            self->Handle();
        });
    }

    void Handle() {
        FServer->Reading.erase(weak_from_this());
        auto self = shared_from_this();
        // Keeps the event loop running while the worker has the request, also after Stop.
        auto busy = asio::make_work_guard(FServer->Io);
        asio::post(FServer->Work, [self, busy] {
            THttpAnswer a;
            try {
                a = self->FServer->OnRequest(self->FRequest);
            } catch (const std::exception& e) {
                a = self->FServer->OnStatus(500);
                a.LogDetail = std::string("exception: ") + e.what();
            } catch (...) {
                a = self->FServer->OnStatus(500);
                a.LogDetail = "exception";
            }
            auto produce = std::move(a.Produce);
            a.Produce = nullptr;
            std::shared_ptr<TBodyQueue> q;
            if (produce) q = std::make_shared<TBodyQueue>();
            asio::post(self->FStream.get_executor(), [self, a = std::move(a), q]() mutable {
                self->FQueue = q;
                self->Write(std::move(a), false);
            });
            if (!q) return;
            auto wake = [self] { asio::post(self->FStream.get_executor(), [self] { self->Resume(); }); };
            bool whole = false;
            std::string detail;
            try {
                whole = produce(
                    [&](std::string piece) {
                        if (!q->Put(std::move(piece))) return false;
                        wake();
                        return true;
                    },
                    detail);
            } catch (...) {
                whole = false;
            }
            q->End(whole, std::move(detail));
            wake();
        });
    }

    // A produced body: the next piece once the last is out, until the producer ended it.
    void WriteProduced() {
        bool ended = false, whole = false;
        if (!FQueue->Take(FPiece, ended, whole, FAnswer.LogDetail)) {
            if (!ended) {
                FWaiting = true;
                return;
            }
            if (whole) return Written({});
            // Reset rather than closed: the end of the connection would end the body as if whole.
            FSerializer.reset();
            FResponse.reset();
            Log("body not whole: connection reset");
            boost::system::error_code e;
            FStream.socket().set_option(asio::socket_base::linger(true, 0), e);
            return Close();
        }
        FStream.expires_after(FServer->Options.BodyIdleTimeout);
        asio::async_write(FStream, asio::buffer(FPiece), [self = shared_from_this()](beast::error_code ec, size_t n) {
            self->FSize += n;
            std::string().swap(self->FPiece);
            if (ec) {
                self->Abandon();
                return self->Written(ec);
            }
            self->WriteProduced();
        });
    }

    // The producer put a piece or ended.
    void Resume() {
        if (!FQueue || !FWaiting) return;
        FWaiting = false;
        WriteProduced();
    }

    // The producer learns that no more of its pieces can go.
    void Abandon() {
        if (FQueue) FQueue->Abandon();
    }

    void Refuse(int status, const std::string& why) {
        THttpAnswer a = FServer->OnStatus(status);
        a.LogDetail = why;
        FKeepAlive = false;
        Write(std::move(a), true);
    }

    void Write(THttpAnswer a, bool linger) {
        FKeep = FKeepAlive && !FServer->Stopping;
        FLinger = linger;
        FAnswer = std::move(a);
        FResponse.emplace(static_cast<http::status>(FAnswer.Status), FVersion);
        if (!FAnswer.ContentType.empty()) FResponse->set(http::field::content_type, FAnswer.ContentType);
        for (const auto& h : FAnswer.Headers) FResponse->set(h.first, h.second);
        FResponse->body() = std::move(FAnswer.Body);
        FAnswer.Body.clear();
        FPieces = std::move(FAnswer.BodyPieces);
        FAnswer.BodyPieces.clear();
        FNextPiece = 0;
        if (FQueue) FKeep = false;  // the connection's end ends the body
        FResponse->keep_alive(FKeep);
        if (FQueue) {
            FSize = 0;
            FResponse->body().clear();
        } else if (FPieces.empty()) {
            FSize = FResponse->body().size();
            FResponse->prepare_payload();
        } else {
            // The header goes out with an empty body; the pieces follow it.
            FSize = 0;
            for (const auto& piece : FPieces) FSize += piece.size();
            FResponse->body().clear();
            FResponse->content_length(FSize);
        }
        FSerializer.emplace(*FResponse);
        WriteSome();
    }

    // Piece by piece, so that a large answer to a slow client has its deadline per write, not in all.
    void WriteSome() {
        FStream.expires_after(FServer->Options.BodyIdleTimeout);
        http::async_write_some(FStream, *FSerializer, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (!ec && !self->FSerializer->is_done()) return self->WriteSome();
            if (!ec && self->FQueue) return self->WriteProduced();
            if (!ec && self->FNextPiece < self->FPieces.size()) return self->WritePiece();
            self->Abandon();
            self->Written(ec);
        });
    }

    // The body's pieces after the header, each released once it is out.
    void WritePiece() {
        FStream.expires_after(FServer->Options.BodyIdleTimeout);
        asio::async_write(FStream, asio::buffer(FPieces[FNextPiece]),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              std::string().swap(self->FPieces[self->FNextPiece++]);
                              if (!ec && self->FNextPiece < self->FPieces.size()) return self->WritePiece();
                              self->Written(ec);
                          });
    }

    void Written(beast::error_code ec) {
        FSerializer.reset();
        FResponse.reset();
        FPieces.clear();
        FQueue.reset();
        Log(ec ? "write failed: " + ec.message() : std::string());
        if (ec) return Close();
        if (FKeep) return ReadHeader();
        if (FLinger) return Linger();
        boost::system::error_code e;
        FStream.socket().shutdown(tcp::socket::shutdown_send, e);
        Close();
    }

    void Log(const std::string& outcome) {
        try {
            FServer->OnLog(FRequest, FAnswer, FSize, outcome);
        } catch (...) {
        }
        FAnswer = THttpAnswer{};
    }

    // A request that gets no answer (the client is gone or too slow) still has its log line.
    void Drop(const std::string& why) {
        FAnswer = THttpAnswer{};
        FAnswer.Status = 0;
        FSize = 0;
        Log(why);
        Close();
    }

    void Linger() {
        boost::system::error_code e;
        FStream.socket().shutdown(tcp::socket::shutdown_send, e);
        FStream.expires_after(kLinger);
        LingerMore();
    }
    void LingerMore() {
        // Until the client closes or the deadline set in Linger passes.
        FStream.async_read_some(asio::buffer(FDrain), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->Close();
            self->LingerMore();
        });
    }

    void Close() {
        Abandon();
        FQueue.reset();
        FServer->Reading.erase(weak_from_this());
        FHold.cancel();
        boost::system::error_code ec;
        FStream.socket().close(ec);
    }

    std::shared_ptr<THttpServer::Impl> FServer;
    beast::tcp_stream FStream;
    asio::steady_timer FHold{FStream.get_executor()};
    beast::flat_buffer FBuffer;
    std::optional<http::request_parser<http::string_body>> FParser;
    std::optional<http::response<http::empty_body>> FContinue;
    std::optional<http::response<http::string_body>> FResponse;
    std::optional<http::response_serializer<http::string_body>> FSerializer;
    std::vector<std::string> FPieces;
    size_t FNextPiece = 0;
    // A produced body: its queue, the piece being written, whether the loop waits for the next.
    std::shared_ptr<TBodyQueue> FQueue;
    std::string FPiece;
    bool FWaiting = false;
    bool FKeep = false, FLinger = false;
    THttpRequest FRequest;
    THttpAnswer FAnswer;
    size_t FSize = 0;
    bool FKeepAlive = false;
    unsigned FVersion = 11;
    std::string FClient;
    char FDrain[16384];
};

void THttpServer::Impl::Accept() {
    Acceptor.async_accept(Io, [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
        if (self->Stopping) return;
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // Out of descriptors or the like: try again shortly instead of spinning.
            self->AcceptRetry.expires_after(std::chrono::milliseconds(50));
            self->AcceptRetry.async_wait([self](beast::error_code e) {
                if (!e) self->Accept();
            });
            return;
        }
        // The next accept first: an exception in the new connection's start must not end accepting.
        self->Accept();
        std::make_shared<TConnection>(self, std::move(s))->Start();
    });
}

void THttpServer::Impl::StartWorkers() {
    WorkGuard.emplace(Work.get_executor());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max<size_t>(Options.WorkerStackBytes, PTHREAD_STACK_MIN));
    size_t n = std::max<size_t>(1, Options.Workers);
    for (size_t i = 0; i < n; ++i) {
        pthread_t t;
        int rc = pthread_create(
            &t, &attr,
            [](void* p) -> void* {
                auto& work = *static_cast<asio::io_context*>(p);
                // The posted work catches its own exceptions; this only keeps the thread serving.
                for (;;) {
                    try {
                        work.run();
                        return nullptr;
                    } catch (...) {
                    }
                }
            },
            &Work);
        if (rc != 0) {
            pthread_attr_destroy(&attr);
            JoinWorkers();
            throw std::runtime_error("cannot start the worker threads: " + std::string(std::strerror(rc)));
        }
        Workers.push_back(t);
    }
    pthread_attr_destroy(&attr);
}

void THttpServer::Impl::JoinWorkers() {
    WorkGuard.reset();
    for (pthread_t t : Workers) pthread_join(t, nullptr);
    Workers.clear();
}

THttpServer::THttpServer(THttpServerOptions o, Handler handler, StatusAnswer statusAnswer, Logger logger, Hold hold,
                         Fault fault)
    : FImpl(std::make_shared<Impl>()) {
    FImpl->Options = std::move(o);
    FImpl->OnRequest = std::move(handler);
    FImpl->OnStatus = std::move(statusAnswer);
    FImpl->OnLog = std::move(logger);
    FImpl->OnHold = std::move(hold);
    FImpl->OnFault = std::move(fault);
}

THttpServer::~THttpServer() { FImpl->JoinWorkers(); }

int THttpServer::Bind() {
    auto& a = FImpl->Acceptor;
    try {
        tcp::endpoint ep(asio::ip::make_address(FImpl->Options.Host), static_cast<unsigned short>(FImpl->Options.Port));
        a.open(ep.protocol());
        // A restarted server takes its port back while old connections sit in TIME_WAIT.
        a.set_option(asio::socket_base::reuse_address(true));
        a.bind(ep);
        a.listen(asio::socket_base::max_listen_connections);
        return a.local_endpoint().port();
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot listen on " + FImpl->Options.Host + ":" + std::to_string(FImpl->Options.Port) +
                                 ": " + e.what());
    }
}

void THttpServer::Run() {
    FImpl->StartWorkers();
    FImpl->Accept();
    // An exception out of a connection's handling ends that connection (see ~TConnection), never
    // the loop: asio lets run() be called again after a handler threw.
    for (;;) {
        std::string why;
        try {
            FImpl->Io.run();
            break;
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
            why = "unknown exception";
        }
        std::string client = std::move(FImpl->Faulted);
        FImpl->Faulted.clear();
        if (FImpl->OnFault) {
            try {
                FImpl->OnFault(client.empty() ? "?" : client, why);
            } catch (...) {
            }
        }
    }
    FImpl->JoinWorkers();
}

void THttpServer::Stop() {
    asio::post(FImpl->Io, [impl = FImpl] {
        impl->Stopping = true;
        boost::system::error_code ec;
        impl->Acceptor.close(ec);
        impl->AcceptRetry.cancel();
        auto reading = std::move(impl->Reading);
        impl->Reading.clear();
        for (auto& w : reading)
            if (auto c = w.lock()) c->CloseIdle();
    });
}

}  // namespace vendrola
