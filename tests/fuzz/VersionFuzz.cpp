// The version file as the check reads it: the announced version is one line with no blank or control
// character at either end, the notes are the lines after it, and a byte-order mark never shows up
// as part of the version.
#include "net/AsyncHttp.h"
#include "net/TextFile.h"
#include "tests/fuzz/FuzzCheck.h"
#include "update/CheckNewVersion.h"

using namespace Qt::StringLiterals;

namespace {

void Check(const QByteArray& body, const QString& contentType)
{
    const QString text = DecodeVersionFile(body, contentType);
    const std::optional<TVersionAnnouncement> file = ReadVersionFile(text);
    const QStringList lines = SplitLines(text);
    FUZZ_CHECK(file.has_value() == !lines.isEmpty());
    if (!file)
        return;
    const QString& v = file->Version;
    FUZZ_CHECK(!v.contains(u'\n') && !v.contains(u'\r'));
    FUZZ_CHECK(v.isEmpty() || (v.front().unicode() > 32 && v.back().unicode() > 32));
    FUZZ_CHECK(lines.first().contains(v));
    FUZZ_CHECK(file->Notes == lines.mid(1));
    // The marks of UTF-8 and UTF-16, as they are or read as 8-bit text.
    for (const QString& mark : {u"\uFEFF"_s, u"\u043F\u00BB\u0457"_s, u"\u044F\u044E"_s, u"\u044E\u044F"_s})
        FUZZ_CHECK(!(body.startsWith("\xEF\xBB\xBF") || body.startsWith("\xFF\xFE") ||
                     body.startsWith("\xFE\xFF")) ||
                   !v.startsWith(mark));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = FuzzBytes(data, size);
    Check(body, u"text/plain"_s);
    Check(body, u"text/plain; charset=utf-8"_s);
    return 0;
}
