#include "BareVkIdLoop.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>

namespace {

struct Reply
{
    long status = 0;
    std::string body;
    std::string location;
};

size_t collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

bool request(const BareVkIdSession& s, const std::string& host, const std::string& pathAndQuery,
             const std::string* post, Reply& reply)
{
    CURL* h = curl_easy_init();
    if (!h)
        return false;
    const std::string url = "https://" + host + pathAndQuery;
    const std::string connectTo = host + ":443:127.0.0.1:" + std::to_string(s.httpsPort);
    curl_slist* mapping = curl_slist_append(nullptr, connectTo.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, mapping);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
    if (!s.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, s.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(post->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->c_str());
    }
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location)
        reply.location = location;
    curl_easy_cleanup(h);
    curl_slist_free_all(mapping);
    return rc == CURLE_OK;
}

std::string escaped(const std::string& text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

QJsonObject json(const Reply& r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

bool takeTokens(BareVkIdSession& s, const Reply& r)
{
    const QJsonObject o = json(r);
    s.access = o.value(QLatin1StringView("access_token")).toString().toStdString();
    s.refresh = o.value(QLatin1StringView("refresh_token")).toString().toStdString();
    return r.status == 200 && !s.access.empty() && !s.refresh.empty();
}

bool statusGet(const BareVkIdSession& s, std::string* status)
{
    const std::string body = "access_token=" + escaped(s.access) + "&v=5.199";
    Reply r;
    if (!request(s, s.apiHost, "/method/status.get", &body, r))
        return false;
    const QJsonValue text = json(r).value(QLatin1StringView("response"))[QLatin1StringView("text")];
    if (status)
        *status = text.toString().toStdString();
    return text.isString();
}

} // namespace

bool BareSignIn(BareVkIdSession& s)
{
    const std::string verifier = "bench-verifier-0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string challenge =
        QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    const std::string redirect = "http://127.0.0.1:1/vkid";
    const std::string state = "bench-state-0123456789abcdefghijklmnop";
    Reply page;
    if (!request(s, s.vkidHost,
                 "/authorize?response_type=code&client_id=" + s.clientId + "&redirect_uri=" +
                     escaped(redirect) + "&state=" + state + "&code_challenge=" + challenge +
                     "&code_challenge_method=S256&scope=vkid.personal_info%20status",
                 nullptr, page) ||
        page.status != 302)
        return false;
    const QUrlQuery answer(QUrl(QString::fromStdString(page.location)).query());
    const std::string code = answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString();
    s.device = answer.queryItemValue(QStringLiteral("device_id"), QUrl::FullyDecoded).toStdString();
    const std::string body = "grant_type=authorization_code&code=" + escaped(code) +
                             "&code_verifier=" + verifier + "&client_id=" + s.clientId +
                             "&device_id=" + escaped(s.device) + "&redirect_uri=" + escaped(redirect) +
                             "&state=" + state;
    Reply token;
    return request(s, s.vkidHost, "/oauth2/auth", &body, token) && takeTokens(s, token);
}

bool BareRefreshAndStatusGet(BareVkIdSession& s, std::string* status)
{
    const std::string body = "grant_type=refresh_token&refresh_token=" + escaped(s.refresh) +
                             "&client_id=" + s.clientId + "&device_id=" + escaped(s.device) +
                             "&state=bench-state-0123456789abcdefghijklmnop";
    Reply token;
    return request(s, s.vkidHost, "/oauth2/auth", &body, token) && takeTokens(s, token) &&
           statusGet(s, status);
}

bool BareStatusSetAndGet(BareVkIdSession& s, const std::string& text)
{
    const std::string body = "access_token=" + escaped(s.access) + "&v=5.199&text=" + escaped(text);
    Reply r;
    if (!request(s, s.apiHost, "/method/status.set", &body, r) ||
        json(r).value(QLatin1StringView("response")).toInt() != 1)
        return false;
    std::string back;
    return statusGet(s, &back) && back == text;
}
