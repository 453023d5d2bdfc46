#include <gtest/gtest.h>

#include "server/ErrorPage.h"
#include "server/FormData.h"
#include "server/SqlWebServer.h"

using namespace vendrola;

TEST(FormData, DecodesFieldsAsBytes) {
    TFormData f = TFormData::Parse("z=true&db=a%3Ab&u=&p=x+y%25&q=select+%C7%C3O+%2B+1&q=second&flag&");
    EXPECT_EQ(f.Get("z"), std::string("true"));
    EXPECT_EQ(f.Get("db"), std::string("a:b"));
    EXPECT_EQ(f.Get("u"), std::string(""));
    EXPECT_EQ(f.Get("p"), std::string("x y%"));
    EXPECT_EQ(f.Get("q"), std::string("select \xC7\xC3O + 1"));  // the first of a name
    EXPECT_EQ(f.Get("flag"), std::string(""));
    EXPECT_EQ(f.Get("missing"), std::nullopt);
    for (const char* bad : {"q=%", "q=%4", "q=%G1", "q=abc%zz"}) EXPECT_THROW(TFormData::Parse(bad), EMalformedForm) << bad;
}

TEST(ErrorPage, MarkersAndEscapedMessage) {
    EXPECT_EQ(ErrorPage("a<b & \"c\""),
              "<HTML><HEAD><TITLE>KVT.Net</TITLE></HEAD><BODY><p align=center><strong><font face=Arial "
              "color=#990000 size=6>a&lt;b &amp; &quot;c&quot;</font></strong></p></BODY></HTML>");
}

TEST(ErrorPage, SelectTest) {
    struct Case {
        const char* sql;
        bool select;
    } cases[] = {{"select * from t", true},  {"  \r\n\tSELECT a from t", true}, {"SeLeCt 1", true},
                 {"select", false},          {"select\t1", false},              {"(select 1)", false},
                 {"/* c */ select 1", false}, {"update t set a = 1", false},    {"selection", false}};
    for (const auto& c : cases) EXPECT_EQ(IsSelectStatement(c.sql), c.select) << c.sql;
}

TEST(ServedDatabase, ServerOrEmbeddedByItsName) {
    // Through a Firebird server: the credentials are Firebird's to check; a file: ours.
    const std::pair<const char*, bool> cases[] = {
        {"localhost:/srv/kvt/KVTSUPORTE.FDB", true},
        {"192.168.0.10:/srv/a.fdb", true},
        {"localhost/3051:/srv/a.fdb", true},
        {"server/gds_db:/srv/a.fdb", true},
        {"/srv/kvt/KVTSUPORTE.FDB", false},
        {"/srv/a:b.fdb", false},
        {"./a:b.fdb", false},
        {"dir/sub/x:y", false},
        {"/3051:/srv/a.fdb", false},
        {"localhost/:/srv/a.fdb", false},
        {":/srv/a.fdb", false},
        {"KVTSUPORTE.FDB", false},
    };
    for (const auto& [name, server] : cases) EXPECT_EQ(IsServerDatabase(name), server) << name;
}
