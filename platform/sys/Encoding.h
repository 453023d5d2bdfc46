// Conversions at the edges: Windows-1252 inside, UTF-16 for Win32 and BSTR, UTF-8 for Linux
// terminals and files that come in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vcl {

std::string Cp1252ToUtf8(std::string_view s);
// Characters without a Windows-1252 form become '?'. A leading byte order mark is dropped.
std::string Utf8ToCp1252(std::string_view s);
std::u16string Cp1252ToUtf16(std::string_view s);
std::string Utf16ToCp1252(std::u16string_view s);
// True when the bytes are well-formed UTF-8 and hold at least one multi-byte sequence, or start
// with the UTF-8 byte order mark: text that was saved as UTF-8 rather than Windows-1252.
bool LooksLikeUtf8(std::string_view s);
// Text for a console program's output: as is on Windows (the console is set to code page 1252),
// UTF-8 for a Linux terminal.
std::string Cp1252ToConsole(std::string_view s);
// A file name as the file system holds it, as text for a message: as is on Windows (the ANSI
// code page is 1252), from UTF-8 on Linux, so that the name shows as typed once the message goes
// out again.
std::string FileNameToText(std::string_view name);

// Windows-1252 text for searching: letters in lower case without their accents ("Açúcar" gives
// "acucar"; "Æ" gives "ae", "ß" "ss"), every other byte as it is.
std::string FoldForSearch(std::string_view s);
// The same for one byte; 0 for the bytes that fold to two letters (Æ, æ, ß, Œ, œ).
char FoldByte(unsigned char c);

}  // namespace vcl
