#pragma once

#include <QDialog>
#include <QString>
#include <QTextCharFormat>

#include "app/LogKind.h"

class QTextBrowser;

// The look of a run of the log view.
QTextCharFormat LogFormat(LogKind kind);

// The activity log window: every line of the run, in order, newest at the bottom.
class TfrmLog : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* owner);

    // One paragraph: the time run in grey, then the text in the style of its kind.
    void AppendLine(const QString& time, const QString& text, LogKind kind);
    QTextBrowser* RichView1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ScrollToEnd();
};
