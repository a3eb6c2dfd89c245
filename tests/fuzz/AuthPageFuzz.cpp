// The application authorisation page's "var name = 'value';" scan: on any page it reports only
// what the page says, and on a page of such lines it finds each one, in order. Run with -timeout: the
// scan must stay linear in the page.
#include <cstring>
#include <utility>
#include <vector>

#include "net/CodePage.h"
#include "tests/fuzz/FuzzCheck.h"
#include "vk/VKapi.h"

using namespace Qt::StringLiterals;

namespace {

using Vars = std::vector<std::pair<QString, QString>>;

Vars Scan(const QString& page)
{
    Vars vars;
    ScanAuthorizePage(page,
                      [&vars](const QString& name, const QString& value) { vars.emplace_back(name, value); });
    return vars;
}

QString Keep(const QByteArray& bytes, const char* allowed)
{
    QByteArray out;
    for (const char c : bytes)
        if (std::strchr(allowed, c) && c)
            out += c;
    return QString::fromLatin1(out);
}

} // namespace

// Input: the page; also read as name/value pairs (LF between the fields) for a page built of lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const QString page = FromAnsi(bytes);
    for (const auto& [name, value] : Scan(page)) {
        FUZZ_CHECK(page.contains(u"var "_s + name + u" = "_s, Qt::CaseInsensitive));
        FUZZ_CHECK(page.contains(value, Qt::CaseInsensitive));
    }

    const QList<QByteArray> fields = bytes.split('\n');
    Vars expected;
    QString built = u"<html><script>\n"_s;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString name = Keep(fields[i], "abcdefghijklmnopqrstuvwxyz_0123456789");
        const QString value = Keep(fields[i + 1], "abcdefghijklmnopqrstuvwxyz0123456789%{}\":,._-");
        if (name.isEmpty())
            continue;
        built += u"  var "_s + name + u" = '"_s + value + u"';\n"_s;
        expected.emplace_back(name, value);
    }
    built += u"</script></html>\n"_s;
    FUZZ_CHECK(Scan(built) == expected);
    return 0;
}
