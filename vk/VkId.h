#pragma once

#include <functional>

#include <QString>

#include "net/LoopbackListener.h"

// The application's VK ID registration and hosts, as the build sets them.
QString VkIdClientId(); // empty when the build has none: VK ID sign-in is then unavailable
QString VkIdHost();
QString VkIdUrl(const QString& path);        // https://<VK ID host><path>
QString VkApiMethodUrl(const QString& name); // https://<API host>/method/<name>

// Proof Key for Code Exchange: a verifier from the system's CSPRNG and its S256 challenge.
struct VkIdPkce
{
    QString verifier;
    QString challenge;

    static VkIdPkce Generate(int length = 64); // 43..128
    static QString ChallengeOf(const QString& verifier);
    static bool IsValidVerifier(const QString& verifier);
};
// Random text of [A-Za-z0-9_-] from the system's CSPRNG.
QString VkIdRandomText(int length);

// What an account needs to keep talking to VK: the tokens and the device they were issued to.
struct VkIdTokens
{
    QString accessToken;
    QString refreshToken;
    QString deviceId;
    qint64 expiresAt = 0; // seconds since the epoch; 0 when unknown
    qint64 userId = 0;
};

// What the browser brought back to the redirect address.
struct VkIdRedirect
{
    QString code;
    QString state;
    QString deviceId;
    QString error; // set when VK ID (or the user) refused
    QString errorDescription;

    static VkIdRedirect FromQuery(const QueryItems& query);
    // The final address as pasted from the browser's address bar (query or fragment).
    static VkIdRedirect FromAddress(const QString& address);
};

// The pause of the VK ID code, replaceable by tests; it keeps the event loop running. Its clock is
// the program's (net/Clock.h).
struct VkIdClock
{
    static void Pause(int ms);
    static void SetPause(std::function<void(int)> pause); // empty: the real one
};

// One sign-in in the browser: the authorisation address and the code exchange that ends it.
class VkIdAuthorization
{
public:
    VkIdAuthorization(const QString& clientId, const QString& redirectUri,
                      const QString& state = VkIdRandomText(43));

    QString AuthorizeUrl() const;
    const QString& State() const { return m_state; }
    // Checks the redirect against this sign-in and exchanges its code. Throws Exception with a
    // message for the user on a refusal, a wrong state, a failed exchange or a reply that makes no sense.
    VkIdTokens Complete(const VkIdRedirect& redirect) const;

private:
    QString m_clientId;
    QString m_redirectUri;
    QString m_state;
    VkIdPkce m_pkce;
};

// Renews the tokens with the refresh token (which VK ID replaces: the old one stops working).
// Throws EVKError when VK ID refuses the refresh token (the user must sign in again) and
// Exception for any other failure.
VkIdTokens VkIdRefresh(const QString& clientId, const VkIdTokens& tokens);

// POSTs a form over HTTPS and returns the reply's JSON object, whatever its HTTP status. Throws
// Exception naming the service when the exchange failed (with libcurl's reason, e.g. a certificate
// that does not verify) or the reply is not a JSON object.
class QJsonObject;
QJsonObject PostForJson(const QString& url, const QByteArray& form, const QString& service);
// One "name=value" pair of a form, percent-encoded as UTF-8.
QByteArray FormPair(const QString& name, const QString& value);
