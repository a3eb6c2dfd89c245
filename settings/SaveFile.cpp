#include "settings/SaveFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless the rename took it.
class TTemporaryFile
{
public:
    ~TTemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!name.isEmpty())
            ::unlink(name.constData());
    }
    int fd = -1;
    QByteArray name;
};

bool OpenTemporary(const QByteArray& target, mode_t mode, TTemporaryFile& temp, int& error)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = target + '.';
        for (int i = 0; i < 6; ++i)
            name += kLetters[pick(random)];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp.fd = fd;
            temp.name = name;
            return true;
        }
        if (errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    error = EEXIST;
    return false;
}

bool WriteAll(int fd, const QByteArray& data, int& error)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

int Fsync(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

} // namespace

QString SaveToFile(const QString& path, const QByteArray& data, bool ownerOnly)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // An existing file keeps its mode; a new one gets 0666 minus the umask, applied by open().
    mode_t mode = ownerOnly ? S_IRUSR | S_IWUSR : 0666;
    bool keepMode = false;
    struct stat old = {};
    if (!ownerOnly && ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        keepMode = true;
    }

    TTemporaryFile temp;
    int error = 0;
    if (!OpenTemporary(target, ownerOnly ? mode : 0666, temp, error))
        return ErrorText(error);
    // open() narrows the mode by the umask; an owner-only file is exact already.
    if (keepMode && ::fchmod(temp.fd, mode) != 0)
        return ErrorText(errno);
    if (!WriteAll(temp.fd, data, error))
        return ErrorText(error);
    // A full disk may only show here: data the kernel accepted is not yet on the disk.
    if ((error = Fsync(temp.fd)) != 0)
        return ErrorText(error);
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0)
        return ErrorText(errno);
    if (::rename(temp.name.constData(), target.constData()) != 0)
        return ErrorText(errno);
    temp.name.clear();

    // The rename itself is on the disk only once the folder is.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return u"%1 (%2)"_s.arg(ErrorText(errno), QFile::decodeName(folder));
    error = Fsync(dir);
    ::close(dir);
    if (error != 0 && error != EINVAL)
        return u"%1 (%2)"_s.arg(ErrorText(error), QFile::decodeName(folder));
    return {};
}
