// The second baseline of the start-up benchmark: a static mock-up of Quillbox's main window as its
// first paint shows it (the same widgets, texts, pictures, fonts and sizes), and nothing else: no
// network library, no tray, no other window, no files. What Quillbox takes beyond this program is
// what it adds to the cost any program showing this window must pay.
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "app/GlowButton.h"
#include "app/LogButton.h"
#include "app/UiFont.h"

using namespace Qt::StringLiterals;

namespace {

void SetTextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::ButtonText, colour);
        p.setColor(group, QPalette::WindowText, colour);
    }
    w->setPalette(p);
}

QWidget* Row(QWidget* parent, int height)
{
    auto* row = new QWidget(parent);
    row->setFixedHeight(height);
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                Qt::WindowCloseButtonHint);
    window.setWindowTitle(u"Quillbox mock-up"_s);
    window.setFont(UiFont());
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    window.setAutoFillBackground(true);
    window.setWindowIcon(QIcon(u":/mockup/tray.png"_s));

    auto* panel3 = new QWidget(&window);
    auto* panel1 = Row(panel3, 22);
    auto* account = new TGlowButton(u"Добавить пользователя"_s, panel1);
    account->setIcon(QIcon(u":/mockup/user.png"_s));
    account->setIconSize(QSize(16, 16));
    QFont bold = UiFont();
    bold.setBold(true);
    account->setFont(bold);
    SetTextColour(account, QColor(4, 142, 193));
    account->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* catalog = new TGlowButton(u"Подобрать статусов"_s, panel1);
    catalog->setFixedWidth(120);
    catalog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    SetTextColour(catalog, QColor(192, 192, 192));
    auto* row1 = new QHBoxLayout(panel1);
    row1->setContentsMargins(0, 0, 0, 0);
    row1->setSpacing(1);
    row1->addWidget(account);
    row1->addWidget(catalog);

    auto* editor = new QTextEdit(panel3);
    editor->setAcceptRichText(false);

    auto* panel2 = Row(panel3, 29);
    auto* left = new QLabel(u"Осталось символов:"_s, panel2);
    SetTextColour(left, QColor(192, 192, 192));
    auto* count = new QLabel(u"255"_s, panel2);
    auto* send = new TGlowButton(u"Отправить статус"_s, panel2);
    send->setIcon(QIcon(u":/mockup/send.png"_s));
    send->setIconSize(QSize(16, 16));
    send->setFixedWidth(120);
    send->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    send->setEnabled(false);
    auto* row2 = new QHBoxLayout(panel2);
    row2->setContentsMargins(4, 2, 1, 2);
    row2->setSpacing(4);
    row2->addWidget(left);
    row2->addWidget(count);
    row2->addStretch(1);
    row2->addWidget(send);

    auto* inner = new QVBoxLayout(panel3);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(panel1);
    inner->addWidget(editor, 1);
    inner->addWidget(panel2);

    auto* log = new TLogButton(&window);
    log->setFixedHeight(18);
    SetTextColour(log, QColor(128, 128, 128));

    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    outer->addWidget(panel3, 1);
    outer->addWidget(log);
    window.resize(396, 144);
    window.show();
    return app.exec();
}
