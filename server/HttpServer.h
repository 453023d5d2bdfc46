// An event-driven HTTP/1.x server (Boost.Beast on one Asio event loop) whose handlers run on a
// worker pool: idle and slow connections cost a socket and a buffer each, never a thread, so
// they cannot keep a normal request waiting; a slow handler blocks one worker, not the loop.
//   - each request's header must be complete within HeaderTimeout of the moment the server
//     starts waiting for it (a total deadline: a byte now and then does not extend it; it also
//     ends a keep-alive connection that stays idle that long);
//   - a declared body over MaxBodyBytes is answered 413 at once, without reading it;
//   - a body must keep arriving: at most BodyIdleTimeout between two reads;
//   - TCP_NODELAY on every connection, so keep-alive answers are not held back by Nagle;
//   - an exception in a connection's handling (Beast's parser throws on some input) ends that
//     connection alone, reported through Fault; the loop goes on;
//   - a request can be held on a timer before its handler runs (Hold), without a thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vendrola {

struct THttpRequest {
    std::string Method, Target, Body, Client;
    bool Admitted = false;  // it was read whole and passed the Hold callback
};

struct THttpAnswer {
    int Status = 200;
    std::string ContentType;
    std::string Body;
    // A large body in pieces, written one after another under one Content-Length (Body is
    // empty then): the pieces are made without one buffer of the whole answer, and each piece
    // is let go once it is written.
    std::vector<std::string> BodyPieces;
    std::vector<std::pair<std::string, std::string>> Headers;
    // A body of a length not known yet, sent as it is made: once the header is out (without a
    // Content-Length; the connection's end ends the body), the worker that made the answer runs
    // Produce, and each piece it puts goes out in turn (put blocks while a few are waiting, and
    // returns false once the connection is gone). Produce returns whether the body is whole: if
    // not, the connection is reset, so that no client takes what came for a whole answer. It may
    // set the log line's detail.
    std::function<bool(const std::function<bool(std::string)>& put, std::string& logDetail)> Produce;
    std::string LogDetail;  // what the handler wants in the request's log line
    std::vector<std::string> LogSecrets;  // texts that must not show in that line (the password)
    bool Authenticated = false;  // the request brought credentials that were accepted
    bool LoginRefused = false;   // its credentials (or database) were refused
};

struct THttpServerOptions {
    std::string Host = "127.0.0.1";
    int Port = 8080;  // 0: any free port
    size_t MaxBodyBytes = 64u * 1024 * 1024;
    std::chrono::milliseconds HeaderTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds BodyIdleTimeout{std::chrono::seconds(30)};
    size_t Workers = 8;
    // Stack of each worker thread: the handlers run Firebird's embedded engine, whose parser
    // and compiler recurse on the statement's nesting.
    size_t WorkerStackBytes = 64u * 1024 * 1024;
};

class THttpServer {
public:
    // Runs on a worker thread; may block (SQL). An exception becomes a 500.
    using Handler = std::function<THttpAnswer(const THttpRequest&)>;
    // The answer the HTTP layer gives itself: 400 (malformed HTTP), 413 (body too large), 500.
    using StatusAnswer = std::function<THttpAnswer(int status)>;
    // Once per request, after its answer (of size bytes, its body now gone) went out or failed
    // to; outcome is empty when it went out.
    using Logger =
        std::function<void(const THttpRequest&, const THttpAnswer&, size_t size, const std::string& outcome)>;
    // On the event loop, once a request is read: how long it waits before its handler runs (a
    // client that guessed wrong too often). The wait is a timer, so other clients go on.
    using Hold = std::function<std::chrono::milliseconds(const std::string& client)>;
    // A connection ended by an error in its handling (the server goes on): client and reason.
    using Fault = std::function<void(const std::string& client, const std::string& why)>;

    THttpServer(THttpServerOptions o, Handler handler, StatusAnswer statusAnswer, Logger logger, Hold hold = {},
                Fault fault = {});
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds the listening socket; returns the port. std::runtime_error when it cannot.
    int Bind();
    // Serves until Stop: answers under way are finished, idle connections closed.
    void Run();
    // From any thread.
    void Stop();

    struct Impl;

private:
    std::shared_ptr<Impl> FImpl;
};

}  // namespace vendrola
