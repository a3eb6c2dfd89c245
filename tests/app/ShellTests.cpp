// The real program as a child process: start-up, one instance per user, the hand-over, and the
// orderly end on signals.
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/InstanceGuard.h"
#include "app/Main.h"
#include "app/Quillbox.h"
#include "net/CodePage.h"
#include "tests/testsupport/DirWatch.h"
#include "tests/testsupport/TinyFileSystem.h"

using namespace Qt::StringLiterals;

namespace {

// A user of our own: data and runtime folders in a temporary place.
class UserSession
{
public:
    UserSession()
    {
        QDir().mkpath(RunFolder());
        QFile::setPermissions(RunFolder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString DataHome() const { return m_dir.filePath(u"data"_s); }
    QString DataFolder() const { return DataHome() + u"/Quillbox/"_s; }
    QString RunFolder() const { return m_dir.filePath(u"run"_s); }
    QString Socket() const { return RunFolder() + u"/Quillbox"_s; }
    QString Lock() const { return RunFolder() + u"/Quillbox.lock"_s; }

    void Start(QProcess& p, const QString& dataHome = QString(),
               const QString& program = QStringLiteral(QUILLBOX_APP_BINARY),
               const QStringList& arguments = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_DATA_HOME"_s, dataHome.isEmpty() ? DataHome() : dataHome);
        env.insert(u"XDG_RUNTIME_DIR"_s, RunFolder());
        p.setProcessEnvironment(env);
        p.setProgram(program);
        p.setArguments(arguments);
        p.start();
    }
    // p holds the lock and listens: its windows exist.
    bool WaitForHolder(const QProcess& p, int timeoutMs = 15000) const
    {
        return WaitFor(
            [&] {
                QFile lock(Lock());
                return QFileInfo(Socket()).exists() && lock.open(QIODevice::ReadOnly) &&
                       lock.readLine().trimmed().toLongLong() == p.processId();
            },
            timeoutMs);
    }
    // The holder listens once its lock is taken and its windows exist.
    bool WaitForHolder(int timeoutMs = 15000) const
    {
        return QTest::qWaitFor([&] { return QFileInfo(Socket()).exists(); }, timeoutMs);
    }

private:
    QTemporaryDir m_dir;
};

bool Finished(QProcess& p, int timeoutMs = 20000)
{
    // Keeps this process's own event loop going: it may be the one answering the child.
    return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
}

QStringList Files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// acc.lst as the program writes it: name, login, scrambled password ("quy"), CR LF.
QByteArray AccountList(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += ToAnsi(u"Имя %1"_s.arg(i)) + "\r\nlogin" + QByteArray::number(i) + "@example.org\r\nquy\r\n";
    return bytes;
}

bool EndWithSigterm(QProcess& p)
{
    ::kill(pid_t(p.processId()), SIGTERM);
    return Finished(p);
}

} // namespace

TEST(Shell, SignalsEndTheProgramInOrder)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        UserSession user;
        QDir().mkpath(user.DataFolder());
        DirWatch watch;
        ASSERT_TRUE(watch.Watch(user.DataFolder()));
        ASSERT_TRUE(watch.Watch(user.RunFolder()));
        QProcess program;
        user.Start(program);
        ASSERT_TRUE(user.WaitForHolder()) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(QFileInfo::exists(user.Lock()));
        // Nothing is written while the program runs.
        EXPECT_TRUE(Files(user.DataFolder()).isEmpty());

        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(Finished(program)) << signal;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(program.exitCode(), 0) << signal << program.readAllStandardError().toStdString();

        const QStringList events = DirWatch::Summary(watch.Take());
        const qsizetype accounts = events.indexOf(u"written acc.lst"_s);
        const qsizetype options = events.indexOf(u"written Options.xml"_s);
        const qsizetype unlocked = events.lastIndexOf(u"removed Quillbox.lock"_s);
        ASSERT_GE(accounts, 0) << events.join(u", "_s).toStdString();
        EXPECT_GT(options, accounts) << events.join(u", "_s).toStdString();
        // The lock goes last: a new instance cannot read acc.lst before it is saved.
        EXPECT_GT(unlocked, options) << events.join(u", "_s).toStdString();
        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(user.DataFolder() + u"acc.lst"_s).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE(QFileInfo::exists(user.Socket()));
    }
}

TEST(Shell, SecondInstanceHandsOverAndWritesNothing)
{
    struct
    {
        QString title;
        bool shown;
    } const cases[] = {
        {u"Quillbox 3.01"_s, true}, {u"Quillbox 3.02"_s, false}, // another version's window is left alone
    };
    for (const auto& c : cases) {
        UserSession user;
        AppModules modules;
        modules.Start();
        ShownForm f = MakeForm();
        f.form->setWindowTitle(c.title);
        f.form->setWindowState(Qt::WindowMinimized);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.form->isVisible(); }, 2000));

        TInstanceGuard holder(user.RunFolder());
        ASSERT_EQ(holder.Acquire(), TInstanceGuard::TResult::First);
        QStringList received;
        ASSERT_TRUE(holder.Listen([&](const QString& message) {
            received.append(message);
            ReceiveHandOver(f.form.get(), message);
        }));

        QTemporaryDir secondData;
        QProcess second;
        user.Start(second, secondData.path());
        ASSERT_TRUE(Finished(second));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000));
        EXPECT_EQ(received, QStringList{u"Quillbox 3.01"_s});
        EXPECT_EQ(f.form->isVisible(), c.shown) << c.title.toStdString();
        EXPECT_EQ(f.form->isMinimized(), !c.shown) << c.title.toStdString();
        EXPECT_TRUE(Files(secondData.path() + u"/Quillbox"_s).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(user.Lock()));
    }
}

TEST(Shell, ALockLeftByAKilledInstanceDoesNotBlock)
{
    UserSession user;
    QProcess killed;
    user.Start(killed);
    ASSERT_TRUE(user.WaitForHolder());
    killed.kill();
    ASSERT_TRUE(Finished(killed));
    ASSERT_TRUE(QFileInfo::exists(user.Lock()));
    // Nobody answers on the dead one's socket.
    {
        QLocalSocket probe;
        probe.connectToServer(user.Socket());
        ASSERT_FALSE(probe.waitForConnected(500));
    }

    QProcess next;
    user.Start(next);
    // The new instance takes the lock over: its own number is in the file.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile lock(user.Lock());
            return lock.open(QIODevice::ReadOnly) &&
                   lock.readLine().trimmed().toLongLong() == next.processId();
        },
        10000))
        << next.readAllStandardError().toStdString();
    // ... and listens on a socket of its own in place of the dead one's.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(user.Socket());
            return probe.waitForConnected(200);
        },
        10000));
    ::kill(pid_t(next.processId()), SIGTERM);
    ASSERT_TRUE(Finished(next));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    // Only a first instance saves.
    EXPECT_TRUE(QFileInfo::exists(user.DataFolder() + u"Options.xml"_s));
}

TEST(Shell, ALockThatCannotBeTakenIsAStartupError)
{
    UserSession user;
    // Not a lock of a running instance: no process owns it.
    ASSERT_TRUE(QDir().mkpath(user.Lock()));
    QProcess program;
    user.Start(program);
    ASSERT_TRUE(Finished(program));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(program.readAllStandardError()).contains(user.Lock()));
    EXPECT_TRUE(Files(user.DataFolder()).isEmpty());
}

TEST(Shell, FilesThatCannotBeWrittenStayAndTheProgramStillEnds)
{
    UserSession user;
    // Folders where the files belong: neither can be replaced, and neither may be lost.
    ASSERT_TRUE(QDir().mkpath(user.DataFolder() + u"acc.lst"_s));
    ASSERT_TRUE(QDir().mkpath(user.DataFolder() + u"Options.xml"_s));
    QProcess program;
    user.Start(program);
    ASSERT_TRUE(user.WaitForHolder()) << program.readAllStandardError().toStdString();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(Finished(program));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // A failed save is not reported as success.
    EXPECT_EQ(program.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(u"acc.lst"_s)) << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"Options.xml"_s)) << errors.toStdString();
    EXPECT_TRUE(QFileInfo(user.DataFolder() + u"acc.lst"_s).isDir());
    EXPECT_TRUE(QFileInfo(user.DataFolder() + u"Options.xml"_s).isDir());
    EXPECT_FALSE(QFileInfo::exists(user.Lock()));
}

// Every save goes to a real tmpfs that is full, or has room for only part of acc.lst: the program
// says so and ends with 1, and both old files stay byte for byte.
TEST(Shell, AFullDiskKeepsBothFilesByteForByteAndIsReported)
{
    TinyFileSystem fs(1024 * 1024);
    if (!fs.Active())
        GTEST_SKIP() << fs.Reason().toStdString();
    const struct
    {
        const char* label;
        int accounts;
        qint64 free;
        bool optionsFail;
    } cases[] = {
        {"full before the save", 3, 0, true},
        {"room for part of acc.lst", 5000, 16384, false},
    };
    const QByteArray options = "<Options><MainForm Left=\"10\" Top=\"20\"/></Options>";
    int n = 0;
    for (const auto& c : cases) {
        UserSession user;
        const QString dataHome = fs.Path() + u"/home%1"_s.arg(++n);
        const QString folder = dataHome + u"/Quillbox/"_s;
        const QByteArray accounts = AccountList(c.accounts);
        ASSERT_TRUE(WriteFile(folder + u"acc.lst"_s, accounts));
        ASSERT_TRUE(WriteFile(folder + u"Options.xml"_s, options));
        ASSERT_TRUE(fs.FillLeaving(c.free)) << c.label;
        QProcess program;
        user.Start(program, dataHome);
        ASSERT_TRUE(user.WaitForHolder(program)) << c.label << program.readAllStandardError().toStdString();
        ASSERT_TRUE(EndWithSigterm(program)) << c.label;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.label;
        EXPECT_EQ(program.exitCode(), 1) << c.label;
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_TRUE(errors.contains(folder + u"acc.lst"_s)) << c.label << errors.toStdString();
        EXPECT_EQ(errors.contains(folder + u"Options.xml"_s), c.optionsFail)
            << c.label << errors.toStdString();
        EXPECT_TRUE(ReadFile(folder + u"acc.lst"_s) == accounts) << c.label;
        if (c.optionsFail) {
            EXPECT_EQ(ReadFile(folder + u"Options.xml"_s), options) << c.label;
        }
        EXPECT_EQ(Files(folder), (QStringList{u"acc.lst"_s, u"Options.xml"_s})) << c.label;
        fs.Unfill();
    }
}

// Close and start again at once, many times; every other closing instance takes its time to
// save. Each start ends as the one instance with its windows, and no account is lost: a start
// that read acc.lst before the closing instance saved reads it again once it holds the lock.
TEST(Shell, AStartDuringAShutdownWaitsForItAndKeepsEveryAccount)
{
    UserSession user;
    const QByteArray accounts = AccountList(3);
    ASSERT_TRUE(WriteFile(user.DataFolder() + u"acc.lst"_s, accounts));
    const QString programs[] = {QStringLiteral(QUILLBOX_SLOWSAVE_BINARY),
                                QStringLiteral(QUILLBOX_APP_BINARY)};
    auto current = std::make_unique<QProcess>();
    user.Start(*current, QString(), programs[0]);
    ASSERT_TRUE(user.WaitForHolder(*current)) << current->readAllStandardError().toStdString();
    for (int round = 1; round <= 8; ++round) {
        // What a start reads while the holder has not saved yet: the holder's own list, already in
        // its memory, is what must survive.
        ASSERT_TRUE(WriteFile(user.DataFolder() + u"acc.lst"_s, AccountList(1).replace("login", "stale")));
        ::kill(pid_t(current->processId()), SIGTERM);
        auto next = std::make_unique<QProcess>();
        user.Start(*next, QString(), programs[round % 2]);
        ASSERT_TRUE(Finished(*current)) << round;
        EXPECT_EQ(current->exitCode(), 0) << round << current->readAllStandardError().toStdString();
        ASSERT_TRUE(user.WaitForHolder(*next))
            << "round " << round << ": the new start shows no window; state " << next->state()
            << ", exit code " << next->exitCode() << " " << next->readAllStandardError().toStdString();
        current = std::move(next);
    }
    ASSERT_TRUE(EndWithSigterm(*current));
    EXPECT_EQ(current->exitCode(), 0) << current->readAllStandardError().toStdString();
    EXPECT_TRUE(ReadFile(user.DataFolder() + u"acc.lst"_s) == accounts)
        << ReadFile(user.DataFolder() + u"acc.lst"_s).toStdString();
}

// A launcher that went away leaves stdout and stderr pipes without a reader: the diagnostic at the
// end (acc.lst could not be read) must not end the program before Options.xml is saved.
TEST(Shell, ADeadOutputPipeDoesNotKillTheProgram)
{
    UserSession user;
    ASSERT_TRUE(QDir().mkpath(user.DataFolder() + u"acc.lst"_s));
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    QProcess program;
    program.setChildProcessModifier([w = fds[1]] {
        ::dup2(w, STDOUT_FILENO);
        ::dup2(w, STDERR_FILENO);
    });
    user.Start(program);
    ::close(fds[1]);
    ASSERT_TRUE(user.WaitForHolder(program));
    ASSERT_TRUE(EndWithSigterm(program));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(QFileInfo(user.DataFolder() + u"Options.xml"_s).isFile());
}

// Opening a FIFO for reading waits for a writer that never comes. Only regular files are read: a
// FIFO as acc.lst counts as unreadable (reported, kept, exit code 1); as Options.xml as broken.
TEST(Shell, AFifoInPlaceOfAFileDoesNotBlockTheStart)
{
    for (const QString& name : {u"acc.lst"_s, u"Options.xml"_s}) {
        UserSession user;
        const QString path = user.DataFolder() + name;
        ASSERT_TRUE(QDir().mkpath(user.DataFolder()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QProcess program;
        user.Start(program);
        ASSERT_TRUE(user.WaitForHolder(program)) << name.toStdString() << ": the start hangs";
        ASSERT_TRUE(EndWithSigterm(program));
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        if (name == u"acc.lst"_s) {
            EXPECT_EQ(program.exitCode(), 1);
            EXPECT_TRUE(errors.contains(path)) << errors.toStdString();
            struct stat info = {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
            EXPECT_TRUE(S_ISFIFO(info.st_mode));
        } else {
            EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
            EXPECT_TRUE(QFileInfo(path).isFile());
        }
    }
}

// The program takes no arguments: Qt's own options on its command line change nothing (an unknown
// platform would end it at once; -widgetcount would print a count at the end).
TEST(Shell, QtOptionsOnTheCommandLineHaveNoEffect)
{
    UserSession user;
    QProcess program;
    user.Start(program, QString(), QStringLiteral(QUILLBOX_APP_BINARY),
               {u"-platform"_s, u"no-such-platform"_s, u"-style"_s, u"no-such-style"_s, u"-reverse"_s,
                u"-qwindowgeometry"_s, u"10x10+5+5"_s, u"-widgetcount"_s});
    ASSERT_TRUE(user.WaitForHolder(program)) << program.readAllStandardError().toStdString();
    ASSERT_TRUE(EndWithSigterm(program));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(program.readAllStandardError().contains("Widgets left"));
}
