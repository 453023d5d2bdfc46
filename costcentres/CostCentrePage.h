// The cost-centre page: the tree of the table Centro_Custos above the button bar, with reload,
// expand, collapse, copy, text export, and creating and editing cost centres through
// TFormEditarCentroCusto. Its controls live on the tab sheet the main window gives it; its
// queries and transactions run on the support connection.
#pragma once

#include <string>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "platform/ui/Button.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Label.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Panel.h"
#include "platform/ui/TreeView.h"

namespace vendrola {

// Label of the root node; Editar refuses it.
extern const char* const CostCentreRootCaption;  // "CENTRO DE CUSTOS"

// The code part of a node's label: the text before the first " - " (empty without one).
std::string NodeCode(const std::string& label);
// The code a new cost centre below node gets: the next child number, two digits under the root,
// the parent's code, "." and three digits elsewhere.
std::string ProposedCode(const vcl::TTreeNode& node);
// text as an SQL string literal: in single quotes, quotes inside doubled.
std::string QuotedSQLString(const std::string& text);

class TCostCentrePage {
public:
    // Controls go onto sheet; queries and transactions are bound to dbSuporte. Neither is owned.
    TCostCentrePage(vcl::TTabSheet& sheet, TInfoIBDatabase& dbSuporte);
    ~TCostCentrePage();
    TCostCentrePage(const TCostCentrePage&) = delete;
    TCostCentrePage& operator=(const TCostCentrePage&) = delete;

    // Start-up step: the tree from the table, collapsed.
    void LoadCostCentrePage();

    void BtAtualizarClick(vcl::TControl& sender);
    void BtRecolherClick(vcl::TControl& sender);
    void BtExpandirClick(vcl::TControl& sender);
    void BtSalvarClick(vcl::TControl& sender);
    void BtCopiarClick(vcl::TControl& sender);
    void BtInserirClick(vcl::TControl& sender);
    void BtEditarClick(vcl::TControl& sender);
    void ListaCustomDrawItem(vcl::TTreeView& sender, vcl::TTreeNode& node, vcl::TTreeItemDraw& draw);

    // The tree's lines as the text export writes them.
    std::string TreeText() const;

    TInfoIBDatabase& DBSuporte;

    vcl::TTreeView Lista;
    vcl::TPanel eBarra;
    vcl::TLabel Label1;
    // From the right edge leftwards, also the tab order.
    vcl::TButton BtAtualizar;
    vcl::TButton BtRecolher;
    vcl::TButton BtExpandir;
    vcl::TButton BtEditar;
    vcl::TButton BtInserir;
    vcl::TButton BtSalvar;
    vcl::TButton BtCopiar;

    TInfoIBQuery Qry_CC;
    TInfoIBTransaction Tr_CC;
    TInfoIBQuery Qry_Geral;
    TInfoIBTransaction Tr_Geral;
    vcl::TFileDialogOptions SaveDialog1;

private:
    // The bar's buttons in one row at the right; the note left of them, or on a row of its own
    // above them when the bar is too narrow for both.
    void eBarraResize(vcl::TControl& sender);
    // Restart Tr_CC and reopen Qry_CC with its stored statement.
    void ReloadList();
    // Restart Tr_Geral and run the insert (or the update by code) of one entry, committed at
    // once.
    void WriteEntry(bool insert, const std::string& code, const std::string& descricao,
                    const std::string& debCre, const std::string& despesa);
};

}  // namespace vendrola
