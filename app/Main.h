#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/MainGeometry.h"
#include "app/StatusWorkflow.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTextEdit;
class TfrmLoader;
class TfrmLog;
class TfrmStatusBase;
class TLogButton;
class TTray;

// The main window: the editor, the account and send buttons, the log button and the tray icon.
// The status workflow behind them drives it as its view. Minimising hides it behind the tray icon.
class TForm1 : public QWidget, public IStatusView
{
    Q_OBJECT
public:
    static constexpr int MaxStatusLength = 255;

    using VersionCheckStarter =
        std::function<void(QWidget* mainWindow, std::function<void()> closeMainWindow)>;
    // Seam for the background version check started by the creation; TCheckNewVersion::Start by
    // default. Set it before creating the window.
    static void SetVersionCheckStarter(VersionCheckStarter starter);

    TForm1();
    ~TForm1() override;

    QWidget* Panel3;
    QWidget* Panel1;
    QPushButton* btnAccount;
    QPushButton* btnStatusBase;
    QTextEdit* RichEdit1;
    QWidget* Panel2;
    QLabel* lbl1;
    QLabel* lblCharCount;
    QPushButton* btnSend;
    TLogButton* btnLog;
    QSystemTrayIcon* TrayIcon1;
    QMenu* PopupActionBar1;
    QAction* actMaximize;
    QAction* actBase;
    QAction* actExit;
    QMenu* PopupActionBar2;
    QAction* actCopy;
    QAction* actPaste;
    QAction* actSelectAll;
    std::vector<QIcon> ilInfo2;
    TfrmLog* frmLog;

    void AddLog(const QString& text, LogKind kind) override;

    void AutoSignIn();
    void AddUser();

    void FormActivate();
    void btnAccountClick();
    void btnSendClick();
    void RichEdit1Change();
    void btnStatusBaseClick();
    void btnLogClick();
    void TrayIcon1Click();
    void actExitExecute();

    // The editor's text as the counter counts it and the send sends it: paragraph and line
    // breaks as "\n", every other character (a no-break space too) unchanged.
    QString StatusText() const override;
    void SetStatusText(const QString& text) override;

    // The busy indicator and the catalog are asked for when first shown, so that they can be
    // built then; either may give none.
    void SetLoader(std::function<TfrmLoader*()> loader);
    void SetStatusBase(std::function<TfrmStatusBase*()> statusBase);
    void SetTray(std::unique_ptr<TTray> tray);
    // Runs once, when the window closes: the program ends then.
    void SetOnClosed(std::function<void()> onClosed);
    bool IsClosing() const override { return m_closing; }
    const TPlacement& Placement() const { return m_placement; }

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateWidgets();
    void CreateTray();
    void CreateEditorMenu();
    void FormCreate();
    void ApplyStoredGeometry();
    void FitToFrame();
    void Minimized();
    void ShowEditorMenu(const QPoint& pos);

    void SetBusy(bool busy) override;
    void SetAccountCaption(const QString& caption) override;
    void SignedIn() override;
    void SetSendEnabled(bool enabled) override;
    void FocusAccountButton() override;
    LoginAnswer AskLogin(QString& login, QString& password) override;
    bool SignInInBrowser(QString& login, QString& password) override;
    void PlaceBesideMainWindow(QWidget& window) const;
    TAccount* ChooseAccount() override;
    void ReportError(const QString& message) override;

    std::function<TfrmLoader*()> m_loader;
    QPointer<TfrmLoader> m_loaderWindow;
    std::function<TfrmStatusBase*()> m_statusBase;
    std::unique_ptr<TTray> m_tray;
    std::unique_ptr<TStatusWorkflow> m_workflow;
    std::function<void()> m_onClosed;
    TPlacement m_placement;
    bool m_frameFitPending = false;
    bool m_activatedOnce = false;
    bool m_balloonShown = false;
    bool m_closing = false;
};
