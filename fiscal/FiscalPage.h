// The fiscal-parameter page: the list of Parametros_Fiscal with its four filter lists (stores,
// CST ICMS, CST IPI, CST PIS/COFINS), row painting, deletion, and the editor dialog openers.
// The main window gives it the tab sheet to live on and the support connection.
#pragma once

#include <string>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckListBox.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Label.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Panel.h"

namespace vendrola {

class TFiscalPage {
public:
    // sheet and dbSuporte are not owned and must outlive the page.
    TFiscalPage(vcl::TTabSheet& sheet, TInfoIBDatabase& dbSuporte);
    ~TFiscalPage();
    TFiscalPage(const TFiscalPage&) = delete;
    TFiscalPage& operator=(const TFiscalPage&) = delete;

    // Start-up: the four lists filled and all checked, the list opened without filter.
    void LoadFiscalPage();
    // The filter of the check marks, built (BuildFiscalFilter) and applied to qryFiscal.
    void ApplyFiscalFilter();
    // The expression ApplyFiscalFilter sets.
    std::string BuildFiscalFilter() const;
    // Reads the whole table again, then filters.
    void RefreshFiscalList();

    // The user name the host handed over at start-up; written into USUARIO on every save.
    const std::string& HostUserName() const { return FHostUserName; }
    void SetHostUserName(std::string name) { FHostUserName = std::move(name); }

    // Handlers.
    void eLojasClickCheck(vcl::TControl& sender);
    void eIPIClickCheck(vcl::TControl& sender);
    void ePISClickCheck(vcl::TControl& sender);
    void GradeGetCellParams(vcl::TDBGrid& sender, vcl::TField* field, vcl::TFont& font,
                            vcl::TColor& background, bool highlight, int recNo);
    void AdvGlowButton1Click(vcl::TControl& sender);  // Excluir
    void AdvGlowButton5Click(vcl::TControl& sender);  // Inserir
    void AdvGlowButton2Click(vcl::TControl& sender);  // Alterar
    // The list's rows, as filtered, into a CSV file chosen in a save dialog.
    void BtExportarClick(vcl::TControl& sender);

    TInfoIBDatabase& DBSuporte;

    // Data components. The list's fields are declared here with their display labels.
    TInfoIBTransaction traFiscal;
    TInfoIBQuery qryFiscal;
    vcl::TDataSource dsFiscal;
    TInfoIBTransaction traGeral;
    TInfoIBQuery qryGeral;
    TInfoIBTransaction traDados;
    TInfoIBQuery QryDados;

    // Controls, children of the sheet.
    vcl::TTabSheet& AdvOfficePage2;
    vcl::TPanel AdvPanel2;
    vcl::TDBGrid Grade;
    vcl::TLabel Label2, Label3, Label4, Label5;
    vcl::TCheckListBox eLojas, eICMS, eIPI, ePIS;
    vcl::TButton AdvGlowButton5, AdvGlowButton2, AdvGlowButton1;
    vcl::TButton BtExportar;
    vcl::TFileDialogOptions SaveDialog1;

private:
    // The filter lists share the room left of the buttons: each as wide as its longest item
    // (at least its designed width) while there is room, narrower down to a minimum when not
    // (a list then scrolls sideways).
    void AdvPanel2Resize(vcl::TControl& sender);
    // Fills a check list from QryDados' field "Nome" (current SQL), every item checked.
    void FillFromQuery(vcl::TCheckListBox& list, const std::string& sql,
                       const char* const* fixedItems);

    std::string FHostUserName;
};

// The stripe of odd rows: the system's light 3-D colour.
constexpr vcl::TColor FiscalStripeColor = vcl::cl3DLight;
// The selected row.
constexpr vcl::TColor FiscalSelectedColor = vcl::RGBToColor(0, 0, 255);

}  // namespace vendrola
