#include "app/Quillbox.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>

#include "accounts/Accounts.h"
#include "app/ErrorReporter.h"
#include "app/FontWarmUp.h"
#include "app/InstanceGuard.h"
#include "app/LazyWindows.h"
#include "app/Main.h"
#include "app/SignalPipe.h"
#include "app/TApplication.h"
#include "app/fLoading.h"
#include "catalog/fStatusBase.h"
#include "net/AsyncHttp.h"
#include "net/CookieJar.h"
#include "settings/uOptions.h"
#include "update/CheckNewVersion.h"
#include "Version.h"

using namespace Qt::StringLiterals;

namespace {

const QString kTitle = QStringLiteral(QUILLBOX_TITLE);
constexpr int kWorkerWaitMs = 2000;
// How long a start waits for an instance that is ending to save and let go of its lock.
constexpr int kHandOverWaitMs = 5000;

std::function<void()> g_beforeSave;

void PrintError(const QString& message)
{
    std::fprintf(stderr, "Quillbox: %s\n", message.toLocal8Bit().constData());
}

// Writes acc.lst, then Options.xml. False when either failed (the old file stays whole then).
bool SaveFiles()
{
    if (g_beforeSave)
        g_beforeSave();
    bool ok = true;
    const QString accountsError = SaveAccounts();
    if (!accountsError.isEmpty()) {
        PrintError(accountsError);
        ok = false;
    }
    try {
        Options->Save();
    } catch (const std::exception& e) {
        PrintError(QString::fromUtf8(e.what()));
        ok = false;
    }
    return ok;
}

// Before any window exists, and on the offscreen platform nobody could answer a box.
void ShowStartupError(const QString& message)
{
    PrintError(message);
    if (QGuiApplication::platformName() != u"offscreen"_s)
        QMessageBox::critical(nullptr, u"Quillbox"_s, message);
}

// Diagnostics are best effort: a launcher that went away must not end the program unsaved, so a
// write to a pipe without a reader just fails. A handler rather than SIG_IGN, which programs
// started from here (the web browser) would inherit; exec resets a handler.
void IgnoreBrokenPipes()
{
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void StopModules()
{
    OptionsStop();
    CookieJarStop();
    HttpGlobalCleanup();
}

} // namespace

void SetBeforeSaveHook(std::function<void()> hook)
{
    g_beforeSave = std::move(hook);
}

void ReceiveHandOver(TForm1* form, const QString& message)
{
    if (form && message == kTitle && form->windowTitle() == message)
        form->TrayIcon1Click();
}

int QuillboxMain(int& argc, char** argv)
{
    TFontWarmUp fonts;
    IgnoreBrokenPipes();
    CookieJarStart();
    OptionsStart();
    LoadAccounts();

    QGuiApplication::setApplicationName(u"Quillbox"_s);
    QGuiApplication::setDesktopFileName(u"io.github.quillbox.Quillbox"_s);
    TApplication app(argc, argv);
    fonts.Join();
    // The loop ends when the main window closes, never because the last visible window did.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(u":/app/tray.png"_s));
    // From here on a signal is kept until the loop runs, and then closes the main window.
    QPointer<TForm1> mainWindow;
    TSignalPipe signalPipe([&mainWindow](int) {
        if (mainWindow)
            mainWindow->close();
        else
            QCoreApplication::exit(0); // a start-up error box is open
    });

    TInstanceGuard guard;
    TInstanceGuard::TResult role = guard.Acquire();
    if (role == TInstanceGuard::TResult::Second)
        role = guard.HandOverOrAcquire(kTitle, kHandOverWaitMs);
    switch (role) {
    case TInstanceGuard::TResult::Second:
        // The running instance showed itself; this one writes nothing and ends.
        DiscardAccounts();
        StopModules();
        return 0;
    case TInstanceGuard::TResult::Error:
        ShowStartupError(guard.ErrorText());
        DiscardAccounts();
        StopModules();
        return 1;
    case TInstanceGuard::TResult::First:
        // An instance that was ending may have saved acc.lst since it was read above.
        LoadAccounts();
        break;
    }

    // The catalog and the busy indicator stay hidden until first asked for and are built then,
    // still in this order; the version check builds its own notice when it has one to show.
    std::unique_ptr<TfrmStatusBase> statusBase;
    std::unique_ptr<TfrmLoader> loader;
    TLazyWindows windows;
    auto form = std::make_unique<TForm1>();
    mainWindow = form.get();
    const int catalogStep = windows.Add([&statusBase, form = QPointer<TForm1>(form.get())] {
        statusBase = std::make_unique<TfrmStatusBase>();
        statusBase->SetStatusTarget([form](const QString& status) {
            if (form)
                form->SetStatusText(status);
        });
    });
    const int loaderStep =
        windows.Add([&loader, form = form.get()] { loader = std::make_unique<TfrmLoader>(form); });
    form->SetStatusBase([&windows, &statusBase, catalogStep] {
        windows.Make(catalogStep);
        return statusBase.get();
    });
    form->SetLoader([&windows, &loader, loaderStep] {
        windows.Make(loaderStep);
        return loader.get();
    });

    form->SetOnClosed([] {
        // In this order: the worker must see its stop flag before a notice's modal run returns.
        SetErrorBoxSuppressed(true);
        TCheckNewVersion::RequestStop();
        HttpAbortAll();
        QCoreApplication::exit(0);
    });
    if (!guard.Listen([form = QPointer<TForm1>(form.get())](const QString& message) {
            ReceiveHandOver(form.data(), message);
        }))
        PrintError(u"Не удалось открыть сокет %1: второй запуск не сможет показать это окно"_s.arg(
            guard.SocketPath()));

    form->show();
    app.exec();
    // A start from now on waits for the lock instead of handing over to a loop that has ended.
    guard.StopListening();

    if (!TCheckNewVersion::WaitForStop(kWorkerWaitMs)) {
        // The worker may still use the windows, Options and the cookie jar: save and end without
        // releasing them.
        const bool saved = SaveFiles();
        guard.Release();
        std::fflush(stderr);
        _exit(saved ? 0 : 1);
    }

    loader.reset();
    statusBase.reset();
    form.reset();
    const bool saved = SaveFiles();
    StopModules();
    guard.Release();
    return saved ? 0 : 1;
}
