#include "app/InstanceGuard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "net/Accept.h"
#include "settings/uOptions.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kMaxMessage = 1024;
constexpr int kClientTimeoutMs = 5000;
constexpr int kBacklog = 50;

QString WithSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The one owner of a descriptor.
class TFd
{
public:
    explicit TFd(int fd = -1) : m_fd(fd) {}
    TFd(TFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    TFd& operator=(TFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~TFd() { Reset(); }

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// False when the name does not fit: cut short it would name another file.
bool MakeAddress(const QByteArray& name, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return true;
}

const sockaddr* AsAddress(const sockaddr_un& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

int PollTimeout(const QDeadlineTimer& deadline)
{
    return deadline.isForever() ? -1 : int(std::min<qint64>(deadline.remainingTime(), INT_MAX));
}

// False when the deadline passed first; a hang-up or an error counts as ready, the next call
// on the socket reports it.
bool WaitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, PollTimeout(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// One connection of a second instance: what it sent so far, until its line is complete.
class TInstanceGuard::TClient : public QObject
{
public:
    TClient(TFd fd, QObject* parent)
        : QObject(parent), m_fd(std::move(fd)),
          m_notifier(new QSocketNotifier(m_fd.Get(), QSocketNotifier::Read, this))
    {
    }

    int Fd() const { return m_fd.Get(); }
    QSocketNotifier* Notifier() const { return m_notifier; }
    QByteArray& Received() { return m_received; }

    // Closes at once; the object itself goes later, it may be inside its own notification.
    void Close()
    {
        m_notifier->setEnabled(false);
        m_fd.Reset();
        deleteLater();
    }

private:
    TFd m_fd;
    QSocketNotifier* m_notifier;
    QByteArray m_received;
};

// The listening socket and its clients, which are its children.
class TInstanceGuard::TServer : public QObject
{
public:
    TServer(TFd fd, const QByteArray& path, const struct stat& file, QObject* parent)
        : QObject(parent), m_fd(std::move(fd)), m_path(path), m_device(file.st_dev), m_inode(file.st_ino),
          m_notifier(new QSocketNotifier(m_fd.Get(), QSocketNotifier::Read, this))
    {
    }

    int Fd() const { return m_fd.Get(); }
    QSocketNotifier* Notifier() const { return m_notifier; }

    void Close()
    {
        // Gone at once, so that nothing watches the closed descriptor again; never called from its
        // own notification.
        delete m_notifier;
        m_notifier = nullptr;
        m_fd.Reset();
        for (QObject* child : children())
            if (auto* client = dynamic_cast<TClient*>(child))
                client->Close();
        // Only our own file: whoever holds the lock now may already listen under this name.
        struct stat file = {};
        if (::lstat(m_path.constData(), &file) == 0 && file.st_dev == m_device && file.st_ino == m_inode)
            ::unlink(m_path.constData());
    }

private:
    TFd m_fd;
    QByteArray m_path;
    dev_t m_device;
    ino_t m_inode;
    QSocketNotifier* m_notifier;
};

TInstanceGuard::TInstanceGuard(const QString& folder)
    : m_folder(folder.isEmpty() ? QString() : WithSlash(folder)), m_clientTimeoutMs(kClientTimeoutMs)
{
}

TInstanceGuard::~TInstanceGuard()
{
    Release();
}

QString TInstanceGuard::DefaultFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return WithSlash(runtime);
    // A bare socket name would land in /tmp, shared by every user: keep our own private folder.
    const QString own = (Options ? Options->DataFolder() : QDir::homePath() + u"/"_s) + u"run/"_s;
    QDir().mkpath(own);
    QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return own;
}

QString TInstanceGuard::LockPath() const
{
    return m_folder + u"Quillbox.lock"_s;
}

QString TInstanceGuard::SocketPath() const
{
    return m_folder + u"Quillbox"_s;
}

TInstanceGuard::TResult TInstanceGuard::Acquire()
{
    if (m_folder.isEmpty())
        m_folder = DefaultFolder();
    m_lock = std::make_unique<QLockFile>(LockPath());
    // Only a dead holder makes a lock stale, never its age: the program runs for days.
    m_lock->setStaleLockTime(0);
    return TryLock();
}

TInstanceGuard::TResult TInstanceGuard::HandOverOrAcquire(const QString& message, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (SendToHolder(message, 1000))
            return TResult::Second;
        // Nobody answered: the holder's loop has ended and it is saving, or it is not listening
        // yet. Once it lets go of the lock this start is the first.
        const TResult result = TryLock();
        if (result != TResult::Second || deadline.hasExpired())
            return result;
        QThread::msleep(100);
    }
}

TInstanceGuard::TResult TInstanceGuard::TryLock()
{
    // A holder writes its details right after creating the file; give a young lock a moment
    // before calling it broken.
    for (int attempt = 0;; ++attempt) {
        if (m_lock->tryLock(0))
            return TResult::First;
        switch (m_lock->error()) {
        case QLockFile::LockFailedError: {
            qint64 pid = 0;
            if (m_lock->getLockInfo(&pid, nullptr, nullptr) && pid > 0)
                return TResult::Second;
            if (attempt < 20) {
                QThread::msleep(50);
                continue;
            }
            m_error =
                u"Файл блокировки %1 занят, но не принадлежит ни одному процессу Quillbox"_s.arg(LockPath());
            return TResult::Error;
        }
        case QLockFile::PermissionError:
            m_error = u"Нет доступа к файлу блокировки %1"_s.arg(LockPath());
            return TResult::Error;
        default:
            m_error = u"Не удалось создать файл блокировки %1"_s.arg(LockPath());
            return TResult::Error;
        }
    }
}

bool TInstanceGuard::Listen(std::function<void(const QString&)> onMessage)
{
    StopListening();
    m_onMessage = std::move(onMessage);
    if (m_folder.isEmpty())
        m_folder = DefaultFolder();
    const QByteArray path = QFile::encodeName(SocketPath());
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return false;
    // We hold the lock, so a socket file left here belongs to a holder that died.
    ::unlink(path.constData());

    // Bound in a folder only we can enter, made owner-only there and then moved into place: the
    // name never leads others to an open socket, and the umask, shared by every thread, stays
    // untouched. The names are as long as the final one, so they fit wherever it fits.
    QByteArray folder = QFile::encodeName(m_folder) + "XXXXXX";
    if (!::mkdtemp(folder.data()))
        return false;
    const QByteArray bound = folder + "/s";
    const auto cleanUp = qScopeGuard([&] {
        ::unlink(bound.constData());
        ::rmdir(folder.constData());
    });
    sockaddr_un boundAddress;
    TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    struct stat file = {};
    if (!MakeAddress(bound, boundAddress) || !fd.Valid() ||
        ::bind(fd.Get(), AsAddress(boundAddress), sizeof boundAddress) != 0 ||
        ::listen(fd.Get(), kBacklog) != 0 || ::chmod(bound.constData(), S_IRWXU) != 0 ||
        ::lstat(bound.constData(), &file) != 0 || ::rename(bound.constData(), path.constData()) != 0)
        return false;

    m_server = new TServer(std::move(fd), path, file, this);
    connect(m_server->Notifier(), &QSocketNotifier::activated, this, &TInstanceGuard::Accept);
    return true;
}

void TInstanceGuard::Accept()
{
    AcceptPending(m_server->Fd(), m_server->Notifier(), [this](int fd) {
        auto* client = new TClient(TFd(fd), m_server);
        connect(client->Notifier(), &QSocketNotifier::activated, client, [this, client] { Read(client); });
        QTimer::singleShot(m_clientTimeoutMs, client, [client] { client->Close(); });
    });
}

void TInstanceGuard::Read(TClient* client)
{
    QByteArray& received = client->Received();
    char buffer[kMaxMessage + 1];
    // Never more than one byte past the longest message: a line is whole or too long by then.
    const ssize_t count = ::read(client->Fd(), buffer, size_t(kMaxMessage + 1 - received.size()));
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (count <= 0) {
        client->Close();
        return;
    }
    received.append(buffer, count);
    const qsizetype end = received.indexOf('\n');
    if (end < 0 && received.size() <= kMaxMessage)
        return;
    if (end < 0) {
        client->Close();
        return;
    }
    client->Notifier()->setEnabled(false);
    // The callback may stop listening, or end this guard and the client with it.
    const QPointer<TClient> alive(client);
    if (const auto onMessage = m_onMessage)
        onMessage(QString::fromUtf8(received.left(end)));
    if (!alive)
        return;
    // The answer tells the sender that a running loop took its message.
    if (client->Fd() >= 0)
        ::send(client->Fd(), "\n", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    client->Close();
}

bool TInstanceGuard::SendToHolder(const QString& message, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    sockaddr_un address;
    const QString path = m_folder.isEmpty() ? DefaultFolder() + u"Quillbox"_s : SocketPath();
    if (!MakeAddress(QFile::encodeName(path), address))
        return false;
    const TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid())
        return false;
    while (::connect(fd.Get(), AsAddress(address), sizeof address) != 0) {
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t size = sizeof error;
            if (!WaitFor(fd.Get(), POLLOUT, deadline) ||
                ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                return false;
            break;
        }
        // A full backlog: the holder may still take us within the deadline.
        if ((errno != EAGAIN && errno != EINTR) || deadline.hasExpired())
            return false;
        ::poll(nullptr, 0, deadline.isForever() ? 10 : std::min(10, PollTimeout(deadline)));
    }

    const QByteArray line = message.toUtf8() + '\n';
    for (qsizetype sent = 0; sent < line.size();) {
        // A holder that cuts us off must not end this process with SIGPIPE.
        const ssize_t count =
            ::send(fd.Get(), line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (count >= 0)
            sent += count;
        else if (errno != EINTR &&
                 ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd.Get(), POLLOUT, deadline)))
            return false;
    }
    for (;;) {
        char answer[64];
        const ssize_t count = ::read(fd.Get(), answer, sizeof answer);
        if (count > 0 && std::memchr(answer, '\n', size_t(count)))
            return true;
        if (count == 0)
            return false;
        if (count < 0 && errno != EINTR &&
            ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd.Get(), POLLIN, deadline)))
            return false;
        if (deadline.hasExpired() && count > 0)
            return false;
    }
}

void TInstanceGuard::StopListening()
{
    if (m_server) {
        m_server->Close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void TInstanceGuard::Release()
{
    StopListening();
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}
