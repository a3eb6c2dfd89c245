#include "app/fLog.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/UiFont.h"
#include "net/ScreenText.h"

using namespace Qt::StringLiterals;

namespace {

// A line the log window can still lay out at once, also as one unbroken word.
constexpr qsizetype kLogLineCap = 4096;

} // namespace

QTextCharFormat LogFormat(LogKind kind)
{
    QTextCharFormat f;
    f.setFont(UiFont());
    switch (kind) {
    case LogKind::Normal:
        f.setForeground(QApplication::palette().color(QPalette::WindowText));
        break;
    case LogKind::Time:
        f.setForeground(QColor(128, 128, 128));
        break;
    case LogKind::Error:
        f.setForeground(QColor(255, 0, 0));
        break;
    }
    return f;
}

TfrmLog::TfrmLog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(u"frmLog"_s);
    setWindowTitle(u"Лог"_s);
    setFont(UiFont());
    setFixedSize(223, 124);
    RichView1 = new QTextBrowser(this);
    RichView1->setObjectName(u"RichView1"_s);
    RichView1->setReadOnly(true);
    RichView1->setOpenLinks(false);
    RichView1->setUndoRedoEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RichView1);
}

void TfrmLog::AppendLine(const QString& time, const QString& text, LogKind kind)
{
    QTextDocument* doc = RichView1->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat paragraph;
    paragraph.setAlignment(Qt::AlignLeft);
    // The document starts with one empty block: the first line goes into it.
    if (doc->isEmpty())
        cursor.setBlockFormat(paragraph);
    else
        cursor.insertBlock(paragraph);
    cursor.insertText(u"["_s + time + u"] "_s, LogFormat(LogKind::Time));
    cursor.insertText(ScreenText(text, kLogLineCap), LogFormat(kind));
    ScrollToEnd();
}

void TfrmLog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ScrollToEnd();
}

void TfrmLog::ScrollToEnd()
{
    RichView1->moveCursor(QTextCursor::End);
    QScrollBar* bar = RichView1->verticalScrollBar();
    bar->setValue(bar->maximum());
}
