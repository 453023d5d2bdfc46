// Fields of an application/x-www-form-urlencoded body, decoded to bytes ("+" is a blank, %XX a
// byte; nothing is assumed about the character set, so Windows-1252 text stays as sent).
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vendrola {

class EMalformedForm : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFormData {
public:
    // EMalformedForm on a bad escape ("%G1", a "%" near the end).
    static TFormData Parse(std::string_view body);
    // The first field of that name (names compared exactly).
    std::optional<std::string> Get(const std::string& name) const;

private:
    std::map<std::string, std::string> FFields;
};

std::string UrlDecode(std::string_view s);  // EMalformedForm on a bad escape

}  // namespace vendrola
