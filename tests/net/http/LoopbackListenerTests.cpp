// The loopback listener of the browser sign-in: it takes only its own path with the expected
// state, answers everything else or cuts it off, and never holds up the event loop.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/LoopbackListener.h"

using namespace Qt::StringLiterals;

namespace {

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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

} // namespace
