#pragma once

#include <QString>

// What is laid out on screen is bounded, whatever the data behind it holds: laying out a text
// costs time and memory in its length, and a name or a line from outside may be megabytes long.
inline constexpr qsizetype ScreenTextCap = 1000;

// text itself when it has at most cap characters; otherwise its first cap characters (a surrogate
// pair never split) followed by "…".
QString ScreenText(const QString& text, qsizetype cap = ScreenTextCap);

// Whether text holds a run of more than limit characters without a blank (other than a no-break
// one) or a line break. Such a
// word is to be broken anywhere: Qt's word wrapping costs time quadratic in the length of a word
// that does not fit a line (a second for 64 K characters, hours for megabytes).
bool HasLongWord(const QString& text, qsizetype limit = 200);
