// Scripts such as db/schema.sql cut into single statements.
#include <gtest/gtest.h>

#include "platform/db/SqlScript.h"

using vcl::SplitSqlScript;
using V = std::vector<std::string>;

TEST(SqlScript, SplitsAtSemicolonsOutsideQuotesAndComments) {
    EXPECT_EQ(SplitSqlScript("create table A (X integer);\r\n  insert into A values (1) ;"),
              (V{"create table A (X integer)", "insert into A values (1)"}));
    // A ";" inside a string or a quoted name belongs to it; doubled quotes stay as written.
    EXPECT_EQ(SplitSqlScript("insert into \"T;1\" values ('a;b', 'D''AVILA;');select 1"),
              (V{"insert into \"T;1\" values ('a;b', 'D''AVILA;')", "select 1"}));
    // Comments go, with any ";" in them; pieces left blank are dropped.
    EXPECT_EQ(SplitSqlScript("-- header; not a statement\n;;\n/* block; comment */ select 2; /* end"),
              (V{"select 2"}));
    EXPECT_EQ(SplitSqlScript(""), V{});
    // An unterminated string runs to the end of the script.
    EXPECT_EQ(SplitSqlScript("select 'x;"), (V{"select 'x;"}));
}
