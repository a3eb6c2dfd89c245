// Percent-encoding: encode then decode gives the bytes back (both end at a zero byte, as the C
// strings they stand for); decoding never grows the text, and a malformed escape raises the
// program's own exception only.
#include "net/Exception.h"
#include "net/UrlCode.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const QByteArray encoded = UrlEncode(bytes);
    const qsizetype zero = bytes.indexOf('\0');
    const QByteArray text = zero < 0 ? bytes : bytes.left(zero);
    FUZZ_CHECK(encoded.size() <= 3 * text.size());
    FUZZ_CHECK(UrlDecode(encoded) == text);
    try {
        const QByteArray decoded = UrlDecode(bytes);
        FUZZ_CHECK(decoded.size() <= bytes.size());
    } catch (const Exception&) {
    }
    return 0;
}
