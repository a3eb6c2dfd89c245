// The scrambler: scramble then unscramble gives the text back, the scrambled form has a bounded
// size, and what unscrambles from arbitrary text scrambles back to something that unscrambles the same.
#include "accounts/CryptStr.h"
#include "net/CodePage.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const QByteArray scrambled = ScrambleAnsi(bytes);
    FUZZ_CHECK(scrambled.size() <= 3 * bytes.size());
    FUZZ_CHECK(UnscrambleAnsi(scrambled) == bytes);

    const QString text = FromAnsi(bytes);
    FUZZ_CHECK(Unscramble(Scramble(text)) == text);

    const std::optional<QString> loose = TryUnscramble(QString::fromLatin1(bytes));
    FUZZ_CHECK(loose.has_value() == UnscrambleAnsi(bytes).has_value());
    if (loose)
        FUZZ_CHECK(TryUnscramble(Scramble(*loose)) == loose);
    return 0;
}
