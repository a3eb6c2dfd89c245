// The session handed over after the application's authorisation: arbitrary text gives a session or
// nothing (a malformed escape raises the program's own exception), and a session VK would send,
// percent-encoded behind any prefix, reads back exactly.
#include <cstring>

#include <QJsonDocument>
#include <QJsonObject>

#include "net/CodePage.h"
#include "net/Exception.h"
#include "net/UrlCode.h"
#include "tests/fuzz/FuzzCheck.h"
#include "vk/VKapi.h"

using namespace Qt::StringLiterals;

namespace {

// Text VK could put in a value without a closing brace (the reader stops at the first one).
QString Field(const QByteArray& bytes)
{
    QString s = FromAnsi(bytes);
    s.remove(u'}');
    return s;
}

} // namespace

// Input: four bytes of mid, then the sid, the secret and a prefix separated by zero bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    try {
        const std::optional<TVKSession> any = ParseVKSession(FromAnsi(bytes));
        if (any)
            FUZZ_CHECK(bytes.contains('{') || bytes.contains('%'));
    } catch (const Exception&) {
    }

    if (size < 4)
        return 0;
    qint32 mid;
    std::memcpy(&mid, data, 4);
    const QList<QByteArray> parts = bytes.mid(4).split('\0');
    const QString sid = Field(parts.value(0)), secret = Field(parts.value(1));
    QByteArray prefix = parts.value(2);
    prefix.replace('{', QByteArray()).replace('%', QByteArray());

    QJsonObject object;
    object.insert(u"mid"_s, mid);
    object.insert(u"sid"_s, sid);
    object.insert(u"secret"_s, secret);
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The reader goes through 8-bit text, so the session is written the way VK's pages carry it.
    const QByteArray sent = prefix + UrlEncode(ToAnsi(QString::fromUtf8(json)));
    const std::optional<TVKSession> session = ParseVKSession(FromAnsi(sent));
    FUZZ_CHECK(session);
    FUZZ_CHECK(session->Mid == mid);
    FUZZ_CHECK(session->Sid == sid);
    FUZZ_CHECK(session->Secret == secret);
    return 0;
}
