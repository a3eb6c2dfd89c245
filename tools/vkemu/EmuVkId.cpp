// VK ID (OAuth 2.1 with PKCE) and the current method API, served on the HTTPS listener.
#include "Emulator.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include "CaptchaImage.h"
#include "EmuReplies.h"

using namespace Qt::StringLiterals;

namespace emu {
namespace {

constexpr qint64 kDefaultCodeTtl = 600;
constexpr qint64 kDefaultAccessTtl = 3600;
constexpr qint64 kDefaultRefreshTtl = 180 * 86400;

using Params = std::map<QByteArray, QByteArray>;

// The query first, then the body: a parameter in both counts as the body has it.
Params paramsOf(const RawRequest& rq)
{
    Params p;
    for (const auto& [n, v] : parseForm(rq.query))
        p[n] = v;
    if (rq.method == "POST") {
        for (const auto& [n, v] : parseForm(rq.body))
            p[n] = v;
    }
    return p;
}

QByteArray valueOf(const Params& p, const char* name)
{
    const auto it = p.find(name);
    return it == p.end() ? QByteArray() : it->second;
}

bool isSecretName(const QByteArray& name)
{
    return name == "access_token" || name == "refresh_token" || name == "id_token" || name == "code" ||
           name == "code_verifier" || name == "client_secret";
}

QByteArray base64url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Reply htmlPage(int status, const QString& title, const QString& text)
{
    Reply r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = (u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>"_s + title.toHtmlEscaped() +
              u"</title></head><body><h1>"_s + title.toHtmlEscaped() + u"</h1><p>"_s + text.toHtmlEscaped() +
              u"</p></body></html>"_s)
                 .toUtf8();
    return r;
}

Reply oauthError(const QByteArray& error, const QString& description, const QByteArray& state)
{
    QJsonObject o{{u"error"_s, latin1(error)}, {u"error_description"_s, description}};
    if (!state.isEmpty())
        o.insert(u"state"_s, QString::fromUtf8(state));
    Reply r = jsonReply(o);
    r.status = 400;
    return r;
}

QByteArray withQuery(const QByteArray& uri, const std::vector<std::pair<QByteArray, QByteArray>>& items)
{
    QByteArray out = uri;
    char sep = uri.contains('?') ? '&' : '?';
    for (const auto& [n, v] : items) {
        out += sep + n + '=' + QUrl::toPercentEncoding(QString::fromUtf8(v));
        sep = '&';
    }
    return out;
}

bool isLoopbackRedirect(const QByteArray& uri)
{
    const QUrl url(QString::fromUtf8(uri), QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"http" && url.port() > 0 && !url.hasFragment() &&
           (url.host() == u"127.0.0.1" || url.host() == u"::1");
}

QString defaultMessage(int code)
{
    switch (code) {
    case 1:
        return u"Unknown error occurred"_s;
    case 5:
        return u"User authorization failed: invalid access_token (4)."_s;
    case 6:
        return u"Too many requests per second"_s;
    case 9:
        return u"Flood control"_s;
    case 10:
        return u"Internal server error"_s;
    case 14:
        return u"Captcha needed"_s;
    case 15:
        return u"Access denied"_s;
    case 100:
        return u"One of the parameters specified was missing or invalid"_s;
    default:
        return u"Error"_s;
    }
}

} // namespace

const QByteArray kVkIdHost = QByteArray(VKEMU_VKID_HOST).toLower();

QByteArray Masked(const QByteArray& secret)
{
    return "masked-" + QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex().left(8);
}

QByteArray MaskedAuthorization(const QByteArray& value)
{
    const qsizetype blank = value.indexOf(' ');
    return blank < 0 ? Masked(value) : value.left(blank + 1) + Masked(value.mid(blank + 1).trimmed());
}

QByteArray Emulator::maskSecrets(const QByteArray& form) const
{
    if (form.isEmpty())
        return form;
    QList<QByteArray> items = form.split('&');
    for (QByteArray& item : items) {
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            continue;
        QByteArray name = item.left(eq);
        name.replace('+', ' ');
        if (isSecretName(QByteArray::fromPercentEncoding(name)))
            item = item.left(eq + 1) + Masked(item.mid(eq + 1));
    }
    return items.join('&');
}

QByteArray Emulator::randomToken(int chars)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QByteArray out;
    for (int i = 0; i < chars; ++i)
        out.append(alphabet[m_random() % 64]);
    return out;
}

void Emulator::applyVkIdScript(const QJsonObject& script)
{
    if (script.contains(u"vkid_refresh_fail"_s))
        m_refreshFailLeft = script.value(u"vkid_refresh_fail"_s).toInt();
    const QString expire = script.value(u"vkid_expire"_s).toString();
    const auto now = Clock::now() - std::chrono::seconds(1);
    if (expire == u"access" || expire == u"all") {
        for (auto& [token, t] : m_access)
            t.expires = now;
    }
    if (expire == u"refresh" || expire == u"all") {
        for (auto& [token, t] : m_refresh)
            t.expires = now;
    }
    if (script.contains(u"method_errors"_s)) {
        m_methodErrors.clear();
        for (const QJsonValue& v : script.value(u"method_errors"_s).toArray()) {
            const QJsonObject o = v.toObject();
            MethodError e;
            e.method = o.value(u"method"_s).toString().toUtf8();
            e.code = o.value(u"code"_s).toInt();
            e.message = o.value(u"message"_s).toString(defaultMessage(e.code));
            e.times = o.value(u"times"_s).toInt(1);
            m_methodErrors.push_back(e);
        }
    }
    if (script.contains(u"method_captcha"_s)) {
        const QJsonObject o = script.value(u"method_captcha"_s).toObject();
        m_methodCaptchaMethod = o.value(u"method"_s).toString().toUtf8();
        m_methodCaptchaLeft = o.value(u"count"_s).toInt();
        m_methodCaptchaAnswer = o.value(u"answer"_s).toString(QString::fromLatin1(randomDigits(5)));
        m_methodCaptchaSid.clear();
    }
}

QJsonObject Emulator::vkidState() const
{
    const auto now = Clock::now();
    int access = 0, refresh = 0;
    for (const auto& [token, t] : m_access)
        access += t.expires > now;
    for (const auto& [token, t] : m_refresh)
        refresh += t.expires > now;
    return QJsonObject{{u"live_access_tokens"_s, access},
                       {u"live_refresh_tokens"_s, refresh},
                       {u"codes_issued"_s, int(m_codes.size())},
                       {u"code_exchanges"_s, m_exchanges},
                       {u"refreshes"_s, m_refreshes},
                       {u"method_captcha_left"_s, m_methodCaptchaLeft}};
}

Reply Emulator::dispatchTls(const RawRequest& rq)
{
    if (rq.host == kVkIdHost) {
        if (rq.path == "/authorize" && rq.method == "GET")
            return vkidAuthorize(rq);
        if (rq.path == "/oauth2/auth" && rq.method == "POST")
            return vkidToken(rq);
        return textReply(404, "not found");
    }
    if (rq.host == kApiHost) {
        if (rq.path.startsWith("/method/"))
            return method(rq);
        if (rq.path == "/captcha.php" && rq.method == "GET")
            return methodCaptchaImage(rq);
        return textReply(404, "not found");
    }
    return textReply(404, "unknown host");
}

Reply Emulator::vkidAuthorize(const RawRequest& rq)
{
    const Params p = paramsOf(rq);
    const QByteArray clientId = valueOf(p, "client_id");
    const QByteArray redirectUri = valueOf(p, "redirect_uri");
    const QByteArray state = valueOf(p, "state");
    // An unknown application or return address gets a page, never a redirect: the address may be
    // anybody's.
    if (clientId.isEmpty() ||
        clientId != m_script.value(u"vkid_client_id"_s).toString(u"51234567"_s).toUtf8())
        return htmlPage(400, u"Ошибка авторизации"_s, u"Неизвестное приложение (client_id)."_s);
    bool allowed = false;
    const QJsonArray prefixes = m_script.value(u"vkid_redirect_prefixes"_s).toArray();
    if (prefixes.isEmpty()) {
        allowed = isLoopbackRedirect(redirectUri);
    } else {
        for (const QJsonValue& v : prefixes)
            allowed = allowed || redirectUri.startsWith(v.toString().toUtf8());
    }
    if (redirectUri.isEmpty() || !allowed)
        return htmlPage(400, u"Ошибка авторизации"_s, u"Адрес перенаправления не разрешён (redirect_uri)."_s);

    const auto fail = [&](const QByteArray& error, const QByteArray& description) {
        std::vector<std::pair<QByteArray, QByteArray>> items{{"error", error},
                                                             {"error_description", description}};
        if (!state.isEmpty())
            items.emplace_back("state", state);
        return redirect(withQuery(redirectUri, items));
    };
    if (valueOf(p, "response_type") != "code")
        return fail("unsupported_response_type", "response_type must be code");
    static const QRegularExpression challengeShape(u"^[A-Za-z0-9_-]{43}$"_s);
    if (!challengeShape.match(QString::fromUtf8(valueOf(p, "code_challenge"))).hasMatch() ||
        valueOf(p, "code_challenge_method").toLower() != "s256")
        return fail("invalid_request", "code_challenge with code_challenge_method s256 is required");
    if (state.isEmpty())
        return fail("invalid_request", "state is required");

    const QString mode = m_script.value(u"vkid_authorize"_s).toString(u"approve"_s);
    if (mode == u"deny")
        return fail("access_denied", "User denied access");
    if (mode == u"error")
        return fail("server_error", "Internal error");
    if (mode == u"error_page")
        return htmlPage(500, u"Ошибка"_s, u"Сервис временно недоступен."_s);

    int account = m_accounts.empty() ? -1 : 0;
    const QString who = m_script.value(u"vkid_account"_s).toString();
    if (!who.isEmpty()) {
        account = -1;
        for (size_t i = 0; i < m_accounts.size(); ++i) {
            if (m_accounts[i].login.compare(who, Qt::CaseInsensitive) == 0)
                account = int(i);
        }
    }
    if (account < 0)
        return htmlPage(500, u"Ошибка"_s, u"Нет пользователя, который мог бы войти."_s);

    VkIdCode code;
    code.account = account;
    code.clientId = clientId;
    code.redirectUri = redirectUri;
    code.challenge = valueOf(p, "code_challenge");
    code.deviceId = randomToken(43);
    code.scope = valueOf(p, "scope");
    const qint64 ttl = m_script.value(u"vkid_code_ttl"_s).toInteger(kDefaultCodeTtl);
    code.expires = Clock::now() + std::chrono::seconds(ttl);
    const QByteArray codeText = "vk2.a." + randomToken(64);
    m_codes[codeText] = code;
    Reply r = redirect(withQuery(redirectUri, {{"code", codeText},
                                               {"state", mode == u"wrong_state" ? randomToken(32) : state},
                                               {"device_id", code.deviceId},
                                               {"type", "code_v2"},
                                               {"expires_in", QByteArray::number(ttl)}}));
    if (mode == u"slow")
        r.delay = m_script.value(u"vkid_authorize_seconds"_s).toDouble(5);
    return r;
}

Reply Emulator::vkidToken(const RawRequest& rq)
{
    const Params p = paramsOf(rq);
    const QByteArray grant = valueOf(p, "grant_type");
    const QByteArray state = valueOf(p, "state");
    const QByteArray clientId = valueOf(p, "client_id");
    if (clientId != m_script.value(u"vkid_client_id"_s).toString(u"51234567"_s).toUtf8())
        return oauthError("invalid_client", u"Unknown client_id"_s, state);
    if (valueOf(p, "device_id").isEmpty())
        return oauthError("invalid_request", u"device_id is required"_s, state);
    if (grant == "authorization_code")
        return vkidExchangeCode(p);
    if (grant == "refresh_token")
        return vkidRefresh(p);
    return oauthError("unsupported_grant_type", u"Unsupported grant_type"_s, state);
}

Reply Emulator::vkidExchangeCode(const Params& p)
{
    const QByteArray state = valueOf(p, "state");
    const QByteArray verifier = valueOf(p, "code_verifier");
    static const QRegularExpression verifierShape(u"^[A-Za-z0-9_-]{43,128}$"_s);
    if (!verifierShape.match(QString::fromUtf8(verifier)).hasMatch())
        return oauthError("invalid_request",
                          u"code_verifier must be 43 to 128 characters of A-Z a-z 0-9 _ -"_s, state);
    const auto it = m_codes.find(valueOf(p, "code"));
    if (it == m_codes.end())
        return oauthError("invalid_grant", u"Invalid authorization code"_s, state);
    VkIdCode& code = it->second;
    // Any second use spends the code for good and takes back what it gave (RFC 6749 4.1.2).
    if (code.used) {
        if (code.family >= 0)
            vkidRevokeFamily(code.family);
        return oauthError("invalid_grant", u"Authorization code has already been used"_s, state);
    }
    code.used = true;
    if (Clock::now() >= code.expires)
        return oauthError("invalid_grant", u"Authorization code has expired"_s, state);
    if (valueOf(p, "client_id") != code.clientId || valueOf(p, "redirect_uri") != code.redirectUri)
        return oauthError("invalid_grant", u"client_id or redirect_uri does not match the authorization"_s,
                          state);
    if (valueOf(p, "device_id") != code.deviceId)
        return oauthError("invalid_grant", u"device_id does not match the authorization"_s, state);
    if (base64url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)) != code.challenge)
        return oauthError("invalid_grant", u"code_verifier does not match code_challenge"_s, state);
    if (size_t(code.account) >= m_accounts.size())
        return oauthError("invalid_grant", u"The user is gone"_s, state);
    ++m_exchanges;
    code.family = m_nextFamily++;
    return vkidIssue(code.account, code.family, code.clientId, code.deviceId, code.scope, state);
}

Reply Emulator::vkidRefresh(const Params& p)
{
    const QByteArray state = valueOf(p, "state");
    const QByteArray token = valueOf(p, "refresh_token");
    const auto spent = m_spentRefresh.find(token);
    if (spent != m_spentRefresh.end()) {
        // A rotated token coming back means two holders: the whole sign-in is withdrawn.
        vkidRevokeFamily(spent->second);
        return oauthError("invalid_grant", u"Refresh token has already been used"_s, state);
    }
    const auto it = m_refresh.find(token);
    if (it == m_refresh.end())
        return oauthError("invalid_grant", u"Invalid refresh token"_s, state);
    const VkIdToken old = it->second;
    if (m_refreshFailLeft > 0 || Clock::now() >= old.expires) {
        if (m_refreshFailLeft > 0)
            --m_refreshFailLeft;
        m_refresh.erase(it);
        return oauthError("invalid_grant", u"Refresh token has expired"_s, state);
    }
    if (valueOf(p, "client_id") != old.clientId || valueOf(p, "device_id") != old.deviceId)
        return oauthError("invalid_grant", u"client_id or device_id does not match the refresh token"_s,
                          state);
    if (size_t(old.account) >= m_accounts.size())
        return oauthError("invalid_grant", u"The user is gone"_s, state);
    m_refresh.erase(it);
    m_spentRefresh[token] = old.family;
    ++m_refreshes;
    return vkidIssue(old.account, old.family, old.clientId, old.deviceId, old.scope, state);
}

Reply Emulator::vkidIssue(int account, int family, const QByteArray& clientId, const QByteArray& deviceId,
                          const QByteArray& scope, const QByteArray& state)
{
    const qint64 accessTtl = m_script.value(u"vkid_access_ttl"_s).toInteger(kDefaultAccessTtl);
    const qint64 refreshTtl = m_script.value(u"vkid_refresh_ttl"_s).toInteger(kDefaultRefreshTtl);
    VkIdToken t;
    t.account = account;
    t.clientId = clientId;
    t.deviceId = deviceId;
    t.scope = scope;
    t.family = family;
    const QByteArray access = "vk1.a." + randomToken(120);
    const QByteArray refresh = "vk1.a." + randomToken(120);
    t.expires = Clock::now() + std::chrono::seconds(accessTtl);
    m_access[access] = t;
    t.expires = Clock::now() + std::chrono::seconds(refreshTtl);
    m_refresh[refresh] = t;

    const Account& a = m_accounts[size_t(account)];
    const QByteArray idToken = base64url(R"({"alg":"none","typ":"JWT"})") + '.' +
                               base64url(QJsonDocument(QJsonObject{{u"iss"_s, latin1("https://" + kVkIdHost)},
                                                                   {u"sub"_s, QString::number(a.uid)},
                                                                   {u"aud"_s, latin1(clientId)}})
                                             .toJson(QJsonDocument::Compact)) +
                               '.';
    return jsonReply(QJsonObject{{u"access_token"_s, latin1(access)},
                                 {u"refresh_token"_s, latin1(refresh)},
                                 {u"id_token"_s, latin1(idToken)},
                                 {u"token_type"_s, u"Bearer"_s},
                                 {u"expires_in"_s, accessTtl},
                                 {u"user_id"_s, a.uid},
                                 {u"state"_s, QString::fromUtf8(state)},
                                 {u"scope"_s, QString::fromUtf8(scope)}});
}

void Emulator::vkidRevokeFamily(int family)
{
    for (auto it = m_access.begin(); it != m_access.end();)
        it = it->second.family == family ? m_access.erase(it) : std::next(it);
    for (auto it = m_refresh.begin(); it != m_refresh.end();)
        it = it->second.family == family ? m_refresh.erase(it) : std::next(it);
}

Reply Emulator::method(const RawRequest& rq)
{
    const QByteArray name = rq.path.mid(8);
    const Params p = paramsOf(rq);
    QJsonArray requestParams{QJsonObject{{u"key"_s, u"method"_s}, {u"value"_s, latin1(name)}},
                             QJsonObject{{u"key"_s, u"oauth"_s}, {u"value"_s, u"1"_s}}};
    for (const auto& [n, v] : p) {
        if (!isSecretName(n))
            requestParams.append(
                QJsonObject{{u"key"_s, QString::fromUtf8(n)}, {u"value"_s, QString::fromUtf8(v)}});
    }
    const auto error = [&](int code, const QString& message, QJsonObject extra = {}) {
        extra.insert(u"error_code"_s, code);
        extra.insert(u"error_msg"_s, message);
        extra.insert(u"request_params"_s, requestParams);
        return jsonReply(QJsonObject{{u"error"_s, extra}});
    };

    const QByteArray v = valueOf(p, "v");
    static const QRegularExpression versionShape(u"^5\\.\\d+$"_s);
    if (v.isEmpty())
        return error(8, u"Invalid request: v (version) is required"_s);
    if (!versionShape.match(QString::fromUtf8(v)).hasMatch())
        return error(8, u"Invalid request: versions below 5.0 and above 5.x are not supported"_s);

    QByteArray token = valueOf(p, "access_token");
    const QByteArray authorization = rq.Header("Authorization");
    if (token.isEmpty() && authorization.startsWith("Bearer "))
        token = authorization.mid(7).trimmed();
    if (token.isEmpty())
        return error(5, u"User authorization failed: no access_token passed."_s);
    const auto it = m_access.find(token);
    if (it == m_access.end() || size_t(it->second.account) >= m_accounts.size())
        return error(5, u"User authorization failed: invalid access_token (4)."_s);
    if (Clock::now() >= it->second.expires)
        return error(5, u"User authorization failed: access_token has expired."_s);
    if (name != "status.get" && name != "status.set" && name != "users.get")
        return error(3, u"Unknown method passed"_s);

    for (MethodError& e : m_methodErrors) {
        if (e.times == 0 || (!e.method.isEmpty() && e.method != name))
            continue;
        if (e.times > 0)
            --e.times;
        return error(e.code, e.message);
    }
    if (m_methodCaptchaMethod.isEmpty() || m_methodCaptchaMethod == name) {
        const bool answered = !m_methodCaptchaSid.isEmpty() &&
                              valueOf(p, "captcha_sid") == m_methodCaptchaSid &&
                              QString::fromUtf8(valueOf(p, "captcha_key")) == m_methodCaptchaAnswer;
        if (answered) {
            m_methodCaptchaSid.clear();
        } else if (m_methodCaptchaLeft > 0 || !m_methodCaptchaSid.isEmpty()) {
            if (m_methodCaptchaLeft > 0)
                --m_methodCaptchaLeft;
            m_methodCaptchaSid = randomDigits(12);
            const QByteArray img = "https://" + kApiHost + "/captcha.php?sid=" + m_methodCaptchaSid + "&s=1";
            return error(
                14, u"Captcha needed"_s,
                QJsonObject{{u"captcha_sid"_s, latin1(m_methodCaptchaSid)}, {u"captcha_img"_s, latin1(img)}});
        }
    }

    Account& account = m_accounts[size_t(it->second.account)];
    if (name == "status.get") {
        const QByteArray userId = valueOf(p, "user_id");
        if (userId.isEmpty() || userId.toLongLong() == account.uid)
            return jsonReply(QJsonObject{{u"response"_s, QJsonObject{{u"text"_s, account.status}}}});
        for (const Account& a : m_accounts) {
            if (a.uid == userId.toLongLong())
                return jsonReply(QJsonObject{{u"response"_s, QJsonObject{{u"text"_s, a.status}}}});
        }
        return error(113, u"Invalid user id"_s);
    }
    if (name == "status.set") {
        account.status = QString::fromUtf8(valueOf(p, "text"));
        return jsonReply(QJsonObject{{u"response"_s, 1}});
    }
    // users.get: the caller when no ids are named.
    const QByteArray ids = valueOf(p, "user_ids");
    QJsonArray response;
    for (const QByteArray& id :
         ids.isEmpty() ? QList<QByteArray>{QByteArray::number(account.uid)} : ids.split(',')) {
        for (const Account& a : m_accounts) {
            if (a.uid == id.trimmed().toLongLong()) {
                response.append(QJsonObject{{u"id"_s, a.uid},
                                            {u"first_name"_s, a.firstName},
                                            {u"last_name"_s, a.lastName},
                                            {u"can_access_closed"_s, true},
                                            {u"is_closed"_s, false}});
                break;
            }
        }
    }
    if (response.isEmpty())
        return error(113, u"Invalid user id"_s);
    return jsonReply(QJsonObject{{u"response"_s, response}});
}

Reply Emulator::methodCaptchaImage(const RawRequest& rq)
{
    const QByteArray sid = formValue(parseForm(rq.query), "sid");
    if (sid.isEmpty() || sid != m_methodCaptchaSid)
        return textReply(404, "no such captcha");
    Reply r;
    r.contentType = "image/jpeg";
    r.body = CaptchaJpeg(m_methodCaptchaAnswer);
    return r;
}

} // namespace emu
