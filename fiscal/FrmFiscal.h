// "Cadastro Fiscal": the modal editor of one row of Parametros_Fiscal, opened to insert (stays
// open after each save, duplicate check first) or to alter the selected row (closes after the
// save). The opener fills the store list, the mode, the old key and the fields before showing.
#pragma once

#include <functional>
#include <string>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "platform/ui/Bevel.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Form.h"
#include "platform/ui/Label.h"
#include "platform/ui/Panel.h"

namespace vendrola {

// The five columns that identify a row, as they were when the dialog opened.
struct TFiscalKey {
    std::string Loja;
    int Origem_Produto = 0;
    std::string CST_ICMS;
    std::string CST_IPI;
    std::string CST_PISCOFINS;
};

class TfrmFiscal : public vcl::TForm {
public:
    explicit TfrmFiscal(TInfoIBDatabase& dbSuporte);
    ~TfrmFiscal() override;

    // Editor state, written by the opener before ShowModal.
    bool InsertMode = true;
    TFiscalKey OldKey;
    std::string HostUserName;

    // Restarts traGeral and fills eLoja with the active branches, then "COMERCIAL" and
    // "IMPORTADORA".
    void FillStoreList();

    // Handlers.
    void FormKeyDown(vcl::TControl& sender, int& key, vcl::TShiftState shift);
    void Button1Click(vcl::TControl& sender);
    void eCofinsExit(vcl::TControl& sender);

    TInfoIBDatabase& DBSuporte;
    TInfoIBTransaction traGeral;
    TInfoIBQuery QryGeral;

    // Fields in tab order, each with its label.
    vcl::TComboBox eLoja;
    vcl::TComboBox eOrigem;
    vcl::TEdit eCSTICMS;
    vcl::TEdit eCNPJDentro, eCNPJFora, eCPFDentro, eCPFFora;
    vcl::TEdit eCFOP_Dentro, eCFOP_Fora;
    vcl::TEdit eCSTIPI, eCSTPISCOFINS;
    vcl::TEdit ePIS, eCofins;
    vcl::TPanel Panel1;
    vcl::TBevel RzSeparator1;
    vcl::TButton Button1;
    vcl::TLabel Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label9, Label10,
        Label11, Label12, Label13;

    static constexpr vcl::TColor FocusedFieldColor = vcl::RGBToColor(255, 255, 232);

private:
    // The values bound to the statements, read from the fields.
    struct TValues;
    TValues ReadValues() const;
    void Insert(const TValues& v);
    void Alter(const TValues& v);
    // Runs an insert or update with the fields' values (bindKey, when given, adds the rest) in a
    // fresh transaction, commits and shows `done`; false when remote mode refused it (the
    // exchange showed that itself).
    bool Write(const char* sql, const TValues& v,
               const std::function<void(TInfoIBQuery&)>& bindKey, const char* done);
};

// What the numeric edits hold, as bound: empty text is 0, otherwise a signed 32-bit integer
// (EConvertError for anything else).
int FiscalIntValue(const std::string& text);
// What the decimal edits hold: thousands separators dropped, the locale's decimal separator;
// empty, a lone "-" or unreadable text is 0.
double FiscalFloatValue(const std::string& text);

}  // namespace vendrola
