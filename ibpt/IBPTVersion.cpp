/*
 * Builds the SQL texts for IBPT_VERSAO, a table with one record per UF about its import, and
 * judges how current a state's rows are. Nothing here runs a statement: the functions return text
 * or values and leave execution to the caller. A record goes from the file reader through
 * IBPTVersionOfFile into IBPTVersionRecordSQL. IBPTStatusLines joins such records with the row
 * counts, and IBPTStatusText puts one resulting line into words.
 */
#include "ibpt/IBPTVersion.h"

#include "ibpt/IBPTaxTable.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vendrola {

namespace {

// Column widths of the table; the file's texts are cut to them, so that a long key or source
// never stops an import.
constexpr size_t kUFWidth = 10, kVersaoWidth = 20, kChaveWidth = 20, kFonteWidth = 100,
                 kUsuarioWidth = 50;

// The cut comes before the quoting, so that doubled quotes don't use up the width and a pair is
// never split. The width counts bytes.
std::string Text(const std::string& s, size_t width) {
    return vcl::QuotedStr(vcl::Trim(s).substr(0, width));
}

// Zero stands for no date and becomes null. The year-first form doesn't depend on the machine's
// date settings.
std::string DateLiteral(vcl::TDateTime d) {
    return d == 0 ? std::string("null") : "'" + vcl::FormatDateTime("yyyy-mm-dd", d) + "'";
}

// Drops the time of day, so that differences between two results count calendar days.
int64_t Day(vcl::TDateTime d) { return static_cast<int64_t>(d); }

}  // namespace

// The column widths must change together with the k...Width constants, which cut the values to
// fit. The primary key on UF keeps a state to a single record.
std::string IBPTVersionCreateTableSQL() {
    return "CREATE TABLE IBPT_VERSAO (\n"
           "    UF              VARCHAR(10) NOT NULL PRIMARY KEY,\n"
           "    VERSAO          VARCHAR(20),\n"
           "    VIGENCIA_INICIO DATE,\n"
           "    VIGENCIA_FIM    DATE,\n"
           "    CHAVE           VARCHAR(20),\n"
           "    FONTE           VARCHAR(100),\n"
           "    LINHAS          INTEGER,\n"
           "    IMPORTADO_EM    TIMESTAMP,\n"
           "    USUARIO         VARCHAR(50)\n"
           ")";
}

// The table is created through execute statement because a block can't hold DDL directly. The
// grant has a handler of its own, so its refusal is dealt with apart from the creation. Since
// failures are swallowed, success has to be checked with IBPTVersionUsableSQL.
std::string IBPTVersionEnsureSQL() {
    // Inside a block with its own handlers, so that a refusal is no error in either mode (a
    // remote error would be a message box). Every user that imports writes the record.
    return "execute block as begin "
           "if (not exists(select 1 from rdb$relations where rdb$relation_name = 'IBPT_VERSAO')) "
           "then begin "
           "execute statement " + vcl::QuotedStr(IBPTVersionCreateTableSQL()) + "; "
           "begin "
           "execute statement 'grant select, insert, update, delete on IBPT_VERSAO to public'; "
           "when any do begin end "
           "end "
           "end "
           "when any do begin end "
           "end";
}

// Counts 1 when the table exists and the user may select, insert and update, otherwise 0. A right
// counts when given to the user by name or to PUBLIC; SYSDBA passes without such entries.
std::string IBPTVersionUsableSQL() {
    auto right = [](const char* p) {
        return std::string("exists(select 1 from rdb$user_privileges p where "
                           "p.rdb$relation_name = 'IBPT_VERSAO' and p.rdb$privilege = '") +
               p + "' and p.rdb$user in (current_user, 'PUBLIC'))";
    };
    return "select count(*) from rdb$relations r where r.rdb$relation_name = 'IBPT_VERSAO' and "
           "(current_user = 'SYSDBA' or (" + right("S") + " and " + right("I") + " and " +
           right("U") + "))";
}

std::string IBPTVersionSelectSQL() {
    return "select UF, VERSAO, VIGENCIA_INICIO, VIGENCIA_FIM, CHAVE, FONTE, LINHAS, "
           "IMPORTADO_EM, USUARIO from IBPT_VERSAO";
}

// Texts are taken at full length, as IBPTVersionRecordSQL does the cutting. ImportadoEm is the
// moment of this call, not of the later write.
TIBPTVersao IBPTVersionOfFile(const TIBPTaxTable& file, const std::string& uf, int rows,
                              const std::string& user) {
    TIBPTVersao r;
    r.UF = uf;
    r.Versao = file.VersaoArquivo();
    r.Chave = file.ChaveArquivo();
    r.Fonte = file.Fonte();
    r.VigenciaInicio = file.VigenciaInicio();
    r.VigenciaFim = file.VigenciaFim();
    r.Linhas = rows;
    r.ImportadoEm = vcl::Now();
    r.Usuario = user;
    return r;
}

std::string IBPTVersionRecordSQL(const TIBPTVersao& r) {
    // The key is not cut like the other texts, since a shortened UF could overwrite another
    // state's record. The caller must take the empty result as no record to write.
    if (r.UF.size() > kUFWidth) return "";
    return "update or insert into IBPT_VERSAO (UF, VERSAO, VIGENCIA_INICIO, VIGENCIA_FIM, "
           "CHAVE, FONTE, LINHAS, IMPORTADO_EM, USUARIO) values (" +
           vcl::QuotedStr(r.UF) + ", " + Text(r.Versao, kVersaoWidth) + ", " +
           DateLiteral(r.VigenciaInicio) + ", " + DateLiteral(r.VigenciaFim) + ", " +
           Text(r.Chave, kChaveWidth) + ", " + Text(r.Fonte, kFonteWidth) + ", " +
           std::to_string(r.Linhas) + ", '" +
           vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss", r.ImportadoEm) + "', " +
           Text(r.Usuario, kUsuarioWidth) + ") matching (UF)";
}

// Returns -1, 0 or 1 as a is older, equal or newer. Runs of digits compare as numbers, so "26.2"
// comes before "26.10". A blank version equals everything, which keeps an unknown version from
// counting as older but makes this unfit as a sort order.
int CompareIBPTVersions(const std::string& a, const std::string& b) {
    const std::string x = vcl::Trim(a), y = vcl::Trim(b);
    if (x.empty() || y.empty()) return 0;
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < x.size() && j < y.size()) {
        if (digit(x[i]) && digit(y[j])) {
            size_t i2 = i, j2 = j;
            while (i2 < x.size() && digit(x[i2])) ++i2;
            while (j2 < y.size() && digit(y[j2])) ++j2;
            // Leading zeros aside, the longer number is the greater.
            std::string n = x.substr(i, i2 - i), m = y.substr(j, j2 - j);
            // For a run of zeros only, find_first_not_of gives npos and min turns it into the full
            // length, so "0" and "00" both become empty and equal. The numbers stay text, so a
            // long run can't overflow.
            n.erase(0, std::min(n.find_first_not_of('0'), n.size()));
            m.erase(0, std::min(m.find_first_not_of('0'), m.size()));
            if (n.size() != m.size()) return n.size() < m.size() ? -1 : 1;
            if (n != m) return n < m ? -1 : 1;
            i = i2;
            j = j2;
            continue;
        }
        // Letter case is ignored: "26.1.e" equals "26.1.E". The unsigned cast is what toupper
        // requires for bytes above 127.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(x[i])));
        const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(y[j])));
        if (c != d) return static_cast<unsigned char>(c) < static_cast<unsigned char>(d) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is the beginning of the other, and the longer is the newer: "26.1" comes before
    // "26.1.A".
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

TIBPTValidity IBPTValidityOn(const TIBPTVersao* record, vcl::TDateTime today) {
    return record ? IBPTValidityOfEnd(record->VigenciaFim, today) : TIBPTValidity::Unknown;
}

// The end day itself is still valid: on that day left is 0 and the table is Expiring, and one day
// later left is -1 and it is Expired. Exactly IBPTExpiringDays left also counts as Expiring.
TIBPTValidity IBPTValidityOfEnd(vcl::TDateTime fim, vcl::TDateTime today) {
    if (fim == 0) return TIBPTValidity::Unknown;
    const int64_t left = Day(fim) - Day(today);
    if (left < 0) return TIBPTValidity::Expired;
    if (left <= IBPTExpiringDays) return TIBPTValidity::Expiring;
    return TIBPTValidity::Valid;
}

// The row counts lead: a state with rows but no record still gets a line, while a record without
// rows gets none. Lines come in the map's order of UF, so an empty UF is first.
std::vector<TIBPTStatusLine> IBPTStatusLines(const std::map<std::string, int>& rowsPerUF,
                                             const std::map<std::string, TIBPTVersao>& records,
                                             vcl::TDateTime today) {
    std::vector<TIBPTStatusLine> lines;
    for (const auto& [uf, rows] : rowsPerUF) {
        TIBPTStatusLine l;
        l.UF = uf;
        l.Rows = rows;
        // The lookup is exact, so both maps must spell a UF the same way.
        auto it = records.find(uf);
        if (it != records.end()) {
            l.HasRecord = true;
            l.Record = it->second;
        }
        l.Validity = IBPTValidityOn(l.HasRecord ? &l.Record : nullptr, today);
        switch (l.Validity) {
        case TIBPTValidity::Expired: l.Situation = "vencida"; break;
        case TIBPTValidity::Valid: l.Situation = "em vigor"; break;
        case TIBPTValidity::Expiring: {
            // Can't be negative here, as Expired has taken those cases. With 5 days left the text
            // is "vence em 5 dias".
            const int64_t left = Day(l.Record.VigenciaFim) - Day(today);
            l.Situation = left == 0   ? "vence hoje"
                          : left == 1 ? "vence amanhã"
                                      : "vence em " + std::to_string(left) + " dias";
            break;
        }
        // Two causes share this value: a record without an end date, or no record at all.
        case TIBPTValidity::Unknown:
            l.Situation = l.HasRecord ? "sem data de fim" : "desconhecida";
            break;
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

// One row of SP without a record gives "UF SP: versão desconhecida (desconhecida), 1 linha".
std::string IBPTStatusText(const TIBPTStatusLine& l) {
    std::string s = "UF " + (l.UF.empty() ? std::string("(vazia)") : l.UF) + ": ";
    if (!l.HasRecord) {
        s += "versão desconhecida";
    } else {
        s += "versão " + (l.Record.Versao.empty() ? std::string("?") : l.Record.Versao);
        if (l.Record.VigenciaFim != 0)
            s += ", válida até " + vcl::FormatDateTime("dd/mm/yyyy", l.Record.VigenciaFim);
    }
    s += " (" + l.Situation + "), " + std::to_string(l.Rows) + (l.Rows == 1 ? " linha" : " linhas");
    if (l.HasRecord && l.Record.ImportadoEm != 0)
        s += ", importada em " + vcl::FormatDateTime("dd/mm/yyyy hh:nn", l.Record.ImportadoEm) +
             (l.Record.Usuario.empty() ? std::string() : " por " + l.Record.Usuario);
    return s;
}

// The zero-rate warning needs more than IBPTZeroRateShownAbove such codes, or all of them, so a
// small file of zeros is reported too. previous may be null, which skips the comparison of sizes.
std::vector<std::string> IBPTImportWarnings(int zeroRateCodes, int rows,
                                            const TIBPTVersao* previous) {
    std::vector<std::string> w;
    if (rows > 0 && (zeroRateCodes > IBPTZeroRateShownAbove || zeroRateCodes == rows)) {
        w.push_back(rows == 1 && zeroRateCodes == 1
                        ? std::string("O único código do arquivo tem todas as alíquotas zeradas.")
                    : zeroRateCodes == rows
                        ? "Todos os " + std::to_string(rows) +
                              " códigos do arquivo têm todas as alíquotas zeradas."
                        : std::to_string(zeroRateCodes) + " de " + std::to_string(rows) +
                              " códigos do arquivo têm todas as alíquotas zeradas.");
    }
    // Fewer than nine tenths of the rows of the state's previous import.
    if (previous && previous->Linhas > 0 &&
        static_cast<int64_t>(rows) * 10 < static_cast<int64_t>(previous->Linhas) * 9) {
        // After 1000 rows, 899 get here (8990 < 9000) and 900 do not. The products are 64-bit so
        // that large counts can't overflow.
        w.push_back("O arquivo tem " + std::to_string(rows) + " linhas; a importação anterior da UF " +
                    previous->UF + " tinha " + std::to_string(previous->Linhas) +
                    " (mais de um décimo a menos).");
    }
    return w;
}

}  // namespace vendrola
