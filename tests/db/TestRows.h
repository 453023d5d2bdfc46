// A small fiscal-like table for the dataset tests.
#pragma once

#include <string>
#include <vector>

#include "platform/db/ClientDataSet.h"
#include "platform/db/DataPacket.h"

namespace dbtest {

using namespace vcl;

// Id Loja Origem CST_ICMS CST_IPI CST_PISCOFINS PIS DATA
inline TDataPacket FiscalRows() {
    TDataPacket p;
    p.AddField({"Id", ftInteger});
    p.AddField({"Loja", ftString, 50});
    p.AddField({"Origem_Produto", ftInteger});
    p.AddField({"CST_ICMS", ftString, 2});
    p.AddField({"CST_IPI", ftString, 2});
    p.AddField({"CST_PISCOFINS", ftString, 2});
    p.AddField({"PIS", ftFloat});
    p.AddField({"DATA", ftDate});
    // Null cells on purpose: PIS in row 3, DATA in row 4, Origem_Produto and CST_ICMS in row 6.
    auto N = Variant::Null();
    auto D = [](int y, int m, int d) { return Variant::FromDateTime(EncodeDate(y, m, d)); };
    // Values follow the order of the AddField calls above. Some repeat so that sorts and filters
    // meet ties: rows 1 and 6 share a Loja that row 5 writes in lower case, and rows 1 and 3 share
    // a DATA.
    p.AppendRow({1, "LOJA CENTRO", 0, "00", "50", "01", 1.65, D(2024, 1, 10)});
    p.AppendRow({2, "COMERCIAL", 1, "00", "50", "49", 0.65, D(2023, 5, 2)});
    p.AppendRow({3, "D'AVILA", 2, "10", "50", "01", N, D(2024, 1, 10)});
    p.AppendRow({4, "IMPORTADORA", 0, "00", "99", "49", 7.6, N});
    p.AppendRow({5, "loja centro", 0, "00", "50", "01", 1.65, D(2022, 12, 31)});
    p.AppendRow({6, "LOJA CENTRO", N, N, "50", "01", -2.5, D(2024, 2, 29)});
    p.AppendRow({7, "Ávila", 1, "41", "53", "06", 0, D(2021, 7, 7)});
    return p;
}

// Ids of the visible rows in view order.
inline std::vector<int> Ids(TDataSet& ds) {
    std::vector<int> ids;
    // Record numbers start at 1, so RecordCount itself is the last one read; an empty view gives
    // an empty vector.
    for (int r = 1; r <= ds.RecordCount(); ++r) ids.push_back(ds.FieldByName("Id").ValueAt(r).AsInteger());
    return ids;
}

}  // namespace dbtest
