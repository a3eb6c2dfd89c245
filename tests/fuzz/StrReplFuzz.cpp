// The vectorised search and replace against a plain byte-by-byte model of the same rules.
#include "net/StrRepl.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

uint8_t Fold(uint8_t b)
{
    return (b >= 0x41 && b <= 0x5A) || (b >= 0xC0 && b <= 0xDF) ? uint8_t(b + 0x20) : b;
}

bool MatchAt(const QByteArray& s, qsizetype at, const QByteArray& p, bool cs)
{
    for (qsizetype k = 0; k < p.size(); ++k) {
        const auto a = uint8_t(s[at + k]), b = uint8_t(p[k]);
        if (cs ? a != b : Fold(a) != Fold(b))
            return false;
    }
    return true;
}

qsizetype ModelFind(const QByteArray& s, const QByteArray& p, qsizetype from, bool cs)
{
    for (qsizetype i = from; i + p.size() <= s.size(); ++i)
        if (MatchAt(s, i, p, cs))
            return i;
    return -1;
}

QByteArray ModelReplace(const QByteArray& s, const QByteArray& oldText, const QByteArray& newText, bool cs)
{
    if (s.isEmpty() || oldText.isEmpty())
        return s;
    QByteArray out;
    qsizetype i = 0;
    for (qsizetype at = ModelFind(s, oldText, 0, cs); at >= 0; at = ModelFind(s, oldText, i, cs)) {
        out += s.mid(i, at - i);
        out += newText;
        i = at + oldText.size();
    }
    return out + s.mid(i);
}

} // namespace

// Input: one flag byte, then the text, the pattern and the replacement separated by zero bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool cs = data[0] & 1;
    const QList<QByteArray> parts = FuzzBytes(data + 1, size - 1).split('\0');
    const QByteArray s = parts.value(0), oldText = parts.value(1), newText = parts.value(2);

    FUZZ_CHECK(FastReplaceAnsi(s, oldText, newText, cs) == ModelReplace(s, oldText, newText, cs));

    const int start = data[0] >> 1;
    const qsizetype model = oldText.isEmpty() ? -1 : ModelFind(s, oldText, start < 1 ? 0 : start - 1, cs);
    FUZZ_CHECK(FastPos(oldText, s, start, cs) == int(model + 1));

    if (!oldText.isEmpty() && !newText.isEmpty()) {
        QByteArray chars = s;
        FastCharReplace(chars, oldText[0], newText[0], cs);
        FUZZ_CHECK(chars == ModelReplace(s, oldText.left(1), newText.left(1), cs));
    }
    return 0;
}
