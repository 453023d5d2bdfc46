// Strings, numbers, dates and the exception family of the class library the module is written
// against. Text is Windows-1252 bytes in std::string throughout.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vcl {

// ---------------------------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------------------------
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const { return FMessage; }
    void SetMessage(std::string m) { FMessage = std::move(m); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

#define VCL_EXCEPTION(Name, Base) \
    class Name : public Base {    \
    public:                       \
        using Base::Base;         \
    };

VCL_EXCEPTION(EAbort, Exception)
VCL_EXCEPTION(EConvertError, Exception)
VCL_EXCEPTION(EVariantError, Exception)
VCL_EXCEPTION(EListError, Exception)
VCL_EXCEPTION(EStringListError, EListError)
VCL_EXCEPTION(EDatabaseError, Exception)
VCL_EXCEPTION(EInOutError, Exception)
VCL_EXCEPTION(EStreamError, Exception)
VCL_EXCEPTION(EFOpenError, EStreamError)
VCL_EXCEPTION(EFCreateError, EStreamError)
VCL_EXCEPTION(EWriteError, EStreamError)
VCL_EXCEPTION(EOSError, Exception)
VCL_EXCEPTION(EAccessViolation, Exception)
VCL_EXCEPTION(EInvalidOperation, Exception)

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------------------------
// Drops every byte 0..32 at both ends (or one end).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII letters only.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
int CompareStr(std::string_view a, std::string_view b);

// Windows-1252 letters too (é <-> É, ç <-> Ç, š <-> Š ...).
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
bool AnsiSameText(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);

// 'text' with every quote inside doubled.
std::string QuotedStr(std::string_view s, char quote = '\'');
// Every occurrence of from replaced by to; ignoreCase compares ASCII letters without case.
std::string StringReplace(std::string_view s, std::string_view from, std::string_view to,
                          bool ignoreCase = false);
bool StartsText(std::string_view prefix, std::string_view s);

// ---------------------------------------------------------------------------------------------
// Regional settings
// ---------------------------------------------------------------------------------------------
struct TFormatSettings {
    char DecimalSeparator = ',';
    char ThousandSeparator = '.';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "dd/mm/yyyy";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string ShortTimeFormat = "hh:nn";

    // Brazilian Portuguese, the settings of the stores the module serves.
    static TFormatSettings Brazilian();
    // From the Windows locale on Windows; Brazilian elsewhere.
    static TFormatSettings FromSystem();
};

// The settings every conversion uses; tests may change them.
extern TFormatSettings FormatSettings;

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------
std::string IntToStr(int64_t v);
// Decimal with optional sign and leading blanks; "0x" or "$" for hexadecimal.
// Raises EConvertError "'x' is not a valid integer value".
int StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int StrToIntDef(std::string_view s, int def);
bool TryStrToInt(std::string_view s, int& v);
bool TryStrToInt64(std::string_view s, int64_t& v);

// General format, 15 significant digits, FormatSettings.DecimalSeparator.
std::string FloatToStr(double v);
std::string FloatToStr(double v, const TFormatSettings& fs);
// Accepts the decimal separator of the settings; raises EConvertError
// "'x' is not a valid floating point value".
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);
bool TryStrToFloat(std::string_view s, double& v);
bool TryStrToFloat(std::string_view s, double& v, const TFormatSettings& fs);
// Patterns such as "0.0000", "#,###,###,##0.00", "000"; sections "pos;neg;zero".
std::string FormatFloat(std::string_view format, double v);
std::string FormatFloat(std::string_view format, double v, const TFormatSettings& fs);

// ---------------------------------------------------------------------------------------------
// Dates: days since 1899-12-30, the fraction is the time of day.
// ---------------------------------------------------------------------------------------------
using TDateTime = double;

TDateTime EncodeDate(int year, int month, int day);  // EConvertError on an invalid date
bool TryEncodeDate(int year, int month, int day, TDateTime& d);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& t);
void DecodeDate(TDateTime d, int& year, int& month, int& day);
void DecodeTime(TDateTime d, int& hour, int& min, int& sec, int& msec);
TDateTime Date();
TDateTime Now();
bool IsLeapYear(int year);

// With ShortDateFormat / LongTimeFormat of the settings.
std::string DateToStr(TDateTime d);
std::string TimeToStr(TDateTime d);
std::string DateTimeToStr(TDateTime d);
// EConvertError "'x' is not a valid date".
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
bool TryStrToDate(std::string_view s, TDateTime& d);
bool TryStrToDate(std::string_view s, TDateTime& d, const TFormatSettings& fs);
// d dd m mm yy yyyy h hh n nn s ss z zzz / : and quoted literals ("c" = date and time).
std::string FormatDateTime(std::string_view format, TDateTime d);
std::string FormatDateTime(std::string_view format, TDateTime d, const TFormatSettings& fs);

bool FileExists(const std::string& path);

}  // namespace vcl
