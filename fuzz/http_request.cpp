// The SQL web server's reading of a request: Beast's parser with the server's limits, fed in
// pieces as reads split them, then what the server does with what it read (the form's fields,
// the statement's nesting scan, the log's escaping and its secret check).
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include <exception>

#include "fuzz/FuzzInput.h"
#include "server/ErrorPage.h"
#include "server/FormData.h"
#include "server/LogText.h"
#include "server/StatementDepth.h"

namespace http = boost::beast::http;

namespace {

void Handle(const http::request<http::string_body>& m) {
    const std::string target(m.target());
    const std::string escaped = vendrola::EscapeForLog(target);
    for (char c : escaped)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();  // a log line stays whole
    vendrola::TFormData form;
    try {
        form = vendrola::TFormData::Parse(m.body());
    } catch (const vendrola::EMalformedForm&) {
        return;  // answered 400
    }
    const std::string p = form.Get("p").value_or("");
    // The check must find the password in the text it came in (decoded or not).
    if (!p.empty() && !vendrola::HoldsSecret(p, p)) __builtin_trap();
    (void)vendrola::HoldsSecret(target, p);
    (void)vendrola::HoldsSecret(m.body(), p);
    if (auto q = form.Get("q")) {
        (void)vendrola::StatementDepth(*q);
        (void)vendrola::IsSelectStatement(*q);
        (void)fuzz::Touch(vendrola::ErrorPage(*q));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte: how many bytes each read brings.
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 37;
    std::string_view in = fuzz::Bytes(data + 1, size - 1);
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(1024 * 1024);
    parser.eager(true);
    std::string pending;
    try {
        boost::beast::error_code ec;
        for (size_t at = 0; !parser.is_done();) {
            if (at < in.size()) {
                size_t n = std::min(piece, in.size() - at);
                pending.append(in.substr(at, n));
                at += n;
            } else if (pending.empty() || ec == http::error::need_more) {
                parser.put_eof(ec);
                break;
            }
            size_t used = parser.put(boost::asio::buffer(pending), ec);
            pending.erase(0, used);
            if (ec == http::error::need_more) {
                if (at >= in.size()) {
                    parser.put_eof(ec);
                    break;
                }
                continue;
            }
            if (ec) return 0;  // answered 400 (or 413)
        }
        if (!ec && parser.is_done()) Handle(parser.get());
    } catch (const std::exception&) {
        // The server ends that connection alone (std::length_error on a long trailer, say).
    }
    return 0;
}
