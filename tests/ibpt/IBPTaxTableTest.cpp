// The IBPT table reader: splitting, the line rules with their reports, the file and buffer
// paths, and the real published tables.
#include "ibpt/IBPTaxTable.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace vendrola;
namespace fs = std::filesystem;

namespace {

const std::string kTitulo =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
    "vigenciainicio;vigenciafim;chave;versao;fonte";
const std::string kTail = ";20/01/2024;29/02/2024;24F470;24.1.A;IBPT/empresometro.com.br";

std::string Linha(const std::string& head) { return head + kTail; }

struct Report {
    std::string Linha, Erro;
    bool operator==(const Report& o) const { return Linha == o.Linha && Erro == o.Erro; }
};
std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "{" << r.Linha << " | " << r.Erro << "}";
}

struct Reader {
    TIBPTaxTable t;
    std::vector<Report> reports;
    Reader() {
        t.OnErroImportacao = [this](const std::string& l, const std::string& e) {
            reports.push_back({l, e});
        };
    }
    int Read(const std::vector<std::string>& lines) {
        t.Arquivo().Clear();
        for (const auto& l : lines) t.Arquivo().Add(l);
        return t.LerLinhas();
    }
};

class TempDir {
public:
    TempDir() {
        path = fs::temp_directory_path() /
               ("ibpt_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string p = (path / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path path;

private:
    static inline int counter = 0;
};

std::string Fixture(const std::string& name) {
    return std::string(VENDROLA_FIXTURES) + "/ibpt/" + name;
}

}  // namespace

// --- splitting ----------------------------------------------------------------------------------

TEST(IBPTaxSplit, FieldsOfALine) {
    struct Case {
        std::string line;
        std::vector<std::string> fields;
    } cases[] = {
        {"a;b;c", {"a", "b", "c"}},
        {"", {}},
        {"a;;c", {"a", "", "c"}},
        {"a;b;", {"a", "b", ""}},
        {";", {"", ""}},
        // Blanks at the start of the line and before ";" stay; blanks and controls after ";" go.
        {"  a ; b;\t\x01" "c ", {"  a ", "b", "c "}},
        // A ";" followed only by blanks is not the last character: no empty field after it.
        {"a; ", {"a"}},
        {"\"x;y\";z", {"x;y", "z"}},
        {"\"he said \"\"hi\"\"\";z", {"he said \"hi\"", "z"}},
        {"\"\";x", {"", "x"}},
        {"a;\"\";c", {"a", "", "c"}},
        {"\"  blanks inside  \";x", {"  blanks inside  ", "x"}},
        // No closing quote: to the end of the line, less its last character.
        {"\"abc", {"ab"}},
        {"a;\"abc;d", {"a", "abc;"}},
        {"a;\"x\"\"yz", {"a", "x\"y"}},
        {"a;\"", {"a", ""}},
        // Text after a closing quote is a field of its own.
        {"\"ab\"cd;e", {"ab", "cd", "e"}},
        {"\"ab\" ;e", {"ab", " ", "e"}},
        {"\"ab\";", {"ab", ""}},
    };
    std::vector<std::string_view> f;
    std::string scratch;
    for (const auto& c : cases) {
        TIBPTaxTable::SplitFields(c.line, f, scratch);
        std::vector<std::string> got(f.begin(), f.end());
        EXPECT_EQ(got, c.fields) << "line: " << c.line;
    }
}

// --- line rules ---------------------------------------------------------------------------------

TEST(IBPTaxLerLinhas, GoodLinesGiveRecordsAndTableItemsFromLineOne) {
    Reader r;
    int n = r.Read({kTitulo,
                    Linha("01012100;;0;Cavalos reprodutores,de raça pura;13.45;15,45; 18.00 ;0.5"),
                    "101011000;01 ;1;\"Serviços; \"\"residenciais\"\"\";1;2;3;4;"
                    "01/01/2020;31/12/2020;other;other;other",
                    Linha("0105;;2;Item;0;0;0;0")});
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(r.reports.empty());
    ASSERT_EQ(r.t.Registros().Count(), 3);
    const auto& a = r.t.Registros()[0];
    EXPECT_EQ(a.NCM, "01012100");
    EXPECT_EQ(a.Ex, "");
    EXPECT_EQ(a.Tabela, 0);
    EXPECT_EQ(a.Descricao, "Cavalos reprodutores,de raça pura");
    EXPECT_DOUBLE_EQ(a.AliqNac, 13.45);
    EXPECT_DOUBLE_EQ(a.AliqImp, 15.45);
    EXPECT_DOUBLE_EQ(a.AliqEstadual, 18.0);
    EXPECT_DOUBLE_EQ(a.AliqMunicipal, 0.5);
    const auto& b = r.t.Registros()[1];
    EXPECT_EQ(b.NCM, "101011000");
    EXPECT_EQ(b.Ex, "01 ");  // untrimmed
    EXPECT_EQ(b.Tabela, 1);
    EXPECT_EQ(b.Descricao, "Serviços; \"residenciais\"");
    EXPECT_DOUBLE_EQ(b.AliqMunicipal, 4.0);
    EXPECT_EQ(r.t.Registros()[2].Tabela, 2);

    EXPECT_EQ(r.t.VigenciaInicio(), vcl::EncodeDate(2024, 1, 20));
    EXPECT_EQ(r.t.VigenciaFim(), vcl::EncodeDate(2024, 2, 29));
    EXPECT_EQ(r.t.ChaveArquivo(), "24F470");
    EXPECT_EQ(r.t.VersaoArquivo(), "24.1.A");
    EXPECT_EQ(r.t.Fonte(), "IBPT/empresometro.com.br");
}

TEST(IBPTaxLerLinhas, RejectedLinesAreReportedAndReadingGoesOn) {
    const std::string twelve = "01012100;;0;Doze;1;2;3;4;20/01/2024;29/02/2024;K;V";
    const std::string blankWrongCount = "01012100;; ;x";
    const std::string blank13 = Linha("01012100;;\"  \";D;1;2;3;4");
    const std::string fourteen = Linha("01012100;;0;D;1;2;3;4") + ";extra";
    const std::string good = Linha("01013000;;0;Asininos;4.20;6.51;18.00;0.00");
    Reader r;
    int n = r.Read({kTitulo, twelve, blankWrongCount, blank13, fourteen, good});
    EXPECT_EQ(n, 1);
    std::vector<Report> expected = {
        {twelve, "Linha 2: Registro inválido, quantidade de colunas \"12\" diferente do esperado \"13\"!"},
        {blankWrongCount, "Linha 3: Registro inválido, registro em branco!"},
        {blank13, "Linha 4: Registro inválido, registro em branco!"},
        {fourteen, "Linha 5: Registro inválido, quantidade de colunas \"14\" diferente do esperado \"13\"!"},
    };
    EXPECT_EQ(r.reports, expected);
    EXPECT_EQ(r.t.Registros()[0].Descricao, "Asininos");
    // Line 1 had 12 fields: the table-wide items stay cleared though later lines are good.
    EXPECT_EQ(r.t.ChaveArquivo(), "");
    EXPECT_EQ(r.t.VersaoArquivo(), "");
    EXPECT_EQ(r.t.Fonte(), "");
    EXPECT_EQ(r.t.VigenciaInicio(), 0);
    EXPECT_EQ(r.t.VigenciaFim(), 0);

    // Without a handler the same lines are skipped in silence.
    TIBPTaxTable quiet;
    for (const auto& l : {kTitulo, twelve, blankWrongCount, good}) quiet.Arquivo().Add(l);
    EXPECT_EQ(quiet.LerLinhas(), 1);
}

TEST(IBPTaxLerLinhas, KindOfCodeNotANumberKeepsAPartlyFilledRecord) {
    const std::string bad = Linha("01012100;;x;Cavalos;13.45;15.45;18.00;1.00");
    Reader r;
    int n = r.Read({kTitulo, bad, Linha("01012900;02; 256 ;Outros;1;2;3;4"),
                    Linha("01013000;;1.5;Asininos;1;2;3;4")});
    EXPECT_EQ(n, 3);
    std::vector<Report> expected = {
        {bad, "Linha 2: 'x' is not a valid integer value"},
        {r.t.Arquivo()[3], "Linha 4: '1.5' is not a valid integer value"},
    };
    EXPECT_EQ(r.reports, expected);
    const auto& a = r.t.Registros()[0];
    EXPECT_EQ(a.NCM, "01012100");
    EXPECT_EQ(a.Ex, "");
    EXPECT_EQ(a.Tabela, 0);
    EXPECT_EQ(a.Descricao, "");
    EXPECT_EQ(a.AliqNac, 0);
    EXPECT_EQ(a.AliqImp, 0);
    EXPECT_EQ(a.AliqEstadual, 0);
    EXPECT_EQ(a.AliqMunicipal, 0);
    // Only the low eight bits of the kind are kept.
    EXPECT_EQ(r.t.Registros()[1].Tabela, 0);
    EXPECT_EQ(r.t.Registros()[1].Ex, "02");
    EXPECT_EQ(r.t.Registros()[1].Descricao, "Outros");
    // The table-wide items still come from the rejected line 1.
    EXPECT_EQ(r.t.ChaveArquivo(), "24F470");
    EXPECT_EQ(r.t.VigenciaInicio(), vcl::EncodeDate(2024, 1, 20));
}

TEST(IBPTaxLerLinhas, RatesAndDates) {
    struct Case {
        std::string text;
        double value;
    } rates[] = {{"7,5", 7.5},  {"7.5", 7.5},      {"  7,5 ", 7.5}, {"\t7.5  ", 7.5}, {"12", 12},
                 {"-1,25", -1.25}, {"7,500.00", 0}, {"1.234,56", 0}, {"", 0},        {"abc", 0},
                 {"7,5x", 0},   {".5", 0.5},       {"7.", 7},       {"+0,1", 0.1},    {"-0.07", -0.07},
                 {"123456789012.34", 123456789012.34}, {"12345678901234567.5", 12345678901234567.5},
                 {"1e2", 100},  {"2,5E-1", 0.25}};
    // Both with the Brazilian comma and with a point as the system's separator.
    const vcl::TFormatSettings saved = vcl::FormatSettings;
    for (char sep : {',', '.'}) {
        vcl::FormatSettings.DecimalSeparator = sep;
        for (const auto& c : rates) {
            Reader r;
            r.Read({kTitulo, Linha("1;;0;d;" + c.text + ";" + c.text + ";" + c.text + ";" + c.text)});
            ASSERT_EQ(r.t.Registros().Count(), 1);
            const auto& x = r.t.Registros()[0];
            // Exactly the correctly rounded value, as the platform's conversion gives it.
            EXPECT_EQ(x.AliqNac, c.value) << "'" << c.text << "' sep " << sep;
            EXPECT_EQ(x.AliqImp, c.value);
            EXPECT_EQ(x.AliqEstadual, c.value);
            EXPECT_EQ(x.AliqMunicipal, c.value);
            EXPECT_TRUE(r.reports.empty());
        }
    }
    vcl::FormatSettings = saved;

    Reader r;
    r.Read({kTitulo, "1;;0;d;1;2;3;4;31/02/2024;2024-03-01;K;V;F"});
    EXPECT_EQ(r.t.VigenciaInicio(), 0);
    EXPECT_EQ(r.t.VigenciaFim(), 0);
    EXPECT_EQ(r.t.Fonte(), "F");
    EXPECT_EQ(r.t.Registros().Count(), 1);
}

TEST(IBPTaxLerLinhas, BlankShortAndDamagedLines) {
    // Line 3 (as an editor numbers it) replaced by each case; the lines around it are good.
    const std::string damaged = "3;;0;CAF\xEF\xBF\xBD TORRADO;1;1;1;1";
    struct Case {
        const char* name;
        std::string line3;
        int records;           // -1: the reading is refused
        std::string message;   // of the refusal
        std::vector<int> danificadas;
    } cases[] = {
        {"empty", "", 2, "", {}},
        {"blanks and a tab", "  \t ", 2, "", {}},
        {"one field", "1", -1,
         "Linha 3: Registro inválido, quantidade de colunas \"1\" menor que o mínimo \"3\"! A "
         "tabela não foi importada.", {}},
        {"two fields", " 1;2", -1,
         "Linha 3: Registro inválido, quantidade de colunas \"2\" menor que o mínimo \"3\"! A "
         "tabela não foi importada.", {}},
        {"replacement character", Linha(damaged), 3, "", {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        const std::vector<std::string> lines = {kTitulo, Linha("1;;0;a;1;1;1;1"), c.line3,
                                                Linha("2;;0;b;1;1;1;1")};
        if (c.records < 0) {
            try {
                r.Read(lines);
                ADD_FAILURE() << "not refused";
            } catch (const EIBPTax& e) {
                EXPECT_EQ(e.Message(), c.message);
            }
            continue;
        }
        EXPECT_EQ(r.Read(lines), c.records);
        EXPECT_TRUE(r.reports.empty());
        EXPECT_EQ(r.t.LinhasDanificadas(), c.danificadas);
        EXPECT_EQ(r.t.ChaveArquivo(), "24F470");
        if (c.records == 3) EXPECT_EQ(r.t.Registros()[1].Descricao, "CAF\xEF\xBF\xBD TORRADO");
    }

    // Blank lines before the first record and at the end: the table-wide items come from the
    // first record, the blanks are no records.
    Reader r;
    EXPECT_EQ(r.Read({kTitulo, "", Linha("1;;0;a;1;1;1;1"), "", " "}), 1);
    EXPECT_EQ(r.t.ChaveArquivo(), "24F470");
    EXPECT_TRUE(r.reports.empty());
}

TEST(IBPTaxCarregarTabela, DamagedTextAsABadResaveLeavesIt) {
    // A Windows-1252 table opened as UTF-8 and saved again: its accented letters became U+FFFD,
    // and the file is now UTF-8. The text is imported with '?' where the letters were, and the
    // lines are named; a trailing blank line, as editors leave it, is no record.
    TempDir dir;
    const std::string good = Linha("01;;0;CAFE;1;1;1;1");
    const std::string resaved = kTitulo + "\r\n" + good + "\r\n" +
                                Linha("02;;0;A\xC3\xA7\xC3\xBA" "car;1;1;1;1") + "\r\n" +
                                Linha("03;;0;CAF\xEF\xBF\xBD MO\xEF\xBF\xBD" "DO;1;1;1;1") +
                                "\r\n\r\n";
    Reader r;
    ASSERT_TRUE(r.t.CarregarTabela(dir.Write("resaved.csv", resaved)));
    ASSERT_EQ(r.t.Registros().Count(), 3);
    EXPECT_EQ(r.t.Registros()[1].Descricao, "A\xE7\xFA" "car");
    EXPECT_EQ(r.t.Registros()[2].Descricao, "CAF? MO?DO");
    EXPECT_EQ(r.t.LinhasDanificadas(), std::vector<int>{4});

    // The same bytes inside a file that stays Windows-1252 (an \xE9 elsewhere): kept as they are.
    const std::string mixed = kTitulo + "\n" + Linha("01;;0;CAF\xC9" ";1;1;1;1") + "\n" +
                              Linha("02;;0;X\xEF\xBF\xBDY;1;1;1;1") + "\n";
    ASSERT_TRUE(r.t.CarregarTabela(dir.Write("mixed.csv", mixed)));
    EXPECT_EQ(r.t.Registros()[1].Descricao, "X\xEF\xBF\xBDY");
    EXPECT_EQ(r.t.LinhasDanificadas(), std::vector<int>{3});
}

TEST(IBPTaxLerLinhas, ErrorsThatStopTheReading) {
    Reader r;
    // The title line alone: records and items are cleared, then the index error.
    r.Read({kTitulo, Linha("1;;0;a;1;1;1;1")});
    ASSERT_EQ(r.t.Registros().Count(), 1);
    try {
        r.Read({kTitulo});
        ADD_FAILURE() << "no error for the title line alone";
    } catch (const vcl::EListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (1)");
    }
    EXPECT_EQ(r.t.Registros().Count(), 0);
    EXPECT_EQ(r.t.ChaveArquivo(), "");
    EXPECT_EQ(r.t.VigenciaInicio(), 0);

    // An empty buffer changes nothing.
    r.Read({kTitulo, Linha("1;;0;a;1;1;1;1")});
    r.t.Arquivo().Clear();
    try {
        r.t.LerLinhas();
        ADD_FAILURE() << "no error for an empty buffer";
    } catch (const EIBPTax& e) {
        EXPECT_EQ(e.Message(), "Arquivo de itens não foi baixado!");
    }
    EXPECT_EQ(r.t.Registros().Count(), 1);
    EXPECT_EQ(r.t.ChaveArquivo(), "24F470");
}

// --- files and the buffer -----------------------------------------------------------------------

TEST(IBPTaxCarregarTabela, FileErrorsAndTheBlankName) {
    TempDir dir;
    TIBPTaxTable t;
    EXPECT_TRUE(t.Fonte().empty());
    EXPECT_EQ(t.VigenciaInicio(), 0);
    EXPECT_EQ(t.Arquivo().Count(), 0);

    // Blank name, empty buffer, no address.
    try {
        t.CarregarTabela("  ");
        ADD_FAILURE();
    } catch (const EIBPTax& e) {
        EXPECT_EQ(e.Message(), "URL para download da tabela IBPT não foi informada!");
    }
    try {
        t.BaixarTabela();
        ADD_FAILURE();
    } catch (const EIBPTax& e) {
        EXPECT_EQ(e.Message(), "URL do arquivo .csv não foi informado em \"URLDownload!\"");
    }

    const std::string good =
        dir.Write("good.csv", kTitulo + "\r\n" + Linha("1;;0;a;1;1;1;1") + "\r\n" +
                                  Linha("2;;0;b;1;1;1;1") + "\r\n");
    ASSERT_TRUE(t.CarregarTabela(good));
    EXPECT_EQ(t.Arquivo().Count(), 3);  // the final line break adds no line
    EXPECT_EQ(t.Registros().Count(), 2);

    // A missing file (or a folder) leaves buffer, records and items as they were.
    for (const std::string& name :
         {(dir.path / "missing.csv").string(), dir.path.string(), std::string(" x.csv")}) {
        try {
            t.CarregarTabela(name);
            ADD_FAILURE() << name;
        } catch (const EIBPTax& e) {
            EXPECT_EQ(e.Message(), "Arquivo informado \"" + name + "\" não encontrando!");
        }
        EXPECT_EQ(t.Arquivo().Count(), 3);
        EXPECT_EQ(t.Registros().Count(), 2);
        EXPECT_EQ(t.Fonte(), "IBPT/empresometro.com.br");
    }

    // A blank name with lines in the buffer reads nothing again.
    t.Arquivo().SetText(kTitulo + "\n" + Linha("9;;x;z;1;1;1;1"));
    EXPECT_TRUE(t.CarregarTabela(""));
    EXPECT_EQ(t.Registros().Count(), 2);
    EXPECT_EQ(t.Registros()[0].NCM, "1");

    // An empty file.
    try {
        t.CarregarTabela(dir.Write("empty.csv", ""));
        ADD_FAILURE();
    } catch (const EIBPTax& e) {
        EXPECT_EQ(e.Message(), "Arquivo de itens não foi baixado!");
    }

    // Every line rejected: false.
    EXPECT_FALSE(t.CarregarTabela(dir.Write("bad.csv", kTitulo + "\n1;;;a\n2;;0;b\n")));
    EXPECT_EQ(t.Registros().Count(), 0);

    // The first data line's kind is not a number: the record still counts.
    EXPECT_TRUE(t.CarregarTabela(dir.Write("x.csv", kTitulo + "\n" + Linha("01012100;;x;a;1;1;1;1"))));
    EXPECT_EQ(t.Registros()[0].NCM, "01012100");
    EXPECT_EQ(t.VersaoArquivo(), "24.1.A");
}

TEST(IBPTaxCarregarTabela, TextSavedAsUtf8IsReadAsWindows1252) {
    TempDir dir;
    const std::string head = kTitulo + "\n01022919;;0;";
    const std::string tail = ";4.20;6.36;12.00;0.00;01/01/2016;30/06/2016;ca7gi3;16.1.A;IBPT\n";
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"cp1252", head + "Outros bovinos dom\xE9sticos para reprodu\xE7\xE3o" + tail},
        {"utf8", head + "Outros bovinos dom\xC3\xA9sticos para reprodu\xC3\xA7\xC3\xA3o" + tail},
        {"bom", "\xEF\xBB\xBF" + head + "Outros bovinos dom\xC3\xA9sticos para reprodu\xC3\xA7\xC3\xA3o" + tail},
    };
    for (const auto& c : cases) {
        TIBPTaxTable t;
        ASSERT_TRUE(t.CarregarTabela(dir.Write(c.name + ".csv", c.bytes))) << c.name;
        EXPECT_EQ(t.Arquivo()[0], kTitulo) << c.name;
        EXPECT_EQ(t.Registros()[0].Descricao, "Outros bovinos domésticos para reprodução") << c.name;
    }
    // Windows-1252 bytes that happen to include what would be a valid UTF-8 pair elsewhere in
    // the file are not touched when the rest is not UTF-8.
    TIBPTaxTable t;
    ASSERT_TRUE(t.CarregarTabela(
        dir.Write("mixed.csv", head + "\xC3\xA7 e a\xE7\xFA" "car" + tail)));
    EXPECT_EQ(t.Registros()[0].Descricao, "\xC3\xA7 e a\xE7\xFA" "car");
}

// --- the published tables -----------------------------------------------------------------------

TEST(IBPTaxFixtures, RealTablesGiveOneRecordPerDataLine) {
    struct Case {
        std::string file;
        int lines;
        vcl::TDateTime inicio, fim;
        std::string chave, versao, fonte;
    } cases[] = {
        {"TabelaIBPTaxSP16.1.A.csv", 11595, vcl::EncodeDate(2016, 1, 1), vcl::EncodeDate(2016, 6, 30),
         "ca7gi3", "16.1.A", "IBPT"},
        {"TabelaIBPTaxMG24.1.A.csv", 12098, vcl::EncodeDate(2024, 1, 20), vcl::EncodeDate(2024, 2, 29),
         "24F470", "24.1.A", "IBPT/empresometro.com.br"},
        {"TabelaIBPTax_26.1.E.csv", 11391, vcl::EncodeDate(2026, 2, 20), vcl::EncodeDate(2026, 3, 31),
         "3CA397", "26.1.E", "IBPT/empresometro.com.br"},
    };
    for (const auto& c : cases) {
        Reader r;
        ASSERT_TRUE(r.t.CarregarTabela(Fixture(c.file))) << c.file;
        EXPECT_EQ(r.t.Arquivo().Count(), c.lines) << c.file;
        ASSERT_EQ(r.t.Registros().Count(), c.lines - 1) << c.file;
        EXPECT_TRUE(r.reports.empty()) << c.file << " first: " << r.reports[0];
        EXPECT_EQ(r.t.VigenciaInicio(), c.inicio) << c.file;
        EXPECT_EQ(r.t.VigenciaFim(), c.fim) << c.file;
        EXPECT_EQ(r.t.ChaveArquivo(), c.chave) << c.file;
        EXPECT_EQ(r.t.VersaoArquivo(), c.versao) << c.file;
        EXPECT_EQ(r.t.Fonte(), c.fonte) << c.file;
        // Records in the order of the lines, each with its line's code and kind.
        int nineDigit = 0;
        for (int i = 0; i < r.t.Registros().Count(); ++i) {
            const std::string& line = r.t.Arquivo()[i + 1];
            const auto& reg = r.t.Registros()[i];
            ASSERT_EQ(reg.NCM, line.substr(0, line.find(';'))) << c.file << " line " << i + 2;
            ASSERT_LE(reg.Tabela, 2) << c.file << " line " << i + 2;
            if (reg.NCM.size() == 9) ++nineDigit;
        }
        EXPECT_GT(nineDigit, 800) << c.file;
    }

    TIBPTaxTable sp;
    sp.CarregarTabela(Fixture("TabelaIBPTaxSP16.1.A.csv"));
    const auto& bovinos = sp.Registros()[7];  // line 9 of the file
    EXPECT_EQ(bovinos.NCM, "01022919");
    EXPECT_EQ(bovinos.Descricao, "Outros bovinos domésticos para reprodução");
    EXPECT_DOUBLE_EQ(bovinos.AliqImp, 6.36);
    EXPECT_DOUBLE_EQ(bovinos.AliqEstadual, 12.0);

    TIBPTaxTable mg;
    mg.CarregarTabela(Fixture("TabelaIBPTaxMG24.1.A.csv"));
    // Two rows for code 00000000, the second with ex "0 " as written.
    EXPECT_EQ(mg.Registros()[0].Ex, "");
    EXPECT_EQ(mg.Registros()[1].NCM, "00000000");
    EXPECT_EQ(mg.Registros()[1].Ex, "0 ");
    EXPECT_DOUBLE_EQ(mg.Registros()[1].AliqNac, 4.20);
    EXPECT_EQ(mg.Registros()[2].Descricao, "Cavalos reprodutores,de raca pura");
    const auto& servico = mg.Registros()[11039];  // line 11041
    EXPECT_EQ(servico.NCM, "101011000");
    EXPECT_EQ(servico.Tabela, 1);
    EXPECT_EQ(servico.Descricao,
              "Servicos de construcao de edificacoes residenciais de um e dois pavimentos");
    EXPECT_DOUBLE_EQ(servico.AliqMunicipal, 2.81);
    // Blanks inside the quotes stay.
    EXPECT_EQ(mg.Registros()[121].Ex, "01");
    EXPECT_EQ(mg.Registros()[121].Descricao.back(), ' ');
}

// --- download -----------------------------------------------------------------------------------

namespace {

// A web server of the test's own on a loopback port; every path answers what the handler says.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(const httplib::Request&, httplib::Response&)> h) {
        server.Get(".*", [h](const httplib::Request& req, httplib::Response& res) { h(req, res); });
        // Bound and listening before the thread starts: a request made at once waits in the queue.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~LoopbackServer() {
        server.stop();
        thread.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

}  // namespace

TEST(IBPTaxBaixarTabela, DownloadsThroughTheHttpClient) {
    const std::string sp = vcl::ReadFileBytes(Fixture("TabelaIBPTaxSP16.1.A.csv"));
    std::vector<std::string> targets;
    std::mutex m;
    LoopbackServer web([&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> g(m);
            targets.push_back(req.target);
        }
        if (req.path == "/tabela.csv") {
            res.set_content(sp, "text/csv");
        } else if (req.path == "/utf8.csv") {
            res.set_content(kTitulo + "\r\n" + Linha("1;;0;Cora\xC3\xA7\xC3\xA3o;1;1;1;1") + "\r\n",
                            "text/csv");
        } else {
            res.status = 404;
        }
    });

    // A blank name with an empty buffer downloads.
    TIBPTaxTable t;
    t.SetURLDownload(web.Url("/tabela.csv"));
    ASSERT_TRUE(t.CarregarTabela(""));
    EXPECT_EQ(t.Registros().Count(), 11594);
    EXPECT_EQ(t.Arquivo().Count(), 11595);
    EXPECT_EQ(t.VersaoArquivo(), "16.1.A");
    EXPECT_EQ(t.Registros()[7].Descricao, "Outros bovinos domésticos para reprodução");

    // An error answer reaches the caller; what was read stays.
    t.SetURLDownload(web.Url("/nada.csv"));
    try {
        t.BaixarTabela();
        ADD_FAILURE() << "no error for 404";
    } catch (const vcl::EHTTPProtocolError& e) {
        EXPECT_EQ(e.StatusCode, 404);
        EXPECT_NE(e.Message().find("404"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(t.Registros().Count(), 11594);
    EXPECT_EQ(t.Arquivo().Count(), 11595);

    t.SetURLDownload(web.Url("/utf8.csv"));
    ASSERT_TRUE(t.BaixarTabela());
    EXPECT_EQ(t.Registros()[0].Descricao, "Coração");

    // Through a proxy named by server and port text: the request goes to the proxy with the
    // whole address.
    LoopbackServer proxy([&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> g(m);
        targets.push_back("proxy " + req.target);
        res.set_content(sp, "text/csv");
    });
    t.SetProxyServer("localhost");
    t.SetProxyPort(std::to_string(proxy.port));
    t.SetURLDownload(web.Url("/tabela.csv"));
    ASSERT_TRUE(t.BaixarTabela());
    EXPECT_EQ(t.Registros().Count(), 11594);
    std::lock_guard<std::mutex> g(m);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), "proxy " + web.Url("/tabela.csv"));
}
