// The import of a ZIP of IBPT tables, one CSV per state: a loop around the page's import of one
// state (ImportState), under one validity date, with one box at the end telling each state's
// outcome.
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
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.size() < prefix.size() + 2 ||
        vcl::LowerCase(base.substr(0, prefix.size())) != prefix)
        return "";
    const std::string uf = vcl::UpperCase(base.substr(prefix.size(), 2));
    for (const char* s : kStates)
        if (uf == s) return uf;
    return "";
}

void TIBPTPage::ImportIBPTZip(const std::string& fileName) {
    if (FImporting) return;
    ZipOutcomes.clear();
    ZipSkipped.clear();
    std::unique_ptr<vcl::TZipReader> zip;
    try {
        zip = std::make_unique<vcl::TZipReader>(vcl::TZipReader::FromFile(fileName));
    } catch (const vcl::EZipError& e) {
        vcl::MessageDlg(e.Message() + "\r\nNenhuma tabela foi importada.",
                        vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }

    struct TPlanned {
        size_t Index;
        std::string Member, UF;
    };
    std::vector<TPlanned> planned;
    for (size_t i = 0; i < zip->Entries().size(); ++i) {
        const vcl::TZipEntry& e = zip->Entries()[i];
        if (e.IsDirectory()) continue;
        if (!EndsWithCsv(e.Name)) {
            ZipSkipped.push_back(e.Name);
            continue;
        }
        planned.push_back({i, e.Name, IBPTStateInName(e.Name)});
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

    FExpiredAnswers.clear();
    FOlderAnswers.clear();
    std::set<std::string> seen;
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

    const size_t slash = fileName.find_last_of("/\\");
    std::string msg = "Importação de " +
                      (slash == std::string::npos ? fileName : fileName.substr(slash + 1)) + ":";
    for (const TIBPTStateOutcome& o : ZipOutcomes) {
        msg += "\r\n" + (o.UF.empty() ? std::string("?") : o.UF) + " (" + o.Member + "): ";
        if (o.Imported) {
            msg += Plural(o.Rows, "linha importada", "linhas importadas");
            if (o.Zeroed > 0) msg += " (" + std::to_string(o.Zeroed) + " com valores zerados)";
            msg += ", " + Plural(o.Rejected, "linha rejeitada", "linhas rejeitadas");
            if (o.Blank > 0) msg += ", " + Plural(o.Blank, "linha em branco", "linhas em branco");
        }
        else
            msg += "não importada, " +
                   (o.UF.empty() ? std::string("nada mudou") : "a UF " + o.UF + " ficou como estava") +
                   " - " + o.Failure;
        for (const std::string& w : o.Warnings) msg += " - atenção: " + w;
    }
    if (!skipped.empty()) msg += "\r\nIgnorados por não serem CSV: " + skipped;
    vcl::MessageDlg(msg, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
}

}  // namespace vendrola
