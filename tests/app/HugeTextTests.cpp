// Megabytes where a name or a status should be: the window shows them at once and bounded, while
// the data behind stays exact.
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "accounts/Accounts.h"
#include "accounts/CryptStr.h"
#include "accounts/fAccountList.h"
#include "app/LogKind.h"
#include "app/LogButton.h"
#include "app/Main.h"
#include "net/CodePage.h"
#include "net/ScreenText.h"
#include "tests/testsupport/VkEmu.h"

using namespace Qt::StringLiterals;

namespace {

// Wall time on a shared machine says little; the process's processor time says what it cost.
struct Measure
{
    QElapsedTimer wall;
    std::clock_t cpu = std::clock();
    Measure() { wall.start(); }
    void Print(const char* what)
    {
        std::printf("[ measured ] %s: %lld ms, %lld ms of processor time\n", what,
                    static_cast<long long>(wall.elapsed()),
                    static_cast<long long>((std::clock() - cpu) * 1000 / CLOCKS_PER_SEC));
        wall.restart();
        cpu = std::clock();
    }
};

const QString kLogin = u"user@example.com"_s;
const QString kDone = u"Текущий статус получен."_s;

// What the user sees stands for the text: its beginning, bounded.
void ExpectShownBounded(const QString& shown, const QString& text)
{
    EXPECT_LE(shown.size(), ScreenTextCap + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith(shown.chopped(1)));
}

} // namespace

TEST(HugeTexts, NameAndStatusShowBoundedAndStayExact)
{
    // A 4-million-character display name in acc.lst and a status of a million letters without a
    // blank: before, a frozen window for minutes and gigabytes of glyphs.
    const QString name = QString(4 << 20, u'Я');
    const QString status = QString(1 << 20, u'ж');
    QJsonObject config = VkEmu::DefaultConfig();
    config.insert(u"accounts"_s,
                  QJsonArray{VkEmu::Account(kLogin, u"secret"_s, 12345, u"Иван"_s, u"Петров"_s, status)});
    VkEmu emu(config);
    ASSERT_TRUE(emu.Started()) << emu.Error().toStdString();
    AppModules modules;
    const QByteArray accLst =
        ToAnsi(name) + "\r\n" + ToAnsi(kLogin) + "\r\n" + ScrambleAnsi(ToAnsi(u"secret"_s)) + "\r\n";
    modules.WriteFile(u"acc.lst"_s, accLst);
    modules.Start();

    Measure clock;
    ShownForm f = MakeForm();
    ASSERT_TRUE(WaitFor([&] { return LogTexts(*f.form).contains(kDone); }, 120000));
    QApplication::processEvents();
    clock.Print("start to the status shown");

    ExpectShownBounded(f.form->btnAccount->text(), name);
    EXPECT_EQ((*Accounts)[0]->DisplayName, name);
    EXPECT_EQ(f.form->StatusText(), status);
    EXPECT_EQ(f.form->lblCharCount->text(), QString::number(255 - status.size()));
    EXPECT_EQ(f.form->RichEdit1->wordWrapMode(), QTextOption::WrapAnywhere);

    // The chooser's row shows the name bounded too, and hands out the account itself.
    clock = Measure();
    auto seen = AnswerNextModal([&](QWidget* dialog) {
        clock.Print("chooser up");
        auto* list = dialog->findChild<QTreeWidget*>(u"vUsers"_s);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        ExpectShownBounded(list->topLevelItem(0)->text(0), name);
        EXPECT_EQ(list->topLevelItem(0)->text(1), kLogin);
        static_cast<QDialog*>(dialog)->reject();
    });
    f.form->btnAccount->click();
    EXPECT_TRUE(*seen);

    // A pasted word of a million letters breaks anywhere; ordinary words wrap at blanks again.
    f.form->SetStatusText(u"короткий статус"_s);
    EXPECT_EQ(f.form->RichEdit1->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QApplication::clipboard()->setText(status);
    clock = Measure();
    f.form->RichEdit1->selectAll();
    f.form->RichEdit1->paste();
    QApplication::processEvents();
    clock.Print("paste of the status");
    EXPECT_EQ(f.form->StatusText(), status);
    EXPECT_EQ(f.form->RichEdit1->wordWrapMode(), QTextOption::WrapAnywhere);
    f.form->RichEdit1->clear();
    EXPECT_EQ(f.form->RichEdit1->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);

    // A log line of a million letters: the log window and the log button show its beginning.
    f.form->AddLog(u"Ошибка VK: "_s + status, LogKind::Error);
    const QString line = LogTexts(*f.form).last();
    EXPECT_LE(line.size(), 4097);
    EXPECT_TRUE((u"Ошибка VK: "_s + status).startsWith(line.chopped(1)));
    EXPECT_LE(f.form->btnLog->text().size(), ScreenTextCap);

    // The name goes back into acc.lst byte for byte.
    EXPECT_TRUE(SaveAccounts().isEmpty());
    QFile saved(modules.DataFolder() + u"acc.lst"_s);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == accLst);
    LoadAccounts(); // the modules end as they started
}
