// The states' records: version order, validity on a day, the warnings, and the statement that
// writes a record, run on a real database with texts from outside.
#include <gtest/gtest.h>

#include "ibpt/IBPTVersion.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;

TEST(IBPTVersion, VersionsCompareByTheirNumbersAndLetters) {
    const struct {
        const char *A, *B;
        int Order;
    } cases[] = {
        {"24.1.A", "24.1.A", 0},  {"24.1.A", "24.1.B", -1}, {"24.2.A", "24.1.F", 1},
        {"26.1.E", "24.2.A", 1},  {"9.1.A", "10.1.A", -1},  {"16.1.A", "1", 1},
        {"24.1.a", "24.1.A", 0},  {" 24.1.A ", "24.1.A", 0}, {"024.1.A", "24.1.A", 0},
        {"24.1", "24.1.A", -1},   {"", "24.1.A", 0},        {"24.1.A", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " vs " + c.B);
        const int r = CompareIBPTVersions(c.A, c.B);
        EXPECT_EQ((r > 0) - (r < 0), c.Order);
        const int back = CompareIBPTVersions(c.B, c.A);
        EXPECT_EQ((back > 0) - (back < 0), -c.Order);
    }
}

TEST(IBPTVersion, ValidityOnADay) {
    const vcl::TDateTime today = vcl::EncodeDate(2024, 3, 10);
    const struct {
        int DaysLeft;  // end date minus today; INT_MIN: no end date
        TIBPTValidity Validity;
        const char* Situation;
    } cases[] = {
        {-1, TIBPTValidity::Expired, "vencida"},
        {0, TIBPTValidity::Expiring, "vence hoje"},
        {1, TIBPTValidity::Expiring, "vence amanhã"},
        {IBPTExpiringDays, TIBPTValidity::Expiring, "vence em 30 dias"},
        {IBPTExpiringDays + 1, TIBPTValidity::Valid, "em vigor"},
        {INT32_MIN, TIBPTValidity::Unknown, "sem data de fim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.DaysLeft);
        TIBPTVersao r;
        r.UF = "SP";
        // The end day at noon stands for the same day.
        r.VigenciaFim = c.DaysLeft == INT32_MIN ? 0 : today + c.DaysLeft + 0.5;
        EXPECT_EQ(IBPTValidityOn(&r, today + 0.9), c.Validity);
        auto lines = IBPTStatusLines({{"SP", 3}}, {{"SP", r}}, today);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Situation, c.Situation);
    }
    EXPECT_EQ(IBPTValidityOn(nullptr, today), TIBPTValidity::Unknown);
}

TEST(IBPTVersion, TheRecordStatementTakesAnyTextFromTheFile) {
    test::TempDatabase db;
    db.CreateSupportSchema();
    TIBPTVersao r;
    r.UF = "SP";
    r.Versao = "24.1.A'; delete from tabela_ibpt; --";
    r.Chave = "A:B 'x'";
    r.Fonte = std::string(150, 'F') + "\xC7";
    r.VigenciaInicio = vcl::EncodeDate(2024, 1, 1);
    r.Linhas = 12;
    r.ImportadoEm = vcl::EncodeDate(2024, 1, 5) + vcl::EncodeTime(8, 9, 10, 0);
    r.Usuario = "O'BRIEN";
    db.Exec("insert into tabela_ibpt (ncm, uf) values ('1', 'SP')");
    db.Exec(IBPTVersionRecordSQL(r));
    auto rows = db.Rows("select versao, chave, char_length(fonte), vigencia_inicio, vigencia_fim,"
                        " linhas, usuario from IBPT_VERSAO");
    ASSERT_EQ(rows.size(), 1u);
    // Cut to the columns' widths, quotes kept as text; no end date is NULL.
    EXPECT_EQ(rows[0], (test::Row{"24.1.A'; delete from", "A:B 'x'", "100", "2024-01-01",
                                  std::nullopt, "12", "O'BRIEN"}));
    EXPECT_EQ(db.Count("tabela_ibpt"), 1);
    // Again for the same state: replaced, not added.
    r.Versao = "24.2.A";
    db.Exec(IBPTVersionRecordSQL(r));
    EXPECT_EQ(db.Value("select list(versao) from IBPT_VERSAO"), "24.2.A");
    // A state wider than the column has no record (the rows still go in).
    r.UF = std::string(11, 'X');
    EXPECT_EQ(IBPTVersionRecordSQL(r), "");
}

TEST(IBPTVersion, WarningsAboutWhatAnImportRead) {
    TIBPTVersao before;
    before.UF = "SP";
    before.Linhas = 1000;
    EXPECT_TRUE(IBPTImportWarnings(IBPTZeroRateShownAbove, 900, &before).empty());
    EXPECT_EQ(IBPTImportWarnings(IBPTZeroRateShownAbove + 1, 900, &before).size(), 1u);
    EXPECT_EQ(IBPTImportWarnings(0, 899, &before),
              std::vector<std::string>{"O arquivo tem 899 linhas; a importação anterior da UF SP "
                                       "tinha 1000 (mais de um décimo a menos)."});
    // Without a previous import (or a record of it), no count to drop from.
    EXPECT_TRUE(IBPTImportWarnings(0, 1, nullptr).empty());
    before.Linhas = 0;
    EXPECT_TRUE(IBPTImportWarnings(0, 1, &before).empty());
    // Every code zero is always said, however few.
    EXPECT_EQ(IBPTImportWarnings(1, 1, nullptr),
              std::vector<std::string>{"O único código do arquivo tem todas as alíquotas zeradas."});
    EXPECT_EQ(IBPTImportWarnings(3, 3, nullptr),
              std::vector<std::string>{"Todos os 3 códigos do arquivo têm todas as alíquotas zeradas."});
}
