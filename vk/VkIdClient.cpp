#include "VkIdClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>

#include "net/Clock.h"
#include "net/Exception.h"
#include "net/LoopbackListener.h"
#include "vk/VKapi.h"
#include "vk/VkJson.h"

using namespace Qt::StringLiterals;

namespace {

const QString kLoginPrefix = u"vkid:"_s;
const QString kRenewalVersion = u"v1"_s;
const QString kRedirectPath = u"/vkid"_s;
constexpr int kFloodPauseMs = 1000;
// A token this close to its end is renewed before use rather than sent to be refused.
constexpr qint64 kExpiryMarginSeconds = 60;

QString wrongReply(const QString& field)
{
    return u"VK прислал ответ неверного вида (поле "_s + field + u")"_s;
}

QString percent(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString unpercent(const QString& value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value.toLatin1()));
}

// Optional text member: absent or null is empty, any other type than a string is a wrong reply.
QString optionalText(const QJsonObject& o, const QString& field)
{
    const QJsonValue v = o.value(field);
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        throw Exception(wrongReply(field));
    return v.toString();
}

} // namespace

VkIdClient::VkIdClient(const QString& clientId) : m_clientId(clientId) {}

VkIdClient::VkIdClient(const VkIdTokens& tokens, const QString& clientId)
    : m_clientId(clientId), m_login(LoginOf(tokens.userId)), m_tokens(tokens), m_renewalReadable(true)
{
}

bool VkIdClient::IsVkIdLogin(const QString& login)
{
    if (!login.startsWith(kLoginPrefix) || login.size() == kLoginPrefix.size())
        return false;
    for (qsizetype i = kLoginPrefix.size(); i < login.size(); ++i) {
        if (!login[i].isDigit() || login[i].unicode() > 127)
            return false;
    }
    return true;
}

QString VkIdClient::LoginOf(qint64 userId)
{
    return kLoginPrefix + QString::number(userId);
}

QString VkIdClient::EncodeRenewal(const VkIdTokens& t)
{
    return QStringList{kRenewalVersion,        percent(t.refreshToken),      percent(t.deviceId),
                       percent(t.accessToken), QString::number(t.expiresAt), QString::number(t.userId)}
        .join(u';');
}

std::optional<VkIdTokens> VkIdClient::DecodeRenewal(const QString& password)
{
    const QStringList parts = password.split(u';');
    if (parts.size() != 6 || parts[0] != kRenewalVersion)
        return std::nullopt;
    VkIdTokens t;
    bool expiresOk = false;
    bool userOk = false;
    t.refreshToken = unpercent(parts[1]);
    t.deviceId = unpercent(parts[2]);
    t.accessToken = unpercent(parts[3]);
    t.expiresAt = parts[4].toLongLong(&expiresOk);
    t.userId = parts[5].toLongLong(&userOk);
    if (!expiresOk || !userOk || t.refreshToken.isEmpty() || t.deviceId.isEmpty())
        return std::nullopt;
    return t;
}

QString VkIdClient::Login() const
{
    return m_login;
}

QString VkIdClient::Password() const
{
    return m_renewalReadable ? EncodeRenewal(m_tokens) : m_unreadPassword;
}

void VkIdClient::SetCredentials(const QString& login, const QString& password)
{
    m_login = login;
    m_displayName.reset();
    const std::optional<VkIdTokens> tokens = DecodeRenewal(password);
    m_renewalReadable = tokens.has_value();
    m_tokens = tokens.value_or(VkIdTokens());
    m_unreadPassword = m_renewalReadable ? QString() : password;
}

bool VkIdClient::TokenExpired() const
{
    return m_tokens.accessToken.isEmpty() || m_tokens.expiresAt <= 0 ||
           ClockNow() >= m_tokens.expiresAt - kExpiryMarginSeconds;
}

void VkIdClient::Renew()
{
    try {
        // Only a complete, checked reply replaces the tokens: a failed renewal keeps the account as saved.
        m_tokens = VkIdRefresh(m_clientId, m_tokens);
    } catch (const EVKError& e) {
        throw EVKError(u"Вход через VK ID больше не действует, войдите снова. "_s + e.Message());
    }
}

QJsonValue VkIdClient::Call(const QString& method, const Params& params)
{
    if (!m_renewalReadable)
        throw EVKError(u"Нет данных для входа через VK ID, войдите снова"_s);
    bool renewed = false;
    bool waited = false;
    QString captchaSid;
    QString captchaKey;
    for (;;) {
        if (!renewed && TokenExpired()) {
            Renew();
            renewed = true;
        }
        QByteArray form;
        for (const auto& [name, value] : params)
            form += FormPair(name, value) + '&';
        if (!captchaSid.isEmpty())
            form +=
                FormPair(u"captcha_sid"_s, captchaSid) + '&' + FormPair(u"captcha_key"_s, captchaKey) + '&';
        form += FormPair(u"access_token"_s, m_tokens.accessToken) + "&v=5.199";
        const QJsonObject reply = PostForJson(VkApiMethodUrl(method), form, u"VK"_s);

        const QJsonValue error = reply.value(u"error"_s);
        if (error.isObject()) {
            const QJsonObject e = error.toObject();
            const int code = e.value(u"error_code"_s).toInt(-1);
            const QString message = u"Ошибка VK: "_s + JsonText(e.value(u"error_msg"_s));
            if (code == 5) {
                // The token was refused before its time (revoked, or the clock is off): renew once.
                if (renewed)
                    throw EVKError(message);
                Renew();
                renewed = true;
                continue;
            }
            if (code == 6 && !waited) {
                VkIdClock::Pause(kFloodPauseMs);
                waited = true;
                continue;
            }
            if (code == 14) {
                captchaSid = JsonText(e.value(u"captcha_sid"_s));
                captchaKey.clear();
                if (!PromptCaptcha(JsonText(e.value(u"captcha_img"_s)), captchaKey))
                    throw Exception(u"Требуется капча "_s + captchaSid);
                continue;
            }
            throw Exception(message);
        }
        if (!error.isUndefined())
            throw Exception(wrongReply(u"error"_s));
        const QJsonValue response = reply.value(u"response"_s);
        if (response.isUndefined())
            throw Exception(wrongReply(u"response"_s));
        return response;
    }
}

bool VkIdClient::SignIn()
{
    m_displayName.reset();
    DisplayName();
    return true;
}

QString VkIdClient::DisplayName()
{
    if (m_displayName)
        return *m_displayName;
    const QJsonValue response = Call(u"users.get"_s, {});
    if (!response.isArray())
        throw Exception(wrongReply(u"response"_s));
    QString name;
    const QJsonArray users = response.toArray();
    if (!users.isEmpty()) {
        if (!users.first().isObject())
            throw Exception(wrongReply(u"response"_s));
        const QJsonObject user = users.first().toObject();
        name = (optionalText(user, u"first_name"_s) + u' ' + optionalText(user, u"last_name"_s)).trimmed();
    }
    m_displayName = name;
    return name;
}

QString VkIdClient::CurrentStatus()
{
    const QJsonValue response = Call(u"status.get"_s, {});
    if (!response.isObject())
        throw Exception(wrongReply(u"response"_s));
    return optionalText(response.toObject(), u"text"_s);
}

void VkIdClient::SetStatus(const QString& text)
{
    const QJsonValue response = Call(u"status.set"_s, {{u"text"_s, text}});
    if (!response.isDouble() || response.toDouble() != 1)
        throw Exception(u"Не удалось отправить статус"_s);
}

VkIdSignIn::VkIdSignIn(const QString& clientId, QObject* parent) : QObject(parent), m_clientId(clientId) {}

VkIdSignIn::~VkIdSignIn() = default;

void VkIdSignIn::SetListenerTimeout(int ms)
{
    if (m_listener)
        m_listener->SetRequestTimeout(ms);
}

bool VkIdSignIn::Start(const UrlOpener& openUrl)
{
    if (m_clientId.isEmpty()) {
        m_error = u"В этой сборке нет идентификатора приложения VK ID"_s;
        return false;
    }
    const QString state = VkIdRandomText(43);
    m_listener = new LoopbackListener(kRedirectPath, state, this);
    if (!m_listener->Start()) {
        m_error = u"Не удалось открыть порт на 127.0.0.1 для ответа VK ID"_s;
        return false;
    }
    m_authorization = std::make_unique<VkIdAuthorization>(m_clientId, m_listener->RedirectUri(), state);
    connect(m_listener, &LoopbackListener::Received, this,
            [this](const QueryItems& query) { Finish(VkIdRedirect::FromQuery(query)); });
    connect(m_listener, &LoopbackListener::Refused, this,
            [this](const QString& reason) { emit Notice(u"Отклонён запрос к Quillbox: "_s + reason); });
    if (!openUrl || !openUrl(QUrl(AuthorizeUrl(), QUrl::StrictMode)))
        emit Notice(u"Браузер не открылся: откройте адрес входа вручную"_s);
    return true;
}

QString VkIdSignIn::AuthorizeUrl() const
{
    return m_authorization ? m_authorization->AuthorizeUrl() : QString();
}

void VkIdSignIn::Accept(const QString& finalAddress)
{
    if (!m_authorization || m_finished)
        return;
    const VkIdRedirect redirect = VkIdRedirect::FromAddress(finalAddress);
    if (redirect.state != m_authorization->State()) {
        emit Notice(u"Этот адрес не относится к начатому входу"_s);
        return;
    }
    Finish(redirect);
}

void VkIdSignIn::Cancel()
{
    m_finished = true;
    m_cancelled = true;
    if (m_listener)
        m_listener->deleteLater();
    m_listener = nullptr;
}

std::unique_ptr<VkIdClient> VkIdSignIn::TakeClient()
{
    return std::move(m_client);
}

void VkIdSignIn::Finish(const VkIdRedirect& redirect)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_listener)
        m_listener->deleteLater();
    m_listener = nullptr;
    // The exchange runs the event loop: the user may cancel meanwhile, or the owner may go.
    const VkIdAuthorization authorization = *m_authorization;
    const QString clientId = m_clientId;
    const QPointer<VkIdSignIn> self(this);
    std::unique_ptr<VkIdClient> client;
    QString failure;
    try {
        client = std::make_unique<VkIdClient>(authorization.Complete(redirect), clientId);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || m_cancelled)
        return;
    if (!client) {
        emit Failed(failure);
        return;
    }
    m_client = std::move(client);
    emit Succeeded();
}
