#include "net/ScreenText.h"

QString ScreenText(const QString& text, qsizetype cap)
{
    if (text.size() <= cap)
        return text;
    qsizetype cut = cap;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

bool HasLongWord(const QString& text, qsizetype limit)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        // The no-break spaces join what they stand between.
        const bool joins = c == QChar(0x00A0) || c == QChar(0x2007) || c == QChar(0x202F);
        if (c.isSpace() && !joins) {
            run = 0;
        } else if (++run > limit) {
            return true;
        }
    }
    return false;
}
