#include "LoopbackListener.h"

#include <algorithm>
#include <cerrno>

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/Accept.h"

using namespace Qt::StringLiterals;

QueryItems ParseQueryItems(QStringView text)
{
    QueryItems items;
    const auto decode = [](QStringView part) {
        QByteArray bytes = part.toUtf8();
        bytes.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
    };
    for (const QStringView pair : text.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq < 0)
            items.append({decode(pair), QString()});
        else
            items.append({decode(pair.left(eq)), decode(pair.mid(eq + 1))});
    }
    return items;
}

QString QueryValue(const QueryItems& items, QStringView name)
{
    for (const auto& [key, value] : items) {
        if (key == name)
            return value;
    }
    return QString();
}

// One accepted peer. Its descriptor is closed at once when it is dropped; the object itself goes
// later, as it may be dropped from inside its own notifier's handler.
class LoopbackListener::Connection : public QObject
{
public:
    Connection(int fd, QObject* parent)
        : QObject(parent), fd(fd), read(fd, QSocketNotifier::Read), write(fd, QSocketNotifier::Write)
    {
        write.setEnabled(false);
    }
    ~Connection() override { Close(); }

    void Close()
    {
        if (fd < 0)
            return;
        read.setEnabled(false);
        write.setEnabled(false);
        ::close(fd);
        fd = -1;
    }

    int fd;
    QSocketNotifier read;
    QSocketNotifier write;
    QByteArray in;  // the head so far, never more than the limit and one byte
    QByteArray out; // what the peer has not yet taken of the answer
    bool answered = false;
    bool peerDone = false; // the peer will send nothing more
};

namespace {

// Reads what is waiting, up to room bytes (all of it, discarded, when room is negative). False when
// the peer has closed its side or the connection failed.
bool ReadAvailable(int fd, QByteArray& into, qsizetype room)
{
    char buf[4096];
    for (;;) {
        const size_t want = room < 0 ? sizeof buf : size_t(std::min<qsizetype>(room, sizeof buf));
        if (want == 0)
            return true;
        const ssize_t n = ::recv(fd, buf, want, 0);
        if (n > 0) {
            if (room >= 0) {
                into.append(buf, n);
                room -= n;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

LoopbackListener::LoopbackListener(const QString& path, const QString& state, QObject* parent)
    : QObject(parent), m_path(path), m_state(state)
{
}

LoopbackListener::~LoopbackListener()
{
    StopListening();
}

bool LoopbackListener::Start()
{
    if (m_listenFd >= 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 50) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_port = ntohs(addr.sin_port);
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &LoopbackListener::OnAcceptable);
    return true;
}

int LoopbackListener::Port() const
{
    return m_port;
}

QString LoopbackListener::RedirectUri() const
{
    return u"http://127.0.0.1:"_s + QString::number(Port()) + m_path;
}

void LoopbackListener::StopListening()
{
    if (m_listenFd < 0)
        return;
    // Gone at once, so that nothing watches the closed descriptor again; never called from its own
    // notification.
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    ::close(m_listenFd);
    m_listenFd = -1;
}

void LoopbackListener::OnAcceptable()
{
    AcceptPending(m_listenFd, m_acceptNotifier, [this](int fd) {
        if (m_open >= MaxConnections) {
            ::close(fd);
            return;
        }
        ++m_open;
        auto* c = new Connection(fd, this);
        connect(&c->read, &QSocketNotifier::activated, c, [this, c] { OnReadable(c); });
        connect(&c->write, &QSocketNotifier::activated, c, [this, c] { Flush(c); });
        // What has not arrived whole in time is dropped, however slowly it keeps coming; so is an
        // answer the peer does not take.
        QTimer::singleShot(m_timeoutMs, c, [this, c] { Drop(c); });
    });
}

void LoopbackListener::Drop(Connection* c)
{
    if (c->fd < 0)
        return;
    c->Close();
    --m_open;
    c->deleteLater();
}

void LoopbackListener::OnReadable(Connection* c)
{
    if (c->fd < 0)
        return;
    if (c->answered) {
        if (!ReadAvailable(c->fd, c->in, -1)) {
            // Nothing more will come; the level-triggered notifier would keep firing on the end.
            c->peerDone = true;
            c->read.setEnabled(false);
        }
        return;
    }
    // No more than the limit and one byte is ever held.
    const bool open = ReadAvailable(c->fd, c->in, MaxHeadBytes + 1 - c->in.size());
    const qsizetype end = c->in.indexOf("\r\n\r\n");
    if (end >= 0 && end + 4 <= MaxHeadBytes) {
        c->peerDone = !open;
        Handle(c, c->in.left(end));
        return;
    }
    if (c->in.size() > MaxHeadBytes) {
        c->peerDone = !open;
        Answer(c, 431, "Request Header Fields Too Large", u"Слишком длинный запрос."_s);
        return;
    }
    if (!open)
        Drop(c);
}

void LoopbackListener::Answer(Connection* c, int status, const QByteArray& reason, const QString& text)
{
    c->answered = true;
    c->in.clear();
    if (c->peerDone)
        c->read.setEnabled(false);
    const QByteArray body =
        "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Quillbox</title>"
        "</head><body><p>" +
        text.toHtmlEscaped().toUtf8() + "</p></body></html>\n";
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    reply += "Content-Type: text/html; charset=utf-8\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The address bar holds the code: nothing may cache it or pass it on.
    reply += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
    c->out = reply + body;
    Flush(c);
}

// Sends what the peer will take now and waits for the socket to be writable for the rest, so a
// peer that does not read never holds up the event loop; once all is out, the connection closes.
void LoopbackListener::Flush(Connection* c)
{
    if (c->fd < 0)
        return;
    while (!c->out.isEmpty()) {
        const ssize_t n = ::send(c->fd, c->out.constData(), size_t(c->out.size()), MSG_NOSIGNAL);
        if (n > 0) {
            c->out.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c->write.setEnabled(true);
            return;
        }
        Drop(c);
        return;
    }
    c->write.setEnabled(false);
    // The answer goes out before the end of the stream; what the peer sent meanwhile is read first,
    // as closing over unread data would reset the connection and could cost the peer the answer.
    ::shutdown(c->fd, SHUT_WR);
    QByteArray ignored;
    ReadAvailable(c->fd, ignored, -1);
    Drop(c);
}

void LoopbackListener::Handle(Connection* c, const QByteArray& head)
{
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> parts = (lineEnd < 0 ? head : head.left(lineEnd)).split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/')) {
        Answer(c, 400, "Bad Request", u"Неверный запрос."_s);
        return;
    }
    const QString target = QString::fromLatin1(parts[1]);
    const qsizetype question = target.indexOf(u'?');
    const QString path = question < 0 ? target : target.left(question);
    if (path != m_path || m_done) {
        Answer(c, 404, "Not Found", u"Не найдено."_s);
        return;
    }
    if (parts[0] != "GET") {
        Answer(c, 405, "Method Not Allowed", u"Неверный запрос."_s);
        return;
    }
    const QueryItems query =
        ParseQueryItems(question < 0 ? QStringView() : QStringView(target).mid(question + 1));
    const QString state = QueryValue(query, u"state");
    if (state.isEmpty() || state != m_state) {
        Answer(c, 400, "Bad Request", u"Неверный запрос: этот ответ не относится к начатому входу."_s);
        emit Refused(state.isEmpty() ? u"ответ без параметра state"_s : u"ответ с чужим state"_s);
        return;
    }
    m_done = true;
    StopListening();
    Answer(c, 200, "OK", u"Quillbox получил ответ VK ID. Это окно можно закрыть."_s);
    // Handed over from the event loop, so a receiver that waits on the network does not run inside
    // this socket's handler.
    QTimer::singleShot(0, this, [this, query] { emit Received(query); });
}
