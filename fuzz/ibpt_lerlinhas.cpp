// A whole IBPT file read as the page reads it (file bytes, UTF-8 detection, lines, records):
// records or a rejected-line report or one of the reader's own errors, nothing else.
#include "fuzz/FuzzInput.h"
#include "ibpt/IBPTaxTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzz::ScratchFile("ibpt");
    fuzz::WriteFile(path, fuzz::Bytes(data, size));
    vendrola::TIBPTaxTable t;
    unsigned reports = 0;
    t.OnErroImportacao = [&](const std::string& linha, const std::string& erro) {
        reports += fuzz::Touch(linha) + fuzz::Touch(erro);
    };
    try {
        t.CarregarTabela(path);
        for (const vendrola::TIBPTaxRegistro& r : t.Registros())
            reports += fuzz::Touch(r.NCM) + fuzz::Touch(r.Descricao) + fuzz::Touch(r.Ex);
        fuzz::Touch(t.Fonte());
        fuzz::Touch(t.VersaoArquivo());
        fuzz::Touch(t.ChaveArquivo());
    } catch (const vcl::Exception&) {
    }
    return 0;
}
