// Text files: the decoded lines hold no line break, and putting the breaks back gives the text again
// (up to the kind of break and one final break).
#include "net/CodePage.h"
#include "net/TextFile.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const QString text = DecodeTextFile(bytes);
    const bool bom =
        bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!bom)
        FUZZ_CHECK(text == FromAnsi(bytes));
    FUZZ_CHECK(text.size() <= bytes.size());

    const QStringList lines = SplitLines(text);
    for (const QString& line : lines)
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));
    QString normalised = text;
    normalised.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    if (normalised.endsWith(u'\n'))
        normalised.chop(1);
    FUZZ_CHECK(lines.join(u'\n') == normalised);
    if (!lines.isEmpty())
        FUZZ_CHECK(SplitLines(lines.join(u"\r\n"_s) + u"\r\n"_s) == lines);
    return 0;
}
