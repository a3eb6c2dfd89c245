#include "settings/ReadFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class TDescriptor
{
public:
    explicit TDescriptor(int fd) : fd(fd) {}
    ~TDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    const int fd;
};

} // namespace

TReadResult ReadRegularFile(const QString& path, QByteArray& data, QString& error, qint64 maxSize)
{
    data.clear();
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const TDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return TReadResult::Missing;
        error = ErrorText(errno);
        return TReadResult::Failed;
    }
    struct stat info = {};
    if (::fstat(file.fd, &info) != 0) {
        error = ErrorText(errno);
        return TReadResult::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = u"это не обычный файл"_s;
        return TReadResult::Failed;
    }
    const auto tooLarge = [&] {
        error = u"файл больше %1 байт"_s.arg(maxSize);
        data.clear();
        return TReadResult::Failed;
    };
    if (maxSize >= 0 && info.st_size > maxSize)
        return tooLarge();
    data.reserve(qsizetype(info.st_size) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = ErrorText(errno);
            data.clear();
            return TReadResult::Failed;
        }
        if (n == 0)
            return TReadResult::Read;
        // The file may grow while it is read.
        if (maxSize >= 0 && data.size() + n > maxSize)
            return tooLarge();
        data.append(buffer, n);
    }
}
