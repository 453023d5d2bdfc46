/*
 * Pins down how TStringList splits text into lines, looks up name=value lines and reports changes,
 * with a fresh list in each test.
 */
#include <gtest/gtest.h>

#include "platform/sys/Classes.h"

using namespace vcl;

TEST(StringList, TextSplitsOnEveryLineEnd) {
    TStringList l;
    l.SetText("a\r\nb\nc\rd\r\n");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[3], "d");
    EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
    // The blank line in the middle counts, so the valid indexes are 0 to 2.
    l.SetText("x\n\ny");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_THROW(l[3], EListError);
}

TEST(StringList, ValuesByNameWithoutCase) {
    TStringList l;
    l.Add("user_name=SYSDBA");
    l.Add("PASSWORD=x=y");
    EXPECT_EQ(l.Values("USER_NAME"), "SYSDBA");
    EXPECT_EQ(l.Values("password"), "x=y");
    EXPECT_EQ(l.Values("none"), "");
    // Setting an empty value removes the whole line, which leaves only the password.
    l.SetValues("user_name", "");
    EXPECT_EQ(l.Count(), 1);
}

TEST(StringList, ChangeEventOncePerUpdate) {
    TStringList l;
    int n = 0;
    l.OnChange = [&](TStringList&) { ++n; };
    l.Add("a");
    EXPECT_EQ(n, 1);
    l.BeginUpdate();
    l.Add("b");
    l.Add("c");
    l.EndUpdate();
    EXPECT_EQ(n, 2);
}
