#pragma once

#include <cstdint>

#include <QList>
#include <QString>
#include <QStringList>

// Every change inside the watched folders, in the order the kernel saw them (inotify): which file
// was created, written, renamed into place or removed. Timestamps are too coarse to order two saves
// made within the same clock tick; this is not.
class DirWatch
{
public:
    struct Event
    {
        QString name;
        uint32_t mask = 0;
        // Contents appear under this name: created (also by linking an unnamed temporary file),
        // renamed into place or written.
        bool Lands() const;
    };

    DirWatch();
    explicit DirWatch(const QString& folder);
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    bool Watch(const QString& folder);
    bool Ok() const { return m_fd >= 0 && m_watches > 0; }
    QList<Event> Take(); // the events since the last call

    // "<name> (create,close-write); ..." or "(none)".
    static QString Describe(const QList<Event>& events);
    // "written <name>" for a file that appeared complete (created, closed after writing or renamed
    // into place), "removed <name>"; QSaveFile's "<name>.XXXXXX" temporaries left out.
    static QStringList Summary(const QList<Event>& events);

private:
    int m_fd = -1;
    int m_watches = 0;
};
