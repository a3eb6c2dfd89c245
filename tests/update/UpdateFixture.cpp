#include "UpdateFixture.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "net/AsyncHttp.h"

namespace {

std::string HostWithoutPort(std::string host)
{
    host = host.substr(0, host.find(':'));
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return host;
}

} // namespace

std::string HostOf(const RecordedRequest& request)
{
    return HostWithoutPort(request.Header("Host"));
}

UpdateHosts::UpdateHosts()
{
    m_http.Server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = HostWithoutPort(req.get_header_value("Host"));
        std::unique_lock guard(m_lock);
        if (host == QUILLBOX_UPDATE_HOST && req.path == "/quillbox.ver") {
            if (m_stall) {
                m_stalling = true;
                m_released.wait_for(guard, std::chrono::seconds(60), [this] { return m_release; });
            }
            res.status = m_versionStatus;
            res.set_content(m_versionBody, m_versionType.c_str());
        } else if (host == QUILLBOX_GA_HOST && req.path == "/__utm.gif") {
            res.status = m_hitStatus;
            if (!m_hitCookie.empty())
                res.set_header("Set-Cookie", m_hitCookie);
            static const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04"
                                      "\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
                                      "D\x01\x00;";
            res.set_content(std::string(gif, sizeof gif - 1), "image/gif");
        } else {
            res.status = 404;
        }
    });
    m_http.Start();
    HttpSetHostMapping(QStringLiteral(QUILLBOX_UPDATE_HOST), 80, m_http.Port());
    HttpSetHostMapping(QStringLiteral(QUILLBOX_GA_HOST), 80, m_http.Port());
}

UpdateHosts::~UpdateHosts()
{
    HttpClearHostMappings();
    {
        std::lock_guard guard(m_lock);
        m_release = true;
    }
    m_released.notify_all();
    m_http.Stop();
}

void UpdateHosts::SetVersionReply(int status, const std::string& body, const std::string& contentType)
{
    std::lock_guard guard(m_lock);
    m_versionStatus = status;
    m_versionBody = body;
    m_versionType = contentType;
}

void UpdateHosts::SetVersionStall(bool stall)
{
    std::lock_guard guard(m_lock);
    m_stall = stall;
}

bool UpdateHosts::VersionStalling() const
{
    std::lock_guard guard(m_lock);
    return m_stalling;
}

void UpdateHosts::SetHitReply(int status, const std::string& setCookie)
{
    std::lock_guard guard(m_lock);
    m_hitStatus = status;
    m_hitCookie = setCookie;
}

std::vector<RecordedRequest> UpdateHosts::Requests(const std::string& path) const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : m_http.Requests()) {
        if (r.target.substr(0, r.target.find('?')) == path)
            found.push_back(r);
    }
    return found;
}
