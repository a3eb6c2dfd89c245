// The authorisation page's variables: the same finds as the expression the sign-in was written
// with, on pages made to trip a scanner, and without the expression's quadratic cost.
#include <random>

#include <QStringList>
#include <gtest/gtest.h>

#include "net/Web.h"
#include "vk/PageVars.h"

using namespace Qt::StringLiterals;

namespace {

std::vector<TPageVar> ByExpression(const QString& page)
{
    std::vector<TPageVar> vars;
    const std::unique_ptr<TRegEx> re = CreateRegEx(page, u"var (.*?) = '?(.*?)'?;"_s);
    for (bool found = re->Match(); found; found = re->MatchAgain())
        vars.push_back({re->Group(1), re->Group(2)});
    return vars;
}

std::string Shown(const std::vector<TPageVar>& vars)
{
    std::string s;
    for (const TPageVar& v : vars)
        s += "[" + v.Name.toStdString() + "|" + v.Value.toStdString() + "]";
    return s;
}

TEST(PageVars, FindsWhatTheExpressionFinds)
{
    const QStringList pages = {
        u"<script>\nvar app_id = 8;\nvar auth_hash = 'ab12';\nvar app_settings_hash = 'cd';\n"
        u"var app_session = '%7B%22mid%22%3A1%7D';\n</script><body>Разрешить</body>"_s,
        u"VAR x = 1; Var y = '2'; vAr z = '3;"_s, // any case; an unclosed quote stays in the value
        u"var a = '';var b = ';var c = ''';"_s,
        u"var  = empty name; var q =x; var r = 'multi\nline';"_s,
        u"var a b = c = d; var e = f"_s, // no ";" after the last " = "
        u"var var x = 1;"_s,
        u"novar x = 1;myvar y = 2;"_s, // "var " inside a word counts
        u"var filler\nvar filler\nvar a = 1;"_s,
        u"var a = 1 var b = 2;"_s,
        u"var x = ';"_s,
        u"var x = '"_s,
        u"var ж = 'ё';"_s,
        QString(),
    };
    for (const QString& page : pages)
        EXPECT_EQ(Shown(ScanPageVars(page)), Shown(ByExpression(page))) << page.toStdString();

    // Pages made of the pieces that matter, in every order a small generator finds.
    const QStringList pieces = {u"var "_s, u"VaR "_s, u" = "_s, u"="_s,  u" "_s, u"'"_s,
                                u";"_s,    u"x"_s,    u"\n"_s,  u"va"_s, u"r"_s};
    std::mt19937 random(13);
    for (int round = 0; round < 20000; ++round) {
        QString page;
        const int count = static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i)
            page += pieces[static_cast<qsizetype>(random() % pieces.size())];
        ASSERT_EQ(Shown(ScanPageVars(page)), Shown(ByExpression(page))) << page.toStdString();
    }
}

TEST(PageVars, PagesOfUnfinishedVariablesEndQuickly)
{
    // The expression needs minutes for the first of these: every "var " is searched to the end.
    const std::vector<std::pair<QString, size_t>> pages = {
        {u"var a"_s.repeated(400000) + u";"_s, 0},
        {u"var a = b"_s.repeated(400000), 0},
        {u"var a = '"_s.repeated(400000) + u"var b = 1;"_s, 1},
        {u"var a = 1;"_s.repeated(200000), 200000},
    };
    for (const auto& [page, count] : pages)
        EXPECT_EQ(ScanPageVars(page).size(), count);
}

} // namespace
