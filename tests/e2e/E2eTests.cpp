// The real quillbox binary as a user's machine runs it: an X session with a window manager
// (scripts/xsession.sh), VK played by the emulator on port 80 of the loopback interface of a
// private network namespace whose hosts file sends the fixed host names there
// (scripts/netns-run.sh). Everything is observed from outside: X properties, the emulator's
// record, the files in the data folder.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "AccList.h"
#include "Harness.h"
#include "XTools.h"
#include "tests/testsupport/DirWatch.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kTitle = u"Quillbox 3.01"_s;
// The emulator's demo account (tools/vkemu/demo.json).
const QString kLogin = u"demo@quillbox.example"_s;
const QString kPassword = u"demo"_s;
const QString kDisplayName = u"Дмитрий Демидов"_s;

qsizetype IndexOf(const QList<VkEmuRequest>& requests, const std::function<bool(const VkEmuRequest&)>& match)
{
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (match(requests[i]))
            return i;
    }
    return -1;
}

qsizetype Count(const QList<VkEmuRequest>& requests, const QString& host, const QString& path)
{
    qsizetype n = 0;
    for (const VkEmuRequest& r : requests)
        n += r.host == host && r.PathOnly() == path;
    return n;
}

bool IsApiCall(const VkEmuRequest& r, const char* method)
{
    return r.host == QStringLiteral(QUILLBOX_VK_API_HOST) && r.PathOnly() == u"/api.php"_s &&
           r.body.contains(QByteArray("method=") + method);
}

qsizetype LandsAt(const QList<DirWatch::Event>& events, const QString& name)
{
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].name == name && events[i].Lands())
            return i;
    }
    return -1;
}

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through scripts/xsession.sh";
        emu = std::make_unique<Port80Emulator>(QDir(home.Root()).filePath(u"vkemu.log"_s));
        ASSERT_TRUE(emu->Started()) << qPrintable(emu->Error());
    }

    // Starts the program and waits for its main window to be mapped and active.
    XTools::WindowId StartAndWaitForWindow(QuillboxProcess& q)
    {
        EXPECT_TRUE(q.Start());
        const std::optional<XTools::WindowId> w = XTools::WaitForWindow(kTitle, 20000, true);
        EXPECT_TRUE(w.has_value()) << "no active window titled " << qPrintable(kTitle)
                                   << "; program errors: " << qPrintable(q.ErrorOutput());
        return w.value_or(0);
    }

    Home home;
    std::unique_ptr<Port80Emulator> emu;
};

TEST_F(EndToEnd, SavedAccountSignsInSendsHandsOverAndSavesInOrder)
{
    ASSERT_EQ(WriteAccList(home.DataFolder(), {{kDisplayName, kLogin, kPassword}}), QString());
    const QString accPath = QDir(home.DataFolder()).filePath(u"acc.lst"_s);
    const QString optionsPath = QDir(home.DataFolder()).filePath(u"Options.xml"_s);
    const QByteArray accBefore = ReadAll(accPath);
    ASSERT_FALSE(QFile::exists(optionsPath));
    DirWatch files(home.DataFolder());
    ASSERT_TRUE(files.Ok());

    QuillboxProcess first(home, u"first"_s);
    const XTools::WindowId w = StartAndWaitForWindow(first);
    ASSERT_NE(w, 0u);
    // The desktop entry's StartupWMClass matches windows by this class.
    EXPECT_EQ(XTools::WmClass(w), (QStringList{u"quillbox"_s, u"Quillbox"_s}));

    // The first activation signs in with the saved account and fetches its status.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return IndexOf(emu->Requests(), [](auto& r) { return IsApiCall(r, "activity.get"); }) >= 0; },
        20000))
        << "no activity.get reached the emulator; program errors: " << qPrintable(first.ErrorOutput());
    {
        const QList<VkEmuRequest> rq = emu->Requests();
        const qsizetype login =
            IndexOf(rq, [](auto& r) { return r.host == QStringLiteral(QUILLBOX_VK_LOGIN_HOST); });
        const qsizetype get = IndexOf(rq, [](auto& r) { return IsApiCall(r, "activity.get"); });
        EXPECT_GE(login, 0) << "the sign-in never posted the login form";
        EXPECT_LT(login, get);
        EXPECT_TRUE(rq[get].body.contains("&sid=") && rq[get].body.contains("&sig="))
            << rq[get].body.constData();
    }

    // Every start asks for the version file and then sends one usage hit.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Count(emu->Requests(), QStringLiteral(QUILLBOX_GA_HOST), u"/__utm.gif"_s) > 0; }, 15000))
        << "no usage hit arrived";
    {
        const QList<VkEmuRequest> rq = emu->Requests();
        const qsizetype ver = IndexOf(rq, [](auto& r) {
            return r.method == u"GET"_s && r.host == QStringLiteral(QUILLBOX_UPDATE_HOST) &&
                   r.path == u"/quillbox.ver"_s;
        });
        const qsizetype hit = IndexOf(rq, [](auto& r) { return r.host == QStringLiteral(QUILLBOX_GA_HOST); });
        EXPECT_GE(ver, 0) << "the version file was never fetched";
        EXPECT_LT(ver, hit);
        EXPECT_EQ(rq[hit].version, u"HTTP/1.0"_s);
        EXPECT_FALSE(rq[hit].HasHeader(u"Cookie"));
    }

    // What the user sees once signed in: kept as a test artifact, taken once the busy indicator
    // has gone and the main window is the program's only one on screen.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return XTools::VisibleWindowsOfClass(u"Quillbox"_s) == QList<XTools::WindowId>{w}; }, 15000))
        << "the busy indicator stayed up";
    const QString shot = ArtifactPath(u"main-window.png"_s);
    QFile::remove(shot);
    ASSERT_TRUE(XTools::Screenshot(w, shot));
    const QImage picture(shot);
    EXPECT_GE(picture.width(), 396);
    EXPECT_GE(picture.height(), 144);

    // A status typed into the editor and sent reaches the emulator, which checks sid and signature.
    const XTools::Geometry g = XTools::WindowSize(w);
    ASSERT_GT(g.height, 22 + 29 + 18);
    // "&" and "%" must survive the percent-encoding and the signature, which covers the whole
    // status as one item. (xdotool cannot type Cyrillic reliably: it remaps a spare key per
    // character, and the program may read the key before the new mapping.)
    const QString status = u"Sent by Quillbox & 100% e2e"_s;
    ASSERT_TRUE(XTools::Click(w, g.width / 2, 22 + (g.height - 22 - 47) / 2));
    ASSERT_TRUE(XTools::Key(u"ctrl+a"_s));
    ASSERT_TRUE(XTools::Run(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"30"_s, status}).has_value());
    ASSERT_TRUE(XTools::Click(w, g.width - 60, g.height - 18 - 15));
    EXPECT_TRUE(QTest::qWaitFor([&] { return emu->StatusOf(kLogin) == status; }, 15000))
        << "the emulator holds \"" << qPrintable(emu->StatusOf(kLogin)) << "\"";

    // Without a tray host a minimise is an ordinary one: the window stays on the taskbar.
    ASSERT_TRUE(XTools::Minimise(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return XTools::WmState(w) == u"Iconic"_s; }, 5000))
        << qPrintable(XTools::WmState(w));
    EXPECT_TRUE(XTools::InClientList(w));

    EXPECT_EQ(DirWatch::Describe(files.Take()), u"(none)"_s) << "files were written while the program ran";

    // A second start hands over: the running window comes back in front, nothing is written.
    {
        QuillboxProcess second(home, u"second"_s);
        ASSERT_TRUE(second.Start());
        EXPECT_EQ(second.WaitExit(10s), std::optional<int>(0)) << qPrintable(second.ErrorOutput());
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return XTools::WmState(w) == u"Normal"_s && XTools::ActiveWindow() == w; }, 5000))
        << "state " << qPrintable(XTools::WmState(w));
    EXPECT_EQ(XTools::MapState(w), u"IsViewable"_s);
    EXPECT_TRUE(first.Running());
    // The second instance has ended and the first has taken the hand-over: whatever either wrote
    // for it is in the record by now.
    EXPECT_EQ(DirWatch::Describe(files.Take()), u"(none)"_s) << "the second instance wrote files";

    // SIGTERM ends the program in order: acc.lst first, then Options.xml.
    first.Terminate();
    EXPECT_EQ(first.WaitExit(10s), std::optional<int>(0)) << qPrintable(first.ErrorOutput());
    const QList<DirWatch::Event> saved = files.Take();
    const qsizetype acc = LandsAt(saved, u"acc.lst"_s);
    const qsizetype options = LandsAt(saved, u"Options.xml"_s);
    EXPECT_GE(acc, 0) << qPrintable(DirWatch::Describe(saved));
    EXPECT_GT(options, acc) << qPrintable(DirWatch::Describe(saved));
    EXPECT_EQ(ReadAll(accPath), accBefore);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(accPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "acc.lst holds reversible passwords";
    const QByteArray options_xml = ReadAll(optionsPath);
    EXPECT_TRUE(options_xml.startsWith("<?xml")) << options_xml.left(80).constData();
    EXPECT_TRUE(options_xml.contains("<Options") && options_xml.contains("\r\n"));

    // One version check and one usage hit for the whole run; the second start made none.
    const QList<VkEmuRequest> all = emu->Requests();
    EXPECT_EQ(Count(all, QStringLiteral(QUILLBOX_UPDATE_HOST), u"/quillbox.ver"_s), 1);
    EXPECT_EQ(Count(all, QStringLiteral(QUILLBOX_GA_HOST), u"/__utm.gif"_s), 1);
}

TEST_F(EndToEnd, WithATrayMinimiseHidesAndASecondStartBringsTheWindowBack)
{
    QProcess trayer;
    trayer.start(u"trayer"_s,
                 {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s,
                  u"--height"_s, u"24"_s, u"--SetDockType"_s, u"true"_s, u"--transparent"_s, u"false"_s});
    ASSERT_TRUE(trayer.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return XTools::FindWindow(u"trayer"_s).has_value(); }, 10000))
        << "trayer did not start";

    QuillboxProcess first(home, u"first"_s);
    const XTools::WindowId w = StartAndWaitForWindow(first);
    ASSERT_NE(w, 0u);
    // The tray icon docks before the minimise asks whether a tray exists.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            const std::optional<XTools::WindowId> panel = XTools::FindWindow(u"panel"_s); // trayer's
            return panel && XTools::HoldsWindowOfClass(*panel, u"Quillbox"_s);
        },
        10000))
        << "the tray icon never docked";

    ASSERT_TRUE(XTools::Minimise(w));
    // Hidden, not minimised: unmapped and gone from the window manager's list (the taskbar).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return XTools::MapState(w) == u"IsUnMapped"_s && !XTools::InClientList(w); }, 5000))
        << "map state " << qPrintable(XTools::MapState(w)) << ", WM_STATE " << qPrintable(XTools::WmState(w));
    QThread::msleep(500);
    EXPECT_EQ(XTools::MapState(w), u"IsUnMapped"_s) << "the hidden window came back by itself";

    {
        QuillboxProcess second(home, u"second"_s);
        ASSERT_TRUE(second.Start());
        EXPECT_EQ(second.WaitExit(10s), std::optional<int>(0)) << qPrintable(second.ErrorOutput());
    }
    const std::optional<XTools::WindowId> back = XTools::WaitForWindow(kTitle, 5000, true);
    EXPECT_TRUE(back.has_value()) << "the window did not come back mapped and active";
    if (back) {
        EXPECT_TRUE(XTools::InClientList(*back));
        EXPECT_EQ(XTools::WmState(*back), u"Normal"_s);
        EXPECT_FALSE(XTools::NetWmState(*back).contains(u"_NET_WM_STATE_HIDDEN"_s))
            << qPrintable(XTools::NetWmState(*back).join(u' '));
    }

    first.Terminate();
    EXPECT_EQ(first.WaitExit(10s), std::optional<int>(0)) << qPrintable(first.ErrorOutput());
    trayer.terminate();
    trayer.waitForFinished(5000);
}

// The retry dialog of a failed sign-in opens over the main window's centre while the busy
// indicator floats there: the indicator must stay under it, a tool window of the main window only.
TEST_F(EndToEnd, TheSignInDialogOpensAboveTheBusyIndicator)
{
    ASSERT_EQ(WriteAccList(home.DataFolder(), {{kDisplayName, kLogin, u"not-"_s + kPassword}}), QString());
    QuillboxProcess q(home, u"wrong-password"_s);
    ASSERT_TRUE(q.Start());
    const std::optional<XTools::WindowId> dialog = XTools::WaitForWindow(u"Авторизация"_s, 20000);
    ASSERT_TRUE(dialog.has_value()) << "no retry dialog; program errors: " << qPrintable(q.ErrorOutput());
    const std::optional<XTools::WindowId> main = XTools::FindWindow(kTitle);
    ASSERT_TRUE(main.has_value());
    const XTools::WindowId w = *main;
    // The indicator: the program's other mapped 31 x 31 window.
    std::optional<XTools::WindowId> loader;
    const auto ids =
        XTools::Run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"quillbox"_s});
    ASSERT_TRUE(ids.has_value());
    for (const QString& id : ids->split(u'\n', Qt::SkipEmptyParts)) {
        const XTools::Geometry g = XTools::WindowSize(id.toULong());
        if (g.width == 31 && g.height == 31)
            loader = id.toULong();
    }
    ASSERT_TRUE(loader.has_value()) << "the busy indicator is not shown during the sign-in";
    EXPECT_FALSE(XTools::NetWmState(*loader).contains(u"_NET_WM_STATE_ABOVE"_s));
    const auto stacking = XTools::Run(u"xprop"_s, {u"-root"_s, u"_NET_CLIENT_LIST_STACKING"_s});
    ASSERT_TRUE(stacking.has_value());
    QList<XTools::WindowId> order; // bottom to top
    auto it = QRegularExpression(u"0x[0-9a-fA-F]+"_s).globalMatch(*stacking);
    while (it.hasNext())
        order.append(it.next().captured(0).toULong(nullptr, 16));
    ASSERT_TRUE(order.contains(w) && order.contains(*loader) && order.contains(*dialog))
        << qPrintable(*stacking);
    EXPECT_LT(order.indexOf(w), order.indexOf(*loader)) << "the indicator is not above the main window";
    EXPECT_LT(order.indexOf(*loader), order.indexOf(*dialog)) << "the indicator covers the dialog";
    q.Terminate();
    EXPECT_TRUE(q.WaitExit(10s).has_value());
}

} // namespace
