// The emulator's VK ID host and current method API, driven by a bare libcurl client over TLS, so
// that a fault in the emulator cannot hide behind the same fault in our own client.
#include <memory>
#include <string>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "tests/testsupport/VkEmu.h"

using namespace Qt::StringLiterals;

namespace {

const QByteArray kVerifier = "Qb4_-verifier-of-forty-three-or-more-chars-0123456789";
const QByteArray kRedirect = "http://127.0.0.1:41234/vkid";
const QByteArray kState = "state-0123456789abcdefghijklmnopqrstuv";

QByteArray challengeOf(const QByteArray& verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

struct Answer
{
    CURLcode result = CURLE_OK;
    long status = 0;
    QByteArray body;
    QByteArray location;
    QJsonObject Json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonObject Error() const { return Json().value(u"error"_s).toObject(); }
    QUrlQuery Redirect() const { return QUrlQuery(QUrl(QString::fromUtf8(location)).query()); }
};

size_t collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}

QByteArray form(const QList<std::pair<QByteArray, QByteArray>>& fields)
{
    QByteArray out;
    for (const auto& [n, v] : fields)
        out += (out.isEmpty() ? "" : "&") + n + '=' + QUrl::toPercentEncoding(QString::fromUtf8(v));
    return out;
}

class VkIdEmulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emu = std::make_unique<VkEmu>(VkEmu::DefaultConfig(), VkEmu::Https::Yes);
        ASSERT_TRUE(emu->Started()) << emu->Error().toStdString();
        ASSERT_GT(emu->HttpsPort(), 0);
    }

    // One request on a new handle, as a plain program makes it: the test authority trusted (unless
    // told otherwise), the host's name kept for SNI and the certificate check.
    Answer Request(const QByteArray& url, const QByteArray* post, bool trustCa = true,
                   long timeoutMs = 10000) const
    {
        Answer a;
        CURL* h = curl_easy_init();
        const QByteArray host = QUrl(QString::fromUtf8(url)).host().toUtf8();
        const QByteArray connectTo = host + ":443:127.0.0.1:" + QByteArray::number(emu->HttpsPort());
        curl_slist* mapping = curl_slist_append(nullptr, connectTo.constData());
        const QByteArray ca = VkEmu::CaFile().toLocal8Bit();
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, mapping);
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
        // Without the test authority: libcurl's own default, the system's authorities.
        if (trustCa) {
            curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
        if (post) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(post->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->constData());
        }
        a.result = curl_easy_perform(h);
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        a.location = location ? QByteArray(location) : QByteArray();
        curl_easy_cleanup(h);
        curl_slist_free_all(mapping);
        return a;
    }

    QByteArray IdUrl(const QByteArray& path) const { return "https://" + VkEmu::VkIdHost().toUtf8() + path; }
    QByteArray MethodUrl(const QByteArray& name) const
    {
        return "https://" QUILLBOX_VK_API_HOST "/method/" + name;
    }

    Answer Authorize(QList<std::pair<QByteArray, QByteArray>> changes = {}, long timeoutMs = 10000) const
    {
        QList<std::pair<QByteArray, QByteArray>> fields{{"response_type", "code"},
                                                        {"client_id", VkEmu::kTestClientId},
                                                        {"redirect_uri", kRedirect},
                                                        {"state", kState},
                                                        {"code_challenge", challengeOf(kVerifier)},
                                                        {"code_challenge_method", "S256"},
                                                        {"scope", "vkid.personal_info status"}};
        for (const auto& [n, v] : changes) {
            fields.removeIf([&](const auto& f) { return f.first == n; });
            if (!v.isNull())
                fields.append({n, v});
        }
        return Request(IdUrl("/authorize?") + form(fields), nullptr, true, timeoutMs);
    }

    Answer Exchange(const QUrlQuery& redirect, QList<std::pair<QByteArray, QByteArray>> changes = {}) const
    {
        QList<std::pair<QByteArray, QByteArray>> fields{
            {"grant_type", "authorization_code"},
            {"code", redirect.queryItemValue(u"code"_s, QUrl::FullyDecoded).toUtf8()},
            {"code_verifier", kVerifier},
            {"client_id", VkEmu::kTestClientId},
            {"device_id", redirect.queryItemValue(u"device_id"_s, QUrl::FullyDecoded).toUtf8()},
            {"redirect_uri", kRedirect},
            {"state", kState}};
        for (const auto& [n, v] : changes) {
            fields.removeIf([&](const auto& f) { return f.first == n; });
            fields.append({n, v});
        }
        const QByteArray body = form(fields);
        return Request(IdUrl("/oauth2/auth"), &body);
    }

    Answer Refresh(const QByteArray& refreshToken, const QByteArray& deviceId) const
    {
        const QByteArray body = form({{"grant_type", "refresh_token"},
                                      {"refresh_token", refreshToken},
                                      {"client_id", VkEmu::kTestClientId},
                                      {"device_id", deviceId},
                                      {"state", kState}});
        return Request(IdUrl("/oauth2/auth"), &body);
    }

    Answer Call(const QByteArray& name, const QByteArray& token,
                QList<std::pair<QByteArray, QByteArray>> params = {},
                const QByteArray& version = "5.199") const
    {
        if (!token.isNull())
            params.append({"access_token", token});
        if (!version.isNull())
            params.append({"v", version});
        const QByteArray body = form(params);
        return Request(MethodUrl(name), &body);
    }

    struct Tokens
    {
        QByteArray access, refresh, device;
    };
    Tokens SignIn() const
    {
        const Answer a = Authorize();
        EXPECT_EQ(a.status, 302);
        const QUrlQuery redirect = a.Redirect();
        const Answer t = Exchange(redirect);
        EXPECT_EQ(t.status, 200) << t.body.toStdString();
        return {t.Json().value(u"access_token"_s).toString().toUtf8(),
                t.Json().value(u"refresh_token"_s).toString().toUtf8(),
                redirect.queryItemValue(u"device_id"_s, QUrl::FullyDecoded).toUtf8()};
    }

    std::unique_ptr<VkEmu> emu;
};

TEST_F(VkIdEmulatorTest, SignInSetsAndReadsBackAStatusAndKeepsSecretsOutOfItsPages)
{
    const Answer a = Authorize();
    ASSERT_EQ(a.result, CURLE_OK);
    ASSERT_EQ(a.status, 302);
    EXPECT_TRUE(a.location.startsWith(kRedirect + '?')) << a.location.toStdString();
    const QUrlQuery redirect = a.Redirect();
    EXPECT_EQ(redirect.queryItemValue(u"state"_s, QUrl::FullyDecoded).toUtf8(), kState);
    EXPECT_EQ(redirect.queryItemValue(u"type"_s), u"code_v2");
    EXPECT_FALSE(redirect.queryItemValue(u"device_id"_s).isEmpty());
    const QByteArray code = redirect.queryItemValue(u"code"_s, QUrl::FullyDecoded).toUtf8();
    ASSERT_FALSE(code.isEmpty());

    const Answer t = Exchange(redirect);
    ASSERT_EQ(t.status, 200) << t.body.toStdString();
    const QJsonObject tokens = t.Json();
    EXPECT_EQ(tokens.value(u"user_id"_s).toInteger(), 12345);
    EXPECT_EQ(tokens.value(u"expires_in"_s).toInt(), 3600);
    EXPECT_EQ(tokens.value(u"token_type"_s).toString(), u"Bearer");
    EXPECT_EQ(tokens.value(u"state"_s).toString().toUtf8(), kState);
    const QByteArray access = tokens.value(u"access_token"_s).toString().toUtf8();
    const QByteArray refresh = tokens.value(u"refresh_token"_s).toString().toUtf8();
    ASSERT_FALSE(access.isEmpty());
    ASSERT_FALSE(refresh.isEmpty());

    const Answer user = Call("users.get", access);
    const QJsonObject me = user.Json().value(u"response"_s).toArray().at(0).toObject();
    EXPECT_EQ(me.value(u"id"_s).toInteger(), 12345);
    EXPECT_EQ(me.value(u"first_name"_s).toString(), u"Иван");
    EXPECT_EQ(me.value(u"last_name"_s).toString(), u"Петров");
    EXPECT_EQ(Call("status.get", access).Json().value(u"response"_s).toObject().value(u"text"_s).toString(),
              u"Привет, мир");

    const QString status = u"Статус с эмодзи 😀 & <знаками>"_s;
    EXPECT_EQ(Call("status.set", access, {{"text", status.toUtf8()}}).Json().value(u"response"_s).toInt(), 1);
    EXPECT_EQ(Call("status.get", access).Json().value(u"response"_s).toObject().value(u"text"_s).toString(),
              status);
    EXPECT_EQ(emu->StatusOf(u"user@example.com"_s), status);

    // The record and the control pages name the requests but never the secrets.
    const QList<VkEmuRequest> record = emu->Requests();
    ASSERT_EQ(record.size(), 6);
    EXPECT_EQ(record[1].scheme, u"https");
    EXPECT_EQ(record[1].PathOnly(), u"/oauth2/auth");
    EXPECT_TRUE(record[1].body.contains("code_verifier=masked-"));
    QFile log(emu->LogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray pages = log.readAll() + QJsonDocument(emu->State()).toJson();
    for (const QByteArray& secret : {access, refresh, code, kVerifier}) {
        EXPECT_FALSE(pages.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(pages.contains(QUrl::toPercentEncoding(QString::fromLatin1(secret))))
            << secret.toStdString();
    }
}

TEST_F(VkIdEmulatorTest, AuthorizeRefusesWhatVkIdRefuses)
{
    struct Case
    {
        const char* what;
        QList<std::pair<QByteArray, QByteArray>> changes;
        long status;
        const char* error; // in the redirect; null: an error page without a redirect
    };
    const Case cases[] = {
        {"unknown client", {{"client_id", "7654321"}}, 400, nullptr},
        {"no client", {{"client_id", QByteArray()}}, 400, nullptr},
        {"redirect off the loopback", {{"redirect_uri", "http://attacker.example:41234/vkid"}}, 400, nullptr},
        {"redirect over https to loopback", {{"redirect_uri", "https://127.0.0.1:41234/vkid"}}, 400, nullptr},
        {"no challenge", {{"code_challenge", QByteArray()}}, 302, "invalid_request"},
        {"plain challenge", {{"code_challenge_method", "plain"}}, 302, "invalid_request"},
        {"token flow", {{"response_type", "token"}}, 302, "unsupported_response_type"},
        {"no state", {{"state", QByteArray()}}, 302, "invalid_request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = Authorize(c.changes);
        EXPECT_EQ(a.status, c.status);
        if (!c.error) {
            EXPECT_TRUE(a.location.isEmpty());
            continue;
        }
        EXPECT_EQ(a.Redirect().queryItemValue(u"error"_s), QLatin1StringView(c.error));
        EXPECT_FALSE(a.Redirect().hasQueryItem(u"code"_s));
    }
    EXPECT_EQ(emu->State().value(u"vkid"_s).toObject().value(u"codes_issued"_s).toInt(), 0);
}

TEST_F(VkIdEmulatorTest, AuthorizeModes)
{
    ASSERT_TRUE(emu->Script({{u"vkid_authorize"_s, u"deny"_s}}));
    QUrlQuery r = Authorize().Redirect();
    EXPECT_EQ(r.queryItemValue(u"error"_s), u"access_denied");
    EXPECT_EQ(r.queryItemValue(u"state"_s, QUrl::FullyDecoded).toUtf8(), kState);
    EXPECT_FALSE(r.hasQueryItem(u"code"_s));

    ASSERT_TRUE(emu->Script({{u"vkid_authorize"_s, u"error"_s}}));
    EXPECT_EQ(Authorize().Redirect().queryItemValue(u"error"_s), u"server_error");

    ASSERT_TRUE(emu->Script({{u"vkid_authorize"_s, u"error_page"_s}}));
    const Answer page = Authorize();
    EXPECT_EQ(page.status, 500);
    EXPECT_TRUE(page.location.isEmpty());

    ASSERT_TRUE(emu->Script({{u"vkid_authorize"_s, u"wrong_state"_s}}));
    r = Authorize().Redirect();
    EXPECT_TRUE(r.hasQueryItem(u"code"_s));
    EXPECT_FALSE(r.queryItemValue(u"state"_s).isEmpty());
    EXPECT_NE(r.queryItemValue(u"state"_s, QUrl::FullyDecoded).toUtf8(), kState);

    // Slow: nothing comes back within the client's patience; afterwards the page answers again.
    ASSERT_TRUE(emu->Script({{u"vkid_authorize"_s, u"slow"_s}, {u"vkid_authorize_seconds"_s, 3}}));
    const Answer slow = Authorize({}, 700);
    EXPECT_EQ(slow.result, CURLE_OPERATION_TIMEDOUT);
    ASSERT_TRUE(emu->Script({{u"vkid_authorize"_s, u"approve"_s}}));
    EXPECT_EQ(Authorize().status, 302);
}

TEST_F(VkIdEmulatorTest, CodeExchangeChecksEverythingTheCodeIsBoundTo)
{
    struct Case
    {
        const char* what;
        QList<std::pair<QByteArray, QByteArray>> changes;
        const char* error;
    };
    const Case cases[] = {
        {"verifier of another challenge", {{"code_verifier", kVerifier + "x"}}, "invalid_grant"},
        {"verifier too short", {{"code_verifier", "short"}}, "invalid_request"},
        {"verifier with a bad character", {{"code_verifier", kVerifier + "~"}}, "invalid_request"},
        {"other redirect_uri", {{"redirect_uri", "http://127.0.0.1:41235/vkid"}}, "invalid_grant"},
        {"other client", {{"client_id", "7654321"}}, "invalid_client"},
        {"other device", {{"device_id", "not-the-device"}}, "invalid_grant"},
        {"unknown code", {{"code", "vk2.a.made-up"}}, "invalid_grant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer t = Exchange(Authorize().Redirect(), c.changes);
        EXPECT_EQ(t.status, 400);
        EXPECT_EQ(t.Json().value(u"error"_s).toString(), QLatin1StringView(c.error));
        EXPECT_FALSE(t.Json().contains(u"access_token"_s));
    }
    EXPECT_EQ(emu->State().value(u"vkid"_s).toObject().value(u"live_access_tokens"_s).toInt(), 0);

    // A code serves once; when it comes again, what it gave is withdrawn too.
    const QUrlQuery redirect = Authorize().Redirect();
    const Answer first = Exchange(redirect);
    ASSERT_EQ(first.status, 200);
    const QByteArray access = first.Json().value(u"access_token"_s).toString().toUtf8();
    EXPECT_EQ(Call("status.get", access).status, 200);
    const Answer again = Exchange(redirect);
    EXPECT_EQ(again.Json().value(u"error"_s).toString(), u"invalid_grant");
    EXPECT_EQ(Call("status.get", access).Error().value(u"error_code"_s).toInt(), 5);

    // A code past its lifetime.
    ASSERT_TRUE(emu->Script({{u"vkid_code_ttl"_s, 0}}));
    const Answer late = Exchange(Authorize().Redirect());
    EXPECT_EQ(late.Json().value(u"error"_s).toString(), u"invalid_grant");
    EXPECT_TRUE(late.Json().value(u"error_description"_s).toString().contains(u"expired"));
}

TEST_F(VkIdEmulatorTest, RefreshRotatesAndExpires)
{
    const Tokens t = SignIn();
    const Answer renewed = Refresh(t.refresh, t.device);
    ASSERT_EQ(renewed.status, 200) << renewed.body.toStdString();
    const QByteArray access2 = renewed.Json().value(u"access_token"_s).toString().toUtf8();
    const QByteArray refresh2 = renewed.Json().value(u"refresh_token"_s).toString().toUtf8();
    EXPECT_NE(refresh2, t.refresh);
    EXPECT_NE(access2, t.access);
    EXPECT_EQ(Call("status.get", access2).status, 200);
    EXPECT_FALSE(Call("status.get", access2).Json().contains(u"error"_s));

    // The renewal data of another device does not renew.
    EXPECT_EQ(Refresh(refresh2, "other-device").Json().value(u"error"_s).toString(), u"invalid_grant");
    const Answer third = Refresh(refresh2, t.device);
    ASSERT_EQ(third.status, 200);
    const QByteArray access3 = third.Json().value(u"access_token"_s).toString().toUtf8();

    // The first refresh token again: it was rotated away, and its reuse withdraws the sign-in.
    const Answer reused = Refresh(t.refresh, t.device);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.Json().value(u"error"_s).toString(), u"invalid_grant");
    EXPECT_EQ(Call("status.get", access3).Error().value(u"error_code"_s).toInt(), 5);

    // Expired renewal data, by its lifetime and by the script.
    const Tokens u = SignIn();
    ASSERT_TRUE(emu->Script({{u"vkid_expire"_s, u"refresh"_s}}));
    EXPECT_TRUE(
        Refresh(u.refresh, u.device).Json().value(u"error_description"_s).toString().contains(u"expired"));
    const Tokens w = SignIn();
    ASSERT_TRUE(emu->Script({{u"vkid_refresh_fail"_s, 1}}));
    EXPECT_EQ(Refresh(w.refresh, w.device).Json().value(u"error"_s).toString(), u"invalid_grant");
    const Tokens x = SignIn();
    EXPECT_EQ(Refresh(x.refresh, x.device).status, 200);
}

TEST_F(VkIdEmulatorTest, AccessTokenExpiresAndRenewalRevivesTheCalls)
{
    ASSERT_TRUE(emu->Script({{u"vkid_access_ttl"_s, 30}}));
    const Tokens t = SignIn();
    ASSERT_TRUE(emu->Script({{u"vkid_expire"_s, u"access"_s}}));
    const QJsonObject e = Call("status.get", t.access).Error();
    EXPECT_EQ(e.value(u"error_code"_s).toInt(), 5);
    EXPECT_TRUE(e.value(u"error_msg"_s).toString().startsWith(u"User authorization failed"));
    const Answer renewed = Refresh(t.refresh, t.device);
    EXPECT_EQ(renewed.Json().value(u"expires_in"_s).toInt(), 30);
    const QByteArray access = renewed.Json().value(u"access_token"_s).toString().toUtf8();
    EXPECT_TRUE(Call("status.get", access).Json().contains(u"response"_s));
}

TEST_F(VkIdEmulatorTest, MethodErrors)
{
    const Tokens t = SignIn();
    struct Case
    {
        const char* what;
        QByteArray name, token, version;
        int code;
    };
    const Case cases[] = {
        {"no v", "status.get", t.access, QByteArray(), 8},
        {"an old v", "status.get", t.access, "3.0", 8},
        {"no token", "status.get", QByteArray(), "5.199", 5},
        {"a made-up token", "status.get", "vk1.a.made-up", "5.199", 5},
        {"a refresh token as access token", "status.get", t.refresh, "5.199", 5},
        {"an unknown method", "wall.post", t.access, "5.199", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonObject e = Call(c.name, c.token, {}, c.version).Error();
        EXPECT_EQ(e.value(u"error_code"_s).toInt(), c.code);
        EXPECT_FALSE(e.value(u"error_msg"_s).toString().isEmpty());
        EXPECT_TRUE(e.value(u"request_params"_s).isArray());
    }

    // Too many requests, once, for the method named.
    ASSERT_TRUE(emu->Script(
        {{u"method_errors"_s, QJsonArray{QJsonObject{{u"method"_s, u"status.set"_s}, {u"code"_s, 6}}}}}));
    EXPECT_TRUE(Call("status.get", t.access).Json().contains(u"response"_s));
    const QJsonObject six = Call("status.set", t.access, {{"text", "a"}}).Error();
    EXPECT_EQ(six.value(u"error_code"_s).toInt(), 6);
    EXPECT_EQ(six.value(u"error_msg"_s).toString(), u"Too many requests per second");
    EXPECT_EQ(Call("status.set", t.access, {{"text", "a"}}).Json().value(u"response"_s).toInt(), 1);
}

TEST_F(VkIdEmulatorTest, CaptchaIsAnsweredByRepeatingTheCall)
{
    const Tokens t = SignIn();
    ASSERT_TRUE(emu->Script(
        {{u"method_captcha"_s,
          QJsonObject{{u"method"_s, u"status.set"_s}, {u"count"_s, 1}, {u"answer"_s, u"4096"_s}}}}));
    const QList<std::pair<QByteArray, QByteArray>> text{{"text", "Новый"}};
    const QJsonObject e = Call("status.set", t.access, text).Error();
    ASSERT_EQ(e.value(u"error_code"_s).toInt(), 14);
    EXPECT_EQ(e.value(u"error_msg"_s).toString(), u"Captcha needed");
    const QByteArray sid = e.value(u"captcha_sid"_s).toString().toUtf8();
    const QByteArray img = e.value(u"captcha_img"_s).toString().toUtf8();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_TRUE(img.startsWith("https://" QUILLBOX_VK_API_HOST "/captcha.php?")) << img.toStdString();
    const Answer image = Request(img, nullptr);
    EXPECT_EQ(image.status, 200);
    EXPECT_TRUE(image.body.startsWith("\xff\xd8")); // JPEG

    // A wrong answer brings a new captcha; the right one for the new id lets the call through.
    const QJsonObject wrong =
        Call("status.set", t.access,
             text + QList<std::pair<QByteArray, QByteArray>>{{"captcha_sid", sid}, {"captcha_key", "1111"}})
            .Error();
    ASSERT_EQ(wrong.value(u"error_code"_s).toInt(), 14);
    const QByteArray sid2 = wrong.value(u"captcha_sid"_s).toString().toUtf8();
    EXPECT_NE(sid2, sid);
    EXPECT_NE(emu->StatusOf(u"user@example.com"_s), u"Новый");
    const Answer right =
        Call("status.set", t.access,
             text + QList<std::pair<QByteArray, QByteArray>>{{"captcha_sid", sid2}, {"captcha_key", "4096"}});
    EXPECT_EQ(right.Json().value(u"response"_s).toInt(), 1);
    EXPECT_EQ(emu->StatusOf(u"user@example.com"_s), u"Новый");
    EXPECT_TRUE(Call("status.set", t.access, text).Json().contains(u"response"_s));
}

TEST_F(VkIdEmulatorTest, CertificateIsRefusedWithoutTheTestAuthorityOrForAnotherName)
{
    const Answer untrusted = Request(IdUrl("/authorize"), nullptr, false);
    EXPECT_EQ(untrusted.result, CURLE_PEER_FAILED_VERIFICATION);
    // The emulator notes the broken handshake just after the client has hung up.
    QElapsedTimer waited;
    waited.start();
    while (emu->State().value(u"tls_handshake_failures"_s).toInt() < 1 && waited.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_EQ(emu->State().value(u"tls_handshake_failures"_s).toInt(), 1);
    // The certificate names VK's hosts, not any name that leads to the emulator (libcurl checks
    // the name after the handshake and hangs up before sending the request).
    const Answer otherName = Request("https://" QUILLBOX_UPDATE_HOST "/", nullptr);
    EXPECT_EQ(otherName.result, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(emu->Requests().isEmpty());

    // The old plain listener does not serve the new API.
    CURL* h = curl_easy_init();
    QByteArray body;
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(emu->Port()) + "/method/status.get";
    curl_slist* host = curl_slist_append(nullptr, "Host: " QUILLBOX_VK_API_HOST);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, host);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 404);
    curl_easy_cleanup(h);
    curl_slist_free_all(host);
}

} // namespace
