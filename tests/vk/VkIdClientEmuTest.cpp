// Our VK ID client against the emulator over TLS: the browser sign-in, renewal with rotation, the
// method API and its errors, as the program would meet them.
#include <atomic>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "net/AsyncHttp.h"
#include "net/Clock.h"
#include "net/Exception.h"
#include "tests/testsupport/VkEmu.h"
#include "vk/VKapi.h"
#include "vk/VkIdClient.h"

using namespace Qt::StringLiterals;

namespace {

const QString kClientId = QString::fromLatin1(VkEmu::kTestClientId);
const QString kLogin = u"user@example.com"_s;

class VkIdClientEmuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emu = std::make_unique<VkEmu>(VkEmu::DefaultConfig(), VkEmu::Https::Yes);
        ASSERT_TRUE(emu->Started()) << emu->Error().toStdString();
        HttpSetCaBundle(VkEmu::CaFile());
        VkIdClock::SetPause([this](int ms) { pauses.push_back(ms); });
        TVKApi::SetCaptchaPrompt([this](const QString& image, QString& answer) {
            captchaImages.append(image);
            answer = u"4321"_s;
            return true;
        });
    }
    void TearDown() override
    {
        HttpSetCaBundle(QString());
        SetClock({});
        VkIdClock::SetPause({});
        TVKApi::SetCaptchaPrompt({});
        emu.reset();
    }

    // The browser: follows the authorisation address and its redirect to the loopback listener,
    // in another thread, while this one's event loop serves the listener.
    struct Outcome
    {
        bool succeeded = false;
        QString failure;
        QStringList notices;
        std::unique_ptr<VkIdClient> client;
    };
    Outcome BrowserSignIn(int waitMs = 20000)
    {
        Outcome out;
        VkIdSignIn signIn(kClientId);
        QObject::connect(&signIn, &VkIdSignIn::Succeeded, &signIn, [&] { out.succeeded = true; });
        QObject::connect(&signIn, &VkIdSignIn::Failed, &signIn, [&](const QString& m) { out.failure = m; });
        QObject::connect(&signIn, &VkIdSignIn::Notice, &signIn,
                         [&](const QString& m) { out.notices.append(m); });
        std::thread browser;
        std::atomic<bool> browsed{false};
        const bool started = signIn.Start([&](const QUrl& url) {
            browser = std::thread([&, address = url.toString(QUrl::FullyEncoded)] {
                const std::unique_ptr<TAsyncHttp> http = CreateHttp(address);
                http->Get();
                browsed = true;
            });
            return true;
        });
        EXPECT_TRUE(started) << signIn.Error().toStdString();
        QElapsedTimer timer;
        timer.start();
        while (started && !out.succeeded && out.failure.isEmpty() && timer.elapsed() < waitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        signIn.Cancel();
        while (browser.joinable() && !browsed && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (browser.joinable())
            browser.join();
        out.client = signIn.TakeClient();
        return out;
    }

    std::unique_ptr<VkEmu> emu;
    std::vector<int> pauses;
    QStringList captchaImages;
};

TEST_F(VkIdClientEmuTest, SignsInSetsAStatusAndComesBackWithARenewedToken)
{
    Outcome first = BrowserSignIn();
    ASSERT_TRUE(first.succeeded) << first.failure.toStdString();
    VkIdClient& client = *first.client;
    EXPECT_EQ(client.Login(), u"vkid:12345"_s);
    EXPECT_TRUE(client.SignIn());
    EXPECT_EQ(client.DisplayName(), u"Иван Петров"_s);
    EXPECT_EQ(client.CurrentStatus(), u"Привет, мир"_s);
    const QString status = u"Привет, мир 😀 & всё"_s;
    client.SetStatus(status);
    EXPECT_EQ(client.CurrentStatus(), status);
    EXPECT_EQ(emu->StatusOf(kLogin), status);

    // What acc.lst keeps, read back by the next run two hours later: the token is renewed first.
    const QString saved = client.Password();
    SetClock([] { return QDateTime::currentSecsSinceEpoch() + 7200; });
    VkIdClock::SetPause({});
    VkIdClient next(kClientId);
    next.SetCredentials(client.Login(), saved);
    EXPECT_TRUE(next.SignIn());
    EXPECT_EQ(next.CurrentStatus(), status);
    EXPECT_NE(next.Password(), saved);
    EXPECT_NE(next.Tokens().refreshToken, client.Tokens().refreshToken) << "refresh tokens rotate";
    EXPECT_EQ(next.Tokens().deviceId, client.Tokens().deviceId);

    // The secrets never reach the emulator's record in clear.
    for (const VkEmuRequest& r : emu->Requests()) {
        const QString text = r.path + QString::fromLatin1(r.body);
        for (const QString& secret : {client.Tokens().accessToken, client.Tokens().refreshToken,
                                      next.Tokens().accessToken, next.Tokens().refreshToken})
            EXPECT_FALSE(text.contains(secret));
    }
}

TEST_F(VkIdClientEmuTest, RejectedTokensFloodAndCaptchaAreHandled)
{
    Outcome signedIn = BrowserSignIn();
    ASSERT_TRUE(signedIn.succeeded) << signedIn.failure.toStdString();
    VkIdClient& client = *signedIn.client;

    // The access token dies early: VK answers 5, the client renews once and goes on.
    const QString refreshBefore = client.Tokens().refreshToken;
    ASSERT_TRUE(emu->Script({{u"vkid_expire"_s, u"access"_s}}));
    EXPECT_EQ(client.CurrentStatus(), u"Привет, мир"_s);
    EXPECT_NE(client.Tokens().refreshToken, refreshBefore);

    ASSERT_TRUE(emu->Script(
        {{u"method_errors"_s, QJsonArray{QJsonObject{{u"method"_s, u"status.set"_s}, {u"code"_s, 6}}}}}));
    client.SetStatus(u"после паузы"_s);
    EXPECT_EQ(pauses, std::vector<int>{1000});
    EXPECT_EQ(emu->StatusOf(kLogin), u"после паузы"_s);

    ASSERT_TRUE(emu->Script(
        {{u"method_captcha"_s,
          QJsonObject{{u"method"_s, u"status.set"_s}, {u"count"_s, 1}, {u"answer"_s, u"4321"_s}}}}));
    client.SetStatus(u"после капчи"_s);
    ASSERT_EQ(captchaImages.size(), 1);
    EXPECT_TRUE(captchaImages[0].startsWith(u"https://" QUILLBOX_VK_API_HOST "/captcha.php?sid="_s));
    EXPECT_EQ(emu->StatusOf(kLogin), u"после капчи"_s);

    // The refresh token is refused as well: sign in again, with the account as it was.
    ASSERT_TRUE(emu->Script({{u"vkid_expire"_s, u"all"_s}}));
    const QString before = client.Password();
    EXPECT_THROW(client.SetStatus(u"не уйдёт"_s), EVKError);
    EXPECT_EQ(client.Password(), before);
    EXPECT_EQ(emu->StatusOf(kLogin), u"после капчи"_s);
}

TEST_F(VkIdClientEmuTest, RefusedSignInsEndWithAMessage)
{
    ASSERT_TRUE(emu->Script({{u"vkid_authorize"_s, u"deny"_s}}));
    Outcome denied = BrowserSignIn();
    EXPECT_FALSE(denied.succeeded);
    EXPECT_TRUE(denied.failure.startsWith(u"VK ID отказал во входе: access_denied"_s))
        << denied.failure.toStdString();

    // An answer for another sign-in is turned away; the sign-in keeps waiting until cancelled.
    ASSERT_TRUE(emu->Script({{u"vkid_authorize"_s, u"wrong_state"_s}}));
    Outcome stray = BrowserSignIn(1500);
    EXPECT_FALSE(stray.succeeded);
    EXPECT_TRUE(stray.failure.isEmpty());
    EXPECT_EQ(stray.notices, QStringList{u"Отклонён запрос к Quillbox: ответ с чужим state"_s});
}

TEST_F(VkIdClientEmuTest, CertificateTheSystemDoesNotTrustIsRefused)
{
    HttpSetCaBundle(QString());
    VkIdTokens t;
    t.refreshToken = u"r"_s;
    t.deviceId = u"d"_s;
    t.userId = 12345;
    VkIdClient client(t, kClientId);
    try {
        client.SignIn();
        ADD_FAILURE() << "signed in over an unverified connection";
    } catch (const EVKError&) {
        ADD_FAILURE() << "taken for a refusal of the account";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(u"Нет связи с VK ID: "_s)) << e.what();
        EXPECT_TRUE(e.Message().contains(u"certificate"_s, Qt::CaseInsensitive)) << e.what();
    }
    EXPECT_GT(emu->State().value(u"tls_handshake_failures"_s).toInt(), 0);
}

} // namespace
