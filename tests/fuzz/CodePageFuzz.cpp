// The 8-bit text helpers: every byte round-trips, and any text maps to one byte per code unit.
#include <cstring>

#include "net/CodePage.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const QString text = FromAnsi(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    FUZZ_CHECK(ToAnsi(text) == bytes);

    // The same bytes read as UTF-16: one byte per character (a surrogate pair is one), and what
    // has a byte keeps it, the rest becomes "?".
    QString any(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(any.data(), data, size / 2 * 2);
    const QByteArray ansi = ToAnsi(any);
    const QList<uint> chars = any.toUcs4();
    FUZZ_CHECK(ansi.size() == chars.size());
    const QString back = FromAnsi(ansi);
    for (qsizetype i = 0; i < chars.size(); ++i)
        FUZZ_CHECK(back[i].unicode() == chars[i] || ansi[i] == '?');
    return 0;
}
