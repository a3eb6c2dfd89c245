#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <httplib.h>

namespace emu {

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// A request as it came off the wire.
struct RawRequest
{
    QByteArray method;
    QByteArray target; // path and query, as sent
    QByteArray version;
    HeaderList headers; // in the order received
    QByteArray body;
    QByteArray host; // Host header, lower case, without a port
    QByteArray path;
    QByteArray query;
    bool tls = false; // came over the HTTPS listener

    QByteArray Header(const QByteArray& name) const; // first one, case-insensitive
};

struct Reply
{
    int status = 200;
    QByteArray contentType = "text/html; charset=windows-1251";
    QByteArray body;
    HeaderList headers;
    double delay = 0; // seconds to wait, without the lock, before answering
};

struct Account
{
    QString login;
    QString password;
    qint64 uid = 0;
    QString firstName;
    QString lastName;
    QString status;
    QString photoRec;
    QString photoMedium;
};

// Played by the rules of the script: stall, drop the connection, or answer with a fixed reply.
struct Rule
{
    QByteArray host;
    QByteArray method;
    QByteArray path;
    QByteArray action;
    double seconds = 0;
    Reply reply;
    int times = -1; // -1: every matching request
};

// The server side of VK's login host, main site and API host, the update server and the analytics
// collector, told apart by the Host header; every request is written to the record first.
class Emulator
{
public:
    Emulator(const QJsonObject& config, const QString& logPath);
    ~Emulator();

    void Handle(const httplib::Request& req, httplib::Response& res);
    void Stop();
    bool LogOpen() const;
    QList<Account> Accounts() const;
    void NoteHandshakeFailure() { ++m_handshakeFailures; }

private:
    Reply control(const RawRequest& rq);
    void record(const RawRequest& rq);
    bool takeRule(const RawRequest& rq, Rule& rule);
    bool sleepFor(double seconds);
    Reply dispatch(const RawRequest& rq);

    Reply loginAttempt(const RawRequest& rq);
    Reply loginForm(const RawRequest& rq);
    Reply loginHop(const RawRequest& rq);
    Reply authPage(const RawRequest& rq);
    Reply authResult(const RawRequest& rq);
    Reply saveSettings(const RawRequest& rq);
    Reply captchaImage(const RawRequest& rq);
    Reply api(const RawRequest& rq);

    // VK ID and the current method API (EmuVkId.cpp), served over HTTPS only.
    Reply dispatchTls(const RawRequest& rq);
    Reply vkidAuthorize(const RawRequest& rq);
    Reply vkidToken(const RawRequest& rq);
    Reply vkidExchangeCode(const std::map<QByteArray, QByteArray>& p);
    Reply vkidRefresh(const std::map<QByteArray, QByteArray>& p);
    Reply vkidIssue(int account, int family, const QByteArray& clientId, const QByteArray& deviceId,
                    const QByteArray& scope, const QByteArray& state);
    void vkidRevokeFamily(int family);
    Reply method(const RawRequest& rq);
    Reply methodCaptchaImage(const RawRequest& rq);
    QByteArray randomToken(int chars);
    QByteArray maskSecrets(const QByteArray& form) const;
    void applyVkIdScript(const QJsonObject& script);
    QJsonObject vkidState() const;

    void applyScript(const QJsonObject& script);
    QByteArray randomHex(int digits);
    QByteArray randomDigits(int digits);
    QByteArray webSessionOf(const RawRequest& rq) const;
    Reply finishLogin(const QByteArray& remixsid);
    HeaderList cookieHeaders(const QJsonArray& values, const QByteArray& remixsid) const;
    QJsonObject state() const;

    struct WebSession
    {
        int account = -1;
        QByteArray authHash;
        QByteArray settingsHash;
        QByteArray apiSid;
        int settingsSaved = 0;
    };
    struct ApiSession
    {
        int account = -1;
        qint64 mid = 0;
        QByteArray secret;
    };
    QByteArray sessionText(WebSession& ws);

    using Clock = std::chrono::steady_clock;
    struct VkIdCode
    {
        int account = -1;
        QByteArray clientId, redirectUri, challenge, deviceId, scope;
        Clock::time_point expires;
        bool used = false;
        int family = -1; // the tokens it gave, revoked when it comes again
    };
    struct VkIdToken
    {
        int account = -1;
        QByteArray clientId, deviceId, scope;
        Clock::time_point expires;
        int family = -1; // one sign-in and every renewal of it
    };
    struct MethodError
    {
        QByteArray method; // empty: any
        int code = 0;
        QString message;
        int times = 1;
    };

    struct PendingLogin
    {
        QByteArray remixsid; // empty when the password was wrong
        int hop = 0;
    };

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::mt19937_64 m_random;
    QJsonObject m_script;
    std::vector<Account> m_accounts;
    std::vector<Rule> m_rules;
    std::map<QByteArray, WebSession> m_web;    // by remixsid
    std::map<QByteArray, ApiSession> m_api;    // by sid
    std::map<QByteArray, PendingLogin> m_hops; // by redirect token
    int m_captchaLeft = 0;
    bool m_captchaIssued = false;
    QByteArray m_captchaSid;
    std::map<QByteArray, VkIdCode> m_codes;    // by code
    std::map<QByteArray, VkIdToken> m_access;  // by access token
    std::map<QByteArray, VkIdToken> m_refresh; // by refresh token, live ones only
    std::map<QByteArray, int> m_spentRefresh;  // rotated refresh token -> its family
    int m_nextFamily = 0;
    int m_refreshFailLeft = 0;
    int m_exchanges = 0, m_refreshes = 0;
    std::vector<MethodError> m_methodErrors;
    QByteArray m_methodCaptchaMethod;
    int m_methodCaptchaLeft = 0;
    QByteArray m_methodCaptchaSid; // handed out and not yet answered
    QString m_methodCaptchaAnswer;
    std::atomic<int> m_handshakeFailures{0};
    FILE* m_log = nullptr;
    std::vector<QByteArray> m_lines;
    qint64 m_seq = 0;
};

} // namespace emu
