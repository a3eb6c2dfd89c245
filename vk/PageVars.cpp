#include "vk/PageVars.h"

namespace {

bool IsVarAt(const QChar* d, qsizetype n, qsizetype i)
{
    if (i + 4 > n || d[i + 3] != u' ')
        return false;
    const auto lower = [](QChar c) { return c.unicode() < 128 ? QChar(c.toLower()) : c; };
    return lower(d[i]) == u'v' && lower(d[i + 1]) == u'a' && lower(d[i + 2]) == u'r';
}

} // namespace

std::vector<TPageVar> ScanPageVars(const QString& page)
{
    // The lazy groups settle on the first " = " after "var " and on the first ";" after it (a quote
    // just before that ";" closing the value). When either is missing after one "var ", it is
    // missing after every later one too, so the scan ends there instead of trying each of them.
    std::vector<TPageVar> vars;
    const QChar* d = page.constData();
    const qsizetype n = page.size();
    qsizetype pos = 0;
    for (;;) {
        qsizetype var = pos;
        while (var < n && !IsVarAt(d, n, var))
            ++var;
        if (var >= n)
            break;
        const qsizetype nameStart = var + 4;
        const qsizetype equals = page.indexOf(u" = ", nameStart);
        if (equals < 0)
            break;
        qsizetype valueStart = equals + 3;
        if (valueStart < n && d[valueStart] == u'\'')
            ++valueStart;
        const qsizetype semicolon = page.indexOf(u';', valueStart);
        if (semicolon < 0)
            break;
        const qsizetype valueEnd =
            semicolon > valueStart && d[semicolon - 1] == u'\'' ? semicolon - 1 : semicolon;
        vars.push_back(
            {page.sliced(nameStart, equals - nameStart), page.sliced(valueStart, valueEnd - valueStart)});
        pos = semicolon + 1;
    }
    return vars;
}
