#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/CookieJar.h"
#include "settings/uOptions.h"
#include "tests/testsupport/LocalHttpServer.h"
#include "tests/testsupport/TempDataFolder.h"
#include "net/Clock.h"
#include "update/GA.h"
#include "update/CheckNewVersion.h"
#include "update/formUpdate.h"

// A fresh data folder, Options and CookieJar per test; every seam back on production afterwards.
class UpdateFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_data.emplace();
        OptionsStart();
        CookieJarStart();
    }
    void TearDown() override
    {
        SetUrlOpener({});
        SetClock({});
        SetGARandom({});
        TCheckNewVersion::SetHandOverHook({});
        CookieJarStop();
        OptionsStop();
        m_data.reset();
    }

private:
    std::optional<TempDataFolder> m_data;
};

// The update server and the analytics collector on one local server, told apart by the Host
// header. The transport's host mapping sends both fixed hosts there for the object's lifetime.
class UpdateHosts
{
public:
    UpdateHosts();
    ~UpdateHosts();

    int Port() const { return m_http.Port(); }

    void SetVersionReply(int status, const std::string& body, const std::string& contentType = "text/plain");
    // The version request waits (until the object goes) before answering.
    void SetVersionStall(bool stall);
    bool VersionStalling() const; // a version request has arrived and waits
    void SetHitReply(int status, const std::string& setCookie = {});

    // Answered requests for this path (query left out), in order.
    std::vector<RecordedRequest> Requests(const std::string& path) const;

private:
    LocalHttpServer m_http;
    mutable std::mutex m_lock;
    std::condition_variable m_released;
    bool m_release = false;
    bool m_stalling = false;
    int m_versionStatus = 404;
    std::string m_versionBody;
    std::string m_versionType = "text/plain";
    bool m_stall = false;
    int m_hitStatus = 200;
    std::string m_hitCookie;
};

// The Host header without the port, lower case.
std::string HostOf(const RecordedRequest& request);
