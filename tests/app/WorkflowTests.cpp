// The status workflow against the VK emulator: sign-in, the account button, adding an account,
// sending, and what the user sees of failures. The sequences run against a scripted view; a few
// run through the real window, its dialogs and its event loop.
#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "tests/testsupport/VkEmu.h"
#include "accounts/Accounts.h"
#include "accounts/fAccount.h"
#include "accounts/fAccountList.h"
#include "app/LogButton.h"
#include "app/Main.h"
#include "app/StatusWorkflow.h"
#include "app/fLoading.h"
#include "app/fVkIdWait.h"
#include "catalog/fStatusBase.h"
#include "net/AsyncHttp.h"
#include "vk/VkClientFactory.h"
#include "vk/VkId.h"
#include "vk/VkIdClient.h"

using namespace Qt::StringLiterals;

namespace {

const QString kSite = QStringLiteral(QUILLBOX_VK_SITE_HOST);
const QString kApi = QStringLiteral(QUILLBOX_VK_API_HOST);
const QString kLogin = u"user@example.com"_s;
const QString kDone = u"Текущий статус получен."_s;
const QString kAdd = u"Добавить пользователя"_s;

QJsonObject TwoAccounts()
{
    return QJsonObject{
        {u"accounts"_s,
         QJsonArray{VkEmu::Account(kLogin, u"secret"_s, 12345, u"Иван"_s, u"Петров"_s, u"Привет, мир"_s),
                    VkEmu::Account(u"anna@example.com"_s, u"pass2"_s, 777, u"Анна"_s, u"Сидорова"_s,
                                   u"Второй статус"_s)}}};
}

// The API host answers the next request with an empty 500.
QJsonObject ApiFailsOnce()
{
    return QJsonObject{{u"rules"_s, QJsonArray{QJsonObject{{u"host"_s, kApi},
                                                           {u"path"_s, u"/api.php"_s},
                                                           {u"action"_s, u"reply"_s},
                                                           {u"status"_s, 500},
                                                           {u"body"_s, QString()},
                                                           {u"times"_s, 1}}}}};
}

// The API host holds the next request for a while before it answers.
QJsonObject ApiStallsOnce(double seconds)
{
    return QJsonObject{{u"rules"_s, QJsonArray{QJsonObject{{u"host"_s, kApi},
                                                           {u"path"_s, u"/api.php"_s},
                                                           {u"action"_s, u"stall"_s},
                                                           {u"seconds"_s, seconds},
                                                           {u"times"_s, 1}}}}};
}

int LoginAttempts(const VkEmu& emu)
{
    int attempts = 0;
    for (const VkEmuRequest& r : emu.Requests(kSite, u"/login.php"_s))
        attempts += r.body.startsWith("op=a_login_attempt") ? 1 : 0;
    return attempts;
}

TAccount* Saved(const QString& login, const QString& password, const QString& name)
{
    TAccount* a = AddAccount(login, password);
    a->DisplayName = name;
    return a;
}

// The workflow's view, scripted: every question gets the next answer in line, and what the
// workflow shows is kept for the test to look at.
class FakeView : public IStatusView
{
public:
    struct LoginQuestion
    {
        QString login;
        QString password;
        bool busy;
    };
    // An answer that fills login with kChooseVkId stands for the "Войти через VK ID" button.
    using LoginAnswer = std::function<bool(QString& login, QString& password)>;
    static inline const QString kChooseVkId = u"<VK ID chosen>"_s;

    bool busy = false;
    QStringList log;
    QList<LogKind> kinds;
    QString caption = u"Добавить пользователя"_s;
    QString status;
    bool sendEnabled = false;
    bool signedIn = false;
    bool accountFocused = false;
    bool closing = false;
    QStringList errors;
    QList<LoginQuestion> loginQuestions;
    std::deque<LoginAnswer> loginAnswers; // none left: cancelled
    QStringList browserQuestions;         // the login of each browser sign-in asked for
    QList<bool> browserBusy;
    std::deque<LoginAnswer> browserAnswers;         // none left: cancelled
    std::deque<std::function<TAccount*()>> choices; // none left: cancelled
    int choosersShown = 0;

    void SetBusy(bool on) override { busy = on; }
    void AddLog(const QString& text, LogKind kind) override
    {
        log.append(text);
        kinds.append(kind);
    }
    void SetAccountCaption(const QString& text) override { caption = text; }
    QString StatusText() const override { return status; }
    void SetStatusText(const QString& text) override { status = text; }
    void SignedIn() override
    {
        signedIn = true;
        sendEnabled = true;
    }
    void SetSendEnabled(bool enabled) override { sendEnabled = enabled; }
    void FocusAccountButton() override { accountFocused = true; }
    IStatusView::LoginAnswer AskLogin(QString& login, QString& password) override
    {
        loginQuestions.append({login, password, busy});
        if (loginAnswers.empty())
            return IStatusView::LoginAnswer::Cancelled;
        const LoginAnswer answer = std::move(loginAnswers.front());
        loginAnswers.pop_front();
        QString l = login;
        QString p = password;
        if (!answer(l, p))
            return IStatusView::LoginAnswer::Cancelled;
        if (l == kChooseVkId)
            return IStatusView::LoginAnswer::VkId;
        login = l;
        password = p;
        return IStatusView::LoginAnswer::Password;
    }
    bool SignInInBrowser(QString& login, QString& password) override
    {
        browserQuestions.append(login);
        browserBusy.append(busy);
        if (browserAnswers.empty())
            return false;
        const LoginAnswer answer = std::move(browserAnswers.front());
        browserAnswers.pop_front();
        return answer(login, password);
    }
    TAccount* ChooseAccount() override
    {
        ++choosersShown;
        if (choices.empty())
            return nullptr;
        const auto choice = std::move(choices.front());
        choices.pop_front();
        return choice();
    }
    void ReportError(const QString& message) override { errors.append(message); }
    bool IsClosing() const override { return closing; }
};

FakeView::LoginAnswer Answer(const QString& login, const QString& password)
{
    return [login, password](QString& l, QString& p) {
        l = login;
        p = password;
        return true;
    };
}

// The production client, touching its own state once each call returns, as a client whose request
// returns into it does: it must still exist then.
class ClientThatLooksBack : public IVkClient
{
public:
    explicit ClientThatLooksBack(const QString& login) : m_inner(CreateVkClient(login)) {}
    QString Login() const override { return m_inner->Login(); }
    QString Password() const override { return m_inner->Password(); }
    void SetCredentials(const QString& login, const QString& password) override
    {
        m_inner->SetCredentials(login, password);
    }
    bool SignIn() override { return Back(m_inner->SignIn()); }
    QString CurrentStatus() override { return Back(m_inner->CurrentStatus()); }
    void SetStatus(const QString& text) override
    {
        m_inner->SetStatus(text);
        Back(0);
    }
    QString DisplayName() override { return Back(m_inner->DisplayName()); }
    bool SignsInInBrowser() const override { return m_inner->SignsInInBrowser(); }

private:
    template <typename T> T Back(T result)
    {
        ++m_returns;
        return result;
    }
    std::unique_ptr<IVkClient> m_inner;
    int m_returns = 0;
};

FakeView::LoginAnswer ChooseVkId()
{
    return [](QString& login, QString&) {
        login = FakeView::kChooseVkId;
        return true;
    };
}

// The user's browser: follows the authorisation address and the redirect to the loopback listener
// from another thread, as a separate program would, while this thread's events serve the listener.
VkIdSignIn::UrlOpener Browser(std::thread& browser, std::atomic<bool>& done)
{
    return [&browser, &done](const QUrl& url) {
        browser = std::thread([&done, address = url.toString(QUrl::FullyEncoded)] {
            const std::unique_ptr<TAsyncHttp> http = CreateHttp(address);
            try {
                http->Get();
            } catch (...) {
            }
            done = true;
        });
        return true;
    };
}

void JoinBrowser(std::thread& browser, const std::atomic<bool>& done)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return !browser.joinable() || done.load(); }, 30000));
    if (browser.joinable())
        browser.join();
}

// The view's browser sign-in, done for real against the emulator.
FakeView::LoginAnswer BrowserSignsIn()
{
    return [](QString& login, QString& password) {
        VkIdSignIn signIn;
        bool finished = false;
        QObject::connect(&signIn, &VkIdSignIn::Succeeded, &signIn, [&] { finished = true; });
        QObject::connect(&signIn, &VkIdSignIn::Failed, &signIn, [&](const QString&) { finished = true; });
        std::thread browser;
        std::atomic<bool> done{false};
        if (signIn.Start(Browser(browser, done))) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
        }
        signIn.Cancel();
        JoinBrowser(browser, done);
        const std::unique_ptr<VkIdClient> client = signIn.TakeClient();
        if (!client)
            return false;
        login = client->Login();
        password = client->Password();
        return true;
    };
}

QString RefreshTokenOf(const QString& renewal)
{
    const std::optional<VkIdTokens> tokens = VkIdClient::DecodeRenewal(renewal);
    return tokens ? tokens->refreshToken : QString();
}

// The workflow over a fake view, signing in against the VK emulator.
class WorkflowView : public ::testing::Test
{
protected:
    void Start(const QJsonObject& config = VkEmu::DefaultConfig())
    {
        emu = std::make_unique<VkEmu>(config);
        ASSERT_TRUE(emu->Started()) << emu->Error().toStdString();
        modules.Start();
    }

    AppModules modules;
    std::unique_ptr<VkEmu> emu;
    FakeView view;
    TStatusWorkflow workflow{view, [](const QString& login) -> std::unique_ptr<IVkClient> {
                                 return std::make_unique<ClientThatLooksBack>(login);
                             }};
};

// The same for VK ID accounts: the emulator's HTTPS side, trusted through the test authority.
class WorkflowVkId : public WorkflowView
{
protected:
    void SetUp() override
    {
        if (VkIdClientId().isEmpty())
            GTEST_SKIP() << "built without a VK ID application id";
        emu = std::make_unique<VkEmu>(VkEmu::DefaultConfig(), VkEmu::Https::Yes);
        ASSERT_TRUE(emu->Started()) << emu->Error().toStdString();
        HttpSetCaBundle(VkEmu::CaFile());
        modules.Start();
    }
    void TearDown() override { HttpSetCaBundle(QString()); }

    // Adds the emulator's VK ID user through the login dialog's VK ID button.
    TAccount* AddVkIdAccount()
    {
        view.loginAnswers.push_back(ChooseVkId());
        view.browserAnswers.push_back(BrowserSignsIn());
        const int before = Accounts->Count();
        workflow.AddUser();
        return Accounts->Count() == before + 1 ? (*Accounts)[before] : nullptr;
    }
    // No token, code or verifier may reach what the user sees.
    void ExpectNoSecretsShown(const QString& renewal)
    {
        const std::optional<VkIdTokens> tokens = VkIdClient::DecodeRenewal(renewal);
        ASSERT_TRUE(tokens);
        for (const QString& line : view.log + view.errors) {
            EXPECT_FALSE(line.contains(tokens->refreshToken)) << line.toStdString();
            EXPECT_FALSE(line.contains(tokens->accessToken)) << line.toStdString();
            EXPECT_FALSE(line.contains(u"v1;"_s)) << line.toStdString();
        }
    }
};

class Workflow : public ::testing::Test
{
protected:
    void Start(const QJsonObject& config = VkEmu::DefaultConfig())
    {
        emu = std::make_unique<VkEmu>(config);
        ASSERT_TRUE(emu->Started()) << emu->Error().toStdString();
        modules.Start();
    }
    bool SignedIn(const ShownForm& f)
    {
        return QTest::qWaitFor([&] { return LogTexts(*f.form).contains(kDone); }, 10000);
    }

    AppModules modules;
    std::unique_ptr<VkEmu> emu;
};

} // namespace

// Through the real window.

TEST_F(Workflow, FirstStartWithoutAccountsPromptsAndSendsNothing)
{
    Start();
    ShownForm f = MakeForm();
    const QString prompt = u"Выберите пользователя для размещения статуса"_s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.form->StatusText() == prompt; }, 10000));
    EXPECT_EQ(f.form->lblCharCount->text(), QString::number(255 - prompt.size()));
    EXPECT_EQ(QApplication::focusWidget(), f.form->btnAccount);
    EXPECT_FALSE(f.form->btnSend->isEnabled());
    QApplication::processEvents();
    EXPECT_TRUE(emu->Requests().isEmpty());
    EXPECT_TRUE(LogLines(*f.form).isEmpty());
}

TEST_F(Workflow, SignsInOnceAtTheFirstActivation)
{
    Start();
    Saved(kLogin, u"secret"_s, u"Иван Петров"_s);
    ShownForm f = MakeForm();
    ASSERT_TRUE(SignedIn(f));
    EXPECT_EQ(LogTexts(*f.form), (QStringList{u"Авторизация user@example.com..."_s,
                                              u"Авторизация пройдена."_s, u"Получение статуса..."_s, kDone}));
    EXPECT_EQ(f.form->StatusText(), u"Привет, мир"_s);
    EXPECT_EQ(f.form->btnAccount->text(), u"Иван Петров"_s);
    EXPECT_TRUE(f.form->btnAccount->icon().isNull());
    EXPECT_TRUE(f.form->btnSend->isEnabled());
    EXPECT_TRUE(f.form->Panel3->isEnabled());
    EXPECT_FALSE(f.loader->isVisible());

    // Switching away and back is a second activation: no second sign-in.
    const int attempts = LoginAttempts(*emu);
    EXPECT_EQ(attempts, 1);
    for (int i = 0; i < 2; ++i) {
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(f.form.get(), &deactivate);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(f.form.get(), &activate);
        QApplication::processEvents();
    }
    QTest::qWait(200);
    EXPECT_EQ(LoginAttempts(*emu), attempts);
}

TEST_F(Workflow, RefusedPasswordReopensTheLoginDialogFilledInAndAFailedSendIsReported)
{
    Start();
    TAccount* account = Saved(kLogin, u"wrong"_s, u"Иван Петров"_s);
    QString shownLogin, shownPassword;
    bool panelDisabled = false, loaderShown = false;
    ShownForm f = MakeForm(false);
    auto seen = AnswerNextModal([&](QWidget* dialog) {
        auto* login = qobject_cast<TfrmAccount*>(dialog);
        ASSERT_NE(login, nullptr);
        shownLogin = login->edtUsername->text();
        shownPassword = login->edtPassword->text();
        panelDisabled = !f.form->Panel3->isEnabled();
        loaderShown = f.loader->isVisible();
        login->edtPassword->setText(u"secret"_s);
        login->accept();
    });
    f.form->show();
    f.form->activateWindow();
    ASSERT_TRUE(SignedIn(f));
    EXPECT_TRUE(*seen);
    EXPECT_EQ(shownLogin, kLogin);
    EXPECT_EQ(shownPassword, u"wrong"_s);
    EXPECT_TRUE(panelDisabled);
    EXPECT_TRUE(loaderShown);
    EXPECT_TRUE(LogTexts(*f.form).contains(u"Не удалось получить SID"_s));
    EXPECT_EQ(f.form->StatusText(), u"Привет, мир"_s);
    // The corrected password is kept for the first account.
    EXPECT_EQ(account->Password, u"secret"_s);
    EXPECT_TRUE(f.form->Panel3->isEnabled());
    EXPECT_FALSE(f.loader->isVisible());

    // A failed send: a box, a red line on the log button, and sending stays possible.
    ASSERT_TRUE(emu->Script(ApiFailsOnce()));
    f.form->SetStatusText(u"новый"_s);
    f.form->btnSend->click();
    EXPECT_EQ(modules.errorBoxes, QStringList{u"Не удалось отправить статус"_s});
    EXPECT_EQ(LogTexts(*f.form).last(), u"Не удалось отправить статус"_s);
    EXPECT_EQ(f.form->btnLog->FaceColor(), QColor(243, 189, 189));
    EXPECT_TRUE(f.form->btnSend->isEnabled());
    EXPECT_EQ(f.form->StatusText(), u"новый"_s);
}

TEST_F(Workflow, AccountButtonSignsInTheChosenAccount)
{
    Start(TwoAccounts());
    Saved(kLogin, u"secret"_s, u"Иван Петров"_s);
    TAccount* anna = Saved(u"anna@example.com"_s, u"pass2"_s, u"Анна Сидорова"_s);
    ShownForm f = MakeForm();
    ASSERT_TRUE(SignedIn(f));

    auto seen = AnswerNextModal([](QWidget* dialog) {
        auto* chooser = qobject_cast<TfrmAccountList*>(dialog);
        ASSERT_NE(chooser, nullptr);
        chooser->vUsers->setCurrentItem(chooser->vUsers->topLevelItem(1));
        chooser->vUsersDblClick();
    });
    f.form->btnAccount->click();
    EXPECT_TRUE(*seen);
    EXPECT_EQ(f.form->btnAccount->text(), u"Анна Сидорова:"_s);
    EXPECT_EQ(f.form->StatusText(), u"Второй статус"_s);
    EXPECT_EQ(anna->Login, u"anna@example.com"_s);
    EXPECT_EQ(anna->Password, u"pass2"_s);
}

TEST_F(Workflow, SendWhileTheServerStallsLeavesTheOtherButtonsUsable)
{
    Start();
    Saved(kLogin, u"secret"_s, u"Иван Петров"_s);
    ShownForm f = MakeForm();
    TfrmStatusBase catalog;
    f.form->SetStatusBase([&catalog] { return &catalog; });
    ASSERT_TRUE(SignedIn(f));
    ASSERT_TRUE(emu->Script(ApiStallsOnce(1.5)));
    bool sendDisabled = false, accountUsable = false, catalogUsable = false, catalogShown = false;
    QTimer::singleShot(500, f.form.get(), [&] {
        sendDisabled = !f.form->btnSend->isEnabled();
        accountUsable = f.form->btnAccount->isEnabled() && f.form->Panel3->isEnabled();
        catalogUsable = f.form->btnStatusBase->isEnabled();
        f.form->btnStatusBase->click();
        catalogShown = catalog.isVisible();
    });
    f.form->SetStatusText(u"медленно"_s);
    f.form->btnSend->click();
    EXPECT_TRUE(sendDisabled);
    EXPECT_TRUE(accountUsable);
    EXPECT_TRUE(catalogUsable);
    EXPECT_TRUE(catalogShown);
    EXPECT_EQ(LogTexts(*f.form).last(), kDone);
    EXPECT_TRUE(f.form->btnSend->isEnabled());
    catalog.hide();
}

// Against the scripted view.

TEST_F(WorkflowView, RefusedPasswordAsksAgainFilledInAndKeepsTheCorrection)
{
    Start();
    TAccount* account = Saved(kLogin, u"wrong"_s, u"Иван Петров"_s);
    view.loginAnswers.push_back([](QString&, QString& password) {
        password = u"secret"_s;
        return true;
    });
    workflow.AutoSignIn();
    ASSERT_EQ(view.loginQuestions.size(), 1);
    EXPECT_EQ(view.loginQuestions[0].login, kLogin);
    EXPECT_EQ(view.loginQuestions[0].password, u"wrong"_s);
    EXPECT_TRUE(view.loginQuestions[0].busy);
    EXPECT_EQ(view.log, (QStringList{u"Авторизация user@example.com..."_s, u"Не удалось получить SID"_s,
                                     u"Авторизация user@example.com..."_s, u"Авторизация пройдена."_s,
                                     u"Получение статуса..."_s, kDone}));
    EXPECT_EQ(view.kinds[1], LogKind::Error);
    EXPECT_EQ(view.status, u"Привет, мир"_s);
    EXPECT_EQ(view.caption, u"Иван Петров"_s);
    // The corrected password is kept for the first account.
    EXPECT_EQ(account->Password, u"secret"_s);
    EXPECT_TRUE(view.sendEnabled);
    EXPECT_FALSE(view.busy);
}

TEST_F(WorkflowView, ChosenAccountThatFailsBringsTheChooserBack)
{
    Start(TwoAccounts());
    Saved(kLogin, u"secret"_s, u"Иван Петров"_s);
    TAccount* anna = Saved(u"anna@example.com"_s, u"pass2"_s, u"Анна Сидорова"_s);
    workflow.AutoSignIn();
    ASSERT_TRUE(view.log.contains(kDone));
    // VK no longer takes the login attempt: the sign-in answers false.
    ASSERT_TRUE(emu->Script(QJsonObject{{u"login_attempt_reply"_s, u"no"_s}}));

    view.choices.push_back([anna] { return anna; });
    workflow.ChooseAccount();
    EXPECT_EQ(view.choosersShown, 2);
    EXPECT_EQ(view.caption, u"Иван Петров"_s);
    EXPECT_EQ(view.log.last(), u"Авторизация anna@example.com..."_s);
    EXPECT_TRUE(view.sendEnabled);
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(view.loginQuestions.isEmpty());
}

TEST(WorkflowAdd, AddingAnAccountWithAndWithoutAProfile)
{
    for (const bool profile : {true, false}) {
        AppModules modules;
        VkEmu emu(VkEmu::DefaultConfig());
        ASSERT_TRUE(emu.Started()) << emu.Error().toStdString();
        if (!profile) {
            ASSERT_TRUE(emu.Script(
                QJsonObject{{u"api_replies"_s, QJsonObject{{u"getProfiles"_s, u"{\"response\":[]}"_s}}}}));
        }
        modules.Start();
        FakeView view;
        TStatusWorkflow workflow(view, &CreateVkClient);
        view.loginAnswers.push_back(Answer(kLogin, u"secret"_s));
        // No saved account: the account button goes straight to adding one.
        workflow.ChooseAccount();
        ASSERT_EQ(view.loginQuestions.size(), 1) << profile;
        EXPECT_TRUE(view.loginQuestions[0].login.isEmpty());
        EXPECT_TRUE(view.loginQuestions[0].password.isEmpty());
        EXPECT_EQ(view.choosersShown, 0);
        ASSERT_EQ(Accounts->Count(), 1) << profile;
        EXPECT_EQ((*Accounts)[0]->Login, kLogin);
        EXPECT_EQ((*Accounts)[0]->Password, u"secret"_s);
        EXPECT_EQ((*Accounts)[0]->DisplayName, profile ? u"Иван Петров"_s : QString()) << profile;
        EXPECT_EQ(view.caption, profile ? u"Иван Петров:"_s : kAdd) << profile;
        EXPECT_TRUE(view.sendEnabled);
    }
}

TEST_F(WorkflowView, CancelledOrRefusedAddAddsNothing)
{
    Start();
    workflow.AddUser();
    EXPECT_EQ(view.loginQuestions.size(), 1);
    EXPECT_EQ(Accounts->Count(), 0);
    EXPECT_TRUE(emu->Requests().isEmpty());

    // A refused password and a cancelled retry: the sign-in failed, nothing is added.
    view.loginAnswers.push_back(Answer(kLogin, u"wrong"_s));
    workflow.AddUser();
    ASSERT_EQ(view.loginQuestions.size(), 3);
    EXPECT_EQ(view.loginQuestions[2].login, kLogin);
    EXPECT_EQ(view.loginQuestions[2].password, u"wrong"_s);
    EXPECT_EQ(Accounts->Count(), 0);
    EXPECT_FALSE(view.sendEnabled);
    EXPECT_EQ(view.caption, kAdd);
    EXPECT_FALSE(view.busy);

    // Once the program is ending no dialog opens.
    view.closing = true;
    workflow.AddUser();
    EXPECT_EQ(view.loginQuestions.size(), 3);
}

TEST_F(WorkflowView, SendsTheWholeTextAndShowsTheReadBackLiterally)
{
    QJsonObject config = VkEmu::DefaultConfig();
    config.insert(u"accounts"_s, QJsonArray{VkEmu::Account(kLogin, u"secret"_s, 12345, u"Иван"_s, u"Петров"_s,
                                                           u"Tom &amp; Jerry"_s)});
    Start(config);
    Saved(kLogin, u"secret"_s, u"Иван Петров"_s);
    workflow.AutoSignIn();
    ASSERT_TRUE(view.log.contains(kDone));
    // Decoded after a sign-in.
    EXPECT_EQ(view.status, u"Tom & Jerry"_s);

    const QString text = QString(250, u'ж') + u" & \u00A0x"_s;
    ASSERT_EQ(text.size(), 255);
    view.status = text + u'!';
    workflow.SendStatus();
    // What the server decoded is the whole text, the 256th character included.
    EXPECT_EQ(emu->StatusOf(kLogin), text + u'!');
    EXPECT_EQ(view.log.mid(4),
              (QStringList{u"Отправка статуса..."_s, u"Статус отправлен. Проверка статуса..."_s, kDone}));
    EXPECT_TRUE(view.sendEnabled);

    // Not decoded after a send: what VK returns is what the editor shows.
    ASSERT_TRUE(emu->Script(QJsonObject{{u"html_escape_status"_s, true}}));
    view.status = u"A & B"_s;
    workflow.SendStatus();
    EXPECT_EQ(view.status, u"A &amp; B"_s);
}

TEST_F(WorkflowView, FailedSendIsReportedAndSendingStaysPossible)
{
    Start();
    Saved(kLogin, u"secret"_s, u"Иван Петров"_s);
    workflow.AutoSignIn();
    ASSERT_TRUE(view.log.contains(kDone));
    ASSERT_TRUE(emu->Script(ApiFailsOnce()));
    view.status = u"новый"_s;
    workflow.SendStatus();
    EXPECT_EQ(view.errors, QStringList{u"Не удалось отправить статус"_s});
    EXPECT_TRUE(view.sendEnabled);
    EXPECT_EQ(view.status, u"новый"_s);

    // The retry goes through.
    workflow.SendStatus();
    EXPECT_EQ(emu->StatusOf(kLogin), u"новый"_s);
    EXPECT_EQ(view.errors.size(), 1);
}

TEST_F(WorkflowView, AnotherAccountSignedInWhileASendWaits)
{
    Start(TwoAccounts());
    Saved(kLogin, u"secret"_s, u"Иван Петров"_s);
    TAccount* anna = Saved(u"anna@example.com"_s, u"pass2"_s, u"Анна Сидорова"_s);
    workflow.AutoSignIn();
    ASSERT_TRUE(view.log.contains(kDone));
    ASSERT_TRUE(emu->Script(ApiStallsOnce(1.5)));

    // The account button stays usable during a send: the chooser opens while the set waits.
    bool switched = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        view.choices.push_back([anna] { return anna; });
        workflow.ChooseAccount();
        switched = true;
    });
    timer.start(300);
    view.status = u"для Ивана"_s;
    workflow.SendStatus();
    ASSERT_TRUE(switched);
    // The set went out for the account it started with; the read-back is the account now in use.
    EXPECT_EQ(emu->StatusOf(kLogin), u"для Ивана"_s);
    EXPECT_EQ(emu->StatusOf(u"anna@example.com"_s), u"Второй статус"_s);
    EXPECT_EQ(view.caption, u"Анна Сидорова:"_s);
    EXPECT_EQ(view.status, u"Второй статус"_s);
    EXPECT_EQ(view.log.last(), kDone);
    EXPECT_TRUE(view.errors.isEmpty());
    EXPECT_TRUE(view.sendEnabled);
}

TEST_F(WorkflowVkId, AddsAVkIdAccountSendsAndKeepsEachRenewedToken)
{
    TAccount* account = AddVkIdAccount();
    ASSERT_TRUE(account);
    EXPECT_TRUE(view.loginQuestions[0].login.isEmpty());
    EXPECT_EQ(view.browserQuestions, QStringList{QString()});
    EXPECT_EQ(view.browserBusy, QList<bool>{true});
    EXPECT_EQ(account->Login, u"vkid:12345"_s);
    EXPECT_EQ(account->DisplayName, u"Иван Петров"_s);
    EXPECT_FALSE(RefreshTokenOf(account->Password).isEmpty());
    EXPECT_EQ(view.caption, u"Иван Петров:"_s);
    EXPECT_EQ(view.status, u"Привет, мир"_s);
    EXPECT_EQ(view.log, (QStringList{u"Авторизация vkid:12345..."_s, u"Авторизация пройдена."_s,
                                     u"Получение статуса..."_s, kDone}));
    EXPECT_TRUE(view.sendEnabled);

    const QString text = u"Статус с эмодзи 🙂 и «кавычками»"_s;
    view.status = text;
    workflow.SendStatus();
    EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join(u'\n').toStdString();
    EXPECT_EQ(emu->StatusOf(kLogin), text);
    EXPECT_EQ(view.status, text);
    EXPECT_EQ(view.log.mid(4),
              (QStringList{u"Отправка статуса..."_s, u"Статус отправлен. Проверка статуса..."_s, kDone}));

    // The access token runs out: the send renews it, and the account in memory takes the new refresh
    // token at once, since the one it held no longer works.
    const QString before = account->Password;
    ASSERT_TRUE(emu->Script(QJsonObject{{u"vkid_expire"_s, u"access"_s}}));
    view.status = u"второй"_s;
    workflow.SendStatus();
    EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join(u'\n').toStdString();
    EXPECT_EQ(emu->StatusOf(kLogin), u"второй"_s);
    EXPECT_NE(RefreshTokenOf(account->Password), RefreshTokenOf(before));
    ExpectNoSecretsShown(account->Password);

    // The next run signs in from what is saved, renewing again after the expiry.
    ASSERT_TRUE(emu->Script(QJsonObject{{u"vkid_expire"_s, u"access"_s}}));
    const QString saved = account->Password;
    FakeView next;
    TStatusWorkflow restarted(next, &CreateVkClient);
    restarted.AutoSignIn();
    EXPECT_EQ(next.log, (QStringList{u"Авторизация vkid:12345..."_s, u"Авторизация пройдена."_s,
                                     u"Получение статуса..."_s, kDone}));
    EXPECT_EQ(next.status, u"второй"_s);
    EXPECT_EQ(next.caption, u"Иван Петров"_s);
    EXPECT_EQ(account->Login, u"vkid:12345"_s);
    EXPECT_NE(RefreshTokenOf(account->Password), RefreshTokenOf(saved));
    EXPECT_TRUE(next.loginQuestions.isEmpty());
    EXPECT_TRUE(next.browserQuestions.isEmpty());
}

TEST_F(WorkflowVkId, RefusedRenewalSignsInAgainInTheBrowserAndKeepsTheAccount)
{
    TAccount* account = AddVkIdAccount();
    ASSERT_TRUE(account);
    const QString dead = account->Password;

    // At start-up: the refresh token is refused and the user declines the new sign-in. The account
    // stays as it was, and no password dialog ever shows for it.
    ASSERT_TRUE(emu->Script(QJsonObject{{u"vkid_expire"_s, u"access"_s}, {u"vkid_refresh_fail"_s, 1}}));
    {
        FakeView v;
        TStatusWorkflow w(v, &CreateVkClient);
        w.AutoSignIn();
        EXPECT_EQ(v.browserQuestions, QStringList{u"vkid:12345"_s});
        EXPECT_TRUE(v.loginQuestions.isEmpty());
        ASSERT_EQ(v.log.size(), 2);
        EXPECT_TRUE(v.log[1].startsWith(u"Вход через VK ID больше не действует, войдите снова."_s));
        EXPECT_EQ(v.kinds[1], LogKind::Error);
        EXPECT_FALSE(v.sendEnabled);
        EXPECT_FALSE(v.busy);
        ASSERT_EQ(Accounts->Count(), 1);
        EXPECT_EQ(account->Login, u"vkid:12345"_s);
        EXPECT_EQ(account->Password, dead);
    }
    // Again, and this time the user signs in: the same account goes on with the new session.
    {
        FakeView v;
        TStatusWorkflow w(v, &CreateVkClient);
        v.browserAnswers.push_back(BrowserSignsIn());
        w.AutoSignIn();
        EXPECT_EQ(v.browserQuestions, QStringList{u"vkid:12345"_s});
        EXPECT_EQ(v.log.last(), kDone);
        EXPECT_TRUE(v.sendEnabled);
        ASSERT_EQ(Accounts->Count(), 1);
        EXPECT_EQ(account->Login, u"vkid:12345"_s);
        EXPECT_NE(RefreshTokenOf(account->Password), RefreshTokenOf(dead));
        ExpectNoSecretsShown(account->Password);

        // A send whose renewal is refused is reported, then the browser sign-in is offered; the
        // account chosen there keeps its place.
        ASSERT_TRUE(emu->Script(QJsonObject{{u"vkid_expire"_s, u"access"_s}, {u"vkid_refresh_fail"_s, 1}}));
        v.browserAnswers.push_back(BrowserSignsIn());
        const QString current = account->Password;
        v.status = u"после входа"_s;
        w.SendStatus();
        ASSERT_EQ(v.errors.size(), 1);
        EXPECT_TRUE(v.errors[0].startsWith(u"Вход через VK ID больше не действует"_s));
        EXPECT_EQ(v.browserQuestions.size(), 2);
        EXPECT_EQ(v.browserBusy, (QList<bool>{true, true}));
        EXPECT_NE(RefreshTokenOf(account->Password), RefreshTokenOf(current));
        EXPECT_EQ(v.log.last(), kDone);
        EXPECT_TRUE(v.sendEnabled);
        v.status = u"после входа"_s;
        w.SendStatus();
        EXPECT_EQ(emu->StatusOf(kLogin), u"после входа"_s);
        EXPECT_EQ(Accounts->Count(), 1);
    }
}

TEST_F(WorkflowVkId, BrowserSignInCancelledOrFailedAddsNothing)
{
    // Cancelled in the waiting window: nothing asked of VK.
    view.loginAnswers.push_back(ChooseVkId());
    workflow.AddUser();
    EXPECT_EQ(view.browserQuestions.size(), 1);
    EXPECT_EQ(Accounts->Count(), 0);
    EXPECT_TRUE(view.log.isEmpty());

    // Denied in the browser: the sign-in fails, nothing is added.
    ASSERT_TRUE(emu->Script(QJsonObject{{u"vkid_authorize"_s, u"deny"_s}}));
    EXPECT_FALSE(AddVkIdAccount());
    EXPECT_EQ(Accounts->Count(), 0);
    EXPECT_FALSE(view.sendEnabled);
    EXPECT_EQ(view.caption, kAdd);
}

// The waiting window over the real browser sign-in: what ends it and what it says.
TEST_F(WorkflowVkId, WaitingWindowEndsWithAClearMessage)
{
    struct Case
    {
        const char* name;
        QString authorize; // the emulator's vkid_authorize, empty for no browser at all
        bool cancel;
        bool stallExchange; // the code exchange hangs, so the cancel comes in its middle
        QString error;      // start of Error(); empty: none
        bool signedIn;
    };
    const QList<Case> cases = {
        {"approved", u"approve"_s, false, false, QString(), true},
        {"denied", u"deny"_s, false, false, u"Вход через VK ID не удался: "_s, false},
        {"cancelled during the exchange", u"approve"_s, true, true, QString(), false},
        {"cancelled", u"slow"_s, true, false, QString(), false},
        {"browser never returns", QString(), false, false, u"Время ожидания входа через VK ID истекло"_s,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.authorize.isEmpty()) {
            ASSERT_TRUE(emu->Script(QJsonObject{{u"vkid_authorize"_s, c.authorize}}));
        }
        const qsizetype exchanges = emu->Requests(VkEmu::VkIdHost(), u"/oauth2/auth"_s).size();
        if (c.stallExchange) {
            ASSERT_TRUE(
                emu->Script(QJsonObject{{u"rules"_s, QJsonArray{QJsonObject{{u"host"_s, VkEmu::VkIdHost()},
                                                                            {u"path"_s, u"/oauth2/auth"_s},
                                                                            {u"action"_s, u"stall"_s},
                                                                            {u"seconds"_s, 2},
                                                                            {u"times"_s, 1}}}}}));
        }
        TfrmVkIdWait::SetTimeoutMs(c.authorize.isEmpty() ? 500 : 20000);
        TfrmVkIdWait wait;
        if (c.cancel)
            QTimer::singleShot(300, wait.btnCancel,
                               [&] { QTest::mouseClick(wait.btnCancel, Qt::LeftButton); });
        std::thread browser;
        std::atomic<bool> done{false};
        const auto noBrowser = [](const QUrl&) { return true; };
        const std::unique_ptr<VkIdClient> client =
            c.authorize.isEmpty() ? wait.Run(noBrowser) : wait.Run(Browser(browser, done));
        JoinBrowser(browser, done);
        EXPECT_EQ(client != nullptr, c.signedIn);
        if (c.error.isEmpty())
            EXPECT_TRUE(wait.Error().isEmpty()) << wait.Error().toStdString();
        else
            EXPECT_TRUE(wait.Error().startsWith(c.error)) << wait.Error().toStdString();
        if (client) {
            EXPECT_EQ(client->Login(), u"vkid:12345"_s);
        }
        if (c.stallExchange) {
            EXPECT_EQ(emu->Requests(VkEmu::VkIdHost(), u"/oauth2/auth"_s).size(), exchanges + 1)
                << "the cancel came too early";
        }
    }
    TfrmVkIdWait::SetTimeoutMs(5 * 60 * 1000);
}

TEST_F(WorkflowVkId, BothKindsOfAccountSideBySide)
{
    TAccount* web = Saved(kLogin, u"secret"_s, u"Иван Петров"_s);
    TAccount* vkid = AddVkIdAccount();
    ASSERT_TRUE(vkid);
    ASSERT_EQ(vkid->Login, u"vkid:12345"_s);
    const QString vkidSaved = vkid->Password;

    // The password account through the chooser: the web login and the signed API, as ever.
    view.log.clear();
    view.choices.push_back([web] { return web; });
    workflow.ChooseAccount();
    EXPECT_EQ(view.log, (QStringList{u"Авторизация user@example.com..."_s, u"Авторизация пройдена."_s,
                                     u"Получение статуса..."_s, kDone}));
    EXPECT_EQ(view.caption, u"Иван Петров:"_s);
    view.status = u"по паролю"_s;
    workflow.SendStatus();
    EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join(u'\n').toStdString();
    EXPECT_EQ(emu->StatusOf(kLogin), u"по паролю"_s);
    EXPECT_FALSE(emu->Requests(kApi, u"/api.php"_s).isEmpty());
    EXPECT_EQ(web->Password, u"secret"_s);
    EXPECT_EQ(vkid->Password, vkidSaved);

    // Back to the VK ID account, whose token has run out meanwhile: renewed, and kept.
    ASSERT_TRUE(emu->Script(QJsonObject{{u"vkid_expire"_s, u"access"_s}}));
    view.choices.push_back([vkid] { return vkid; });
    workflow.ChooseAccount();
    EXPECT_EQ(view.log.last(), kDone);
    EXPECT_EQ(view.status, u"по паролю"_s);
    view.status = u"через VK ID"_s;
    workflow.SendStatus();
    EXPECT_TRUE(view.errors.isEmpty()) << view.errors.join(u'\n').toStdString();
    EXPECT_EQ(emu->StatusOf(kLogin), u"через VK ID"_s);
    EXPECT_NE(RefreshTokenOf(vkid->Password), RefreshTokenOf(vkidSaved));
    EXPECT_EQ(web->Login, kLogin);
    EXPECT_EQ(web->Password, u"secret"_s);
    EXPECT_EQ(Accounts->Count(), 2);
}
