#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

class QLockFile;

// One running instance per user: the lock file "Quillbox.lock" and the local socket "Quillbox"
// in the user's runtime folder (or, where there is none, an owner-only folder in the data
// folder). A second instance sends the main window's title over the socket, one line, and the
// holder answers once it has handled it.
class TInstanceGuard : public QObject
{
    Q_OBJECT
public:
    enum class TResult { First, Second, Error };

    // folder: where lock and socket live; empty means the runtime folder or its fallback.
    explicit TInstanceGuard(const QString& folder = QString());
    ~TInstanceGuard() override;

    // Takes the lock. Error leaves the reason in ErrorText().
    TResult Acquire();
    // After Acquire gave Second: hands message over. When the holder does not answer (it is
    // ending, or still starting), waits up to waitMs for its lock, trying the hand-over again
    // meanwhile. First when the lock was taken after all; Second when the holder answered or
    // kept its lock.
    TResult HandOverOrAcquire(const QString& message, int waitMs);
    QString ErrorText() const { return m_error; }

    // The holder: removes a stale socket and listens; every complete message reaches onMessage.
    // False when the socket cannot be set up (the program runs on, without hand-over).
    bool Listen(std::function<void(const QString& message)> onMessage);
    // A second instance: sends message to the holder. False when the holder did not answer
    // within timeoutMs (it is gone, its loop has ended, or it does not listen yet).
    bool SendToHolder(const QString& message, int timeoutMs = 2000) const;
    // The holder, once its loop has ended: a new start must not hand over to it any more.
    void StopListening();
    // Releases the lock and the socket.
    void Release();
    // How long a client may take to send its line before it is dropped; for tests.
    void SetClientTimeout(int ms) { m_clientTimeoutMs = ms; }

    QString LockPath() const;
    QString SocketPath() const;
    static QString DefaultFolder();

private:
    class TServer;
    class TClient;

    TResult TryLock();
    void Accept();
    void Read(TClient* client);

    QString m_folder;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    // A child of this object: closed at once on StopListening, deleted by the event loop or
    // with this object, so that a callback may stop listening from inside a notification.
    TServer* m_server = nullptr;
    std::function<void(const QString&)> m_onMessage;
    int m_clientTimeoutMs;
};
