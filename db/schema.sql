-- Support database of the module: the four tables it reads and writes, and the record of each
-- state's IBPT table that the import keeps (the module creates it where it is missing).
-- Widths checked against real IBPT files: codes up to 9 characters, descriptions up to 452.
-- Statements end with ";" on a line end; the test helpers and the sample database run them in order.

CREATE TABLE Centro_Custos (
    Codigo    VARCHAR(50) NOT NULL PRIMARY KEY,
    Descricao VARCHAR(50),
    Deb_Cre   VARCHAR(10),
    Despesa   VARCHAR(5)
);

CREATE TABLE tabela_ibpt (
    NCM           VARCHAR(10),
    EX            INTEGER,
    TABELA        INTEGER,
    DESCRICAO     VARCHAR(500),
    ALIQNAC       DOUBLE PRECISION,
    ALIQIMP       DOUBLE PRECISION,
    ALIQESTADUAL  DOUBLE PRECISION,
    ALIQMUNICIPAL DOUBLE PRECISION,
    UF            VARCHAR(2),
    DATA          DATE
);

CREATE TABLE IBPT_VERSAO (
    UF              VARCHAR(10) NOT NULL PRIMARY KEY,
    VERSAO          VARCHAR(20),
    VIGENCIA_INICIO DATE,
    VIGENCIA_FIM    DATE,
    CHAVE           VARCHAR(20),
    FONTE           VARCHAR(100),
    LINHAS          INTEGER,
    IMPORTADO_EM    TIMESTAMP,
    USUARIO         VARCHAR(50)
);

GRANT SELECT, INSERT, UPDATE, DELETE ON IBPT_VERSAO TO PUBLIC;

CREATE TABLE Parametros_Fiscal (
    Loja           VARCHAR(30),
    Origem_Produto INTEGER,
    CST_ICMS       VARCHAR(2),
    CNPJ_FORA      DOUBLE PRECISION,
    CNPJ_DENTRO    DOUBLE PRECISION,
    CPF_FORA       DOUBLE PRECISION,
    CPF_DENTRO     DOUBLE PRECISION,
    CST_IPI        VARCHAR(2),
    CST_PISCOFINS  VARCHAR(2),
    PIS            DOUBLE PRECISION,
    COFINS         DOUBLE PRECISION,
    USUARIO        VARCHAR(50),
    CFOP_Dentro    INTEGER,
    CFOP_Fora      INTEGER
);

CREATE TABLE Filiais_PF (
    Nome  VARCHAR(60),
    Ativo VARCHAR(3)
);
