// The host's string types at the export boundary (Windows only).
#pragma once

#include <string>

namespace vendrola {

// A string of the host's runtime: characters, a zero byte, the length in the four bytes before
// the text and a reference count before that. Null is the empty string. Copied; the host's
// memory is neither kept nor changed.
std::string ReadHostString(const char* text);

// Replaces the OLE string (BSTR) held by *resultVar with a new one holding text (Windows-1252,
// stored as UTF-16), freeing the string the variable held. A null resultVar is left alone.
void AssignOleString(void* resultVar, const std::string& text);

}  // namespace vendrola
