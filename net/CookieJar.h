#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

struct TCookie
{
    QStringList Values; // name=value lines, in order of first arrival
    QString Domain;
};

// Bounds of the jar, so that no server can make every later request carry an endless Cookie
// header. Past a count the cookie set longest ago goes first. A pair over the size cap is not kept.
inline constexpr int CookiesPerDomainCap = 50;
inline constexpr int CookiesTotalCap = 3000;
inline constexpr qsizetype CookiePairCap = 4096;
inline constexpr qsizetype CookieHeaderCap = 8000; // one domain's header value, in characters

// The process-wide cookie store. Every operation holds one lock, so both threads may use it.
class TCookieList
{
public:
    std::optional<TCookie> Find(const QString& domain) const; // a copy, taken under the lock
    void SetCookie(const QString& domain, const QString& pair);
    QString GetCookieHeader(const QString& domain) const;
    int Count() const; // domains that hold cookies

private:
    struct Record
    {
        TCookie cookie;
        std::vector<quint64> setAt; // per line of cookie.Values: when it was last set
    };
    void DropOldest(Record* within);

    mutable std::mutex m_lock;
    std::vector<Record> m_cookies;
    quint64 m_clock = 0;
    int m_total = 0;
};

extern TCookieList* CookieJar;

void CookieJarStart(); // creates CookieJar
void CookieJarStop();  // releases it

// The last two labels of a host ("http://" removed, path dropped); see the tests for the rules.
QString CookieDomainOf(const QString& address);
// Whether a cookie's domain attribute may be set by this host: the host itself or a name under it,
// never a single label for another host, never a part of an address in digits.
bool CookieDomainMatches(const QString& domainAttribute, const QString& host);
