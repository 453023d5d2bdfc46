#include "data/GetSQLValue.h"

#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"

namespace vendrola {

std::string GetSQLValue(TInfoIBDatabase& db, const std::string& sql) {
    std::string result;
    // Declared in this order so that the query and the transaction go before the connection,
    // whose destructor disconnects it when an error left it connected.
    TInfoIBDatabase tempDb;
    tempDb.LoginPrompt = false;
    tempDb.DatabaseName = db.DatabaseName;
    tempDb.Params.Assign(db.Params);
    tempDb.SetConnected(true);

    TInfoIBTransaction tra;
    tra.SetDefaultDatabase(&tempDb);
    TInfoIBQuery query;
    query.SetDatabase(&tempDb);
    query.SetTransaction(&tra);

    tra.SetActive(false);
    tra.SetActive(true);
    query.Close();
    query.SQL().Clear();
    query.SQL().SetText(sql);
    query.OpenQuery();
    if (!query.IsEmpty() && !query.Fields()[0].IsNull()) result = query.Fields()[0].AsString();

    query.Close();
    tempDb.SetConnected(false);
    return result;
}

}  // namespace vendrola
