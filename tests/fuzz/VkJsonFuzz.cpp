// VK's JSON replies: an object that parses survives writing and reading again, and the forgiving
// readers agree with each other on whole numbers.
#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>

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
    for (auto it = object->begin(); it != object->end(); ++it)
        CheckValue(it.value());
    const QByteArray written = QJsonDocument(*object).toJson(QJsonDocument::Compact);
    const std::optional<QJsonObject> again = ParseJsonObject(QString::fromUtf8(written));
    FUZZ_CHECK(again && *again == *object);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    CheckText(QString::fromUtf8(bytes));
    CheckText(FromAnsi(bytes));
    return 0;
}
