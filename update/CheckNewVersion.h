#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

class QWidget;

// The background version check and its usage hit. Started once by the main window's creation.
class TCheckNewVersion
{
public:
    // mainWindow owns the notice shown (no notice without it); closeMainWindow ends the program in
    // order. A second Start while a check is still running does nothing.
    static void Start(QWidget* mainWindow, std::function<void()> closeMainWindow);
    // Tells the thread to stop: a hand-over that runs afterwards shows nothing, a hit not yet
    // started is not sent. Together with HttpAbortAll, which aborts its waiting transfer.
    // Call before the message loop ends.
    static void RequestStop();
    // After the message loop has ended: drops pending hand-overs and waits at most timeoutMs.
    // False when the thread is still running.
    static bool WaitForStop(int timeoutMs);

    // Test seam: runs on the worker right before it posts the notice's hand-over.
    static void SetHandOverHook(std::function<void()> hook);
};

// What a version file announces: its first line without blanks and control characters at either
// end, and the release notes that follow it. Nothing for a file without a line.
struct TVersionAnnouncement
{
    QString Version;
    QStringList Notes;
};
std::optional<TVersionAnnouncement> ReadVersionFile(const QString& text);
// The version file's bytes as text: a UTF-8 or UTF-16 byte-order mark decides the encoding whatever
// the reply's charset says; without one it is decoded as every fetched reply is.
QString DecodeVersionFile(const QByteArray& bytes, const QString& contentType);
