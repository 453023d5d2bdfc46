// The dialog that creates and edits one cost centre: the computed code (read-only), the name and
// the two classifications. The opener fills the fields and reads them after it has closed.
#pragma once

#include "platform/ui/Bevel.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Form.h"
#include "platform/ui/Label.h"

namespace vendrola {

class TFormEditarCentroCusto : public vcl::TForm {
public:
    TFormEditarCentroCusto();
    ~TFormEditarCentroCusto() override;

    vcl::TLabel Label1{this};
    vcl::TLabel Label2{this};
    vcl::TLabel Label3{this};
    vcl::TLabel Label4{this};
    vcl::TEdit ECodigo{this};
    vcl::TEdit EDescricao{this};
    vcl::TComboBox CDebCre{this};
    vcl::TComboBox CDespesa{this};
    vcl::TBevel Bevel1{this};
    vcl::TButton BtOk{this};
    vcl::TButton BtCancelar{this};

    // Leaving with OK needs a name and both classifications; Cancel is never checked.
    void FormCloseQuery(vcl::TForm& sender, bool& canClose);
    // Enter moves on as Tab does (EDescricao, CDebCre, CDespesa, ECodigo).
    void EDescricaoKeyPress(vcl::TControl& sender, char& key);
};

}  // namespace vendrola
