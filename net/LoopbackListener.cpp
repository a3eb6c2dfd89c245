#include "LoopbackListener.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

QueryItems ParseQueryItems(QStringView text)
{
    QueryItems items;
    const auto decode = [](QStringView part) {
        QByteArray bytes = part.toUtf8();
        bytes.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
    };
    for (const QStringView pair : text.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq < 0)
            items.append({decode(pair), QString()});
        else
            items.append({decode(pair.left(eq)), decode(pair.mid(eq + 1))});
    }
    return items;
}

QString QueryValue(const QueryItems& items, QStringView name)
{
    for (const auto& [key, value] : items) {
        if (key == name)
            return value;
    }
    return QString();
}

LoopbackListener::LoopbackListener(const QString& path, const QString& state, QObject* parent)
    : QObject(parent), m_path(path), m_state(state), m_server(new QTcpServer(this))
{
    m_server->setMaxPendingConnections(MaxConnections);
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackListener::OnNewConnection);
}

LoopbackListener::~LoopbackListener() = default;

bool LoopbackListener::Start()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

int LoopbackListener::Port() const
{
    return m_server->serverPort();
}

QString LoopbackListener::RedirectUri() const
{
    return u"http://127.0.0.1:"_s + QString::number(Port()) + m_path;
}

void LoopbackListener::OnNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        if (m_open >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // What has not arrived whole in time is dropped, however slowly it keeps coming.
        QTimer::singleShot(m_timeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // The head is read through peek, so no more than the limit is ever held.
        socket->setReadBufferSize(MaxHeadBytes + 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    }
}

void LoopbackListener::OnReadable(QTcpSocket* socket)
{
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    const QByteArray data = socket->peek(MaxHeadBytes + 1);
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end >= 0 && end + 4 <= MaxHeadBytes) {
        Handle(socket, data.left(end));
        return;
    }
    if (data.size() > MaxHeadBytes)
        Answer(socket, 431, "Request Header Fields Too Large", u"Слишком длинный запрос."_s);
}

void LoopbackListener::Answer(QTcpSocket* socket, int status, const QByteArray& reason, const QString& text)
{
    socket->setProperty("answered", true);
    socket->readAll();
    const QByteArray body =
        "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Quillbox</title>"
        "</head><body><p>" +
        text.toHtmlEscaped().toUtf8() + "</p></body></html>\n";
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    reply += "Content-Type: text/html; charset=utf-8\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The address bar holds the code: nothing may cache it or pass it on.
    reply += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
    socket->write(reply + body);
    socket->disconnectFromHost();
}

void LoopbackListener::Handle(QTcpSocket* socket, const QByteArray& head)
{
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> parts = (lineEnd < 0 ? head : head.left(lineEnd)).split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/')) {
        Answer(socket, 400, "Bad Request", u"Неверный запрос."_s);
        return;
    }
    const QString target = QString::fromLatin1(parts[1]);
    const qsizetype question = target.indexOf(u'?');
    const QString path = question < 0 ? target : target.left(question);
    if (path != m_path || m_done) {
        Answer(socket, 404, "Not Found", u"Не найдено."_s);
        return;
    }
    if (parts[0] != "GET") {
        Answer(socket, 405, "Method Not Allowed", u"Неверный запрос."_s);
        return;
    }
    const QueryItems query =
        ParseQueryItems(question < 0 ? QStringView() : QStringView(target).mid(question + 1));
    const QString state = QueryValue(query, u"state");
    if (state.isEmpty() || state != m_state) {
        Answer(socket, 400, "Bad Request", u"Неверный запрос: этот ответ не относится к начатому входу."_s);
        emit Refused(state.isEmpty() ? u"ответ без параметра state"_s : u"ответ с чужим state"_s);
        return;
    }
    m_done = true;
    m_server->close();
    Answer(socket, 200, "OK", u"Quillbox получил ответ VK ID. Это окно можно закрыть."_s);
    // Handed over from the event loop, so a receiver that waits on the network does not run inside
    // this socket's handler.
    QTimer::singleShot(0, this, [this, query] { emit Received(query); });
}
