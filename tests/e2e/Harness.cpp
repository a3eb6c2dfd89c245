#include "Harness.h"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <httplib.h>

using namespace Qt::StringLiterals;

Port80Emulator::Port80Emulator(const QString& logPath, const QString& tlsDir) : m_logPath(logPath)
{
    QStringList args{u"--listen"_s, u"127.0.0.1"_s, u"--port"_s, u"80"_s,
                     u"--demo"_s,   u"--log"_s,     logPath,     u"--die-with-parent"_s};
    if (!tlsDir.isEmpty())
        args << u"--https-port"_s << u"443"_s << u"--tls-dir"_s << tlsDir;
    const QByteArray expected = tlsDir.isEmpty() ? "PORT 80\n" : "PORT 80\nHTTPS 443\n";
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(E2E_VKEMU), args);
    if (!m_process.waitForStarted(5000)) {
        m_error = u"vkemu did not start: "_s + m_process.errorString();
        return;
    }
    QByteArray out;
    m_started = QTest::qWaitFor(
        [&] {
            out += m_process.readAllStandardOutput();
            return out.startsWith(expected) || m_process.state() == QProcess::NotRunning;
        },
        10000);
    m_started = m_started && out.startsWith(expected);
    if (!m_started)
        m_error = u"vkemu did not listen on its ports: "_s +
                  QString::fromLocal8Bit(m_process.readAllStandardError());
}

Port80Emulator::~Port80Emulator()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QList<VkEmuRequest> Port80Emulator::Requests() const
{
    return ReadVkEmuLog(m_logPath);
}

QJsonObject Port80Emulator::State() const
{
    httplib::Client client("127.0.0.1", 80);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const httplib::Result res = client.Get("/__emu/state");
    if (!res || res->status != 200)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
}

bool Port80Emulator::Script(const QJsonObject& script)
{
    httplib::Client client("127.0.0.1", 80);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const httplib::Result res =
        client.Post("/__emu/script", QJsonDocument(script).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json");
    return res && res->status == 200;
}

QString Port80Emulator::StatusOf(const QString& login) const
{
    for (const QJsonValue& a : State().value(u"accounts"_s).toArray()) {
        if (a.toObject().value(u"login"_s).toString() == login)
            return a.toObject().value(u"status"_s).toString();
    }
    return {};
}

TestCaTrust::TestCaTrust(const QString& caFile)
{
    // Only ever inside a mount namespace of our own: the same bind on the host would change what
    // the whole machine trusts.
    char self[256] = {}, init[256] = {};
    const ssize_t a = ::readlink("/proc/self/ns/mnt", self, sizeof self - 1);
    const ssize_t b = ::readlink("/proc/1/ns/mnt", init, sizeof init - 1);
    if (a <= 0 || (b > 0 && QByteArray(self, a) == QByteArray(init, b))) {
        m_error = u"not in a private mount namespace (run through scripts/netns-run.sh)"_s;
        return;
    }
    const QString bundle = m_dir.filePath(u"ca-certificates.crt"_s);
    if (!m_dir.isValid() || !QFile::copy(caFile, bundle)) {
        m_error = u"cannot copy the authority "_s + caFile;
        return;
    }
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                            QFileDevice::ExeGroup);
    QFile::setPermissions(bundle, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The hashed name under which OpenSSL looks an authority up in a certificate folder.
    QProcess rehash;
    rehash.start(u"openssl"_s, {u"rehash"_s, m_dir.path()});
    if (!rehash.waitForFinished(20000) || rehash.exitCode() != 0) {
        m_error = u"openssl rehash failed: "_s + QString::fromLocal8Bit(rehash.readAllStandardError());
        return;
    }
    if (::mount(m_dir.path().toLocal8Bit().constData(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
        m_error = u"cannot bind over /etc/ssl/certs: "_s + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_active = true;
}

TestCaTrust::~TestCaTrust()
{
    if (m_active)
        ::umount2("/etc/ssl/certs", MNT_DETACH);
}

QString ArtifactPath(const QString& name)
{
    QDir().mkpath(QStringLiteral(E2E_ARTIFACTS));
    return QDir(QStringLiteral(E2E_ARTIFACTS)).filePath(name);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString StandInBrowserDir()
{
    return QStringLiteral(E2E_STAND_IN_BROWSER_DIR);
}

Home::Home()
{
    QDir root(m_dir.path());
    root.mkpath(u"data/Quillbox"_s);
    root.mkpath(u"run"_s);
    QFile::setPermissions(root.filePath(u"run"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString Home::DataFolder() const
{
    return QDir(m_dir.path()).filePath(u"data/Quillbox"_s);
}

QuillboxProcess::QuillboxProcess(const Home& home, const QString& name)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test program itself runs offscreen; the program under test must pick its own platform.
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    // No session bus: Qt then uses the X11 tray protocol that trayer speaks.
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quillbox-e2e-bus"_s);
    env.insert(u"XDG_DATA_HOME"_s, QDir(home.Root()).filePath(u"data"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, QDir(home.Root()).filePath(u"run"_s));
    m_process.setProcessEnvironment(env);
    m_errPath = QDir(home.Root()).filePath(name + u".stderr"_s);
    m_process.setStandardOutputFile(QDir(home.Root()).filePath(name + u".stdout"_s));
    m_process.setStandardErrorFile(m_errPath);
    m_process.setProgram(QStringLiteral(E2E_QUILLBOX));
}

QuillboxProcess::~QuillboxProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void QuillboxProcess::UseStandInBrowser(const QString& browserLog, const QString& mode)
{
    QProcessEnvironment env = m_process.processEnvironment();
    env.insert(u"PATH"_s, StandInBrowserDir() + u':' + env.value(u"PATH"_s, u"/usr/bin:/bin"_s));
    env.insert(u"QUILLBOX_STAND_IN_BROWSER_LOG"_s, browserLog);
    env.insert(u"QUILLBOX_STAND_IN_BROWSER_MODE"_s, mode);
    m_process.setProcessEnvironment(env);
}

bool QuillboxProcess::Start()
{
    m_process.start();
    return m_process.waitForStarted(5000);
}

bool QuillboxProcess::Running() const
{
    return m_process.state() == QProcess::Running;
}

std::optional<int> QuillboxProcess::WaitExit(std::chrono::milliseconds timeout)
{
    if (!m_process.waitForFinished(int(timeout.count())))
        return std::nullopt;
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

void QuillboxProcess::Terminate()
{
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGTERM);
}

QString QuillboxProcess::ErrorOutput() const
{
    QFile f(m_errPath);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}
