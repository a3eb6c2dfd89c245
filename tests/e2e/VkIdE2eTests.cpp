// A VK ID account in the real binary: added from the login dialog through the stand-in browser,
// used to set a status, and signed in again from acc.lst by the next run with a renewed token,
// beside an account of the original kind. The program trusts the emulator's certificate only
// through the test authority bound over the system's certificate folder.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "AccList.h"
#include "Harness.h"
#include "XTools.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kTitle = u"Quillbox 3.01"_s;
// The emulator's demo accounts (tools/vkemu/demo.json): Anna signs in through VK ID.
const QString kVkIdLogin = u"anna@quillbox.example"_s;
const QString kVkIdLine = u"vkid:1000002"_s;
const QString kVkIdName = u"Анна Смирнова"_s;
const SavedAccount kPasswordAccount{u"Дмитрий Демидов"_s, u"demo@quillbox.example"_s, u"demo"_s};

const QString kApiHost = QStringLiteral(QUILLBOX_VK_API_HOST);
const QString kVkIdHost = QStringLiteral(QUILLBOX_VKID_HOST);

bool IsMethod(const VkEmuRequest& r, const QString& name)
{
    return r.scheme == u"https"_s && r.host == kApiHost && r.PathOnly() == u"/method/"_s + name;
}

bool IsGrant(const VkEmuRequest& r, const QByteArray& grant)
{
    return r.scheme == u"https"_s && r.host == kVkIdHost && r.PathOnly() == u"/oauth2/auth"_s &&
           r.body.contains("grant_type=" + grant);
}

qsizetype IndexOf(const QList<VkEmuRequest>& requests, const std::function<bool(const VkEmuRequest&)>& match,
                  qsizetype from = 0)
{
    for (qsizetype i = from; i < requests.size(); ++i) {
        if (match(requests[i]))
            return i;
    }
    return -1;
}

// The emulator's record writes a secret as "masked-" and the start of its SHA-256.
QByteArray Masked(const QString& secret)
{
    return "masked-" + QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
}

// The renewal data of a saved VK ID account: refresh token, device, access token, expiry, user.
QStringList Renewal(const SavedAccount& a)
{
    return a.password.split(u';');
}

QString RefreshOf(const SavedAccount& a)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(Renewal(a).value(1).toLatin1()));
}

// xdotool cannot type Cyrillic or an emoji reliably; the user's way is to paste it.
bool PutOnClipboard(const QString& text)
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-i"_s});
    if (!xclip.waitForStarted(5000))
        return false;
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    // xclip stays behind in the background to serve the selection.
    return xclip.waitForFinished(5000) && xclip.exitCode() == 0;
}

class VkIdEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without an application id the program offers no VK ID sign-in at all.
        if (QStringLiteral(QUILLBOX_VKID_CLIENT_ID).isEmpty())
            GTEST_SKIP() << "built without -DQUILLBOX_VKID_CLIENT_ID: the program has no VK ID sign-in";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through scripts/xsession.sh";
        ASSERT_FALSE(VkEmu::TlsDir().isEmpty()) << "no test authority";
        emu = std::make_unique<Port80Emulator>(QDir(home.Root()).filePath(u"vkemu.log"_s), VkEmu::TlsDir());
        ASSERT_TRUE(emu->Started()) << qPrintable(emu->Error());
        trust = std::make_unique<TestCaTrust>(VkEmu::CaFile());
        ASSERT_TRUE(trust->Active()) << qPrintable(trust->Error());
    }

    XTools::WindowId StartAndWaitForWindow(QuillboxProcess& q, const QString& browserMode = u"follow"_s)
    {
        q.UseStandInBrowser(browserLog, browserMode);
        EXPECT_TRUE(q.Start());
        const std::optional<XTools::WindowId> w = XTools::WaitForWindow(kTitle, 20000, true);
        EXPECT_TRUE(w.has_value()) << "no active main window; program errors: "
                                   << qPrintable(q.ErrorOutput());
        return w.value_or(0);
    }

    // With no account saved the account button has the focus: it opens the login dialog, whose
    // bottom row is "Войти через VK ID".
    void ChooseVkIdInTheLoginDialog()
    {
        QThread::msleep(500);
        ASSERT_TRUE(XTools::Key(u"space"_s));
        const std::optional<XTools::WindowId> dialog = XTools::WaitForWindow(u"Авторизация"_s, 10000);
        ASSERT_TRUE(dialog.has_value()) << "the login dialog did not come up";
        const XTools::Geometry d = XTools::WindowSize(*dialog);
        ASSERT_GT(d.height, 0);
        ASSERT_TRUE(XTools::Click(*dialog, d.width / 2, d.height - 18));
    }

    void EndRun(QuillboxProcess& q)
    {
        q.Terminate();
        EXPECT_EQ(q.WaitExit(10s), std::optional<int>(0)) << qPrintable(q.ErrorOutput());
    }

    Home home;
    std::unique_ptr<Port80Emulator> emu;
    std::unique_ptr<TestCaTrust> trust;
    QString browserLog = QDir(home.Root()).filePath(u"browser.log"_s);
};

} // namespace

TEST_F(VkIdEndToEnd, SignsInFromTheDialogSetsAStatusAndComesBackWithARenewedToken)
{
    // First run, no account yet: the account button has the focus and opens the login dialog.
    QuillboxProcess first(home, u"vkid-first"_s);
    const XTools::WindowId w = StartAndWaitForWindow(first);
    ASSERT_NE(w, 0u);
    ASSERT_NO_FATAL_FAILURE(ChooseVkIdInTheLoginDialog());

    // The stand-in browser approves on the emulator and brings the code back; the program then
    // exchanges it, reads the name and the status.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return IndexOf(emu->Requests(), [](auto& r) { return IsMethod(r, u"status.get"_s); }) >= 0; },
        30000))
        << "no status.get; browser: " << ReadAll(browserLog).constData()
        << "; program errors: " << qPrintable(first.ErrorOutput());
    {
        const QList<VkEmuRequest> rq = emu->Requests();
        const qsizetype exchange = IndexOf(rq, [](auto& r) { return IsGrant(r, "authorization_code"); });
        const qsizetype users = IndexOf(rq, [](auto& r) { return IsMethod(r, u"users.get"_s); });
        const qsizetype get = IndexOf(rq, [](auto& r) { return IsMethod(r, u"status.get"_s); });
        EXPECT_GE(exchange, 0);
        EXPECT_LT(exchange, users);
        EXPECT_LT(users, get);
        EXPECT_TRUE(rq[get].body.contains("v=5.199")) << rq[get].body.constData();
        EXPECT_LT(IndexOf(rq, [](auto& r) { return r.host == QStringLiteral(QUILLBOX_VK_LOGIN_HOST); }), 0)
            << "a VK ID sign-in went to the web login";
    }
    EXPECT_TRUE(ReadAll(browserLog).contains("redirects=1")) << ReadAll(browserLog).constData();

    // A Cyrillic status with an emoji, pasted into the editor and sent, then read back.
    const QString status = u"Привет из Quillbox 🚀 — через VK ID"_s;
    ASSERT_TRUE(PutOnClipboard(status));
    const XTools::Geometry g = XTools::WindowSize(w);
    ASSERT_GT(g.height, 22 + 29 + 18);
    ASSERT_TRUE(XTools::Click(w, g.width / 2, 22 + (g.height - 22 - 47) / 2));
    ASSERT_TRUE(XTools::Key(u"ctrl+a"_s));
    ASSERT_TRUE(XTools::Key(u"ctrl+v"_s));
    QThread::msleep(300);
    ASSERT_TRUE(XTools::Click(w, g.width - 60, g.height - 18 - 15));
    EXPECT_TRUE(QTest::qWaitFor([&] { return emu->StatusOf(kVkIdLogin) == status; }, 15000))
        << "the emulator holds \"" << qPrintable(emu->StatusOf(kVkIdLogin)) << "\"";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<VkEmuRequest> rq = emu->Requests();
            const qsizetype set = IndexOf(rq, [](auto& r) { return IsMethod(r, u"status.set"_s); });
            return set >= 0 && IndexOf(
                                   rq, [](auto& r) { return IsMethod(r, u"status.get"_s); }, set + 1) > set;
        },
        15000))
        << "the status was not read back after the set";

    EndRun(first);
    const QString accPath = QDir(home.DataFolder()).filePath(u"acc.lst"_s);
    const QList<SavedAccount> afterFirst = ReadAccList(home.DataFolder());
    ASSERT_EQ(afterFirst.size(), 1);
    EXPECT_EQ(afterFirst[0].displayName, kVkIdName);
    EXPECT_EQ(afterFirst[0].login, kVkIdLine);
    ASSERT_EQ(Renewal(afterFirst[0]).size(), 6) << "not renewal data";
    const QString savedRefresh = RefreshOf(afterFirst[0]);
    ASSERT_FALSE(savedRefresh.isEmpty());
    EXPECT_FALSE(first.ErrorOutput().contains(savedRefresh));
    EXPECT_FALSE(ReadAll(browserLog).contains(savedRefresh.toUtf8()));

    // The next run, an hour later as far as VK is concerned, with an account of the original kind
    // saved beside it: the VK ID account comes first, renews its token and reads its status.
    ASSERT_EQ(WriteAccList(home.DataFolder(), {afterFirst[0], kPasswordAccount}), QString());
    const QByteArray accBefore = ReadAll(accPath);
    ASSERT_TRUE(emu->Script(QJsonObject{{u"vkid_expire"_s, u"access"_s}}));
    const qsizetype seen = emu->Requests().size();
    QuillboxProcess second(home, u"vkid-second"_s);
    ASSERT_NE(StartAndWaitForWindow(second), 0u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return IndexOf(
                       emu->Requests(), [](auto& r) { return IsMethod(r, u"status.get"_s); }, seen) >= 0;
        },
        20000))
        << "no status.get in the second run; program errors: " << qPrintable(second.ErrorOutput());
    {
        const QList<VkEmuRequest> rq = emu->Requests();
        const qsizetype refresh = IndexOf(
            rq, [](auto& r) { return IsGrant(r, "refresh_token"); }, seen);
        ASSERT_GE(refresh, 0) << "the expired token was not renewed";
        EXPECT_TRUE(rq[refresh].body.contains("refresh_token=" + Masked(savedRefresh)))
            << "the renewal did not send the saved refresh token: " << rq[refresh].body.constData();
        EXPECT_LT(IndexOf(
                      rq, [](auto& r) { return IsGrant(r, "authorization_code"); }, seen),
                  0);
    }
    EXPECT_EQ(ReadAll(browserLog).count("open "), 1) << "the second run opened the browser";
    EndRun(second);
    const QList<SavedAccount> afterSecond = ReadAccList(home.DataFolder());
    ASSERT_EQ(afterSecond.size(), 2);
    EXPECT_EQ(afterSecond[0].login, kVkIdLine);
    EXPECT_NE(RefreshOf(afterSecond[0]), savedRefresh) << "the rotated refresh token was not saved";
    EXPECT_EQ(Renewal(afterSecond[0]).value(2), Renewal(afterFirst[0]).value(2)) << "the device changed";
    EXPECT_EQ(afterSecond[1].login, kPasswordAccount.login);
    EXPECT_EQ(afterSecond[1].password, kPasswordAccount.password);
    EXPECT_NE(ReadAll(accPath), accBefore);
    EXPECT_GE(emu->State().value(u"vkid"_s).toObject().value(u"refreshes"_s).toInt(), 1)
        << qPrintable(QString::fromUtf8(QJsonDocument(emu->State().value(u"vkid"_s).toObject()).toJson()));

    // The original kind first: it signs in through the web login as ever, and the VK ID record
    // comes back out exactly as it went in.
    ASSERT_EQ(WriteAccList(home.DataFolder(), {kPasswordAccount, afterSecond[0]}), QString());
    const qsizetype seen3 = emu->Requests().size();
    QuillboxProcess third(home, u"vkid-third"_s);
    ASSERT_NE(StartAndWaitForWindow(third), 0u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return IndexOf(
                       emu->Requests(),
                       [](const VkEmuRequest& r) {
                           return r.host == kApiHost && r.PathOnly() == u"/api.php"_s &&
                                  r.body.contains("method=activity.get");
                       },
                       seen3) >= 0;
        },
        20000))
        << "the password account did not sign in; program errors: " << qPrintable(third.ErrorOutput());
    EndRun(third);
    const QList<SavedAccount> afterThird = ReadAccList(home.DataFolder());
    ASSERT_EQ(afterThird.size(), 2);
    EXPECT_EQ(afterThird[0].login, kPasswordAccount.login);
    EXPECT_EQ(afterThird[1].login, afterSecond[0].login);
    EXPECT_EQ(afterThird[1].password, afterSecond[0].password);
    EXPECT_LT(IndexOf(
                  emu->Requests(), [](auto& r) { return r.scheme == u"https"_s; }, seen3),
              0);
}

TEST_F(VkIdEndToEnd, BrowserThatNeverAnswersIsCancelledAndNothingIsSaved)
{
    QuillboxProcess q(home, u"vkid-cancel"_s);
    ASSERT_NE(StartAndWaitForWindow(q, u"ignore"_s), 0u);
    ASSERT_NO_FATAL_FAILURE(ChooseVkIdInTheLoginDialog());
    const std::optional<XTools::WindowId> waiting = XTools::WaitForWindow(u"Вход через VK ID"_s, 10000);
    ASSERT_TRUE(waiting.has_value()) << "no waiting window; program errors: " << qPrintable(q.ErrorOutput());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadAll(browserLog).contains("open ignore https://"); }, 5000))
        << ReadAll(browserLog).constData();
    QThread::msleep(300);
    XTools::Screenshot(*waiting, ArtifactPath(u"vkid-waiting.png"_s));
    ASSERT_TRUE(XTools::Key(u"Escape"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return XTools::MapState(*waiting) != u"IsViewable"_s; }, 5000));
    EXPECT_TRUE(q.Running());
    EndRun(q);
    EXPECT_TRUE(ReadAccList(home.DataFolder()).isEmpty());
    const QList<VkEmuRequest> rq = emu->Requests();
    EXPECT_LT(IndexOf(rq, [](auto& r) { return r.scheme == u"https"_s; }), 0) << "VK was asked something";
}
