// Reader of the IBPT tax table: the semicolon-separated file that IBPT publishes per state, read
// into records, with the table-wide items (validity, key, version, source) of its first data line.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/HttpClient.h"
#include "platform/sys/Classes.h"
#include "platform/sys/SysUtils.h"

namespace vendrola {

// Every error the reader raises itself.
class EIBPTax : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

struct TIBPTaxRegistro {
    uint8_t Tabela = 0;
    std::string Ex;
    std::string NCM;
    std::string Descricao;
    double AliqEstadual = 0;
    double AliqNac = 0;
    double AliqImp = 0;
    double AliqMunicipal = 0;
};

// Owning list of records. A deque keeps every record where it was created (NovoRegistro hands out
// a reference) without one heap block per record.
class TIBPTaxRegistros {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // EListError "List index out of bounds (n)" outside 0..Count-1.
    TIBPTaxRegistro& Items(int i);
    const TIBPTaxRegistro& Items(int i) const;
    TIBPTaxRegistro& operator[](int i) { return Items(i); }
    const TIBPTaxRegistro& operator[](int i) const { return Items(i); }
    void Clear() { FItems.clear(); }
    // A zeroed record, already appended.
    TIBPTaxRegistro& NovoRegistro() { return FItems.emplace_back(); }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::deque<TIBPTaxRegistro> FItems;
};

// ALinha: the rejected line as it stands in the buffer; AErro: the message.
using TIBPTaxErroImportacao =
    std::function<void(const std::string& ALinha, const std::string& AErro)>;

class TIBPTaxTable {
public:
    TIBPTaxTable() = default;
    TIBPTaxTable(const TIBPTaxTable&) = delete;
    TIBPTaxTable& operator=(const TIBPTaxTable&) = delete;

    // Reads the named file or, with a blank name and an empty buffer, downloads the table.
    // True when at least one record was read.
    bool CarregarTabela(const std::string& fileName);
    // Fetches URLDownload into the buffer and reads it.
    bool BaixarTabela();
    // Turns the buffer into records and table-wide items; the number of records.
    int LerLinhas();
    // The table-wide items alone (validity, key, version, source), as LerLinhas reads them
    // first: what an import asks about before it reads every record.
    void LerVigencia();

    TIBPTaxErroImportacao OnErroImportacao;
    // While OnErroImportacao runs: whether the line reported is kept as a record, its fields
    // zeroed from the one that failed on (true), or left out (false).
    bool RegistroMantido() const { return FRegistroMantido; }

    const std::string& Fonte() const { return FFonte; }
    void SetFonte(std::string v) { FFonte = std::move(v); }
    const std::string& VersaoArquivo() const { return FVersaoArquivo; }
    const std::string& ChaveArquivo() const { return FChaveArquivo; }
    vcl::TDateTime VigenciaInicio() const { return FVigenciaInicio; }
    vcl::TDateTime VigenciaFim() const { return FVigenciaFim; }
    const std::string& URLDownload() const { return FURLDownload; }
    void SetURLDownload(std::string v) { FURLDownload = std::move(v); }
    vcl::TStringList& Arquivo() { return FArquivo; }
    const vcl::TStringList& Arquivo() const { return FArquivo; }
    void SetArquivo(const vcl::TStringList& v) { FArquivo.Assign(v); }

    // Puts a file's bytes into the line buffer as CarregarTabela does (text saved as UTF-8 is
    // brought back to Windows-1252), without reading it yet.
    void SetTexto(std::string bytes);
    // The named file into the line buffer (EIBPTax when it does not exist), without reading it.
    void CarregarArquivo(const std::string& fileName);

    // Line numbers (as an editor numbers them) of the records of the last reading whose text
    // carries a replacement character: a table damaged by a bad re-save, imported as it stands.
    const std::vector<int>& LinhasDanificadas() const { return FDanificadas; }

    TIBPTaxRegistros& Registros() { return FRegistros; }
    const TIBPTaxRegistros& Registros() const { return FRegistros; }

    // Proxy of the download, as text (the main window sets the port to "8080"; an empty server
    // means no proxy). Applied to the HTTP client at each download.
    const std::string& ProxyServer() const { return FProxyServer; }
    void SetProxyServer(std::string v) { FProxyServer = std::move(v); }
    const std::string& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(std::string v) { FProxyPort = std::move(v); }
    const std::string& ProxyUsername() const { return FProxyUsername; }
    void SetProxyUsername(std::string v) { FProxyUsername = std::move(v); }
    const std::string& ProxyPassword() const { return FProxyPassword; }
    void SetProxyPassword(std::string v) { FProxyPassword = std::move(v); }

    // Splits one line at ";" with double-quoted fields. The fields point into the line or, for a
    // quoted field with doubled quotes, into scratch; both must outlive them. An empty line gives
    // no field.
    static void SplitFields(std::string_view line, std::vector<std::string_view>& fields,
                            std::string& scratch);

private:
    // Bytes of a file or a response into the buffer; text saved as UTF-8 is brought back to
    // Windows-1252 first.
    void SetBufferText(std::string bytes);
    void Report(int lineIndex, const std::string& message);
    // Body of an HTTP GET through the proxy settings.
    std::string Download(const std::string& url);

    std::string FFonte, FVersaoArquivo, FChaveArquivo, FURLDownload;
    vcl::TDateTime FVigenciaInicio = 0, FVigenciaFim = 0;
    vcl::TStringList FArquivo;
    TIBPTaxRegistros FRegistros;
    std::string FProxyServer, FProxyPort, FProxyUsername, FProxyPassword;
    vcl::THttpClient FHTTP;

    std::vector<int> FDanificadas;
    bool FRegistroMantido = false;
    // Buffer lines (0-based) in which the loading turned replacement characters into '?', valid
    // while the buffer keeps the FSubstituidasDe lines it was loaded with.
    std::vector<int> FSubstituidas;
    int FSubstituidasDe = -1;

    // Reused by every line, so reading allocates nothing per field.
    std::vector<std::string_view> FCampos;
    std::string FScratch;
};

}  // namespace vendrola
