// The loopback listener of the browser sign-in: it takes only its own path with the expected
// state, answers everything else or cuts it off, and never holds up the event loop.
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/LoopbackListener.h"

using namespace Qt::StringLiterals;

namespace {

int Connect(int port, uint32_t address = INADDR_LOOPBACK)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int LocalPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return -1;
    return ntohs(addr.sin_port);
}

int PeerPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return -1;
    return ntohs(addr.sin_port);
}

QStringList OpenDescriptors()
{
    return QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
}

// This process's connected sockets whose local port is the given one: the listener's side of its
// connections, found as the kernel sees them.
std::vector<int> AcceptedSockets(int port)
{
    std::vector<int> fds;
    for (const QString& name : OpenDescriptors()) {
        const int fd = name.toInt();
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && LocalPort(fd) == port && PeerPort(fd) > 0)
            fds.push_back(fd);
    }
    return fds;
}

// Lets the event loop run until the condition holds or five seconds have passed.
bool SpinUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

void Spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Whether the listener still holds its end of the client's connection.
bool Holds(int listenerPort, int client)
{
    for (const int fd : AcceptedSockets(listenerPort)) {
        if (PeerPort(fd) == LocalPort(client))
            return true;
    }
    return false;
}

// A connection whose answer cannot go out: the listener's send buffer is filled behind its back
// while the client reads nothing. Returns the client's end; filler counts the bytes queued ahead.
int StuffedConnection(int port, size_t& filler)
{
    filler = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int accepted = -1;
    SpinUntil([&] {
        for (const int a : AcceptedSockets(port)) {
            if (PeerPort(a) == LocalPort(fd))
                accepted = a;
        }
        return accepted >= 0;
    });
    if (accepted < 0)
        return fd;
    // Until even late acknowledgements free no more room.
    const std::string chunk(4096, 'f');
    for (int quiet = 0; quiet < 2;) {
        size_t round = 0;
        for (ssize_t n; (n = ::send(accepted, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
            round += size_t(n);
        filler += round;
        quiet = round == 0 ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    return fd;
}

// The body is as long as the head says.
bool IsWholeReply(const std::string& reply)
{
    const size_t headEnd = reply.find("\r\n\r\n");
    const size_t at = reply.find("Content-Length: ");
    if (headEnd == std::string::npos || at == std::string::npos || at > headEnd)
        return false;
    return reply.size() - headEnd - 4 == std::stoul(reply.substr(at + 16));
}

// Everything the listener sends until it closes the connection.
std::string ReadToEnd(int fd)
{
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, size_t(n));
    return reply;
}

// Runs a client in another thread while this thread's event loop keeps going.
void RunClient(const std::function<void()>& client)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        client();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
    QCoreApplication::processEvents(); // the queued hand-over
}

std::string Exchange(int port, const std::string& request)
{
    std::string reply;
    RunClient([&] {
        const int fd = Connect(port);
        if (fd < 0)
            return;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        reply = ReadToEnd(fd);
        ::close(fd);
    });
    return reply;
}

class LoopbackListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.Start());
        QObject::connect(&listener, &LoopbackListener::Received, &listener,
                         [this](const QueryItems& q) { received.append(q); });
        QObject::connect(&listener, &LoopbackListener::Refused, &listener,
                         [this](const QString& reason) { refused.append(reason); });
    }

    LoopbackListener listener{u"/vkid"_s, u"St4te-_x"_s};
    QList<QueryItems> received;
    QStringList refused;
};

TEST_F(LoopbackListenerTest, TakesTheExpectedRequestOnceAndAnswersWithAPage)
{
    EXPECT_EQ(listener.RedirectUri(), u"http://127.0.0.1:"_s + QString::number(listener.Port()) + u"/vkid"_s);
    const std::string reply =
        Exchange(listener.Port(), "GET /vkid?code=a%2Bb+c&state=St4te-_x&device_id=%D0%96 HTTP/1.1\r\n"
                                  "Host: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(reply.find("Это окно можно закрыть."), std::string::npos);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(QueryValue(received[0], u"code"), u"a+b c"_s);
    EXPECT_EQ(QueryValue(received[0], u"device_id"), u"Ж"_s);

    // The sign-in is over: the same request again finds nothing (the port is closed or it is refused).
    const std::string again = Exchange(listener.Port(), "GET /vkid?code=x&state=St4te-_x HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(again.empty() || again.rfind("HTTP/1.1 404", 0) == 0) << again;
    EXPECT_EQ(received.size(), 1);
}

TEST_F(LoopbackListenerTest, TurnsAwayEverythingElse)
{
    struct Case
    {
        const char* name;
        std::string request;
        const char* status;
        bool refusal; // reported as a stray answer to the sign-in
    };
    const std::vector<Case> cases = {
        {"wrong state", "GET /vkid?code=x&state=other HTTP/1.1\r\n\r\n", "HTTP/1.1 400", true},
        {"state differing in case", "GET /vkid?code=x&state=st4te-_x HTTP/1.1\r\n\r\n", "HTTP/1.1 400", true},
        {"missing state", "GET /vkid?code=x&device_id=d HTTP/1.1\r\n\r\n", "HTTP/1.1 400", true},
        {"empty state", "GET /vkid?state=&code=x HTTP/1.1\r\n\r\n", "HTTP/1.1 400", true},
        {"other path", "GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404", false},
        {"path prefix", "GET /vkid/x?state=St4te-_x HTTP/1.1\r\n\r\n", "HTTP/1.1 404", false},
        {"POST", "POST /vkid?state=St4te-_x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405", false},
        {"junk", std::string("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10), "HTTP/1.1 400", false},
        {"no version", "GET /vkid?state=St4te-_x\r\n\r\n", "HTTP/1.1 400", false},
        {"huge head", "GET /vkid?state=St4te-_x HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431", false},
    };
    for (const Case& c : cases) {
        refused.clear();
        const std::string reply = Exchange(listener.Port(), c.request);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.name << ": " << reply.substr(0, 40);
        EXPECT_EQ(refused.size(), c.refusal ? 1 : 0) << c.name;
    }
    EXPECT_TRUE(received.isEmpty());

    // Still waiting for the real answer.
    const std::string reply = Exchange(listener.Port(), "GET /vkid?state=St4te-_x&code=c HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(received.size(), 1);
}

// Peers that never finish their request are cut off after the time limit, however slowly they keep
// sending; meanwhile the event loop keeps running and the real answer still gets through.
TEST_F(LoopbackListenerTest, SlowAndEndlessRequestsNeitherBlockNorStay)
{
    listener.SetRequestTimeout(700);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
    ticker.start(10);

    std::atomic<int> cutOff{0};
    std::string answered;
    RunClient([&] {
        std::vector<std::thread> peers;
        // Silent after connecting.
        peers.emplace_back([&] {
            const int fd = Connect(listener.Port());
            if (ReadToEnd(fd).empty())
                ++cutOff;
            ::close(fd);
        });
        // A byte every 50 ms for ever (until the listener closes the connection).
        peers.emplace_back([&] {
            const int fd = Connect(listener.Port());
            ::send(fd, "GET /vkid?state=", 16, MSG_NOSIGNAL);
            for (int i = 0; i < 400; ++i) {
                if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (ReadToEnd(fd).empty())
                ++cutOff;
            ::close(fd);
        });
        // The browser's answer while both hang on.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int fd = Connect(listener.Port());
        const std::string request = "GET /vkid?state=St4te-_x&code=c HTTP/1.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        answered = ReadToEnd(fd);
        ::close(fd);
        for (std::thread& t : peers)
            t.join();
    });
    EXPECT_EQ(cutOff, 2);
    EXPECT_EQ(answered.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(received.size(), 1);
    EXPECT_GT(ticks, 20) << "the event loop ran while the peers hung on";
}

// An answer the peer does not take at once waits for it without holding up anything, and goes out
// whole; a peer that never takes it is cut off at the time limit, and its place is free again.
TEST_F(LoopbackListenerTest, AnswersThePeerDoesNotTakeNeitherBlockNorStay)
{
    listener.SetRequestTimeout(1500);
    size_t lateFiller = 0;
    size_t neverFiller = 0;
    const int late = StuffedConnection(listener.Port(), lateFiller);
    const int never = StuffedConnection(listener.Port(), neverFiller);
    ASSERT_TRUE(late >= 0 && never >= 0);
    ASSERT_GT(lateFiller, 0u);
    ASSERT_GT(neverFiller, 0u);
    const std::string wrong = "GET /vkid?state=other HTTP/1.1\r\n\r\n";
    const std::string good = "GET /vkid?state=St4te-_x&code=c HTTP/1.1\r\n\r\n";
    // Both are handled while their answers wait.
    ASSERT_EQ(::send(never, wrong.data(), wrong.size(), MSG_NOSIGNAL), ssize_t(wrong.size()));
    ASSERT_TRUE(SpinUntil([&] { return refused.size() == 1; }));
    ASSERT_EQ(::send(late, good.data(), good.size(), MSG_NOSIGNAL), ssize_t(good.size()));
    ASSERT_TRUE(SpinUntil([&] { return received.size() == 1; }));
    EXPECT_TRUE(Holds(listener.Port(), late)) << "closed before the answer went out";
    EXPECT_TRUE(Holds(listener.Port(), never));

    std::string stream;
    RunClient([&] { stream = ReadToEnd(late); });
    ::close(late);
    ASSERT_GT(stream.size(), lateFiller);
    EXPECT_EQ(stream.find_first_not_of('f'), lateFiller);
    const std::string reply = stream.substr(lateFiller);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 40);
    EXPECT_TRUE(IsWholeReply(reply)) << reply;

    EXPECT_TRUE(SpinUntil([&] { return !Holds(listener.Port(), never); }));
    ::close(never);
}

TEST_F(LoopbackListenerTest, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
    listener.SetRequestTimeout(60000);
    const int port = listener.Port();
    std::vector<int> silent;
    for (int i = 0; i < LoopbackListener::MaxConnections; ++i)
        silent.push_back(Connect(port));
    ASSERT_TRUE(
        SpinUntil([&] { return AcceptedSockets(port).size() == size_t(LoopbackListener::MaxConnections); }));

    ssize_t got = -2;
    int error = 0;
    RunClient([&] {
        const int fd = Connect(port);
        const timeval wait{5, 0}; // far below the request time limit
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char c;
        got = ::recv(fd, &c, 1, 0);
        error = errno;
        ::close(fd);
    });
    EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << got << " " << strerror(error);

    // Peers that leave free their places.
    for (const int fd : silent)
        ::close(fd);
    EXPECT_TRUE(SpinUntil([&] { return AcceptedSockets(port).empty(); }));
    const std::string reply = Exchange(port, "GET /vkid?state=St4te-_x&code=c HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
}

// With no descriptor to spare, a waiting browser is taken as soon as one is free again.
TEST_F(LoopbackListenerTest, OutOfDescriptorsOnlyDelaysAConnection)
{
    const int client = Connect(listener.Port());
    ASSERT_GE(client, 0);
    const std::string request = "GET /vkid?state=St4te-_x&code=c HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const int lowestFree = ::dup(client);
    ::close(lowestFree);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Spin(400);
    const bool takenWhileFull = !received.isEmpty();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(takenWhileFull);

    const timeval wait{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string reply;
    RunClient([&] { reply = ReadToEnd(client); });
    ::close(client);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_EQ(received.size(), 1);
}

TEST(LoopbackListenerLifetime, PortIsKnownFromStartToEndAndOnlyOnLoopback)
{
    LoopbackListener listener(u"/cb"_s, u"s"_s);
    EXPECT_EQ(listener.Port(), 0);
    ASSERT_TRUE(listener.Start());
    const int port = listener.Port();
    ASSERT_GT(port, 0);
    const QString uri = u"http://127.0.0.1:"_s + QString::number(port) + u"/cb"_s;
    EXPECT_EQ(listener.RedirectUri(), uri);
    EXPECT_EQ(Connect(port, INADDR_LOOPBACK + 1), -1) << "reachable on 127.0.0.2";

    const std::string reply = Exchange(port, "GET /cb?state=s HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_EQ(listener.Port(), port);
    EXPECT_EQ(listener.RedirectUri(), uri);
    EXPECT_EQ(Connect(port), -1) << "still listening after the answer";
}

TEST(LoopbackListenerLifetime, ClosesEveryDescriptorWhenDestroyed)
{
    QCoreApplication::processEvents();
    const qsizetype before = OpenDescriptors().size();
    auto listener = std::make_unique<LoopbackListener>(u"/cb"_s, u"s"_s);
    ASSERT_TRUE(listener->Start());
    const int port = listener->Port();
    const int silent = Connect(port);
    const int partial = Connect(port);
    ::send(partial, "GET /cb?st", 10, MSG_NOSIGNAL);
    size_t filler = 0;
    const int waiting = StuffedConnection(port, filler);
    ::send(waiting, "GET /other HTTP/1.1\r\n\r\n", 23, MSG_NOSIGNAL);
    ASSERT_TRUE(SpinUntil([&] { return AcceptedSockets(port).size() == 3; }));
    Spin(100); // the answer to the last one is under way

    listener.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(AcceptedSockets(port).empty());
    EXPECT_EQ(Connect(port), -1);
    for (const int fd : {silent, partial, waiting})
        ::close(fd);
    EXPECT_EQ(OpenDescriptors().size(), before) << OpenDescriptors().join(u' ').toStdString();
}

} // namespace
