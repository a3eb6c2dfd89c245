// The holder's side of the hand-over socket, driven by raw clients while its loop runs, and the
// sender's side against holders that answer, cut off, never answer or are gone.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/InstanceGuard.h"

using namespace Qt::StringLiterals;

namespace {

sockaddr_un Address(const QString& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(),
                std::min(size_t(name.size()), sizeof address.sun_path - 1));
    return address;
}

// A second instance by hand: connects at once (the backlog takes it without the holder's loop)
// and reads without blocking, so the test can run the loop meanwhile.
class Peer
{
public:
    explicit Peer(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = Address(path);
        connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { ::close(m_fd); }

    void Send(const QByteArray& bytes)
    {
        ASSERT_EQ(::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }
    void EndWriting() { ::shutdown(m_fd, SHUT_WR); }
    // Runs the loop until the holder has closed this connection.
    bool WaitClosed(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return Poll(); }, ms);
    }
    // Reads what arrived; true once the holder has closed.
    bool Poll()
    {
        for (;;) {
            char buffer[256];
            const ssize_t count = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count > 0)
                received.append(buffer, count);
            else
                return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    bool connected = false;
    QByteArray received;

private:
    int m_fd;
};

// A socket file nobody listens on any more, as a killed holder leaves it.
void LeaveDeadSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// SendToHolder from another thread, as from another process, while this one runs the loop.
bool SendWhileLooping(const QString& folder, const QString& message, int timeoutMs,
                      qint64* elapsedMs = nullptr)
{
    std::atomic<bool> done = false;
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        answered = TInstanceGuard(folder).SendToHolder(message, timeoutMs);
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, timeoutMs + 10000))
        ADD_FAILURE() << "the sender outlived its deadline";
    sender.join();
    if (elapsedMs)
        *elapsedMs = clock.elapsed();
    return answered;
}

int OpenDescriptors()
{
    return int(
        QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

struct Holder
{
    QTemporaryDir folder;
    TInstanceGuard guard{folder.path()};
    QStringList messages;

    bool Listen()
    {
        return guard.Listen([this](const QString& message) { messages.append(message); });
    }
};

} // namespace

TEST(InstanceGuard, AnswersTheFirstLineAndCutsOffWhatIsNoLine)
{
    struct Case
    {
        const char* label;
        QByteArray sent;
        bool endWriting;
        QStringList messages;
        QByteArray answer;
    };
    const Case cases[] = {
        {"title", "Quillbox 3.01\n", false, {u"Quillbox 3.01"_s}, "\n"},
        {"UTF-8", u"Статус — ок\n"_s.toUtf8(), false, {u"Статус — ок"_s}, "\n"},
        {"empty line", "\n", false, {QString()}, "\n"},
        {"only the first line", "first\nsecond\n", false, {u"first"_s}, "\n"},
        {"longest message", QByteArray(1024, 'a') + '\n', false, {QString(1024, u'a')}, "\n"},
        {"one byte too long", QByteArray(1025, 'a') + '\n', false, {}, ""},
        {"no newline, sender gone", "Quillbox", true, {}, ""},
    };
    Holder holder;
    ASSERT_TRUE(holder.Listen());
    for (const Case& c : cases) {
        holder.messages.clear();
        Peer peer(holder.guard.SocketPath());
        ASSERT_TRUE(peer.connected) << c.label;
        peer.Send(c.sent);
        if (c.endWriting)
            peer.EndWriting();
        EXPECT_TRUE(peer.WaitClosed()) << c.label;
        EXPECT_EQ(peer.received, c.answer) << c.label;
        EXPECT_EQ(holder.messages, c.messages) << c.label;
    }
}

TEST(InstanceGuard, ServesTwoClientsAtOnce)
{
    Holder holder;
    ASSERT_TRUE(holder.Listen());
    Peer slow(holder.guard.SocketPath());
    Peer quick(holder.guard.SocketPath());
    slow.Send("fir");
    QTest::qWait(50);
    quick.Send("second\n");
    ASSERT_TRUE(quick.WaitClosed());
    EXPECT_EQ(quick.received, "\n");
    EXPECT_FALSE(slow.Poll());
    EXPECT_EQ(holder.messages, QStringList{u"second"_s});
    // The slow one's start was kept for it.
    slow.Send("st\n");
    ASSERT_TRUE(slow.WaitClosed());
    EXPECT_EQ(slow.received, "\n");
    EXPECT_EQ(holder.messages, (QStringList{u"second"_s, u"first"_s}));
}

TEST(InstanceGuard, DropsASilentClientAfterItsTime)
{
    Holder holder;
    holder.guard.SetClientTimeout(500);
    ASSERT_TRUE(holder.Listen());
    Peer silent(holder.guard.SocketPath());
    QTest::qWait(150);
    EXPECT_FALSE(silent.Poll());
    ASSERT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(silent.received.isEmpty());
    // Others are still served.
    EXPECT_TRUE(SendWhileLooping(holder.folder.path(), u"next"_s, 5000));
    EXPECT_EQ(holder.messages, QStringList{u"next"_s});
}

TEST(InstanceGuard, SendToHolderIsAnsweredOnlyByAListeningHolder)
{
    Holder holder;
    ASSERT_TRUE(holder.Listen());
    EXPECT_TRUE(SendWhileLooping(holder.folder.path(), u"Quillbox 3.01"_s, 5000));
    // Far more than the holder takes: it cuts the sender off while it still writes, which
    // must not end this process with SIGPIPE.
    EXPECT_FALSE(SendWhileLooping(holder.folder.path(), QString(1 << 20, u'x'), 5000));
    EXPECT_EQ(holder.messages, QStringList{u"Quillbox 3.01"_s});

    // Once it stops listening its name is gone and a sender learns it at once.
    holder.guard.StopListening();
    EXPECT_FALSE(QFileInfo::exists(holder.guard.SocketPath()));
    qint64 elapsed = 0;
    EXPECT_FALSE(SendWhileLooping(holder.folder.path(), u"late"_s, 10000, &elapsed));
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(holder.messages, QStringList{u"Quillbox 3.01"_s});
}

TEST(InstanceGuard, SendToHolderGivesUpOnADeadOrSilentSocket)
{
    QTemporaryDir folder;
    const TInstanceGuard sender(folder.path());
    QElapsedTimer clock;

    // Nothing there, then the file of a killed holder: refused at once, not after the wait.
    clock.start();
    EXPECT_FALSE(sender.SendToHolder(u"Quillbox"_s, 10000));
    LeaveDeadSocket(sender.SocketPath());
    EXPECT_FALSE(sender.SendToHolder(u"Quillbox"_s, 10000));
    EXPECT_LT(clock.elapsed(), 5000);

    // A holder that listens but whose loop does not run: the connection is taken, the answer
    // never comes.
    ASSERT_EQ(::unlink(QFile::encodeName(sender.SocketPath()).constData()), 0);
    TInstanceGuard stuck(folder.path());
    ASSERT_TRUE(stuck.Listen([](const QString&) {}));
    clock.restart();
    EXPECT_FALSE(sender.SendToHolder(u"Quillbox"_s, 300));
    EXPECT_GE(clock.elapsed(), 250);
}

TEST(InstanceGuard, ListensOnlyUnderTheWholeNameAndOnlyForItsOwner)
{
    QTemporaryDir base;
    // The name with its terminating zero must fit the 108 bytes of a socket address.
    for (const int length : {107, 108}) {
        const QString parent = base.path() + u"/%1/"_s.arg(length);
        const int padding = length - int(QFile::encodeName(parent).size()) - int(sizeof "Quillbox" - 1) - 1;
        const QString folder = parent + QString(padding, u'd') + u'/';
        ASSERT_TRUE(QDir().mkpath(folder));
        TInstanceGuard guard(folder);
        ASSERT_EQ(QFile::encodeName(guard.SocketPath()).size(), length);
        // A previous holder's file is replaced; a permissive umask does not open the new one.
        if (length == 107)
            LeaveDeadSocket(guard.SocketPath());
        const mode_t umask = ::umask(0);
        const bool listening = guard.Listen([](const QString&) {});
        ::umask(umask);
        const QStringList left =
            QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        if (length == 108) {
            EXPECT_FALSE(listening);
            // Neither a cut-short name nor a folder it was bound in.
            EXPECT_EQ(left, QStringList{});
            continue;
        }
        ASSERT_TRUE(listening);
        EXPECT_EQ(left, QStringList{u"Quillbox"_s});
        struct stat file = {};
        ASSERT_EQ(::stat(QFile::encodeName(guard.SocketPath()).constData(), &file), 0);
        EXPECT_TRUE(S_ISSOCK(file.st_mode));
        EXPECT_EQ(file.st_mode & 0777, 0700u);
        EXPECT_TRUE(SendWhileLooping(folder, u"Quillbox"_s, 5000));
    }
}

TEST(InstanceGuard, LeavesNoDescriptorOpen)
{
    const auto serve = [] {
        Holder holder;
        ASSERT_EQ(holder.guard.Acquire(), TInstanceGuard::TResult::First);
        ASSERT_TRUE(holder.Listen());
        EXPECT_TRUE(SendWhileLooping(holder.folder.path(), u"answered"_s, 5000));
        EXPECT_FALSE(SendWhileLooping(holder.folder.path(), QString(2000, u'x'), 5000));
        // Still open when the guard ends: one waiting for its line, one not even accepted.
        Peer waiting(holder.guard.SocketPath());
        waiting.Send("half");
        QTest::qWait(50);
        {
            Peer pending(holder.guard.SocketPath());
        }
        holder.guard.Release();
        // Releasing closed the waiting one's connection.
        EXPECT_TRUE(waiting.Poll());
    };
    // The first round lets Qt open what it keeps open for good.
    serve();
    QCoreApplication::processEvents();
    const int before = OpenDescriptors();
    serve();
    QCoreApplication::processEvents();
    EXPECT_EQ(OpenDescriptors(), before);
}
