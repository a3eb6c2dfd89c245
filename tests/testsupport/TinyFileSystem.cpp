#include "TinyFileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPage = 4096;

QString FillerPath(const QString& root)
{
    return root + u"/.filler"_s;
}

} // namespace

TinyFileSystem::TinyFileSystem(qint64 bytes)
{
    if (!m_mountPoint.isValid()) {
        m_reason = u"no temporary folder"_s;
        return;
    }
    QStringList args;
    if (::geteuid() != 0)
        args << u"--user"_s << u"--map-root-user"_s;
    // The helper waits on its standard input, which stays open as long as this object lives.
    args << u"--mount"_s << u"--propagation"_s << u"private"_s << u"sh"_s << u"-c"_s
         << u"mount -t tmpfs -o size=$2,mode=0700 quillbox-test \"$1\" || exit 77; echo ready; exec cat"_s
         << u"sh"_s << m_mountPoint.path() << QString::number(bytes);
    m_helper = std::make_unique<QProcess>();
    m_helper->start(u"unshare"_s, args);
    if (!m_helper->waitForStarted(5000)) {
        m_reason = u"unshare cannot be started"_s;
        return;
    }
    while (!m_helper->canReadLine()) {
        if (!m_helper->waitForReadyRead(10000)) {
            m_reason = u"no private mount namespace with a tmpfs: "_s +
                       QString::fromLocal8Bit(m_helper->readAllStandardError()).trimmed();
            return;
        }
    }
    m_path = u"/proc/%1/root%2"_s.arg(m_helper->processId()).arg(m_mountPoint.path());
}

TinyFileSystem::~TinyFileSystem()
{
    if (!m_helper)
        return;
    m_helper->closeWriteChannel();
    if (!m_helper->waitForFinished(5000)) {
        m_helper->kill();
        m_helper->waitForFinished(5000);
    }
}

bool TinyFileSystem::FillLeaving(qint64 bytesFree)
{
    if (!Active())
        return false;
    const int fd = ::open(QFile::encodeName(FillerPath(m_path)).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char block[kPage] = {};
    bool full = false;
    for (;;) {
        const ssize_t n = ::write(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            full = n < 0 && errno == ENOSPC;
            break;
        }
    }
    // tmpfs counts whole pages: giving back whole pages leaves exactly that much room.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const qint64 giveBack = (bytesFree + kPage - 1) / kPage * kPage;
    const bool ok = full && size >= giveBack && ::ftruncate(fd, (size - giveBack) / kPage * kPage) == 0;
    ::close(fd);
    return ok;
}

void TinyFileSystem::Unfill()
{
    if (Active())
        QFile::remove(FillerPath(m_path));
}
