#include "ibpt/IBPTaxTable.h"

#include "platform/sys/Encoding.h"

namespace vendrola {

namespace {

constexpr int kColunas = 13;
// U+FFFD in UTF-8: what an editor writes where it could not read a byte of the original.
constexpr std::string_view kSubstituicao = "\xEF\xBF\xBD";

bool IsBlank(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > 32) return false;
    return true;
}

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

// Plain decimals ("18.00", "7,5", "-0.25") without going through text conversion. With at most
// 15 digits the digits and the power of ten are exact doubles, so their quotient is the correctly
// rounded value, the same that the general conversion gives.
bool FastDecimal(std::string_view t, double& v) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    int64_t mant = 0;
    int digits = 0, frac = -1;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 15) return false;
            mant = mant * 10 + (c - '0');
            if (frac >= 0) ++frac;
        } else if ((c == '.' || c == ',') && frac < 0) {
            frac = 0;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    double r = static_cast<double>(mant);
    if (frac > 0) r /= kPow10[frac];
    v = neg ? -r : r;
    return true;
}

// Rates come as "7,5" or "7.5" whatever the machine's settings; anything else is 0.
double LerAliquota(std::string_view s) {
    double v;
    std::string_view t = TrimView(s);
    if (FastDecimal(t, v)) return v;
    const char ds = vcl::FormatSettings.DecimalSeparator;
    std::string c(t);
    for (char& ch : c)
        if (ch == '.' || ch == ',') ch = ds;
    return vcl::TryStrToFloat(c, v) ? v : 0.0;
}

// The kind of code: plain digits directly, anything else through the platform's conversion
// (signs, hexadecimal, and its message for a text that is not a number).
int LerTabela(std::string_view s) {
    std::string_view t = TrimView(s);
    if (!t.empty() && t.size() <= 9) {
        int v = 0;
        size_t i = 0;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = v * 10 + (t[i] - '0');
        if (i == t.size()) return v;
    }
    return vcl::StrToInt(std::string(t));
}

vcl::TDateTime LerData(std::string_view s) {
    vcl::TDateTime d;
    return vcl::TryStrToDate(s, d) ? d : 0.0;
}

}  // namespace

// --- TIBPTaxRegistros -------------------------------------------------------------------------

TIBPTaxRegistro& TIBPTaxRegistros::Items(int i) {
    if (i < 0 || i >= Count())
        throw vcl::EListError(vcl::Format("List index out of bounds (%d)", i));
    return FItems[static_cast<size_t>(i)];
}

const TIBPTaxRegistro& TIBPTaxRegistros::Items(int i) const {
    if (i < 0 || i >= Count())
        throw vcl::EListError(vcl::Format("List index out of bounds (%d)", i));
    return FItems[static_cast<size_t>(i)];
}

// --- splitting ----------------------------------------------------------------------------------

void TIBPTaxTable::SplitFields(std::string_view line, std::vector<std::string_view>& fields,
                               std::string& scratch) {
    fields.clear();
    auto add = [&](std::string_view f) { fields.push_back(f); };
    scratch.clear();
    // Collapsed quoted text is never longer than the line, so scratch never moves and the views
    // into it stay valid.
    scratch.reserve(line.size());
    const size_t n = line.size();
    size_t p = 0;
    while (p < n) {
        if (line[p] == '"') {
            size_t start = p + 1;
            size_t q = line.find('"', start);
            if (q == std::string_view::npos) {
                // No closing quote: the rest of the line, less its last character.
                add(line.substr(start, n - start > 0 ? n - start - 1 : 0));
                p = n;
            } else if (q + 1 >= n || line[q + 1] != '"') {
                add(line.substr(start, q - start));
                p = q + 1;
            } else {
                // Doubled quotes inside: collapse them into scratch.
                const size_t from = scratch.size();
                bool closed = false;
                size_t s = start;
                for (;;) {
                    q = line.find('"', s);
                    if (q == std::string_view::npos) {
                        scratch.append(line.data() + s, n - s);
                        break;
                    }
                    scratch.append(line.data() + s, q - s);
                    if (q + 1 < n && line[q + 1] == '"') {
                        scratch += '"';
                        s = q + 2;
                    } else {
                        p = q + 1;
                        closed = true;
                        break;
                    }
                }
                if (!closed) {
                    if (scratch.size() > from) scratch.pop_back();
                    p = n;
                }
                add(std::string_view(scratch.data() + from, scratch.size() - from));
            }
        } else {
            size_t q = line.find(';', p);
            if (q == std::string_view::npos) q = n;
            add(line.substr(p, q - p));
            p = q;
        }
        if (p < n && line[p] == ';') {
            if (p == n - 1) add(std::string_view());
            ++p;
            while (p < n && line[p] >= 1 && line[p] <= 32) ++p;
        }
    }
}

// --- reading ------------------------------------------------------------------------------------

void TIBPTaxTable::SetBufferText(std::string bytes) {
    FSubstituidas.clear();
    if (!vcl::LooksLikeUtf8(bytes)) {
        FArquivo.SetText(bytes);
        FSubstituidasDe = FArquivo.Count();
        return;
    }
    // Line by line, so that the lines whose replacement characters become '?' are known.
    vcl::TStringList raw;
    raw.SetText(bytes);
    bytes = std::string();
    FArquivo.BeginUpdate();
    FArquivo.Clear();
    for (int i = 0; i < raw.Count(); ++i) {
        const std::string& l = raw.Strings(i);
        if (l.find(kSubstituicao) != std::string::npos) FSubstituidas.push_back(i);
        FArquivo.Add(vcl::Utf8ToCp1252(l));
    }
    FArquivo.EndUpdate();
    FSubstituidasDe = FArquivo.Count();
}

void TIBPTaxTable::SetTexto(std::string bytes) { SetBufferText(std::move(bytes)); }

void TIBPTaxTable::CarregarArquivo(const std::string& fileName) {
    if (!vcl::FileExists(fileName))
        throw EIBPTax(vcl::Format("Arquivo informado \"%s\" não encontrando!", fileName.c_str()));
    SetBufferText(vcl::ReadFileBytes(fileName));
}

void TIBPTaxTable::Report(int lineIndex, const std::string& message) {
    if (OnErroImportacao) OnErroImportacao(FArquivo.Strings(lineIndex), message);
}

bool TIBPTaxTable::CarregarTabela(const std::string& fileName) {
    if (!vcl::Trim(fileName).empty()) {
        CarregarArquivo(fileName);
        LerLinhas();
    } else if (FArquivo.Count() == 0) {
        if (vcl::Trim(FURLDownload).empty())
            throw EIBPTax("URL para download da tabela IBPT não foi informada!");
        BaixarTabela();
    }
    return FRegistros.Count() > 0;
}

void TIBPTaxTable::LerVigencia() {
    if (FArquivo.Count() == 0) throw EIBPTax("Arquivo de itens não foi baixado!");
    FVersaoArquivo.clear();
    FFonte.clear();
    FChaveArquivo.clear();
    FVigenciaFim = 0;
    FVigenciaInicio = 0;
    // Table-wide items from the first data line that is not blank, whatever becomes of it as a
    // record. The title line alone raises the list's index error here.
    int primeira = 1;
    while (primeira + 1 < FArquivo.Count() && IsBlank(FArquivo.Strings(primeira))) ++primeira;
    SplitFields(FArquivo.Strings(primeira), FCampos, FScratch);
    if (static_cast<int>(FCampos.size()) == kColunas) {
        FVigenciaInicio = LerData(FCampos[8]);
        FVigenciaFim = LerData(FCampos[9]);
        FChaveArquivo.assign(FCampos[10]);
        FVersaoArquivo.assign(FCampos[11]);
        FFonte.assign(FCampos[12]);
    }
}

int TIBPTaxTable::LerLinhas() {
    if (FArquivo.Count() == 0) throw EIBPTax("Arquivo de itens não foi baixado!");

    FRegistros.Clear();
    FDanificadas.clear();
    LerVigencia();
    // The lines the loading found replacement characters in, while the buffer is still the one
    // it loaded.
    std::vector<int> substituidas;
    if (FSubstituidasDe == FArquivo.Count()) substituidas = FSubstituidas;
    size_t proxSubstituida = 0;


    const int count = FArquivo.Count();
    for (int i = 1; i < count; ++i) {
        // Line numbers as a text editor shows them: the title line is 1.
        const int linha = i + 1;
        const std::string& texto = FArquivo.Strings(i);
        while (proxSubstituida < substituidas.size() && substituidas[proxSubstituida] < i)
            ++proxSubstituida;
        const bool substituida =
            (proxSubstituida < substituidas.size() && substituidas[proxSubstituida] == i) ||
            texto.find(kSubstituicao) != std::string::npos;
        // Blank lines (an editor often leaves one after the last record) carry nothing.
        if (IsBlank(texto)) continue;
        SplitFields(texto, FCampos, FScratch);
        const int campos = static_cast<int>(FCampos.size());
        if (campos < 3)
            throw EIBPTax(vcl::Format("Linha %d: Registro inválido, quantidade de colunas \"%d\" "
                                      "menor que o mínimo \"3\"! A tabela não foi importada.",
                                      linha, campos));
        if (IsBlank(FCampos[2])) {
            if (OnErroImportacao)
                Report(i, vcl::Format("Linha %d: Registro inválido, registro em branco!", linha));
            continue;
        }
        if (campos != kColunas) {
            if (OnErroImportacao)
                Report(i, vcl::Format("Linha %d: Registro inválido, quantidade de colunas \"%d\" "
                                      "diferente do esperado \"%d\"!",
                                      linha, campos, kColunas));
            continue;
        }
        TIBPTaxRegistro& r = FRegistros.NovoRegistro();
        if (substituida) FDanificadas.push_back(linha);
        try {
            r.NCM.assign(FCampos[0]);
            r.Ex.assign(FCampos[1]);
            r.Tabela = static_cast<uint8_t>(LerTabela(FCampos[2]));
            r.Descricao.assign(FCampos[3]);
            r.AliqNac = LerAliquota(FCampos[4]);
            r.AliqImp = LerAliquota(FCampos[5]);
            r.AliqEstadual = LerAliquota(FCampos[6]);
            r.AliqMunicipal = LerAliquota(FCampos[7]);
        } catch (const vcl::Exception& e) {
            // The record stays as far as it was filled.
            FRegistroMantido = true;
            try {
                Report(i, vcl::Format("Linha %d: %s", linha, e.Message().c_str()));
            } catch (...) {
                FRegistroMantido = false;
                throw;
            }
            FRegistroMantido = false;
        }
    }
    return FRegistros.Count();
}

std::string TIBPTaxTable::Download(const std::string& url) {
    vcl::TProxyParams& proxy = FHTTP.ProxyParams;
    proxy.Clear();
    // The port only matters with a server; a port that is not a number is then an error.
    if (!vcl::Trim(FProxyServer).empty()) {
        proxy.ProxyServer = vcl::Trim(FProxyServer);
        proxy.ProxyPort = vcl::StrToInt(vcl::Trim(FProxyPort));
        proxy.BasicAuthentication = !FProxyUsername.empty();
        proxy.ProxyUsername = FProxyUsername;
        proxy.ProxyPassword = FProxyPassword;
    }
    return FHTTP.Get(url);
}

bool TIBPTaxTable::BaixarTabela() {
    if (vcl::Trim(FURLDownload).empty())
        throw EIBPTax("URL do arquivo .csv não foi informado em \"URLDownload!\"");
    SetBufferText(Download(FURLDownload));
    LerLinhas();
    return true;
}

}  // namespace vendrola
