#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QSocketNotifier;

// Decoded pairs of a query or form text: "+" is a space, %XX are UTF-8 bytes; pairs keep their order.
using QueryItems = QList<QPair<QString, QString>>;
QueryItems ParseQueryItems(QStringView text);
QString QueryValue(const QueryItems& items, QStringView name); // the first one; empty when absent

// The local end of a browser sign-in: a one-shot HTTP listener on 127.0.0.1 (a free port). It takes
// only a GET of its path carrying the expected "state", answers the browser with a short page, and
// hands the query over once. Anything else is answered or cut off without waiting on it: other
// paths, a wrong or missing state, junk, an oversized head, a peer that never finishes.
class LoopbackListener : public QObject
{
    Q_OBJECT
public:
    LoopbackListener(const QString& path, const QString& state, QObject* parent = nullptr);
    ~LoopbackListener() override;

    bool Start(); // false when no port could be opened
    int Port() const;
    QString RedirectUri() const; // "http://127.0.0.1:<port><path>"

    // Limits of one connection; the defaults suit a browser on the same machine.
    void SetRequestTimeout(int ms) { m_timeoutMs = ms; }
    static constexpr qsizetype MaxHeadBytes = 8 * 1024;
    static constexpr int MaxConnections = 16;

signals:
    // The expected request arrived; emitted once.
    void Received(const QueryItems& query);
    // A request to the expected path that was turned away (why, without its values).
    void Refused(const QString& reason);

private:
    class Connection;

    void OnAcceptable();
    void OnReadable(Connection* c);
    void Answer(Connection* c, int status, const QByteArray& reason, const QString& text);
    void Handle(Connection* c, const QByteArray& head);
    void Flush(Connection* c);
    void Drop(Connection* c);
    void StopListening();

    QString m_path;
    QString m_state;
    int m_listenFd = -1;
    int m_port = 0;
    QSocketNotifier* m_acceptNotifier = nullptr;
    int m_timeoutMs = 10000;
    int m_open = 0;
    bool m_done = false;
};
