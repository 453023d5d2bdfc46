/*
 * Recognises the server's HTML error page, takes the readable message out of it, and inflates zlib
 * answers held in memory. An uncompressed answer is tested with IsServerErrorPage before
 * ExtractServerMessage cuts out and decodes its text. A compressed one goes through
 * DecompressStream, which hands the unread part of its source to InflateZlib and stores the
 * result. Inflating fails by exception, and a stream that merely stops early has its own type, so
 * that a caller can treat it as a broken transfer.
 */
#include "data/RemoteExchange.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vendrola {

const char* const ServerErrorTitle = "<TITLE>KVT.Net</TITLE>";
const char* const ServerMessageOpen = "<p align=center><strong><font face=Arial color=#990000 size=6>";
const char* const ServerMessageClose = "</font></strong></p>";

bool IsServerErrorPage(std::string_view page) {
    return page.find(ServerErrorTitle) != std::string_view::npos;
}

namespace {

// The page is HTML: the server writes the message with its markup characters escaped, and the
// user is to read the message, not the escapes.
std::string DecodeHtmlEntities(std::string_view s) {
    // Names are compared in exact case, without "&" and ";". An unknown name leaves the text as it
    // stands.
    static const struct { const char* name; char c; } kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            size_t semi = s.find(';', i + 1);
            // At most seven characters may lie between the two signs, so an ampersand in running
            // text is not paired with a distant semicolon. For "&quot;" the difference is 5.
            if (semi != std::string_view::npos && semi - i <= 8) {
                std::string_view name = s.substr(i + 1, semi - i - 1);
                int code = -1;
                if (name.size() > 1 && name[0] == '#') {
                    bool hex = name[1] == 'x' || name[1] == 'X';
                    std::string digits(name.substr(hex ? 2 : 1));
                    char* end = nullptr;
                    // The number counts only when strtol consumes all of it: "&#39;" and "&#x27;"
                    // both give 39, the apostrophe. Without digits end stays null and the
                    // reference is kept as text, as is a code above 255, which does not fit one
                    // byte.
                    long v = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, hex ? 16 : 10);
                    if (end && *end == '\0' && v >= 0 && v <= 255) code = static_cast<int>(v);
                } else {
                    for (auto& n : kNamed)
                        if (name == n.name) code = static_cast<unsigned char>(n.c);
                }
                if (code >= 0) {
                    out += static_cast<char>(code);
                    // The loop's own step then passes the semicolon. A decoded character is not
                    // read again, so "&amp;lt;" becomes "&lt;" and not "<".
                    i = semi;
                    continue;
                }
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::string ExtractServerMessage(std::string_view page) {
    size_t open = page.find(ServerMessageOpen);
    if (open == std::string_view::npos) return {};
    // The piece begins with the opening marker, so trimming can only shorten its end and the
    // marker's length can be cut off next.
    std::string piece = vcl::Trim(page.substr(open));
    std::string_view rest = std::string_view(piece).substr(std::strlen(ServerMessageOpen));
    size_t close = rest.find(ServerMessageClose);
    if (close == std::string_view::npos) return {};
    return DecodeHtmlEntities(rest.substr(0, close));
}

size_t MaxInflatedBytes = size_t(1) << 30;

std::string InflateZlib(std::string_view compressed) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw EZDecompressionError("Não foi possível iniciar a descompactação da resposta");
    std::string out;
    // The first guess is four times the input plus 4096: 1,000 bytes start with 8,096. The
    // constant keeps the buffer from being empty, which doubling could never enlarge.
    out.resize(std::min(compressed.size() * 4 + 4096, MaxInflatedBytes + 1));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    int rc = Z_OK;
    size_t produced = 0;
    // zlib counts in uInt; feed and drain in pieces so that large answers are fine everywhere.
    size_t fed = 0;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && fed < compressed.size()) {
            size_t n = std::min<size_t>(compressed.size() - fed, 1u << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + fed));
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        // A full buffer is still below its cap here, since reaching the cap raises further down,
        // so room is at least one byte.
        if (produced == out.size()) out.resize(std::min(out.size() * 2, MaxInflatedBytes + 1));
        size_t room = std::min<size_t>(out.size() - produced, 1u << 30);
        zs.next_out = reinterpret_cast<Bytef*>(&out[produced]);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        // A few kilobytes can inflate to gigabytes: the buffer stops one byte past the limit,
        // and an answer that reaches that byte is refused instead of taking the host's memory.
        if (produced > MaxInflatedBytes) {
            inflateEnd(&zs);
            throw EZDecompressionError(vcl::Format(
                "Resposta do servidor grande demais: mais de %u MB depois de descompactada",
                static_cast<unsigned>(MaxInflatedBytes >> 20)));
        }
        if (rc == Z_STREAM_END) break;
        // With output room left and all input used up, no progress means that the stream wants
        // bytes that never came.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == compressed.size()) {
            inflateEnd(&zs);
            throw EZIncompleteError(
                "Resposta do servidor compactada incompleta: o fluxo zlib terminou antes do fim");
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            std::string why = zs.msg ? zs.msg : zError(rc);
            inflateEnd(&zs);
            throw EZDecompressionError("Resposta do servidor não é um fluxo zlib válido (" +
                                       why + ")");
        }
    }
    inflateEnd(&zs);
    out.resize(produced);
    return out;
}

void DecompressStream(TBytesStream& source, TBytesStream& dest) {
    if (source.Position < source.Data.size()) {
        std::string_view rest = std::string_view(source.Data).substr(source.Position);
        std::string inflated = InflateZlib(rest);
        // An empty target takes the buffer over; otherwise the bytes overwrite from the position
        // on. Three bytes written at position 4 of ten replace bytes 4 to 6 and keep the rest.
        if (dest.Position == 0 && dest.Data.empty())
            dest.Data = std::move(inflated);
        else
            dest.Data.replace(std::min(dest.Position, dest.Data.size()), inflated.size(), inflated);
        // Reached only after success: when inflating raises, both streams are as they were.
        source.Position = source.Data.size();
    }
    dest.Position = 0;
}

}  // namespace vendrola
