// The redirect resolver: a relative reference never leaves the base's scheme and host, the result
// is no longer than its parts, and the wire form holds only printable ASCII and no fragment.
#include <QRegularExpression>

#include "net/UrlResolve.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// "scheme://authority" at the start of an address, empty when it has no authority.
QByteArray Origin(const QByteArray& url)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]*"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(url));
    return m.hasMatch() ? m.captured(0).toLatin1() : QByteArray();
}

void CheckWire(const QByteArray& url)
{
    const QByteArray wire = WireUrl(url);
    FUZZ_CHECK(wire.size() <= 3 * url.size());
    for (const char c : wire)
        FUZZ_CHECK(c > 0x20 && c < 0x7F && c != '#');
    if (!url.contains('#'))
        FUZZ_CHECK(QByteArray::fromPercentEncoding(wire) == QByteArray::fromPercentEncoding(url) ||
                   url.contains('%'));
}

} // namespace

// Input: the base address, a zero byte, the reference.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    const qsizetype zero = input.indexOf('\0');
    const QByteArray base = zero < 0 ? input : input.left(zero);
    const QByteArray ref = zero < 0 ? QByteArray() : input.mid(zero + 1);

    const QByteArray result = ResolveReference(base, ref);
    FUZZ_CHECK(result.size() <= base.size() + ref.size() + 1);
    CheckWire(base);
    CheckWire(result);

    const QByteArray scheme = UrlScheme(result);
    for (const char c : scheme)
        FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    // A redirect's base is the absolute address it came from.
    if (base == base.trimmed() && !UrlScheme(base).isEmpty()) {
        const QByteArray refScheme = UrlScheme(ref);
        FUZZ_CHECK(scheme == (refScheme.isEmpty() ? UrlScheme(base) : refScheme));
        const QByteArray origin = Origin(base);
        const QByteArray trimmedRef = ref.trimmed();
        if (!origin.isEmpty() && refScheme.isEmpty() && !trimmedRef.startsWith("//")) {
            FUZZ_CHECK(result.startsWith(origin));
            const QByteArray after = result.mid(origin.size(), 1);
            FUZZ_CHECK(after.isEmpty() || after == "/" || after == "?" || after == "#");
        }
    }
    return 0;
}
