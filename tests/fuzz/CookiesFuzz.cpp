// The cookie jar fed Set-Cookie lines as a reply delivers them: a name is held once per domain, the
// Cookie header is made of what is held, a cookie without a domain attribute lands in the sender's
// cookie domain, and CookieDomainOf gives at most two labels and is its own fixed point.
#include "net/AsyncHttp.h"
#include "net/CodePage.h"
#include "net/CookieJar.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace Qt::StringLiterals;

namespace {

void CheckDomainOf(const QString& address)
{
    const QString domain = CookieDomainOf(address);
    FUZZ_CHECK(!domain.contains(u'/'));
    FUZZ_CHECK(domain.count(u'.') <= 1);
    FUZZ_CHECK(domain.isEmpty() || domain.contains(u'.'));
    FUZZ_CHECK(CookieDomainOf(domain) == domain);
}

void CheckJarDomain(const QString& domain)
{
    const std::optional<TCookie> cookie = CookieJar->Find(domain);
    if (!cookie) {
        FUZZ_CHECK(CookieJar->GetCookieHeader(domain).isEmpty());
        return;
    }
    QStringList names;
    for (const QString& line : cookie->Values) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString name = line.left(eq).toCaseFolded();
        FUZZ_CHECK(!names.contains(name));
        names.append(name);
    }
    const QString header = CookieJar->GetCookieHeader(domain);
    FUZZ_CHECK(header == (cookie->Values.isEmpty() ? QString() : cookie->Values.join(u"; "_s) + u';'));
}

} // namespace

// Input: the requested address on the first line, one Set-Cookie value on each further line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HttpGlobalInit();
    CookieJarStart();
    const QStringList lines = FromAnsi(FuzzBytes(data, size)).remove(u'\r').split(u'\n');
    TAsyncHttp http;
    http.URL = lines.first();
    CheckDomainOf(http.URL);
    const QString sender = CookieDomainOf(http.URL);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& value = lines[i];
        CheckDomainOf(value);
        bool accept = true;
        http.OnCookie(&http, value, accept);
        CheckJarDomain(sender);
        // Without a domain attribute the pair before the first ";" is the sender's own cookie.
        const qsizetype semicolon = value.indexOf(u';');
        if (semicolon >= 0 && !value.contains(u"domain="_s, Qt::CaseInsensitive) && !sender.isEmpty()) {
            const QString pair = value.left(semicolon);
            const std::optional<TCookie> held = CookieJar->Find(sender);
            FUZZ_CHECK(held && held->Values.contains(pair));
        }
    }
    FUZZ_CHECK(CookieJar->Count() <= lines.size());
    CookieJarStop();
    return 0;
}
