// Filter expressions: compiled against a small dataset of every column kind and evaluated over
// its rows; a syntax error or an unknown field is EDatabaseError.
#include "fuzz/FuzzInput.h"
#include "platform/db/ClientDataSet.h"

namespace {

// Four rows over nine columns; the count is repeated as the upper bound in the check after
// filtering, so a fifth row must raise that bound too.
vcl::TDataPacket Rows() {
    using vcl::Variant;
    vcl::TDataPacket p;
    p.AddField({"Id", vcl::ftInteger});
    p.AddField({"Loja", vcl::ftString, 20});
    p.AddField({"CST_ICMS", vcl::ftString, 2});
    p.AddField({"Valor", vcl::ftFloat});
    p.AddField({"Data", vcl::ftDate});
    p.AddField({"Ativo", vcl::ftBoolean});
    p.AddField({"Grande", vcl::ftLargeint});
    p.AddField({"Preco", vcl::ftBCD, 0, 18, 4});
    p.AddField({"Obs", vcl::ftMemo});
    auto N = Variant::Null();
    // Values follow the order of the AddField calls above, so a new column needs its value at the
    // same place in all four rows.
    p.AppendRow({1, "LOJA CENTRO", "00", 1.65, Variant::FromDateTime(45300), true, int64_t(1) << 40,
                 Variant::Currency(12.5), "linha\r\noutra"});
    p.AppendRow({2, "D'AVILA", "10", N, N, false, N, N, N});
    p.AppendRow({N, "Ávila", N, -2.5e300, Variant::FromDateTime(-700000), N, int64_t(-1), 0.0, ""});
    p.AppendRow({2147483647, "", "", 0.0, Variant::FromDateTime(2958465), true, int64_t(0),
                 Variant::Currency(-0.0001), "x"});
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first call and kept for the whole process, so the previous input's filter is
    // still set when the next one arrives.
    static vcl::TClientDataSet* ds = [] {
        static vcl::TClientDataSet d;
        d.SetData(Rows());
        return &d;
    }();
    try {
        // Switched off first, so the new text is set while no filter is active and is applied by
        // SetFiltered(true).
        ds->SetFiltered(false);
        ds->SetFilter(std::string(fuzz::Bytes(data, size)));
        ds->SetFiltered(true);
        const int n = ds->RecordCount();
        if (n < 0 || n > 4) __builtin_trap();
        for (int r = 1; r <= n; ++r) fuzz::Touch(ds->Fields()[1].DisplayTextAt(r));
    } catch (const vcl::Exception&) {
    }
    return 0;
}
