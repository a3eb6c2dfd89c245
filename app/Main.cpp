#include "app/Main.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "accounts/Accounts.h"
#include "accounts/fAccount.h"
#include "accounts/fAccountList.h"
#include "Version.h"
#include "app/ErrorReporter.h"
#include "app/GlowButton.h"
#include "app/LogButton.h"
#include "app/LogTime.h"
#include "app/StatusEdit.h"
#include "app/Tray.h"
#include "app/UiFont.h"
#include "app/fLoading.h"
#include "app/fLog.h"
#include "app/fVkIdWait.h"
#include "catalog/fStatusBase.h"
#include "net/ScreenText.h"
#include "settings/uOptions.h"
#include "update/CheckNewVersion.h"
#include "update/formUpdate.h"
#include "vk/VkClientFactory.h"
#include "vk/VkId.h"
#include "vk/fCaptcha.h"

using namespace Qt::StringLiterals;

namespace {

const QString kTitle = QStringLiteral(QUILLBOX_TITLE);
const QString kTrayTip = u"Quillbox 3.0"_s;
const QString kBalloon = u"Quillbox: Теперь я тут! :)"_s;
const QColor kErrorFace(243, 189, 189);
constexpr QSize kClientSize(396, 144);

TForm1::VersionCheckStarter& Starter()
{
    static TForm1::VersionCheckStarter starter = [](QWidget* mainWindow, std::function<void()> close) {
        TCheckNewVersion::Start(mainWindow, std::move(close));
    };
    return starter;
}

// Active and inactive only: a disabled widget keeps the greyed text of the palette.
void SetTextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::ButtonText, colour);
        p.setColor(group, QPalette::WindowText, colour);
    }
    w->setPalette(p);
}

QWidget* Row(QWidget* parent, const QString& name, int height)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    row->setFixedHeight(height);
    return row;
}

QIcon Image(const QString& name)
{
    return QIcon(u":/app/"_s + name + u".png"_s);
}

// Runs run once, just after window's first paint has been handled.
class TAfterFirstPaint : public QObject
{
public:
    TAfterFirstPaint(QWidget* window, std::function<void()> run) : QObject(window), m_run(std::move(run))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    const std::function<void()> run = std::move(m_run);
                    deleteLater();
                    run();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_run;
};

} // namespace

void TForm1::SetVersionCheckStarter(VersionCheckStarter starter)
{
    Starter() = std::move(starter);
}

TForm1::TForm1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    CreateWidgets();
    FormCreate();
}

TForm1::~TForm1()
{
    // Nothing here touches Options: the window never copies its position back.
    OnAddAccount = nullptr;
    SetCaptchaOwner(nullptr);
    SetErrorLog(nullptr);
    SetErrorBoxOwner(nullptr);
}

void TForm1::CreateWidgets()
{
    setObjectName(u"Form1"_s);
    setFont(UiFont());
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    ilInfo2 = {Image(u"tray"_s), Image(u"catalog"_s), Image(u"restore"_s), Image(u"exit"_s),
               Image(u"user"_s), Image(u"send"_s),    Image(u"log"_s)};
    setWindowIcon(ilInfo2[0]);

    Panel3 = new QWidget(this);
    Panel3->setObjectName(u"Panel3"_s);

    Panel1 = Row(Panel3, u"Panel1"_s, 22);
    btnAccount = new TGlowButton(u"Добавить пользователя"_s, Panel1);
    btnAccount->setObjectName(u"btnAccount"_s);
    btnAccount->setToolTip(u"Добавить/Сменить пользователя"_s);
    btnAccount->setIcon(ilInfo2[4]);
    btnAccount->setIconSize(QSize(16, 16));
    QFont bold = UiFont();
    bold.setBold(true);
    btnAccount->setFont(bold);
    SetTextColour(btnAccount, QColor(4, 142, 193));
    btnAccount->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    btnStatusBase = new TGlowButton(u"Подобрать статусов"_s, Panel1);
    btnStatusBase->setObjectName(u"btnStatusBase"_s);
    btnStatusBase->setFixedWidth(120);
    btnStatusBase->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    SetTextColour(btnStatusBase, QColor(192, 192, 192));
    auto* row1 = new QHBoxLayout(Panel1);
    row1->setContentsMargins(0, 0, 0, 0);
    row1->setSpacing(1);
    row1->addWidget(btnAccount);
    row1->addWidget(btnStatusBase);

    RichEdit1 = new TStatusEdit(Panel3);
    RichEdit1->setObjectName(u"RichEdit1"_s);
    RichEdit1->setAcceptRichText(false);
    RichEdit1->setTabChangesFocus(true);
    RichEdit1->setContextMenuPolicy(Qt::CustomContextMenu);

    Panel2 = Row(Panel3, u"Panel2"_s, 29);
    lbl1 = new QLabel(u"Осталось символов:"_s, Panel2);
    lbl1->setObjectName(u"lbl1"_s);
    SetTextColour(lbl1, QColor(192, 192, 192));
    lblCharCount = new QLabel(u"255"_s, Panel2);
    lblCharCount->setObjectName(u"lblCharCount"_s);
    btnSend = new TGlowButton(u"Отправить статус"_s, Panel2);
    btnSend->setObjectName(u"btnSend"_s);
    btnSend->setToolTip(u"Отправить статус"_s);
    btnSend->setIcon(ilInfo2[5]);
    btnSend->setIconSize(QSize(16, 16));
    btnSend->setFixedWidth(120);
    btnSend->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    btnSend->setEnabled(false);
    auto* row2 = new QHBoxLayout(Panel2);
    row2->setContentsMargins(4, 2, 1, 2);
    row2->setSpacing(4);
    row2->addWidget(lbl1);
    row2->addWidget(lblCharCount);
    row2->addStretch(1);
    row2->addWidget(btnSend);

    auto* inner = new QVBoxLayout(Panel3);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(Panel1);
    inner->addWidget(RichEdit1, 1);
    inner->addWidget(Panel2);

    btnLog = new TLogButton(this);
    btnLog->setObjectName(u"btnLog"_s);
    btnLog->setFixedHeight(18);
    SetTextColour(btnLog, QColor(128, 128, 128));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The stored size may be smaller than what the widgets would ask for.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    outer->addWidget(Panel3, 1);
    outer->addWidget(btnLog);
    resize(kClientSize);

    CreateEditorMenu();
    CreateTray();

    connect(btnAccount, &QPushButton::clicked, this, [this] { Reported([this] { btnAccountClick(); }); });
    connect(btnStatusBase, &QPushButton::clicked, this,
            [this] { Reported([this] { btnStatusBaseClick(); }); });
    connect(btnSend, &QPushButton::clicked, this, [this] { Reported([this] { btnSendClick(); }); });
    connect(btnLog, &QAbstractButton::clicked, this, [this] { Reported([this] { btnLogClick(); }); });
    connect(RichEdit1, &QTextEdit::textChanged, this, [this] { Reported([this] { RichEdit1Change(); }); });
}

void TForm1::CreateEditorMenu()
{
    PopupActionBar2 = new QMenu(this);
    PopupActionBar2->setObjectName(u"PopupActionBar2"_s);
    actCopy = PopupActionBar2->addAction(u"&Копировать"_s);
    actCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    actPaste = PopupActionBar2->addAction(u"&Вставить"_s);
    actPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    actSelectAll = PopupActionBar2->addAction(u"Выделить всё"_s);
    actSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // The editor handles the keys itself; the menu only shows them.
    for (QAction* a : {actCopy, actPaste, actSelectAll})
        a->setShortcutContext(Qt::WidgetShortcut);
    connect(actCopy, &QAction::triggered, RichEdit1, &QTextEdit::copy);
    connect(actPaste, &QAction::triggered, RichEdit1, &QTextEdit::paste);
    connect(actSelectAll, &QAction::triggered, RichEdit1, &QTextEdit::selectAll);
    connect(RichEdit1, &QWidget::customContextMenuRequested, this, &TForm1::ShowEditorMenu);
}

void TForm1::ShowEditorMenu(const QPoint& pos)
{
    actCopy->setEnabled(RichEdit1->textCursor().hasSelection());
    actPaste->setEnabled(RichEdit1->canPaste());
    actSelectAll->setEnabled(!RichEdit1->document()->isEmpty());
    PopupActionBar2->popup(RichEdit1->viewport()->mapToGlobal(pos));
}

void TForm1::CreateTray()
{
    PopupActionBar1 = new QMenu(this);
    PopupActionBar1->setObjectName(u"PopupActionBar1"_s);
    actMaximize = PopupActionBar1->addAction(u"Развернуть"_s);
    actMaximize->setObjectName(u"actMaximize"_s);
    actBase = PopupActionBar1->addAction(ilInfo2[1], u"Каталог статусов"_s);
    actBase->setObjectName(u"actBase"_s);
    actExit = PopupActionBar1->addAction(u"Закрыть Quillbox"_s);
    actExit->setObjectName(u"actExit"_s);
    connect(actMaximize, &QAction::triggered, this, [this] { Reported([this] { TrayIcon1Click(); }); });
    connect(actBase, &QAction::triggered, this, [this] { Reported([this] { btnStatusBaseClick(); }); });
    connect(actExit, &QAction::triggered, this, [this] { Reported([this] { actExitExecute(); }); });

    TrayIcon1 = new QSystemTrayIcon(ilInfo2[0], this);
    TrayIcon1->setObjectName(u"TrayIcon1"_s);
    TrayIcon1->setToolTip(kTrayTip);
    TrayIcon1->setContextMenu(PopupActionBar1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Reported([this] { TrayIcon1Click(); });
    });
    m_tray = std::make_unique<TSystemTray>(TrayIcon1);
    TrayIcon1->show();
}

void TForm1::FormCreate()
{
    setWindowTitle(kTitle);
    OnAddAccount = [this] { Reported([this] { AddUser(); }); };
    frmLog = new TfrmLog(this);
    SetErrorLog([this](const QString& message) { AddLog(message, LogKind::Error); });
    SetErrorBoxOwner(this);
    m_workflow = std::make_unique<TStatusWorkflow>(*this, &CreateVkClient);
    SetCaptchaOwner(this);
    try {
        Options->Load();
    } catch (...) {
        Options->Reset();
    }
    // The check's thread loads the HTTP library at once: started before the first paint it would
    // hold up the window's own start-up.
    new TAfterFirstPaint(this, [this] {
        QPointer<TForm1> self(this);
        Starter()(this, [self] {
            if (self)
                self->close();
        });
    });
    ApplyStoredGeometry();
}

void TForm1::ApplyStoredGeometry()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    m_placement = PlaceFromOptions(*Options, screen ? screen->geometry().size() : QSize());
    if (m_placement.Stored) {
        // Until the window manager has framed the window, its outer size is the client size;
        // FitToFrame takes the frame off once it is known.
        resize(m_placement.Outer);
        move(m_placement.TopLeft);
        if (m_placement.Maximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    } else if (screen) {
        // Not every window manager centres a new window: place it ourselves.
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    m_frameFitPending = true;
}

void TForm1::FitToFrame()
{
    if (!m_frameFitPending || !windowHandle())
        return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull())
        return;
    m_frameFitPending = false;
    if (isMaximized())
        return;
    if (m_placement.Stored) {
        resize(m_placement.Outer.width() - frame.left() - frame.right(),
               m_placement.Outer.height() - frame.top() - frame.bottom());
        move(m_placement.TopLeft);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize outer = frameGeometry().size();
        move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
    }
}

void TForm1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    FitToFrame();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitToFrame();
}

bool TForm1::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        Reported([this] { FormActivate(); });
    return QWidget::event(event);
}

void TForm1::FormActivate()
{
    if (m_activatedOnce)
        return;
    m_activatedOnce = true;
    // Out of the activation event, so the window is fully up before the first request.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_closing)
                Reported([this] { AutoSignIn(); });
        },
        Qt::QueuedConnection);
}

void TForm1::AddLog(const QString& text, LogKind kind)
{
    btnLog->SetFaceColor(kind == LogKind::Error ? kErrorFace
                                                : QApplication::palette().color(QPalette::Button));
    frmLog->AppendLine(FormatLogTime(QTime::currentTime(), QLocale()), text, kind);
    btnLog->SetCaption(text);
}

void TForm1::AutoSignIn()
{
    m_workflow->AutoSignIn();
}

void TForm1::AddUser()
{
    m_workflow->AddUser();
}

void TForm1::btnAccountClick()
{
    m_workflow->ChooseAccount();
}

void TForm1::btnSendClick()
{
    m_workflow->SendStatus();
}

void TForm1::SetBusy(bool busy)
{
    if (busy) {
        // Built on the first sign-in; never built just to be hidden.
        if (!m_loaderWindow && m_loader)
            m_loaderWindow = m_loader();
        if (m_loaderWindow)
            m_loaderWindow->show();
        Panel3->setEnabled(false);
    } else {
        Panel3->setEnabled(true);
        if (m_loaderWindow)
            m_loaderWindow->hide();
    }
}

void TForm1::SetAccountCaption(const QString& caption)
{
    // The account keeps its whole name; the button shows what a button can.
    btnAccount->setText(ScreenText(caption));
    btnAccount->setIcon(QIcon());
}

void TForm1::SignedIn()
{
    btnSend->setEnabled(true);
    RichEdit1->setReadOnly(false);
}

void TForm1::SetSendEnabled(bool enabled)
{
    btnSend->setEnabled(enabled);
}

void TForm1::FocusAccountButton()
{
    btnAccount->setFocus();
}

IStatusView::LoginAnswer TForm1::AskLogin(QString& login, QString& password)
{
    TfrmAccount dialog(this, !VkIdClientId().isEmpty());
    dialog.edtUsername->setText(login);
    dialog.edtPassword->setText(password);
    if (dialog.exec() != QDialog::Accepted)
        return LoginAnswer::Cancelled;
    if (dialog.VkIdChosen)
        return LoginAnswer::VkId;
    login = dialog.edtUsername->text();
    password = dialog.edtPassword->text();
    return LoginAnswer::Password;
}

void TForm1::PlaceBesideMainWindow(QWidget& window) const
{
    // The busy indicator sits on the middle of the main window: a window centred there would lie
    // under it. Below the main window, or above it when the screen ends first.
    window.adjustSize();
    const QRect frame = frameGeometry();
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    const int gap = 8;
    QPoint at(frame.center().x() - window.width() / 2, frame.bottom() + gap);
    if (screen.isValid() && at.y() + window.height() + 40 > screen.bottom())
        at.setY(frame.top() - window.height() - 40 - gap);
    if (screen.isValid()) {
        at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - window.width())));
        at.setY(std::max(at.y(), screen.top()));
    }
    window.move(at);
}

bool TForm1::SignInInBrowser(QString& login, QString& password)
{
    AddLog(u"Вход через VK ID в браузере..."_s, LogKind::Normal);
    TfrmVkIdWait wait(this);
    PlaceBesideMainWindow(wait);
    const std::unique_ptr<VkIdClient> client = wait.Run([](const QUrl& url) {
        OpenUrl(url);
        return true;
    });
    if (!client) {
        if (wait.Error().isEmpty()) {
            AddLog(u"Вход через VK ID отменён."_s, LogKind::Normal);
        } else {
            AddLog(wait.Error(), LogKind::Error);
            if (!m_closing)
                ReportError(wait.Error());
        }
        return false;
    }
    login = client->Login();
    password = client->Password();
    return true;
}

TAccount* TForm1::ChooseAccount()
{
    TfrmAccountList chooser(this);
    return chooser.exec() == QDialog::Accepted ? chooser.Chosen : nullptr;
}

void TForm1::ReportError(const QString& message)
{
    ReportErrorSafely(message);
}

QString TForm1::StatusText() const
{
    // toPlainText() would turn a no-break space into a blank.
    QString text = RichEdit1->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

void TForm1::SetStatusText(const QString& text)
{
    SetEditorText(RichEdit1, text);
}

void TForm1::RichEdit1Change()
{
    lblCharCount->setText(QString::number(MaxStatusLength - StatusText().size()));
}

void TForm1::btnStatusBaseClick()
{
    TfrmStatusBase* statusBase = m_statusBase ? m_statusBase() : nullptr;
    if (!statusBase)
        return;
    statusBase->show();
    statusBase->raise();
    statusBase->activateWindow();
}

void TForm1::btnLogClick()
{
    frmLog->show();
    frmLog->raise();
    frmLog->activateWindow();
}

void TForm1::TrayIcon1Click()
{
    // A window hidden while minimised would map minimised again: clear that first.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    m_tray->ClearBalloon();
}

void TForm1::actExitExecute()
{
    close();
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool was = change->oldState() & Qt::WindowMinimized;
    const bool now = windowState() & Qt::WindowMinimized;
    if (now && !was)
        Minimized();
    else if (was && !now)
        m_tray->ClearBalloon();
}

void TForm1::Minimized()
{
    // Without a tray nothing could bring a hidden window back: an ordinary minimise then.
    if (!m_tray->Available())
        return;
    // Hiding from inside the state change confuses some window managers: do it right after.
    QTimer::singleShot(0, this, [this] {
        if (windowState() & Qt::WindowMinimized)
            hide();
    });
    if (!m_balloonShown) {
        m_balloonShown = true;
        m_tray->ShowBalloon(kBalloon);
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_closing)
        return;
    m_closing = true;
    if (m_onClosed)
        m_onClosed();
}

void TForm1::SetLoader(std::function<TfrmLoader*()> loader)
{
    m_loader = std::move(loader);
}

void TForm1::SetStatusBase(std::function<TfrmStatusBase*()> statusBase)
{
    m_statusBase = std::move(statusBase);
}

void TForm1::SetTray(std::unique_ptr<TTray> tray)
{
    m_tray = std::move(tray);
}

void TForm1::SetOnClosed(std::function<void()> onClosed)
{
    m_onClosed = std::move(onClosed);
}
