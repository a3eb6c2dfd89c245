// VK's JSON replies: whatever parses, the forgiving readers agree with each other on whole numbers
// and give strings back as they stand.
#include <cmath>

#include <QJsonArray>

#include "net/CodePage.h"
#include "tests/fuzz/FuzzCheck.h"
#include "vk/VkJson.h"

namespace {

void CheckValue(const QJsonValue& value)
{
    const QString text = JsonText(value);
    const qint32 n = JsonInt32(value);
    if (value.isDouble()) {
        const double d = value.toDouble();
        // A whole number reads the same from its text form.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.2e18)
            FUZZ_CHECK(JsonInt32(QJsonValue(text)) == n);
    } else if (value.isString()) {
        FUZZ_CHECK(text == value.toString());
    } else if (value.isArray() || value.isObject() || value.isNull()) {
        FUZZ_CHECK(text.isEmpty() && n == 0);
    }
}

void CheckText(const QString& text)
{
    const std::optional<QJsonObject> object = ParseJsonObject(text);
    if (!object)
        return;
    // Whether Qt writes back what it read (it does not for some duplicate keys) is Qt's own
    // business: nothing of ours writes VK's replies.
    for (auto it = object->begin(); it != object->end(); ++it)
        CheckValue(it.value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    CheckText(QString::fromUtf8(bytes));
    CheckText(FromAnsi(bytes));
    return 0;
}
