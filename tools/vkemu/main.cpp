// vkemu: a local stand-in for VK, the update server and the analytics collector (see README.md).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <httplib.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "EmuServer.h"
#include "Emulator.h"

namespace {

const char kUsage[] =
    "usage: vkemu [--listen ADDRESS] [--port N] [--https-port N --tls-dir DIR] [--config FILE]\n"
    "             [--log FILE] [--demo] [--die-with-parent]\n";

QString demoConfigPath()
{
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const QString beside =
            QFileInfo(QString::fromLocal8Bit(self, int(n))).absolutePath() + QStringLiteral("/demo.json");
        if (QFile::exists(beside))
            return beside;
    }
    return QStringLiteral(VKEMU_DEMO_CONFIG);
}

bool loadConfig(const QString& path, QJsonObject& config)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vkemu: cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        std::fprintf(stderr, "vkemu: %s is not a JSON object: %s (offset %d)\n", qPrintable(path),
                     qPrintable(error.errorString()), int(error.offset));
        return false;
    }
    config = doc.object();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.0.1";
    int port = 0;
    int httpsPort = -1;
    std::string tlsDir;
    QString configPath, logPath;
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--listen" && hasValue) {
            address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--https-port" && hasValue) {
            httpsPort = std::atoi(argv[++i]);
        } else if (arg == "--tls-dir" && hasValue) {
            tlsDir = argv[++i];
        } else if (arg == "--config" && hasValue) {
            configPath = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--log" && hasValue) {
            logPath = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--die-with-parent") {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        } else {
            std::fputs(kUsage, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }
    if ((httpsPort >= 0) != !tlsDir.empty()) {
        std::fputs("vkemu: --https-port and --tls-dir go together\n", stderr);
        return 2;
    }
    if (demo && configPath.isEmpty())
        configPath = demoConfigPath();
    QJsonObject config;
    if (!configPath.isEmpty() && !loadConfig(configPath, config))
        return 1;

    // Signals are taken by sigwait below; blocked before any thread exists, so none gets them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    emu::Emulator emulator(config, logPath);
    if (!logPath.isEmpty() && !emulator.LogOpen()) {
        std::fprintf(stderr, "vkemu: cannot write the log %s\n", qPrintable(logPath));
        return 1;
    }
    SSL_CTX* tls = nullptr;
    if (!tlsDir.empty()) {
        std::string error;
        tls = emu::MakeTlsContext(tlsDir + "/server.pem", tlsDir + "/server.key", error);
        if (!tls) {
            std::fprintf(stderr, "vkemu: cannot use the certificate in %s: %s\n", tlsDir.c_str(),
                         error.c_str());
            return 1;
        }
    }
    std::atomic<bool> stopping{false};
    emu::RecordingServer server(stopping);
    emu::RecordingServer secure(stopping, tls);
    secure.OnHandshakeFailed = [&emulator] { emulator.NoteHandshakeFailure(); };
    const auto handler = [&emulator](const httplib::Request& req, httplib::Response& res) {
        emulator.Handle(req, res);
    };
    for (emu::RecordingServer* s : {&server, &secure}) {
        s->new_task_queue = [] { return new httplib::ThreadPool(32); };
        s->Get(".*", handler);
        s->Post(".*", handler);
        s->Put(".*", handler);
        s->Delete(".*", handler);
        s->Options(".*", handler);
        s->Patch(".*", handler);
    }
    const auto bind = [&address](emu::RecordingServer& s, int wanted) {
        const int got =
            wanted == 0 ? s.bind_to_any_port(address) : (s.bind_to_port(address, wanted) ? wanted : -1);
        if (got <= 0)
            std::fprintf(stderr, "vkemu: cannot listen on %s:%d: %s\n", address.c_str(), wanted,
                         std::strerror(errno));
        return got;
    };
    const int bound = bind(server, port);
    if (bound <= 0)
        return 1;
    const int boundHttps = tls ? bind(secure, httpsPort) : 0;
    if (tls && boundHttps <= 0)
        return 1;
    std::printf("PORT %d\n", bound);
    if (tls)
        std::printf("HTTPS %d\n", boundHttps);
    if (demo) {
        for (const emu::Account& a : emulator.Accounts())
            std::printf("DEMO login %s password %s\n", qPrintable(a.login), qPrintable(a.password));
    }
    std::fflush(stdout);

    std::atomic<bool> finished{false}, finishedHttps{!tls};
    std::thread listener([&] {
        server.listen_after_bind();
        finished = true;
    });
    std::thread listenerHttps([&] {
        if (tls)
            secure.listen_after_bind();
        finishedHttps = true;
    });
    int sig = 0;
    sigwait(&stopSignals, &sig);
    stopping = true;
    emulator.Stop();
    // stop() does nothing until the listener has started running; repeat until it has ended.
    while (!finished || !finishedHttps) {
        server.stop();
        if (tls)
            secure.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    listener.join();
    listenerHttps.join();
    if (tls)
        SSL_CTX_free(tls);
    return 0;
}
