#include "DirWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t kChanges =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ATTRIB;

} // namespace

bool DirWatch::Event::Lands() const
{
    return (mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
}

DirWatch::DirWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

DirWatch::DirWatch(const QString& folder) : DirWatch()
{
    Watch(folder);
}

DirWatch::~DirWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DirWatch::Watch(const QString& folder)
{
    if (m_fd < 0 || inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), kChanges) < 0)
        return false;
    ++m_watches;
    return true;
}

QList<DirWatch::Event> DirWatch::Take()
{
    QList<Event> events;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
            if (e->mask & kChanges)
                events.append({QString::fromLocal8Bit(e->len ? e->name : ""), e->mask});
            off += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return events;
}

QString DirWatch::Describe(const QList<Event>& events)
{
    QStringList parts;
    for (const Event& e : events) {
        QStringList kinds;
        if (e.mask & IN_CREATE)
            kinds << QStringLiteral("create");
        if (e.mask & IN_MODIFY)
            kinds << QStringLiteral("modify");
        if (e.mask & IN_CLOSE_WRITE)
            kinds << QStringLiteral("close-write");
        if (e.mask & IN_MOVED_FROM)
            kinds << QStringLiteral("moved-from");
        if (e.mask & IN_MOVED_TO)
            kinds << QStringLiteral("moved-to");
        if (e.mask & IN_DELETE)
            kinds << QStringLiteral("delete");
        if (e.mask & IN_ATTRIB)
            kinds << QStringLiteral("attrib");
        parts << e.name + QStringLiteral(" (") + kinds.join(QStringLiteral(",")) + QStringLiteral(")");
    }
    return parts.isEmpty() ? QStringLiteral("(none)") : parts.join(QStringLiteral("; "));
}

QStringList DirWatch::Summary(const QList<Event>& events)
{
    QStringList lines;
    for (const Event& e : events) {
        // QSaveFile writes "<name>.XXXXXX" and renames it: only the final names count.
        const bool temporary = e.name.contains(QLatin1Char('.')) && !e.name.endsWith(QLatin1String(".lst")) &&
                               !e.name.endsWith(QLatin1String(".xml")) &&
                               !e.name.endsWith(QLatin1String(".lock"));
        if (temporary || e.name.isEmpty())
            continue;
        if (e.mask & IN_DELETE)
            lines.append(QLatin1String("removed ") + e.name);
        else if (e.mask & (IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO))
            lines.append(QLatin1String("written ") + e.name);
    }
    return lines;
}
