#pragma once

#include <QTextEdit>

// The status editor. Its text is kept exactly; only how it wraps changes: while the text holds a
// word too long for any line, lines break anywhere, since Qt's word wrapping would freeze the window
// on a long word.
class TStatusEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit TStatusEdit(QWidget* parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    void FitWrapTo(bool longWord);
};

// Replaces the editor's whole text; the wrap mode is chosen before the text is laid out.
void SetEditorText(QTextEdit* editor, const QString& text);
