/*
 * Re-sorts a client dataset through a newly made index, in a fixed order: deselect, clear, add,
 * select.
 */
#include "ibpt/SortByColumn.h"

#include <exception>

#include "platform/ui/Dialogs.h"

namespace vendrola {

void SortByColumn(vcl::TClientDataSet& ds, const std::string& fieldName,
                  vcl::TIndexOptions options) {
    try {
        ds.SetIndexName("");
        ds.SetIndexFieldNames("");
        // A lookup by name takes the first match, so a definition kept from an earlier sort could
        // win over the new one.
        ds.IndexDefs().Clear();
        // Index names stay within 30 characters; the index still covers the whole field.
        const std::string name = "IDX_" + fieldName.substr(0, 26);
        ds.IndexDefs().Add(name, fieldName, options);
        ds.SetIndexName(name);
        ds.First();
    } catch (const std::exception& e) {
        vcl::MessageDlg(std::string("Não é possível ordenar por essa coluna: ") + e.what(),
                        vcl::TMsgDlgType::mtInformation, vcl::mbOK);
    }
}

}  // namespace vendrola
