#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "tests/testsupport/VkEmu.h"

// A file name in the test's artifact folder (screenshots), which is created.
QString ArtifactPath(const QString& name);
// A whole file, or nothing when it cannot be read.
QByteArray ReadAll(const QString& path);

// The emulator as the installed program meets it: on port 80 of 127.0.0.1, inside the private
// network namespace in which the fixed host names lead there (scripts/netns-run.sh). With a TLS
// folder (VkEmu::TlsDir()) it also serves HTTPS on port 443 for VK ID and the method API.
class Port80Emulator
{
public:
    explicit Port80Emulator(const QString& logPath, const QString& tlsDir = QString());
    ~Port80Emulator();
    Port80Emulator(const Port80Emulator&) = delete;
    Port80Emulator& operator=(const Port80Emulator&) = delete;

    bool Started() const { return m_started; }
    QString Error() const { return m_error; }
    QList<VkEmuRequest> Requests() const;   // the record, in order
    QJsonObject State() const;              // the emulator's accounts and sessions
    bool Script(const QJsonObject& script); // changes its behaviour while it runs
    QString StatusOf(const QString& login) const;

private:
    QString m_logPath;
    QProcess m_process;
    bool m_started = false;
    QString m_error;
};

// For as long as it lives, the system's certificate folder (/etc/ssl/certs, bundle and hashed
// links, which Debian's libcurl and OpenSSL read by default) holds only the given authority: a bind
// mount in this private mount namespace, so the program trusts the emulator exactly as it would
// trust a real authority, with no switch of its own. Refuses outside a private mount namespace.
class TestCaTrust
{
public:
    explicit TestCaTrust(const QString& caFile);
    ~TestCaTrust();
    TestCaTrust(const TestCaTrust&) = delete;
    TestCaTrust& operator=(const TestCaTrust&) = delete;

    bool Active() const { return m_active; }
    QString Error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    bool m_active = false;
    QString m_error;
};

// The stand-in browser: tests/e2e/stand-in-browser/xdg-open, which Qt runs for
// QDesktopServices::openUrl when it finds it first on PATH. Modes (QUILLBOX_STAND_IN_BROWSER_MODE):
// "follow" (default) fetches the address with curl and follows its redirects, to the loopback
// listener; "authorize-only" fetches it without following; "ignore" does nothing, like a user who
// closes the browser. It appends one line per step to QUILLBOX_STAND_IN_BROWSER_LOG, never a code.
QString StandInBrowserDir();

// One user's home for the program: a data folder and an owner-only runtime folder.
class Home
{
public:
    Home();
    QString DataFolder() const; // <data>/Quillbox, created
    QString Root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The real quillbox binary on the session's X display, with nothing but a user's environment.
class QuillboxProcess
{
public:
    explicit QuillboxProcess(const Home& home, const QString& name);
    ~QuillboxProcess();

    // The program opens addresses in the stand-in browser, which logs to browserLog.
    void UseStandInBrowser(const QString& browserLog, const QString& mode = QStringLiteral("follow"));
    bool Start();
    bool Running() const;
    // The exit code, or nothing when it did not end in time or ended by a signal.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    void Terminate(); // SIGTERM
    QString ErrorOutput() const;

private:
    QProcess m_process;
    QString m_errPath;
};
