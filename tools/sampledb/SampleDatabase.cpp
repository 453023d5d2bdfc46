/*
 * Rebuilds a Firebird database in a fixed order that puts everything able to fail on bad input
 * ahead of the first destructive step. The options are checked and the whole IBPT file is held in
 * memory by the reader; only then is the old database dropped and a new one created. The schema is
 * committed statement by statement, the constant tables above the function become rows in one
 * transaction, and the IBPT records follow in another. One connection, one transaction object and
 * one query object serve all of it, and the counters filled along the way are returned to the
 * caller.
 */
#include "tools/sampledb/SampleDatabase.h"

#include "ibpt/IBPTVersion.h"
#include "ibpt/IBPTaxTable.h"
#include "platform/db/SqlScript.h"
#include "platform/ibx/IBQuery.h"
#include "platform/sys/SysUtils.h"

namespace vendrola::sampledb {

using namespace vcl;

namespace {

// The test is needed because calling an empty std::function throws std::bad_function_call, so a
// caller that sets no Log simply gets no progress lines.
void Say(const TSampleOptions& o, const std::string& line) {
    if (o.Log) o.Log(line);
}

// The cost-centre tree: 5 areas, 16 departments below them, 41 cost centres below those.
struct TCostCentre {
    const char* Codigo;
    const char* Descricao;
    // True is stored in Deb_Cre as CRÉDITO and false as DÉBITO.
    bool Credito;
    // One of SIM, NAO or NT. NAO is written without its accent here and gets it at insert time;
    // the other two are stored as they stand.
    const char* Despesa;
};

// The dots in the code give the level: 01.002.003 lies under 01.002, which lies under 01. Rows are
// inserted in array order, so a parent goes in before its children. Nothing is inherited from the
// parent: 02 is a credit while 02.003 below it is a debit, so a new row must state its own Credito
// and Despesa.
const TCostCentre CostCentres[] = {
    {"01", "ADMINISTRATIVO", false, "SIM"},
    {"01.001", "DIRETORIA", false, "SIM"},
    {"01.001.001", "PRO LABORE", false, "SIM"},
    {"01.001.002", "VIAGENS DA DIRETORIA", false, "SIM"},
    {"01.002", "RECURSOS HUMANOS", false, "SIM"},
    {"01.002.001", "SALARIOS", false, "SIM"},
    {"01.002.002", "ENCARGOS SOCIAIS", false, "SIM"},
    {"01.002.003", "TREINAMENTO", false, "SIM"},
    {"01.002.004", "VALE TRANSPORTE", false, "SIM"},
    {"01.003", "TECNOLOGIA DA INFORMACAO", false, "SIM"},
    {"01.003.001", "LICENCAS DE SOFTWARE", false, "SIM"},
    {"01.003.002", "MANUTENCAO DE EQUIPAMENTOS", false, "SIM"},
    {"01.003.003", "LINK DE INTERNET", false, "SIM"},
    {"01.004", "SERVICOS GERAIS", false, "SIM"},
    {"01.004.001", "LIMPEZA", false, "SIM"},
    {"01.004.002", "SEGURANCA", false, "SIM"},
    {"02", "COMERCIAL", true, "NT"},
    {"02.001", "VENDAS NO VAREJO", true, "NAO"},
    {"02.001.001", "VENDAS A VISTA", true, "NAO"},
    {"02.001.002", "VENDAS A PRAZO", true, "NAO"},
    {"02.001.003", "VENDAS NO CARTAO", true, "NAO"},
    {"02.002", "VENDAS NO ATACADO", true, "NAO"},
    {"02.002.001", "REVENDEDORES", true, "NAO"},
    {"02.002.002", "GRANDES CONTAS", true, "NAO"},
    {"02.003", "MARKETING", false, "SIM"},
    {"02.003.001", "PROPAGANDA", false, "SIM"},
    {"02.003.002", "PROMOCOES", false, "SIM"},
    {"02.003.003", "BRINDES", false, "SIM"},
    {"02.004", "COMISSOES", false, "SIM"},
    {"02.004.001", "COMISSOES DE VENDEDORES", false, "SIM"},
    {"02.004.002", "COMISSOES DE REPRESENTANTES", false, "SIM"},
    {"03", "OPERACIONAL", false, "SIM"},
    {"03.001", "LOJAS", false, "SIM"},
    {"03.001.001", "ALUGUEL", false, "SIM"},
    {"03.001.002", "ENERGIA ELETRICA", false, "SIM"},
    {"03.001.003", "AGUA E ESGOTO", false, "SIM"},
    {"03.001.004", "CONDOMINIO", false, "SIM"},
    {"03.002", "ESTOQUE", false, "SIM"},
    {"03.002.001", "PERDAS E QUEBRAS", false, "SIM"},
    {"03.002.002", "INVENTARIO", false, "NT"},
    {"03.003", "COMPRAS", false, "NT"},
    {"03.003.001", "MERCADORIAS PARA REVENDA", false, "NT"},
    {"03.003.002", "MATERIAL DE CONSUMO", false, "SIM"},
    {"04", "FINANCEIRO", false, "NT"},
    {"04.001", "RECEITAS FINANCEIRAS", true, "NAO"},
    {"04.001.001", "JUROS RECEBIDOS", true, "NAO"},
    {"04.001.002", "DESCONTOS OBTIDOS", true, "NAO"},
    {"04.001.003", "RENDIMENTOS DE APLICACOES", true, "NAO"},
    {"04.002", "DESPESAS FINANCEIRAS", false, "SIM"},
    {"04.002.001", "JUROS PAGOS", false, "SIM"},
    {"04.002.002", "TARIFAS BANCARIAS", false, "SIM"},
    {"04.002.003", "TAXAS DE CARTAO", false, "SIM"},
    {"04.003", "IMPOSTOS", false, "SIM"},
    {"04.003.001", "ICMS A RECOLHER", false, "SIM"},
    {"04.003.002", "PIS E COFINS", false, "SIM"},
    {"05", "LOGISTICA", false, "SIM"},
    {"05.001", "TRANSPORTE", false, "SIM"},
    {"05.001.001", "FRETES SOBRE COMPRAS", false, "SIM"},
    {"05.001.002", "FRETES SOBRE VENDAS", false, "SIM"},
    {"05.001.003", "COMBUSTIVEL", false, "SIM"},
    {"05.002", "ARMAZENAGEM", false, "SIM"},
    {"05.002.001", "CENTRO DE DISTRIBUICAO", false, "SIM"},
};

struct TBranch {
    const char* Nome;
    bool Ativo;
};
const TBranch Branches[] = {
    {"MATRIZ SAO PAULO", true},
    {"FILIAL CAMPINAS", true},
    {"FILIAL SANTOS", true},
    {"FILIAL SOROCABA", false},
};

// One tax situation per row of a store: origin, CST ICMS / IPI / PIS-COFINS, the four whole
// numbers (CNPJ out/in, CPF out/in), CFOP in/out and the PIS and COFINS rates.
struct TFiscal {
    int Origem;
    const char* ICMS;
    const char* IPI;
    const char* PIS;
    // These four go outside first, then inside, while the CFOP pair below goes inside first. The
    // cases are filled by position and the neighbours share a type, so the compiler does not
    // notice two swapped values. In the first case 12 is CnpjFora, 18 is CnpjDentro, 5102 is
    // CfopDentro and 6102 is CfopFora.
    double CnpjFora, CnpjDentro, CpfFora, CpfDentro;
    int CfopDentro, CfopFora;
    // Rates, not to be confused with the PIS text above, which holds the CST code and differs from
    // this name only in case.
    double Pis, Cofins;
};
// Origem decides which stores receive a case: 0 goes to all of them, 1 only to IMPORTADORA, 2 to
// all but IMPORTADORA.
const TFiscal FiscalCases[] = {
    {0, "00", "50", "01", 12, 18, 18, 18, 5102, 6102, 1.65, 7.60},
    {0, "10", "50", "01", 12, 18, 18, 18, 5403, 6403, 1.65, 7.60},
    {0, "20", "99", "01", 7, 12, 12, 12, 5102, 6102, 1.65, 7.60},
    {0, "40", "99", "06", 0, 0, 0, 0, 5102, 6102, 0, 0},
    {0, "60", "99", "04", 0, 0, 0, 0, 5405, 6404, 0, 0},
    {0, "70", "99", "01", 7, 12, 12, 12, 5403, 6403, 1.65, 7.60},
    {0, "90", "99", "49", 0, 0, 0, 0, 5949, 6949, 0, 0},
    {1, "00", "50", "01", 4, 18, 4, 18, 5102, 6102, 2.10, 9.65},
    {2, "00", "50", "01", 4, 18, 4, 18, 5102, 6102, 1.65, 7.60},
    {2, "60", "99", "49", 0, 0, 0, 0, 5405, 6404, 0, 0},
};

// The 26 states and the Federal District.
bool IsStateCode(const std::string& uf) {
    // The comparison is exact, so the caller trims and upper-cases first: " sp " arrives as "SP"
    // and matches, while a raw "sp" would not. An empty string matches nothing.
    static const char* const states[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                         "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                         "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
    for (const char* s : states)
        if (uf == s) return true;
    return false;
}

}  // namespace

TSampleCounts CreateSampleDatabase(const TSampleOptions& o) {
    // Every argument is checked before an existing database is dropped: a bad one must not cost
    // the sample that is there.
    const std::string uf = UpperCase(Trim(o.UF));
    if (!IsStateCode(uf)) throw Exception("UF inválida: \"" + o.UF + "\" (informe a sigla de um estado, como SP)");
    // Fiscal rows carry the user name.
    if (o.User.size() > 50) throw Exception("Usuário com mais de 50 caracteres: \"" + o.User + "\"");
    // Loaded before the database is touched and kept until the end, since it supplies the rows of
    // tabela_ibpt and the version record.
    TIBPTaxTable reader;
    int rejected = 0;
    // Must be set before CarregarTabela runs, or refused lines would go uncounted. They only show
    // up in the progress line; the handler itself does not stop the import.
    reader.OnErroImportacao = [&rejected](const std::string&, const std::string&) { ++rejected; };
    bool loaded = false;
    try {
        loaded = reader.CarregarTabela(o.IBPTFile);
    } catch (const Exception& e) {
        // The reader's own message may not name the file.
        if (e.Message().find(o.IBPTFile) != std::string::npos) throw;
        throw Exception("O arquivo IBPT \"" + o.IBPTFile + "\" não pôde ser lido: " + e.Message());
    }
    if (!loaded) throw Exception("O arquivo IBPT \"" + o.IBPTFile + "\" não tem nenhum registro");
    // Widths of tabela_ibpt (db/schema.sql).
    for (const TIBPTaxRegistro& r : reader.Registros())
        if (r.NCM.size() > 10 || r.Descricao.size() > 500)
            throw Exception("O arquivo IBPT \"" + o.IBPTFile + "\" tem um registro maior que a tabela: código " +
                            r.NCM.substr(0, 20));
    // A file that gives no start date gets today's date. The value is fixed once here, so every
    // IBPT row carries the same DATA even if the run passes midnight.
    TDateTime vigencia = reader.VigenciaInicio() > 0 ? reader.VigenciaInicio() : Date();
    Say(o, "IBPT: " + std::to_string(reader.Registros().Count()) + " registros de " + o.IBPTFile +
               (rejected ? " (" + std::to_string(rejected) + " linhas recusadas)" : ""));

    TIBDatabase db;
    db.DatabaseName = o.Database;
    db.Params.Add("user_name=" + o.User);
    db.Params.Add("password=" + o.Password);

    // Re-running rebuilds the sample: an existing database is dropped first. Attaching to it
    // proves the credentials; a database that cannot be attached is only created, and creating
    // refuses a file that is there.
    bool existed = false;
    try {
        db.SetConnected(true);
        existed = true;
    } catch (const EIBError& e) {
        const int isc_login = 335544472;  // user name and password not defined
        if (e.IBErrorCode == isc_login) throw;
    }
    // The drop works on the attachment opened just above. From this point the old sample is gone,
    // and a later failure does not bring it back.
    if (existed) {
        Say(o, "removendo o banco existente " + o.Database);
        db.DropDatabase();
    }
    Say(o, "criando " + o.Database);
    db.CreateDatabase(8192);

    // The transaction and the query hold pointers to db. Being declared after it, they are
    // destroyed before it, also when an exception leaves the function.
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    TIBQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);

    // Tables: each CREATE committed before rows go into it.
    for (const std::string& stmt : vcl::SplitSqlScript(SchemaText)) {
        // Firebird makes a new table usable for rows only once its DDL is committed. A failing
        // statement leaves the earlier ones in place, and the next run starts again by dropping
        // the database.
        tr.StartTransaction();
        q.SQL.SetText(stmt);
        q.ExecSQL();
        tr.Commit();
    }

    TSampleCounts counts;
    // Cost centres, branches and fiscal rows share this transaction, so they are committed
    // together or not at all.
    tr.StartTransaction();
    q.SQL.SetText("insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) "
                  "values (:Codigo, :Descricao, :Deb_Cre, :Despesa)");
    for (const TCostCentre& c : CostCentres) {
        q.Params.ParamByName("Codigo").SetAsString(c.Codigo);
        q.Params.ParamByName("Descricao").SetAsString(c.Descricao);
        q.Params.ParamByName("Deb_Cre").SetAsString(c.Credito ? "CRÉDITO" : "DÉBITO");
        // Copied into a std::string so that the comparison below looks at the text; two const char
        // pointers would be compared by address.
        std::string despesa = c.Despesa;
        q.Params.ParamByName("Despesa").SetAsString(despesa == "NAO" ? "NÃO" : despesa);
        q.ExecSQL();
        ++counts.CostCentres;
    }

    q.SQL.SetText("insert into Filiais_PF (Nome, Ativo) values (:Nome, :Ativo)");
    for (const TBranch& b : Branches) {
        q.Params.ParamByName("Nome").SetAsString(b.Nome);
        q.Params.ParamByName("Ativo").SetAsString(b.Ativo ? "SIM" : "NÃO");
        q.ExecSQL();
        ++counts.Branches;
    }

    // Every active branch and the two fixed names, each with the same tax situations.
    std::vector<std::string> lojas;
    for (const TBranch& b : Branches)
        if (b.Ativo) lojas.push_back(b.Nome);
    lojas.push_back("COMERCIAL");
    lojas.push_back("IMPORTADORA");
    // The columns PIS and COFINS take their rates from :VPis and :VCofins, because :PIS is already
    // the CST text for CST_PISCOFINS.
    q.SQL.SetText(
        "insert into Parametros_Fiscal (Loja, Origem_Produto, CST_ICMS, CNPJ_FORA, CNPJ_DENTRO, "
        "CPF_FORA, CPF_DENTRO, CST_IPI, CST_PISCOFINS, PIS, COFINS, USUARIO, CFOP_Dentro, "
        "CFOP_Fora) values (:Loja, :Origem, :ICMS, :CnpjFora, :CnpjDentro, :CpfFora, "
        ":CpfDentro, :IPI, :PIS, :VPis, :VCofins, :Usuario, :CfopDentro, :CfopFora)");
    for (const std::string& loja : lojas) {
        // Of the ten cases seven have origin 0, one has origin 1 and two have origin 2. The
        // importer therefore gets 7 + 1 = 8 rows and each of the other four stores 7 + 2 = 9, or
        // 44 in all.
        for (const TFiscal& f : FiscalCases) {
            // The importer buys abroad: no rows of origin 2; the others sell no imports.
            if (loja == "IMPORTADORA" ? f.Origem == 2 : f.Origem == 1) continue;
            q.Params.ParamByName("Loja").SetAsString(loja);
            q.Params.ParamByName("Origem").SetAsInteger(f.Origem);
            q.Params.ParamByName("ICMS").SetAsString(f.ICMS);
            q.Params.ParamByName("CnpjFora").SetAsFloat(f.CnpjFora);
            q.Params.ParamByName("CnpjDentro").SetAsFloat(f.CnpjDentro);
            q.Params.ParamByName("CpfFora").SetAsFloat(f.CpfFora);
            q.Params.ParamByName("CpfDentro").SetAsFloat(f.CpfDentro);
            q.Params.ParamByName("IPI").SetAsString(f.IPI);
            q.Params.ParamByName("PIS").SetAsString(f.PIS);
            q.Params.ParamByName("VPis").SetAsFloat(f.Pis);
            q.Params.ParamByName("VCofins").SetAsFloat(f.Cofins);
            // Stored in upper case, the same form that is handed to the IBPT version record:
            // "sysdba" becomes "SYSDBA".
            q.Params.ParamByName("Usuario").SetAsString(UpperCase(o.User));
            q.Params.ParamByName("CfopDentro").SetAsInteger(f.CfopDentro);
            q.Params.ParamByName("CfopFora").SetAsInteger(f.CfopFora);
            q.ExecSQL();
            ++counts.FiscalRows;
        }
    }
    tr.Commit();
    Say(o, std::to_string(counts.CostCentres) + " centros de custo, " +
               std::to_string(counts.Branches) + " filiais, " +
               std::to_string(counts.FiscalRows) + " parâmetros fiscais");

    // The IBPT table: one prepared INSERT, one transaction for the whole state.
    tr.StartTransaction();
    q.SQL.SetText(
        "insert into tabela_ibpt (NCM, EX, TABELA, DESCRICAO, ALIQNAC, ALIQIMP, ALIQESTADUAL, "
        "ALIQMUNICIPAL, UF, DATA) values (:NCM, :EX, :TABELA, :DESCRICAO, :ALIQNAC, :ALIQIMP, "
        ":ALIQESTADUAL, :ALIQMUNICIPAL, :UF, :DATA)");
    for (const TIBPTaxRegistro& r : reader.Registros()) {
        q.Params.ParamByName("NCM").SetAsString(r.NCM);
        // EX is numeric in the table but text in the file: "01" is stored as 1, while blank or
        // non-numeric text becomes NULL. The null has to be set explicitly, because the parameters
        // are reused and the previous row's number would otherwise remain.
        std::string ex = Trim(r.Ex);
        int exValue = 0;
        if (!ex.empty() && TryStrToInt(ex, exValue))
            q.Params.ParamByName("EX").SetAsInteger(exValue);
        else
            q.Params.ParamByName("EX").SetNull();
        q.Params.ParamByName("TABELA").SetAsInteger(r.Tabela);
        q.Params.ParamByName("DESCRICAO").SetAsString(r.Descricao);
        q.Params.ParamByName("ALIQNAC").SetAsFloat(r.AliqNac);
        q.Params.ParamByName("ALIQIMP").SetAsFloat(r.AliqImp);
        q.Params.ParamByName("ALIQESTADUAL").SetAsFloat(r.AliqEstadual);
        q.Params.ParamByName("ALIQMUNICIPAL").SetAsFloat(r.AliqMunicipal);
        // The checked, normalised code, not the raw option, so "sp" on the command line is still
        // stored as "SP".
        q.Params.ParamByName("UF").SetAsString(uf);
        q.Params.ParamByName("DATA").SetAsDate(vigencia);
        q.ExecSQL();
        ++counts.IBPTRows;
    }
    // The state's record, as the page's import keeps it.
    q.SQL.SetText(IBPTVersionRecordSQL(IBPTVersionOfFile(reader, uf, counts.IBPTRows, UpperCase(o.User))));
    q.ExecSQL();
    tr.Commit();
    Say(o, std::to_string(counts.IBPTRows) + " linhas IBPT da UF " + uf + ", vigência " +
               DateToStr(vigencia));
    db.SetConnected(false);
    return counts;
}

}  // namespace vendrola::sampledb
