// Pieces of the exchange with the SQL web server that need no dataset: reading the message out
// of the server's error page, and inflating a compressed answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sys/SysUtils.h"

namespace vendrola {

// The server's error page is recognised by its title (exact letter case).
extern const char* const ServerErrorTitle;
extern const char* const ServerMessageOpen;
extern const char* const ServerMessageClose;

bool IsServerErrorPage(std::string_view page);
// The text between the message markers of an error page, its HTML character references
// (&quot; &amp; &lt; &gt; &#39; ...) decoded; empty when a marker is missing.
std::string ExtractServerMessage(std::string_view page);

// Bytes with a read/write position, as the exchange moves them around.
struct TBytesStream {
    std::string Data;
    size_t Position = 0;
};

// Raised when a compressed answer is no complete zlib stream.
class EZDecompressionError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};
// The stream ends before its end: all that came was good, more was to come.
class EZIncompleteError : public EZDecompressionError {
public:
    using EZDecompressionError::EZDecompressionError;
};

// Most bytes an answer may inflate to (1 GiB); a stream that gives more raises
// EZDecompressionError. Settable for tests.
extern size_t MaxInflatedBytes;

// Inflates one complete zlib stream.
std::string InflateZlib(std::string_view compressed);
// Inflates source from its position to its end into dest, which is left at position 0.
void DecompressStream(TBytesStream& source, TBytesStream& dest);

}  // namespace vendrola
