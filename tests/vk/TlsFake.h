#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

// A test certificate authority made with the openssl tool, and a server certificate it signed for
// the VK ID and API host names.
class TestCa
{
public:
    TestCa();
    bool Ok() const { return m_ok; }
    QString Error() const { return m_error; }
    QString CaFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString CertFile() const { return m_dir.filePath(QStringLiteral("server.pem")); }
    QString KeyFile() const { return m_dir.filePath(QStringLiteral("server.key")); }

private:
    bool Run(const QStringList& args);
    QTemporaryDir m_dir;
    bool m_ok = false;
    QString m_error;
};

// One form request as the fake received it.
struct FakeRequest
{
    std::string path;
    httplib::Params form;
    std::string Value(const std::string& name) const;
};

// An HTTPS stand-in for VK ID and the method API, answering what each test scripts. The transport
// reaches it through the host mapping and trusts the test authority through the CA bundle seam.
class TlsFake
{
public:
    using Handler = std::function<void(const FakeRequest&, httplib::Response&)>;

    explicit TlsFake(const TestCa& ca, bool trustCa = true);
    ~TlsFake();
    bool Started() const { return m_port > 0; }

    // Handlers by path ("/oauth2/auth", "/method/status.get"); each call takes the next one queued
    // for its path, and the last one taken answers once the queue is empty.
    void On(const std::string& path, Handler handler);
    void OnJson(const std::string& path, const std::string& json, int status = 200);
    std::vector<FakeRequest> Requests() const;
    std::vector<FakeRequest> Requests(const std::string& path) const;

private:
    httplib::SSLServer m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_lock;
    std::map<std::string, std::vector<Handler>> m_handlers;
    std::map<std::string, Handler> m_last;
    std::vector<FakeRequest> m_requests;
};
