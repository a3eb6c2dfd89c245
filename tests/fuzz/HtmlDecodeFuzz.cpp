// Character references: the result is never longer than the input, text without "&" is unchanged,
// and decoding twice differs from once only where the first pass produced an "&".
#include "net/CodePage.h"
#include "net/HtmlDecode.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FromAnsi(FuzzBytes(data, size));
    const QString decoded = HtmlDecode(text);
    FUZZ_CHECK(decoded.size() <= text.size());
    if (!text.contains(u'&'))
        FUZZ_CHECK(decoded == text);
    if (!decoded.contains(u'&'))
        FUZZ_CHECK(HtmlDecode(decoded) == decoded);
    return 0;
}
