#include "TlsFake.h"

#include <chrono>

#include <QFile>
#include <QProcess>

#include "net/AsyncHttp.h"

using namespace Qt::StringLiterals;

TestCa::TestCa()
{
    const QString ext = m_dir.filePath(u"ext.cnf"_s);
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = u"no extension file"_s;
        return;
    }
    f.write("basicConstraints=CA:FALSE\nsubjectAltName=DNS:" QUILLBOX_VKID_HOST ",DNS:" QUILLBOX_VK_API_HOST
            "\n");
    f.close();
    const QString ec = u"ec_paramgen_curve:prime256v1"_s;
    m_ok = Run({u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, ec, u"-nodes"_s, u"-keyout"_s,
                m_dir.filePath(u"ca.key"_s), u"-out"_s, CaFile(), u"-days"_s, u"2"_s, u"-subj"_s,
                u"/CN=Quillbox Test CA"_s}) &&
           Run({u"req"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, ec, u"-nodes"_s, u"-keyout"_s, KeyFile(),
                u"-out"_s, m_dir.filePath(u"server.csr"_s), u"-subj"_s, u"/CN=" QUILLBOX_VKID_HOST ""_s}) &&
           Run({u"x509"_s, u"-req"_s, u"-in"_s, m_dir.filePath(u"server.csr"_s), u"-CA"_s, CaFile(),
                u"-CAkey"_s, m_dir.filePath(u"ca.key"_s), u"-CAcreateserial"_s, u"-out"_s, CertFile(),
                u"-days"_s, u"2"_s, u"-extfile"_s, ext});
}

bool TestCa::Run(const QStringList& args)
{
    QProcess p;
    p.start(u"openssl"_s, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = u"openssl "_s + args.first() + u": "_s + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

std::string FakeRequest::Value(const std::string& name) const
{
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

TlsFake::TlsFake(const TestCa& ca, bool trustCa)
    : m_server(ca.CertFile().toLocal8Bit().constData(), ca.KeyFile().toLocal8Bit().constData())
{
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        FakeRequest r{req.path, {}};
        httplib::detail::parse_query_text(req.body, r.form);
        Handler handler;
        {
            std::lock_guard lock(m_lock);
            m_requests.push_back(r);
            auto& queue = m_handlers[req.path];
            if (!queue.empty()) {
                m_last[req.path] = queue.front();
                queue.erase(queue.begin());
            }
            handler = m_last[req.path];
        }
        if (handler)
            handler(r, res);
        else
            res.status = 404;
    };
    m_server.Post(R"(/.*)", handle);
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        m_port = 0;
        return;
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // A stop before the loop runs would be lost and the join would wait for ever.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HttpSetHostMapping(QStringLiteral(QUILLBOX_VKID_HOST), 443, m_port);
    HttpSetHostMapping(QStringLiteral(QUILLBOX_VK_API_HOST), 443, m_port);
    HttpSetCaBundle(trustCa ? ca.CaFile() : QString());
}

TlsFake::~TlsFake()
{
    HttpClearHostMappings();
    HttpSetCaBundle(QString());
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

void TlsFake::On(const std::string& path, Handler handler)
{
    std::lock_guard lock(m_lock);
    m_handlers[path].push_back(std::move(handler));
}

void TlsFake::OnJson(const std::string& path, const std::string& json, int status)
{
    On(path, [json, status](const FakeRequest&, httplib::Response& res) {
        res.status = status;
        res.set_content(json, "application/json; charset=utf-8");
    });
}

std::vector<FakeRequest> TlsFake::Requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

std::vector<FakeRequest> TlsFake::Requests(const std::string& path) const
{
    std::vector<FakeRequest> found;
    for (const FakeRequest& r : Requests()) {
        if (r.path == path)
            found.push_back(r);
    }
    return found;
}
