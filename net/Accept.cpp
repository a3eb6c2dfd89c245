#include "net/Accept.h"

#include <cerrno>

#include <sys/socket.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

namespace {

constexpr int kRestMs = 100;

} // namespace

void AcceptPending(int listenFd, QSocketNotifier* notifier, const std::function<void(int fd)>& take)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            take(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            notifier->setEnabled(false);
            // Tied to the notifier: a socket closed meanwhile is not watched again.
            QTimer::singleShot(kRestMs, notifier, [notifier] { notifier->setEnabled(true); });
        }
        return;
    }
}
