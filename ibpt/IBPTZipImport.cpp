// The import of a ZIP of IBPT tables, one CSV per state: a loop around the page's import of one
// state (ImportState), under one validity date, with one box at the end telling each state's
// outcome. Every question comes before the first state is touched: the validity date, the state
// of a member whose name tells none (or more than one), and one question about every table whose
// period is over.
#include <algorithm>
#include <set>

#include "ibpt/IBPTPage.h"
#include "platform/sys/Classes.h"
#include "platform/zip/ZipReader.h"

namespace vendrola {

namespace {

const char* const kStates[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                               "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                               "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

bool EndsWithCsv(const std::string& name) {
    return name.size() >= 4 && vcl::LowerCase(name.substr(name.size() - 4)) == ".csv";
}

std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string IBPTStateInName(const std::string& name) {
    const std::string prefix = "tabelaibptax";
    size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.size() < prefix.size() + 2 ||
        vcl::LowerCase(base.substr(0, prefix.size())) != prefix)
        return "";
    if (EndsWithCsv(base)) base.resize(base.size() - 4);
    // Every run of letters after the prefix made of state codes only ("SP", "SPMG") names
    // states; a version letter ("A" of 24.1.A) or a word names none. The state is the one
    // right after the prefix, and only when the name holds no other.
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::vector<std::string> codes;
    bool first = false;
    for (size_t at = prefix.size(); at < base.size();) {
        if (!isLetter(base[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < base.size() && isLetter(base[end])) ++end;
        const std::string run = vcl::UpperCase(base.substr(at, end - at));
        std::vector<std::string> inRun;
        for (size_t k = 0; run.size() % 2 == 0 && k < run.size(); k += 2) {
            const std::string uf = run.substr(k, 2);
            if (std::find(std::begin(kStates), std::end(kStates), uf) == std::end(kStates)) {
                inRun.clear();
                break;
            }
            inRun.push_back(uf);
        }
        if (at == prefix.size() && inRun.size() == 1) first = true;
        codes.insert(codes.end(), inRun.begin(), inRun.end());
        at = end;
    }
    return first && codes.size() == 1 ? codes[0] : "";
}

void TIBPTPage::ImportIBPTZip(const std::string& fileName) {
    if (FImporting) return;
    ZipOutcomes.clear();
    ZipSkipped.clear();
    std::unique_ptr<vcl::TZipReader> zip;
    try {
        zip = std::make_unique<vcl::TZipReader>(vcl::TZipReader::FromFile(fileName, IBPTZipLimits));
    } catch (const vcl::EZipError& e) {
        vcl::MessageDlg(e.Message() + "\r\nNenhuma tabela foi importada.",
                        vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }

    struct TPlanned {
        size_t Index;
        std::string Member, UF;
        std::string Failure;  // found before the import: the member's data is damaged
    };
    std::vector<TPlanned> planned;
    for (size_t i = 0; i < zip->Entries().size(); ++i) {
        const vcl::TZipEntry& e = zip->Entries()[i];
        if (e.IsDirectory()) continue;
        if (!EndsWithCsv(e.Name)) {
            ZipSkipped.push_back(e.Name);
            continue;
        }
        planned.push_back({i, e.Name, IBPTStateInName(e.Name), ""});
    }
    std::string skipped;
    for (const std::string& s : ZipSkipped) skipped += (skipped.empty() ? "" : ", ") + s;
    if (planned.empty()) {
        vcl::MessageDlg("O arquivo ZIP não tem nenhuma tabela IBPT (arquivo .csv)." +
                            (skipped.empty() ? std::string() : "\r\nIgnorados: " + skipped),
                        vcl::TMsgDlgType::mtInformation, vcl::mbOK);
        return;
    }

    // Every question before the first state is touched: the clerk may leave it running.
    std::string vigencia;
    if (!vcl::InputQuery(IBPTInputTitle, "Informa a Vigência:", vigencia)) return;
    vcl::StrToDate(vigencia);  // a bad date stops here, before anything changes
    for (TPlanned& p : planned) {
        if (!p.UF.empty()) continue;
        std::string uf;
        if (!vcl::InputQuery(std::string(IBPTInputTitle) + " - " + p.Member, "Informa a UF:", uf))
            return;
        p.UF = vcl::UpperCase(vcl::Trim(uf));
    }

    // Each state's table read once ahead: its data checked, and every table whose period is
    // over listed in one question ("SP: valia até 31/07/2026") whose answer is those states'.
    // Other reasons to ask about a state join the same list.
    FExpiredAnswers.clear();
    FOlderAnswers.clear();
    std::vector<std::string> doubts, doubtful;
    std::set<std::string> seen;
    for (TPlanned& p : planned) {
        if (p.UF.empty() || !seen.insert(p.UF).second) continue;
        try {
            IBPTaxTable1.SetTexto(zip->Extract(p.Index));
            IBPTaxTable1.LerVigencia();
        } catch (const vcl::EZipError& e) {
            p.Failure = e.Message();
            continue;
        } catch (const std::exception&) {
            continue;  // the import itself tells what is wrong with the table
        }
        if (Expired(IBPTaxTable1.VigenciaFim())) {
            doubts.push_back(p.UF + ": valia até " +
                             vcl::FormatDateTime("dd/mm/yyyy", IBPTaxTable1.VigenciaFim()));
            doubtful.push_back(p.UF);
        }
    }
    IBPTaxTable1.Arquivo().Clear();
    if (!doubts.empty()) {
        const bool yes =
            vcl::MessageDlgList(
                doubts.size() == 1 ? "A tabela desta UF está vencida:"
                                   : "As tabelas destas " + std::to_string(doubts.size()) +
                                         " UFs estão vencidas:",
                doubts, vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo) == vcl::mrYes;
        for (const std::string& uf : doubtful) FExpiredAnswers[uf] = yes;
    }

    seen.clear();
    const std::shared_ptr<bool> alive = FAlive;
    for (size_t k = 0; k < planned.size(); ++k) {
        const TPlanned& p = planned[k];
        TIBPTStateOutcome o;
        o.Member = p.Member;
        o.UF = p.UF;
        FProgressPrefix = (p.UF.empty() ? std::string("?") : p.UF) + " (" +
                          std::to_string(k + 1) + " de " + std::to_string(planned.size()) + ")";
        if (p.UF.empty()) {
            o.Failure = "nenhuma UF informada";
        } else if (!seen.insert(p.UF).second) {
            o.Failure = "outro arquivo do ZIP já é da UF " + p.UF;
        } else if (!p.Failure.empty()) {
            o.Failure = p.Failure;
        } else {
            try {
                // The member's bytes as the reader takes a file's.
                IBPTaxTable1.SetTexto(zip->Extract(p.Index));
                const TIBPTImportOutcome r = ImportState(p.UF, IBPTaxTable1.Arquivo(), vigencia);
                o.Imported = r.Imported;
                o.Rows = r.Rows;
                o.Zeroed = r.ZeroedCount;
                o.Rejected = r.RejectedCount;
                o.Blank = std::max(r.Lines - r.Rows - r.RejectedCount, 0);
                o.Warnings = r.Warnings;
                if (!r.Imported)
                    o.Failure = r.ExpiredKept ? "tabela vencida, importação recusada"
                                : r.OlderKept ? "versão mais antiga que a da UF, importação recusada"
                                              : "o arquivo não tem nenhum registro válido";
            } catch (const vcl::EAbort&) {
                // The window closed during the import: nothing of the page may be touched.
                if (!*alive) throw;
                o.Failure = "o servidor recusou a gravação (veja a mensagem mostrada)";
            } catch (const std::exception& e) {
                if (!*alive) throw;
                o.Failure = e.what();
            }
        }
        ZipOutcomes.push_back(o);
    }
    FProgressPrefix.clear();
    LImportar.SetCaption("Pronto");

    // The totals on top, one line per state below them.
    int imported = 0, rows = 0, rejected = 0;
    std::vector<std::string> lines;
    for (const TIBPTStateOutcome& o : ZipOutcomes) {
        std::string line = (o.UF.empty() ? std::string("?") : o.UF) + " (" + o.Member + "): ";
        if (o.Imported) {
            ++imported;
            rows += o.Rows;
            rejected += o.Rejected;
            line += Plural(o.Rows, "linha importada", "linhas importadas");
            if (o.Zeroed > 0) line += " (" + std::to_string(o.Zeroed) + " com valores zerados)";
            line += ", " + Plural(o.Rejected, "linha rejeitada", "linhas rejeitadas");
            if (o.Blank > 0) line += ", " + Plural(o.Blank, "linha em branco", "linhas em branco");
        } else {
            line += "não importada, " +
                    (o.UF.empty() ? std::string("nada mudou")
                                  : "a UF " + o.UF + " ficou como estava") +
                    " - " + o.Failure;
        }
        for (const std::string& w : o.Warnings) line += " - atenção: " + w;
        lines.push_back(line);
    }
    if (!skipped.empty()) lines.push_back("Ignorados por não serem CSV: " + skipped);
    const size_t slash = fileName.find_last_of("/\\");
    const std::string msg =
        "Importação de " + (slash == std::string::npos ? fileName : fileName.substr(slash + 1)) +
        ": " + std::to_string(imported) + " de " +
        Plural(static_cast<int>(ZipOutcomes.size()), "arquivo importado", "arquivos importados") +
        ", " + Plural(rows, "linha importada", "linhas importadas") + ", " +
        Plural(rejected, "linha rejeitada", "linhas rejeitadas") + ".";
    vcl::MessageDlgList(msg, lines, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
}

}  // namespace vendrola
