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
        if (c.isSpace()) {
            run = 0;
        } else if (++run > limit) {
            return true;
        }
    }
    return false;
}
