// The pieces the VK ID end-to-end runs stand on, inside the private namespace: the system's
// certificate folder replaced by the test authority, the emulator's HTTPS side on port 443 under
// VK's names, and the stand-in browser that Qt hands addresses to.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "Harness.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray kVerifier = "e2e-verifier-0123456789-0123456789-0123456789";
const QString kState = u"e2e-state-0123456789abcdefghijklmnop"_s;

QString AuthorizeUrl(int loopbackPort)
{
    QUrlQuery q;
    q.addQueryItem(u"response_type"_s, u"code"_s);
    q.addQueryItem(u"client_id"_s, QString::fromLatin1(VkEmu::kTestClientId));
    q.addQueryItem(u"redirect_uri"_s, u"http://127.0.0.1:%1/vkid"_s.arg(loopbackPort));
    q.addQueryItem(u"state"_s, kState);
    q.addQueryItem(
        u"code_challenge"_s,
        QString::fromLatin1(QCryptographicHash::hash(kVerifier, QCryptographicHash::Sha256)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    q.addQueryItem(u"code_challenge_method"_s, u"S256"_s);
    QUrl url(u"https://"_s + VkEmu::VkIdHost() + u"/authorize"_s);
    url.setQuery(q);
    return url.toString(QUrl::FullyEncoded);
}

struct CurlRun
{
    int exitCode = -1;
    QByteArray out;
};

// curl as any program on the machine runs it: no certificate options, the system's trust.
CurlRun Curl(const QStringList& args)
{
    QProcess p;
    p.start(u"curl"_s, QStringList{u"--silent"_s, u"--noproxy"_s, u"*"_s, u"--max-time"_s, u"20"_s} + args);
    CurlRun r;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    return r;
}

class VkIdHarness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(VkEmu::TlsDir().isEmpty()) << "no test authority";
        emu = std::make_unique<Port80Emulator>(m_dir.filePath(u"vkemu.log"_s), VkEmu::TlsDir());
        ASSERT_TRUE(emu->Started()) << emu->Error().toStdString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Port80Emulator> emu;
};

TEST_F(VkIdHarness, ProgramsTrustTheEmulatorOnlyThroughTheBoundAuthority)
{
    const QString authorize = AuthorizeUrl(45678);
    const QString method = u"https://" QUILLBOX_VK_API_HOST "/method/status.get"_s;
    EXPECT_EQ(Curl({authorize}).exitCode, 60); // CURLE_PEER_FAILED_VERIFICATION
    {
        TestCaTrust trust(VkEmu::CaFile());
        ASSERT_TRUE(trust.Active()) << trust.Error().toStdString();
        const CurlRun page =
            Curl({u"--output"_s, u"/dev/null"_s, u"--write-out"_s, u"%{http_code}"_s, authorize});
        EXPECT_EQ(page.exitCode, 0);
        EXPECT_EQ(page.out, "302");
        const CurlRun api = Curl({u"--data"_s, u"v=5.199"_s, method});
        ASSERT_EQ(api.exitCode, 0);
        EXPECT_EQ(QJsonDocument::fromJson(api.out)[u"error"_s][u"error_code"_s].toInt(), 5);
        // The authority vouches for VK's names only, even where another name leads to the emulator.
        EXPECT_EQ(Curl({u"https://" QUILLBOX_UPDATE_HOST "/"_s}).exitCode, 60);
    }
    EXPECT_EQ(Curl({method}).exitCode, 60);
    EXPECT_EQ(emu->State().value(u"vkid"_s).toObject().value(u"codes_issued"_s).toInt(), 1);
}

TEST_F(VkIdHarness, StandInBrowserBringsTheCodeToTheLoopbackListener)
{
    TestCaTrust trust(VkEmu::CaFile());
    ASSERT_TRUE(trust.Active()) << trust.Error().toStdString();
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QByteArray request;
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        QTcpSocket* s = listener.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [&request, s] {
            request += s->readAll();
            if (request.contains("\r\n\r\n")) {
                s->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nclose this tab");
                s->disconnectFromHost();
            }
        });
    });

    const QString log = m_dir.filePath(u"browser.log"_s);
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QUILLBOX_STAND_IN_BROWSER_LOG"_s, log);
    browser.setProcessEnvironment(env);
    browser.start(StandInBrowserDir() + u"/xdg-open"_s, {AuthorizeUrl(listener.serverPort())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(browser.exitCode(), 0);

    const QByteArray line = request.left(request.indexOf("\r\n"));
    ASSERT_TRUE(line.startsWith("GET /vkid?")) << line.toStdString();
    const QUrlQuery answer(QUrl(QString::fromLatin1(line.split(' ').value(1))).query());
    EXPECT_EQ(answer.queryItemValue(u"state"_s, QUrl::FullyDecoded), kState);
    const QString code = answer.queryItemValue(u"code"_s, QUrl::FullyDecoded);
    ASSERT_FALSE(code.isEmpty());

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray browserLog = f.readAll();
    EXPECT_TRUE(browserLog.contains("status=200 redirects=1")) << browserLog.toStdString();
    EXPECT_TRUE(browserLog.contains("page close this tab"));
    EXPECT_FALSE(browserLog.contains(code.toUtf8()));

    // What the browser brought is a code (for the demo's VK ID user, tools/vkemu/demo.json) the emulator
    // exchanges, through the system's trust alone.
    QUrlQuery body;
    body.addQueryItem(u"grant_type"_s, u"authorization_code"_s);
    body.addQueryItem(u"code"_s, code);
    body.addQueryItem(u"code_verifier"_s, QString::fromLatin1(kVerifier));
    body.addQueryItem(u"client_id"_s, QString::fromLatin1(VkEmu::kTestClientId));
    body.addQueryItem(u"device_id"_s, answer.queryItemValue(u"device_id"_s, QUrl::FullyDecoded));
    body.addQueryItem(u"redirect_uri"_s, u"http://127.0.0.1:%1/vkid"_s.arg(listener.serverPort()));
    body.addQueryItem(u"state"_s, kState);
    const CurlRun token = Curl({u"--data"_s, body.toString(QUrl::FullyEncoded),
                                u"https://"_s + VkEmu::VkIdHost() + u"/oauth2/auth"_s});
    ASSERT_EQ(token.exitCode, 0);
    EXPECT_EQ(QJsonDocument::fromJson(token.out)[u"user_id"_s].toInteger(), 1000002)
        << token.out.toStdString();
}

TEST_F(VkIdHarness, QtHandsAddressesToTheStandInBrowser)
{
    const QString log = m_dir.filePath(u"browser.log"_s);
    QProcess opener;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // As the program runs in the end-to-end tests: on the X display, without a desktop session.
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"XDG_CURRENT_DESKTOP"_s);
    env.remove(u"DESKTOP_SESSION"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quillbox-e2e-bus"_s);
    env.insert(u"PATH"_s, StandInBrowserDir() + u':' + env.value(u"PATH"_s));
    env.insert(u"QUILLBOX_STAND_IN_BROWSER_LOG"_s, log);
    env.insert(u"QUILLBOX_STAND_IN_BROWSER_MODE"_s, u"ignore"_s);
    opener.setProcessEnvironment(env);
    opener.start(QStringLiteral(E2E_OPENURL), {AuthorizeUrl(45678)});
    ASSERT_TRUE(opener.waitForFinished(20000));
    EXPECT_EQ(opener.exitCode(), 0) << opener.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(log); }, 10000));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "open ignore https://" + VkEmu::VkIdHost().toUtf8() + "/authorize\n");
}

} // namespace
