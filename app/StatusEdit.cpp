#include "app/StatusEdit.h"

#include <QMimeData>

#include "net/ScreenText.h"

namespace {

QTextOption::WrapMode WrapFor(bool longWord)
{
    return longWord ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

} // namespace

TStatusEdit::TStatusEdit(QWidget* parent) : QTextEdit(parent)
{
    // Typing can make a word long, and deleting can end one.
    connect(this, &QTextEdit::textChanged, this, [this] { FitWrapTo(HasLongWord(document()->toRawText())); });
}

void TStatusEdit::FitWrapTo(bool longWord)
{
    const QTextOption::WrapMode mode = WrapFor(longWord);
    if (wordWrapMode() != mode)
        setWordWrapMode(mode);
}

void TStatusEdit::insertFromMimeData(const QMimeData* source)
{
    // A long word pasted is laid out while it is inserted, before any change signal.
    if (source && source->hasText() && HasLongWord(source->text()))
        FitWrapTo(true);
    QTextEdit::insertFromMimeData(source);
}

void SetEditorText(QTextEdit* editor, const QString& text)
{
    // Whatever is laid out again, old text or new, is laid out breaking anywhere while it may hold
    // a long word.
    const bool longWord = HasLongWord(text);
    if (longWord)
        editor->setWordWrapMode(WrapFor(true));
    editor->setPlainText(text);
    if (!longWord && editor->wordWrapMode() != WrapFor(false))
        editor->setWordWrapMode(WrapFor(false));
}
