#include "CookieJar.h"

#include <algorithm>
#include <memory>

#include <QUrl>

#include "AsyncHttp.h"
#include "StrRepl.h"
#include "Web.h"

using namespace Qt::StringLiterals;

TCookieList* CookieJar = nullptr;

namespace {

std::unique_ptr<TCookieList> s_jar;

// The jar never shares string data with its callers: each thread then owns what it holds, and no
// reference count is touched from two threads (ThreadSanitizer cannot see Qt's, inside QtCore).
QString Detached(const QString& s)
{
    return QString(s.constData(), s.size());
}

TCookie DetachedCopy(const TCookie& cookie)
{
    TCookie copy;
    copy.Domain = Detached(cookie.Domain);
    copy.Values.reserve(cookie.Values.size());
    for (const QString& line : cookie.Values)
        copy.Values.append(Detached(line));
    return copy;
}

QString CookieName(const QString& pair)
{
    const qsizetype eq = pair.indexOf(u'=');
    return eq < 0 ? pair : pair.left(eq);
}

} // namespace

std::optional<TCookie> TCookieList::Find(const QString& domain) const
{
    std::lock_guard lock(m_lock);
    for (const Record& record : m_cookies) {
        if (record.cookie.Domain == domain)
            return DetachedCopy(record.cookie);
    }
    return std::nullopt;
}

void TCookieList::SetCookie(const QString& domain, const QString& pair)
{
    if (pair.size() > CookiePairCap)
        return;
    std::lock_guard lock(m_lock);
    Record* record = nullptr;
    for (Record& r : m_cookies) {
        if (r.cookie.Domain == domain) {
            record = &r;
            break;
        }
    }
    if (!record) {
        m_cookies.push_back(Record{TCookie{{}, Detached(domain)}, {}});
        record = &m_cookies.back();
    }
    const quint64 now = ++m_clock;
    const QString name = CookieName(pair);
    QStringList& values = record->cookie.Values;
    bool replaced = false;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString& line = values[i];
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            values[i] = Detached(pair);
            record->setAt[static_cast<size_t>(i)] = now;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        values.append(Detached(pair));
        record->setAt.push_back(now);
        ++m_total;
    }

    // The header of a domain is its pairs, each with a ";", and a blank between two.
    const auto headerSize = [](const QStringList& lines) {
        qsizetype size = lines.isEmpty() ? 0 : -1;
        for (const QString& line : lines)
            size += line.size() + 2;
        return size;
    };
    // The pair just set is the newest, so it is never the one dropped.
    while (values.size() > CookiesPerDomainCap || headerSize(values) > CookieHeaderCap)
        DropOldest(record);
    while (m_total > CookiesTotalCap)
        DropOldest(nullptr);
}

void TCookieList::DropOldest(Record* within)
{
    // Under the lock. A linear search: the jar holds a few thousand pairs at most.
    Record* oldestRecord = nullptr;
    size_t oldestLine = 0;
    for (Record& r : m_cookies) {
        if (within && &r != within)
            continue;
        for (size_t i = 0; i < r.setAt.size(); ++i) {
            if (!oldestRecord || r.setAt[i] < oldestRecord->setAt[oldestLine]) {
                oldestRecord = &r;
                oldestLine = i;
            }
        }
    }
    if (!oldestRecord)
        return;
    oldestRecord->cookie.Values.removeAt(static_cast<qsizetype>(oldestLine));
    oldestRecord->setAt.erase(oldestRecord->setAt.begin() + static_cast<std::ptrdiff_t>(oldestLine));
    --m_total;
    if (oldestRecord->setAt.empty())
        m_cookies.erase(m_cookies.begin() + (oldestRecord - m_cookies.data()));
}

QString TCookieList::GetCookieHeader(const QString& domain) const
{
    std::lock_guard lock(m_lock);
    QString header;
    for (const Record& record : m_cookies) {
        if (record.cookie.Domain != domain)
            continue;
        for (const QString& line : record.cookie.Values) {
            if (!header.isEmpty())
                header += u' ';
            header += line + u';';
        }
        break;
    }
    return header;
}

int TCookieList::Count() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_cookies.size());
}

void CookieJarStart()
{
    if (!s_jar)
        s_jar = std::make_unique<TCookieList>();
    CookieJar = s_jar.get();
}

void CookieJarStop()
{
    CookieJar = nullptr;
    s_jar.reset();
}

QString CookieDomainOf(const QString& address)
{
    QString rest = FastReplace(address, u"http://"_s, QString(), false);
    const qsizetype slash = rest.indexOf(u'/');
    if (slash >= 0)
        rest.truncate(slash);
    QString label;
    for (qsizetype dot = rest.indexOf(u'.'); dot >= 0; dot = rest.indexOf(u'.')) {
        label = rest.left(dot);
        rest.remove(0, dot + 1);
    }
    const QString domain = label + u'.' + rest;
    return domain == u"."_s ? QString() : domain;
}

bool CookieDomainMatches(const QString& domainAttribute, const QString& host)
{
    QString domain = domainAttribute.trimmed().toLower();
    if (domain.startsWith(u'.'))
        domain.remove(0, 1);
    const QString name = host.toLower();
    if (domain.isEmpty() || name.isEmpty())
        return false;
    if (domain == name)
        return true;
    const bool address = name.contains(u':') || std::all_of(name.cbegin(), name.cend(),
                                                            [](QChar c) { return c == u'.' || c.isDigit(); });
    if (address || !domain.contains(u'.'))
        return false;
    return name.endsWith(u'.' + domain);
}

void TAsyncHttp::HandleSetCookie(TAsyncHttp*, const QString& value, bool&)
{
    if (!CookieJar)
        return;
    const std::unique_ptr<TRegEx> re = CreateRegEx(value, u"(.*?);.*?(?:domain=(.*?))?(?:$|;)"_s);
    if (!re->Match())
        return;
    // While the hooks run, Location() is the address of the reply that carried the cookie, which on
    // a redirect may be another host than the one asked.
    const QString sender = Location().isEmpty() ? URL : Location();
    const QString attribute = re->Group(2);
    QString domain = CookieDomainOf(attribute);
    if (domain.isEmpty())
        domain = CookieDomainOf(sender);
    else if (!CookieDomainMatches(attribute, QUrl(sender).host()))
        return; // a host may not set cookies for another
    CookieJar->SetCookie(domain, re->Group(1));
}

void TAsyncHttp::PrepareCookies()
{
    Cookie = CookieJar ? CookieJar->GetCookieHeader(CookieDomainOf(URL)) : QString();
}
