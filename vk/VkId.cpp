#include "VkId.h"

#include <cstring>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include "net/AsyncHttp.h"
#include "net/Clock.h"
#include "net/Exception.h"
#include "vk/VKapi.h"

using namespace Qt::StringLiterals;

namespace {

constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::function<void(int)>& pauseSeam()
{
    static std::function<void(int)> pause;
    return pause;
}

QString fieldError(const QString& service, const QString& field)
{
    return service + u" прислал ответ неверного вида (поле "_s + field + u")"_s;
}

QString requiredText(const QJsonObject& o, const QString& field, const QString& service)
{
    const QJsonValue v = o.value(field);
    if (!v.isString() || v.toString().isEmpty())
        throw Exception(fieldError(service, field));
    return v.toString();
}

qint64 requiredInteger(const QJsonObject& o, const QString& field, const QString& service)
{
    const QJsonValue v = o.value(field);
    const double d = v.toDouble(-1);
    // Beyond 2^53 a double no longer holds every integer; no id or lifetime comes near it.
    if (!v.isDouble() || d < 0 || d > 9007199254740992.0 || d != double(qint64(d)))
        throw Exception(fieldError(service, field));
    return qint64(d);
}

// The tokens of a reply of /oauth2/auth; the device stays the one the request named.
VkIdTokens tokensOf(const QJsonObject& reply, const QString& deviceId, const QString& expectedState)
{
    const QString service = u"VK ID"_s;
    if (reply.contains(u"error"_s)) {
        const QString error = reply.value(u"error"_s).toString();
        const QString description = reply.value(u"error_description"_s).toString();
        const QString text = u"Ошибка VK ID: "_s + (error.isEmpty() ? u"неизвестная"_s : error) +
                             (description.isEmpty() ? QString() : u" ("_s + description + u")"_s);
        if (error == u"invalid_grant")
            throw EVKError(text);
        throw Exception(text);
    }
    const QJsonValue state = reply.value(u"state"_s);
    if (!state.isUndefined() && state.toString() != expectedState)
        throw Exception(u"VK ID прислал ответ на чужой запрос (state не совпадает)"_s);
    VkIdTokens tokens;
    tokens.accessToken = requiredText(reply, u"access_token"_s, service);
    tokens.refreshToken = requiredText(reply, u"refresh_token"_s, service);
    tokens.userId = requiredInteger(reply, u"user_id"_s, service);
    if (tokens.userId == 0)
        throw Exception(fieldError(service, u"user_id"_s));
    tokens.expiresAt = ClockNow() + requiredInteger(reply, u"expires_in"_s, service);
    tokens.deviceId = deviceId;
    return tokens;
}

} // namespace

QString VkIdClientId()
{
    return QStringLiteral(QUILLBOX_VKID_CLIENT_ID);
}

QString VkIdHost()
{
    return QStringLiteral(QUILLBOX_VKID_HOST);
}

QString VkIdUrl(const QString& path)
{
    return u"https://"_s + VkIdHost() + path;
}

QString VkApiMethodUrl(const QString& name)
{
    return u"https://"_s + QStringLiteral(QUILLBOX_VK_API_HOST) + u"/method/"_s + name;
}

QString VkIdRandomText(int length)
{
    QString text;
    text.reserve(length);
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(kUrlSafe[random->bounded(64)]));
    return text;
}

VkIdPkce VkIdPkce::Generate(int length)
{
    const QString verifier = VkIdRandomText(qBound(43, length, 128));
    return {verifier, ChallengeOf(verifier)};
}

QString VkIdPkce::ChallengeOf(const QString& verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool VkIdPkce::IsValidVerifier(const QString& verifier)
{
    if (verifier.size() < 43 || verifier.size() > 128)
        return false;
    for (const QChar c : verifier) {
        if (c.unicode() > 127 || !std::strchr(kUrlSafe, char(c.unicode())) || c.unicode() == 0)
            return false;
    }
    return true;
}

VkIdRedirect VkIdRedirect::FromQuery(const QueryItems& query)
{
    VkIdRedirect r;
    r.code = QueryValue(query, u"code");
    r.state = QueryValue(query, u"state");
    r.deviceId = QueryValue(query, u"device_id");
    r.error = QueryValue(query, u"error");
    r.errorDescription = QueryValue(query, u"error_description");
    return r;
}

VkIdRedirect VkIdRedirect::FromAddress(const QString& address)
{
    const QString trimmed = address.trimmed();
    QueryItems items;
    const qsizetype question = trimmed.indexOf(u'?');
    const qsizetype hash = trimmed.indexOf(u'#');
    if (question >= 0)
        items += ParseQueryItems(
            QStringView(trimmed).mid(question + 1, hash > question ? hash - question - 1 : -1));
    if (hash >= 0)
        items += ParseQueryItems(QStringView(trimmed).mid(hash + 1));
    return FromQuery(items);
}

void VkIdClock::Pause(int ms)
{
    if (pauseSeam()) {
        pauseSeam()(ms);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void VkIdClock::SetPause(std::function<void(int)> pause)
{
    pauseSeam() = std::move(pause);
}

QByteArray FormPair(const QString& name, const QString& value)
{
    return QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
}

QJsonObject PostForJson(const QString& url, const QByteArray& form, const QString& service)
{
    const std::unique_ptr<TAsyncHttp> http = CreateHttp(url);
    http->Agent = u"Quillbox"_s;
    http->Accept = u"application/json"_s;
    // A token request is never sent on to another address.
    http->FollowRelocation = false;
    http->SetPostData(form);
    http->Post();
    if (!http->ErrorText().isEmpty() || http->StatusCode() == 0) {
        const QString reason = http->ErrorText().isEmpty() ? u"нет ответа"_s : http->ErrorText();
        throw Exception(u"Нет связи с "_s + service + u": "_s + reason);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(http->ResponseBytes(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Exception(service + u" прислал ответ, который не удалось разобрать (HTTP "_s +
                        QString::number(http->StatusCode()) + u")"_s);
    return document.object();
}

VkIdAuthorization::VkIdAuthorization(const QString& clientId, const QString& redirectUri,
                                     const QString& state)
    : m_clientId(clientId), m_redirectUri(redirectUri), m_state(state), m_pkce(VkIdPkce::Generate())
{
}

QString VkIdAuthorization::AuthorizeUrl() const
{
    const QByteArray query = "response_type=code&" + FormPair(u"client_id"_s, m_clientId) + '&' +
                             FormPair(u"redirect_uri"_s, m_redirectUri) + '&' +
                             FormPair(u"state"_s, m_state) + '&' +
                             FormPair(u"code_challenge"_s, m_pkce.challenge) +
                             "&code_challenge_method=S256&scope=vkid.personal_info%20status";
    return VkIdUrl(u"/authorize?"_s + QString::fromLatin1(query));
}

VkIdTokens VkIdAuthorization::Complete(const VkIdRedirect& redirect) const
{
    if (redirect.state != m_state)
        throw Exception(u"Ответ VK ID не относится к начатому входу (state не совпадает)"_s);
    if (!redirect.error.isEmpty()) {
        throw Exception(
            u"VK ID отказал во входе: "_s + redirect.error +
            (redirect.errorDescription.isEmpty() ? QString() : u" ("_s + redirect.errorDescription + u")"_s));
    }
    if (redirect.code.isEmpty() || redirect.deviceId.isEmpty())
        throw Exception(u"В ответе VK ID нет кода входа или device_id"_s);
    const QByteArray form = "grant_type=authorization_code&" + FormPair(u"code"_s, redirect.code) + '&' +
                            FormPair(u"code_verifier"_s, m_pkce.verifier) + '&' +
                            FormPair(u"client_id"_s, m_clientId) + '&' +
                            FormPair(u"device_id"_s, redirect.deviceId) + '&' +
                            FormPair(u"redirect_uri"_s, m_redirectUri) + '&' + FormPair(u"state"_s, m_state);
    try {
        return tokensOf(PostForJson(VkIdUrl(u"/oauth2/auth"_s), form, u"VK ID"_s), redirect.deviceId,
                        m_state);
    } catch (const EVKError& e) {
        // A spent or expired code: the user starts the sign-in again; no saved account is involved.
        throw Exception(e.Message());
    }
}

VkIdTokens VkIdRefresh(const QString& clientId, const VkIdTokens& tokens)
{
    if (tokens.refreshToken.isEmpty() || tokens.deviceId.isEmpty())
        throw EVKError(u"Нет данных для входа через VK ID: войдите снова"_s);
    const QString state = VkIdRandomText(32);
    const QByteArray form = "grant_type=refresh_token&" + FormPair(u"refresh_token"_s, tokens.refreshToken) +
                            '&' + FormPair(u"client_id"_s, clientId) + '&' +
                            FormPair(u"device_id"_s, tokens.deviceId) + '&' + FormPair(u"state"_s, state);
    VkIdTokens renewed =
        tokensOf(PostForJson(VkIdUrl(u"/oauth2/auth"_s), form, u"VK ID"_s), tokens.deviceId, state);
    if (tokens.userId != 0 && renewed.userId != tokens.userId)
        throw Exception(u"VK ID вернул вход другого пользователя"_s);
    return renewed;
}
