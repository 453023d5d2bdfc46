// The record of each state's IBPT table (table IBPT_VERSAO of the support database): which
// version of the file the state's rows came from, its period, key and source, how many rows,
// when and by whom it was imported. The import writes it with the rows, in the same
// transaction (remotely, in the same final block), so that it never disagrees with them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/sys/SysUtils.h"

namespace vendrola {

inline constexpr char IBPTVersionTable[] = "IBPT_VERSAO";

struct TIBPTVersao {
    std::string UF;
    std::string Versao, Chave, Fonte;
    vcl::TDateTime VigenciaInicio = 0, VigenciaFim = 0;  // 0: the file had none
    int Linhas = 0;
    vcl::TDateTime ImportadoEm = 0;
    std::string Usuario;
};

class TIBPTaxTable;

// The record of a table just read (its version, key, source and period) as state uf's, with
// rows rows, imported now by user.
TIBPTVersao IBPTVersionOfFile(const TIBPTaxTable& file, const std::string& uf, int rows,
                              const std::string& user);

// The table's definition; db/schema.sql holds the same.
std::string IBPTVersionCreateTableSQL();
// Creates the table (and lets every user of the database read and write it) when it is
// missing. Never fails: a user without the right to create it leaves the database as it was.
std::string IBPTVersionEnsureSQL();
// One row, one column: 1 when the table is there and this user may read and write it, else 0.
// Reads only the system tables, so it runs for any user.
std::string IBPTVersionUsableSQL();
// Every state's record.
std::string IBPTVersionSelectSQL();
// The statement that writes r as its state's record (inserted or replaced), values as
// literals, texts cut to the columns' widths. It is run inside the import's own transaction
// directly, and appended to the final block remotely; empty when r's state does not fit the
// table (no record is kept for it).
std::string IBPTVersionRecordSQL(const TIBPTVersao& r);

// IBPT's versions ("24.1.A", "26.1.E"): numbers compared as numbers, letters as letters;
// < 0, 0, > 0. An empty version compares as unknown: 0.
int CompareIBPTVersions(const std::string& a, const std::string& b);

// How a state's table stands on a day.
enum class TIBPTValidity { Unknown, Valid, Expiring, Expired };
// Days before its end at which a table counts as expiring.
constexpr int IBPTExpiringDays = 30;
TIBPTValidity IBPTValidityOn(const TIBPTVersao* record, vcl::TDateTime today);
// The same for a table's end date alone (0: the file had none).
TIBPTValidity IBPTValidityOfEnd(vcl::TDateTime fim, vcl::TDateTime today);

// One state's line of the status: the state, its row count in the table and its record (none:
// "desconhecida").
struct TIBPTStatusLine {
    std::string UF;
    int Rows = 0;
    bool HasRecord = false;
    TIBPTVersao Record;
    TIBPTValidity Validity = TIBPTValidity::Unknown;
    // "em vigor", "vence em 12 dias", "vencida", "desconhecida".
    std::string Situation;
};
// The lines for every state with rows (rowsPerUF), in order of the state, on that day.
std::vector<TIBPTStatusLine> IBPTStatusLines(const std::map<std::string, int>& rowsPerUF,
                                             const std::map<std::string, TIBPTVersao>& records,
                                             vcl::TDateTime today);
// "SP  versão 26.1.E  válida até 31/03/2026 (vencida)  11390 linhas  importada em 25/12/2026
// 13:22 por SYSDBA" as one text line.
std::string IBPTStatusText(const TIBPTStatusLine& line);

// The warnings an import gives about what it read, before and after writing: the number of
// codes with every rate zero among the records, and the rows against the state's previous
// import. Empty when nothing looks wrong.
std::vector<std::string> IBPTImportWarnings(int zeroRateCodes, int rows,
                                            const TIBPTVersao* previous);
// More all-zero codes than this are worth a word (every code zero always is).
constexpr int IBPTZeroRateShownAbove = 5;

}  // namespace vendrola
