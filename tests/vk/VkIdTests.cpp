// VK ID sign-in and the current method API against an HTTPS stand-in with a test authority.
#include <atomic>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "accounts/Accounts.h"
#include "accounts/CryptStr.h"
#include "net/Clock.h"
#include "net/CodePage.h"
#include "net/Exception.h"
#include "settings/uOptions.h"
#include "tests/testsupport/TempDataFolder.h"
#include "tests/testsupport/VkEmu.h"
#include "tests/vk/TlsFake.h"
#include "vk/VKapi.h"
#include "vk/VkIdClient.h"

using namespace Qt::StringLiterals;

// Readable failures.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QString kClientId = u"51234567"_s;

// --- PKCE, addresses and the stored form -------------------------------------------------------

TEST(VkIdPkceTest, MatchesTheRfc7636Example)
{
    // ChallengeOf must turn this fixed verifier into exactly this challenge. The pair pins down
    // both the hashing and the URL-safe base64 form without padding.
    EXPECT_EQ(VkIdPkce::ChallengeOf(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
}

TEST(VkIdPkceTest, GeneratedVerifiersAreFreshAndWellFormed)
{
    // Two Generate calls in a row must give different verifiers, so the verifier cannot be a fixed
    // or reused value.
    const VkIdPkce a = VkIdPkce::Generate();
    const VkIdPkce b = VkIdPkce::Generate();
    EXPECT_NE(a.verifier, b.verifier);
    // Generate(1) and Generate(500) must also pass IsValidVerifier. Whatever length is asked for,
    // the result has to land inside the accepted range rather than give a verifier that the checks
    // below reject.
    for (const VkIdPkce& p : {a, b, VkIdPkce::Generate(1), VkIdPkce::Generate(500)}) {
        EXPECT_TRUE(VkIdPkce::IsValidVerifier(p.verifier)) << p.verifier.toStdString();
        EXPECT_EQ(p.challenge, VkIdPkce::ChallengeOf(p.verifier));
        EXPECT_FALSE(p.challenge.contains(u'=') || p.challenge.contains(u'+') || p.challenge.contains(u'/'));
        // A 32-byte SHA-256 digest in base64 without padding takes 43 characters: 32 × 8 = 256
        // bits, and 256 / 6 ≈ 42.7, rounded up.
        EXPECT_EQ(p.challenge.size(), 43);
    }
    // Length bounds: 42 characters is too short and 129 is too long. A 43-character string is
    // rejected for containing '.', while 128 hyphens pass, so 128 is an accepted length and '-' an
    // accepted character.
    EXPECT_FALSE(VkIdPkce::IsValidVerifier(QString(42, u'a')));
    EXPECT_FALSE(VkIdPkce::IsValidVerifier(QString(129, u'a')));
    EXPECT_FALSE(VkIdPkce::IsValidVerifier(QString(42, u'a') + u'.'));
    EXPECT_TRUE(VkIdPkce::IsValidVerifier(QString(128, u'-')));
}

TEST(VkIdAddressTest, AuthorizeUrlCarriesTheRequestAndRedirectsParseBack)
{
    // The authorization makes its own state and PKCE pair. The test only supplies the client id
    // and a loopback redirect, then reads both back from the built address.
    const VkIdAuthorization auth(kClientId, u"http://127.0.0.1:5555/vkid"_s);
    const QUrl url(auth.AuthorizeUrl());
    EXPECT_EQ(url.scheme(), u"https"_s);
    // The host comes from the build-time QUILLBOX_VKID_HOST macro, so the test follows whatever
    // host the build is configured with.
    EXPECT_EQ(url.host(), QStringLiteral(QUILLBOX_VKID_HOST));
    EXPECT_EQ(url.path(), u"/authorize"_s);
    // The query is taken fully encoded and parsed by ParseQueryItems, so every value below is
    // compared after exactly one round of decoding.
    const QueryItems q = ParseQueryItems(url.query(QUrl::FullyEncoded));
    EXPECT_EQ(QueryValue(q, u"response_type"), u"code"_s);
    EXPECT_EQ(QueryValue(q, u"client_id"), kClientId);
    EXPECT_EQ(QueryValue(q, u"redirect_uri"), u"http://127.0.0.1:5555/vkid"_s);
    EXPECT_EQ(QueryValue(q, u"state"), auth.State());
    // Only a lower bound is checked: the state must be at least 32 characters, its content is
    // free.
    EXPECT_GE(auth.State().size(), 32);
    EXPECT_EQ(QueryValue(q, u"code_challenge_method"), u"S256"_s);
    // The verifier never leaves the authorization, so only the challenge's length is visible here;
    // 43 matches the S256 form tested above.
    EXPECT_EQ(QueryValue(q, u"code_challenge").size(), 43);
    EXPECT_EQ(QueryValue(q, u"scope"), u"vkid.personal_info status"_s);

    // The address pasted from the browser, with the answer in the query or in the fragment.
    const VkIdRedirect r = VkIdRedirect::FromAddress(
        u"  http://127.0.0.1:5555/vkid?code=c%2B1&state=S&device_id=d-1&type=code_v2#x=1 "_s);
    // Surrounding spaces are trimmed and %2B decodes to '+'. The code, state and device id come
    // from the query even though a fragment is also present, and type is not exposed.
    EXPECT_EQ(r.code, u"c+1"_s);
    EXPECT_EQ(r.state, u"S"_s);
    EXPECT_EQ(r.deviceId, u"d-1"_s);
    // The fragment form is handled too: error and description come from after '#'.
    const VkIdRedirect denied = VkIdRedirect::FromAddress(
        u"http://127.0.0.1:5555/vkid#error=access_denied&error_description=User+denied&state=S"_s);
    EXPECT_EQ(denied.error, u"access_denied"_s);
    // '+' in the fragment decodes to a space.
    EXPECT_EQ(denied.errorDescription, u"User denied"_s);
    // A refusal carries no code.
    EXPECT_TRUE(denied.code.isEmpty());
}

VkIdTokens SampleTokens()
{
    VkIdTokens t;
    t.refreshToken = u"vk2.r;%x=1&y\u0416"_s; // separators, escapes and a non-ASCII letter
    t.deviceId = u"dev;ice"_s;
    t.accessToken = u"vk1.a.AAA-_"_s;
    // The user id exceeds 32 bits, so the encoding has to keep 64-bit ids intact.
    t.expiresAt = 1900000000;
    t.userId = 1234567890123;
    return t;
}

TEST(VkIdStorageTest, RenewalDataSurvivesTheAccountFileAndOnlyItsOwnFormIsAccepted)
{
    const VkIdTokens t = SampleTokens();
    // The renewal data travel as the account's password, next to an ordinary login.
    const QString password = VkIdClient::EncodeRenewal(t);
    EXPECT_TRUE(password.startsWith(u"v1;"_s));
    // The encoding escapes everything outside ASCII, including the Cyrillic letter in the refresh
    // token, so the code page conversion cannot lose characters.
    for (const QChar c : password)
        EXPECT_LT(c.unicode(), 128) << "only ASCII goes into the Windows-1251 file";
    // This is the path the password takes to disk and back: code page conversion out and in, then
    // Scramble and Unscramble. The string must come back unchanged.
    EXPECT_EQ(Unscramble(Scramble(FromAnsi(ToAnsi(password)))), password);
    const std::optional<VkIdTokens> back = VkIdClient::DecodeRenewal(password);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->refreshToken, t.refreshToken);
    EXPECT_EQ(back->deviceId, t.deviceId);
    EXPECT_EQ(back->accessToken, t.accessToken);
    EXPECT_EQ(back->expiresAt, t.expiresAt);
    EXPECT_EQ(back->userId, t.userId);

    // Records that must not decode: empty, no prefix, another version tag, a non-number in the
    // fourth field, an empty first field, and one field short.
    for (const QString& bad :
         {u""_s, u"secret"_s, u"v2;a;b;c;1;2"_s, u"v1;a;b;c;x;2"_s, u"v1;;b;c;1;2"_s, u"v1;a;b;c;1"_s}) {
        EXPECT_FALSE(VkIdClient::DecodeRenewal(bad)) << bad.toStdString();
        // A record of another form (a later version's) is kept as it was, not emptied.
        VkIdClient client(kClientId);
        // SetCredentials keeps an undecodable password as given, so saving the account again
        // writes it back unchanged.
        client.SetCredentials(u"vkid:1"_s, bad);
        EXPECT_EQ(client.Password(), bad);
        // Without usable tokens, SignIn throws EVKError instead of trying a login.
        EXPECT_THROW(client.SignIn(), EVKError);
    }

    // LoginOf gives logins of the form "vkid:42" (see the exchange tests). These logins are
    // rejected: an ordinary e-mail or phone, bare digits, an empty or non-digit id, an upper-case
    // prefix and a prefix not at the start.
    EXPECT_TRUE(VkIdClient::IsVkIdLogin(VkIdClient::LoginOf(t.userId)));
    for (const QString& login : {u"user@example.com"_s, u"+7 (900) 123-45-67"_s, u"79001234567"_s, u"vkid:"_s,
                                 u"vkid:12a"_s, u"VKID:12"_s, u"x vkid:12"_s})
        EXPECT_FALSE(VkIdClient::IsVkIdLogin(login)) << login.toStdString();
}

TEST(VkIdStorageTest, AccountFileKeepsTheRecordAsAnOrdinaryOne)
{
    // TempDataFolder gives the test its own data folder, so the accounts file written here is not
    // a real one.
    TempDataFolder folder;
    // OptionsStart runs before the first LoadAccounts, and OptionsStop comes last, after
    // DiscardAccounts.
    OptionsStart();
    const VkIdTokens t = SampleTokens();
    LoadAccounts();
    // An ordinary account with a Cyrillic password is saved alongside, to show both kinds share
    // one file.
    AddAccount(u"user@example.com"_s, u"пароль"_s);
    AddAccount(VkIdClient::LoginOf(t.userId), VkIdClient::EncodeRenewal(t));
    // SaveAccounts returns an empty string on success, otherwise the error text.
    ASSERT_EQ(SaveAccounts(), QString());
    // Loading again reads the records back from the file rather than from memory.
    LoadAccounts();
    ASSERT_EQ(Accounts->Count(), 2);
    // Accounts keep their order, so the VK ID record is still at index 1.
    EXPECT_EQ((*Accounts)[1]->Login, VkIdClient::LoginOf(t.userId));
    VkIdClient client(kClientId);
    client.SetCredentials((*Accounts)[1]->Login, (*Accounts)[1]->Password);
    // The stored record must reach the client exactly as it was encoded.
    EXPECT_EQ(client.Password(), VkIdClient::EncodeRenewal(t));
    EXPECT_EQ((*Accounts)[0]->Password, u"пароль"_s);
    DiscardAccounts();
    OptionsStop();
}

// A Quillbox that knows nothing of VK ID signs such a record in as a login and password: VK
// refuses it, nothing crashes.
TEST(VkIdStorageTest, TheOriginalClientTakesTheRecordForARefusedLogin)
{
    // The emulated VK endpoint must be running; if not, the test stops with its error.
    VkEmu emu;
    ASSERT_TRUE(emu.Started()) << emu.Error().toStdString();
    // TVKApi takes the record as a plain login and password.
    TVKApi api;
    api.Login = VkIdClient::LoginOf(42);
    api.Password = VkIdClient::EncodeRenewal(SampleTokens());
    // The refusal must surface as EVKError, not as a crash or a different exception.
    EXPECT_THROW(api.Authorize(), EVKError);
}

// --- the HTTPS exchanges ----------------------------------------------------------------------

std::string TokenJson(const std::string& access, const std::string& refresh, const std::string& state,
                      long long userId = 42, int expiresIn = 3600)
{
    // Builds a token reply by plain concatenation, so the values must not contain quotes or
    // backslashes. The defaults user_id 42 and expires_in 3600 match the fixture's Client().
    return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
           R"(","id_token":"x","token_type":"Bearer","expires_in":)" + std::to_string(expiresIn) +
           R"(,"user_id":)" + std::to_string(userId) + R"(,"state":")" + state +
           R"(","scope":"vkid.personal_info status"})";
}

// Answers a refresh with rotated tokens, echoing the request's state as VK ID does.
TlsFake::Handler Rotate(const std::string& access, const std::string& refresh)
{
    // The tokens are captured by value because the handler runs long after this function returns.
    return [access, refresh](const FakeRequest& r, httplib::Response& res) {
        // The state is copied from the request into the reply.
        res.set_content(TokenJson(access, refresh, r.Value("state")), "application/json");
    };
}

class VkIdExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The authority is built once for the whole run. If it failed, no test here can work.
        ASSERT_TRUE(Ca().Ok()) << Ca().Error().toStdString();
        Restart();
        ASSERT_TRUE(fake->Started());
        // Every expiry check reads the fixed `now`. Client(-10) is therefore already expired
        // without any waiting.
        SetClock([this] { return now; });
        // Pauses are recorded instead of slept, so a rate-limit retry costs no time and its length
        // can be asserted.
        VkIdClock::SetPause([this](int ms) { pauses.push_back(ms); });
        // The captcha prompt records the image address and fills in a fixed answer. It returns
        // captchaAnswers, so setting that to false plays a user who declines.
        TVKApi::SetCaptchaPrompt([this](const QString& image, QString& answer) {
            captchaImages.append(image);
            answer = u"ответ"_s;
            return captchaAnswers;
        });
    }
    void TearDown() override
    {
        // All hooks are reset to empty before the fixture goes, so none keeps pointing at this
        // object.
        SetClock({});
        VkIdClock::SetPause({});
        TVKApi::SetCaptchaPrompt({});
        fake.reset();
    }

    // A signed-in account whose access token is still good for an hour.
    VkIdClient Client(qint64 expiresIn = 3600)
    {
        // Fixed tokens AT0/RT0 and device DEV for user 42. Failure() checks that these strings
        // never appear in messages.
        VkIdTokens t;
        t.accessToken = u"AT0"_s;
        t.refreshToken = u"RT0"_s;
        t.deviceId = u"DEV"_s;
        t.userId = 42;
        // Expiry is relative to `now`: a negative expiresIn gives a token that has already expired
        // and must be renewed first.
        t.expiresAt = now + expiresIn;
        return VkIdClient(t, kClientId);
    }

    // The message of the exception the call throws, checked to carry none of the secrets.
    template <class E, class F> QString Failure(F&& call)
    {
        try {
            // The call must throw E. Any other std::exception, or no exception at all, records a
            // failure and returns an empty string, so the caller's EXPECT_EQ fails as well.
            call();
        } catch (const E& e) {
            const QString text = e.Message();
            // Error text must never leak a token or the authorization code.
            for (const QString& secret : {u"AT0"_s, u"RT0"_s, u"AT1"_s, u"RT1"_s, u"CODE"_s})
                EXPECT_FALSE(text.contains(secret)) << text.toStdString();
            return text;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other exception: " << e.what();
            return QString();
        }
        ADD_FAILURE() << "no exception";
        return QString();
    }

    // Made once: the openssl runs are the slow part.
    static TestCa& Ca()
    {
        // Built on first use and shared by all tests.
        static TestCa ca;
        return ca;
    }
    // A fresh stand-in; the old one goes first, since it clears the host mappings.
    void Restart(bool trustCa = true)
    {
        // The old fake is destroyed first. Assigning make_unique directly would construct the new
        // one before destroying the old, whose destructor would then clear the new one's host
        // mappings.
        fake.reset();
        // With trustCa false the client uses the system's certificate store.
        fake = std::make_unique<TlsFake>(Ca(), trustCa);
    }
    std::unique_ptr<TlsFake> fake;
    // A fixed clock value that all expiry times are measured from.
    qint64 now = 1800000000;
    std::vector<int> pauses;
    QStringList captchaImages;
    bool captchaAnswers = true;
};

TEST_F(VkIdExchangeTest, StatusGetSetAndNameWithAValidToken)
{
    fake->OnJson(
        "/method/users.get",
        R"({"response":[{"id":42,"first_name":"Иван","last_name":"Петров","can_access_closed":true,"is_closed":false}]})");
    fake->OnJson("/method/status.get", R"({"response":{"text":"Привет 😀"}})");
    fake->OnJson("/method/status.set", R"({"response":1})");
    VkIdClient client = Client();
    // With a valid token, SignIn succeeds without contacting the token endpoint, as checked below.
    EXPECT_TRUE(client.SignIn());
    EXPECT_EQ(client.DisplayName(), u"Иван Петров"_s);
    EXPECT_EQ(client.CurrentStatus(), u"Привет 😀"_s);
    client.SetStatus(u"Новый & статус 😀"_s);

    const std::vector<FakeRequest> sets = fake->Requests("/method/status.set");
    ASSERT_EQ(sets.size(), 1u);
    // The text reaches VK exactly as given; '&' and the emoji survive the form encoding.
    EXPECT_EQ(sets[0].Value("text"), "Новый & статус 😀");
    EXPECT_EQ(sets[0].Value("access_token"), "AT0");
    // Every method call carries the API version 5.199.
    EXPECT_EQ(sets[0].Value("v"), "5.199");
    EXPECT_TRUE(fake->Requests("/oauth2/auth").empty());
    // DisplayName reuses the name fetched during sign-in instead of asking again.
    EXPECT_EQ(fake->Requests("/method/users.get").size(), 1u) << "the name is asked once per sign-in";
}

TEST_F(VkIdExchangeTest, ExpiredTokenIsRenewedFirstAndTheRotatedTokensAreKept)
{
    fake->On("/oauth2/auth", Rotate("AT1", "RT1"));
    fake->OnJson("/method/status.get", R"({"response":{}})");
    // Expired ten seconds ago, so the first method call renews before anything else.
    VkIdClient client = Client(-10);
    // An empty response object yields an empty status, not an error.
    EXPECT_EQ(client.CurrentStatus(), QString());

    const std::vector<FakeRequest> auth = fake->Requests("/oauth2/auth");
    ASSERT_EQ(auth.size(), 1u);
    // The refresh request uses the stored refresh token and device id with the client id.
    EXPECT_EQ(auth[0].Value("grant_type"), "refresh_token");
    EXPECT_EQ(auth[0].Value("refresh_token"), "RT0");
    EXPECT_EQ(auth[0].Value("client_id"), kClientId.toStdString());
    EXPECT_EQ(auth[0].Value("device_id"), "DEV");
    // The method call after renewal uses the new access token.
    EXPECT_EQ(fake->Requests("/method/status.get").at(0).Value("access_token"), "AT1");
    // Password() already holds the rotated tokens, so saving the account keeps RT1. The old RT0
    // would no longer be valid after rotation.
    const std::optional<VkIdTokens> saved = VkIdClient::DecodeRenewal(client.Password());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->refreshToken, u"RT1"_s);
    EXPECT_EQ(saved->accessToken, u"AT1"_s);
    // The new expiry is the clock plus expires_in: 1800000000 + 3600.
    EXPECT_EQ(saved->expiresAt, now + 3600);
    // The login is built from the user id, 42.
    EXPECT_EQ(client.Login(), u"vkid:42"_s);
}

TEST_F(VkIdExchangeTest, VkErrorsAreRetriedOnceOrShownAsTheyCome)
{
    const std::string ok = R"({"response":{"text":"ok"}})";
    // Builds a VK error body; `extra` is spliced in after error_msg, which is how the captcha
    // fields are added.
    const auto error = [](int code, const std::string& msg, const std::string& extra = {}) {
        return R"({"error":{"error_code":)" + std::to_string(code) + R"(,"error_msg":")" + msg + '"' + extra +
               R"(,"request_params":[]}})";
    };

    // 5: the token is renewed once and the call repeated with the new one.
    fake->OnJson("/method/status.get", error(5, "User authorization failed: invalid access_token"));
    // The test expects the first request to this path to get the error and the repeat to get "ok".
    fake->OnJson("/method/status.get", ok);
    fake->On("/oauth2/auth", Rotate("AT1", "RT1"));
    VkIdClient client = Client();
    EXPECT_EQ(client.CurrentStatus(), u"ok"_s);
    // The last request is the repeat, and it used the renewed token.
    EXPECT_EQ(fake->Requests("/method/status.get").back().Value("access_token"), "AT1");

    // 6: one pause of about a second, one more try; a second refusal reaches the user.
    Restart();
    fake->OnJson("/method/status.get", error(6, "Too many requests per second"));
    fake->OnJson("/method/status.get", ok);
    EXPECT_EQ(Client().CurrentStatus(), u"ok"_s);
    // Exactly one pause of 1000 ms before the single retry.
    EXPECT_EQ(pauses, std::vector<int>{1000});
    // Now the retry meets error 6 as well, so the message reaches the caller with the "Ошибка VK:
    // " prefix and no further retry.
    fake->OnJson("/method/status.get", error(6, "Too many requests per second"));
    EXPECT_EQ(Failure<Exception>([&] { Client().CurrentStatus(); }),
              u"Ошибка VK: Too many requests per second"_s);

    // 14: the captcha prompt answers and the call is repeated with the sid and the answer.
    Restart();
    // Error 14 carries a captcha sid and image address.
    fake->OnJson("/method/status.set",
                 error(14, "Captcha needed",
                       R"(,"captcha_sid":"777","captcha_img":"https://api.vk.com/captcha.php?sid=777")"));
    fake->OnJson("/method/status.set", R"({"response":1})");
    // SetStatus shows the image, takes the answer and repeats the call.
    Client().SetStatus(u"x"_s);
    EXPECT_EQ(captchaImages, QStringList{u"https://api.vk.com/captcha.php?sid=777"_s});
    // The repeat keeps the original text and adds the sid and the answer.
    const FakeRequest repeated = fake->Requests("/method/status.set").back();
    EXPECT_EQ(repeated.Value("captcha_sid"), "777");
    EXPECT_EQ(repeated.Value("captcha_key"), "ответ");
    EXPECT_EQ(repeated.Value("text"), "x");
    // The prompt now declines, so the message names the new sid 778 instead of retrying.
    captchaAnswers = false;
    fake->OnJson("/method/status.set",
                 error(14, "Captcha needed", R"(,"captcha_sid":"778","captcha_img":"https://api.vk.com/c")"));
    EXPECT_EQ(Failure<Exception>([&] { Client().SetStatus(u"x"_s); }), u"Требуется капча 778"_s);

    // Anything else: the existing message.
    fake->OnJson("/method/status.set", error(7, "Permission to perform this action is denied"));
    // Codes other than 5, 6 and 14 are neither retried nor reworded: only the prefix is added.
    EXPECT_EQ(Failure<Exception>([&] { Client().SetStatus(u"x"_s); }),
              u"Ошибка VK: Permission to perform this action is denied"_s);
}

TEST_F(VkIdExchangeTest, RefusedRenewalAsksForANewSignInAndKeepsTheAccount)
{
    // The token endpoint refuses the refresh with HTTP 400 and invalid_grant.
    fake->OnJson("/oauth2/auth", R"({"error":"invalid_grant","error_description":"Refresh token expired"})",
                 400);
    VkIdClient client = Client(-10);
    const QString before = client.Password();
    // The message asks the user to sign in again.
    EXPECT_TRUE(Failure<EVKError>([&] { client.SignIn(); }).contains(u"войдите снова"_s));
    // The refused renewal leaves the stored record untouched, so the account is kept.
    EXPECT_EQ(client.Password(), before);

    // A token refused again right after its renewal: sign in again as well.
    Restart();
    // Renewal succeeds, but the method still answers 5 with the new token.
    fake->On("/oauth2/auth", Rotate("AT1", "RT1"));
    fake->OnJson("/method/status.get",
                 R"({"error":{"error_code":5,"error_msg":"User authorization failed"}})");
    EXPECT_EQ(Failure<EVKError>([&] { Client().CurrentStatus(); }),
              u"Ошибка VK: User authorization failed"_s);
    // Only one renewal happens; a second error 5 is reported rather than looping.
    EXPECT_EQ(fake->Requests("/oauth2/auth").size(), 1u);
}

TEST_F(VkIdExchangeTest, RepliesThatMakeNoSenseAreClearErrors)
{
    // Each case pairs a reply on one path, with its HTTP status, with the exact message it must
    // produce and the call that triggers it.
    struct Case
    {
        std::string path, reply;
        int status;
        QString message;
        std::function<void(VkIdClient&)> call;
    };
    const auto get = [](VkIdClient& c) { c.CurrentStatus(); };
    const auto set = [](VkIdClient& c) { c.SetStatus(u"x"_s); };
    const auto name = [](VkIdClient& c) { c.DisplayName(); };
    // Non-JSON and a top-level array report the HTTP status. Wrong types name the field.
    // status.set treats any response other than the number 1 as a failed send, the string "1"
    // included.
    const std::vector<Case> cases = {
        {"/method/status.get", "<html>busy</html>", 502,
         u"VK прислал ответ, который не удалось разобрать (HTTP 502)"_s, get},
        {"/method/status.get", "[1,2]", 200, u"VK прислал ответ, который не удалось разобрать (HTTP 200)"_s,
         get},
        {"/method/status.get", R"({"response":{"text":5}})", 200,
         u"VK прислал ответ неверного вида (поле text)"_s, get},
        {"/method/status.get", R"({"response":"text"})", 200,
         u"VK прислал ответ неверного вида (поле response)"_s, get},
        {"/method/status.get", R"({"answer":1})", 200, u"VK прислал ответ неверного вида (поле response)"_s,
         get},
        {"/method/status.get", R"({"error":"no"})", 200, u"VK прислал ответ неверного вида (поле error)"_s,
         get},
        {"/method/status.set", R"({"response":0})", 200, u"Не удалось отправить статус"_s, set},
        {"/method/status.set", R"({"response":"1"})", 200, u"Не удалось отправить статус"_s, set},
        {"/method/users.get", R"({"response":{"id":1}})", 200,
         u"VK прислал ответ неверного вида (поле response)"_s, name},
        {"/method/users.get", R"({"response":[{"first_name":[]}]})", 200,
         u"VK прислал ответ неверного вида (поле first_name)"_s, name},
    };
    for (const Case& c : cases) {
        fake->OnJson(c.path, c.reply, c.status);
        // A fresh, unexpired client per case, so only the method reply is under test.
        VkIdClient client = Client();
        EXPECT_EQ(Failure<Exception>([&] { c.call(client); }), c.message) << c.reply;
    }

    // The token endpoint: wrong types and non-JSON never replace the saved tokens.
    const std::vector<std::pair<std::string, QString>> renewals = {
        {"not json", u"VK ID прислал ответ, который не удалось разобрать (HTTP 200)"_s},
        {R"({"access_token":"A","refresh_token":"R","expires_in":"3600","user_id":42})",
         u"VK ID прислал ответ неверного вида (поле expires_in)"_s},
        {R"({"access_token":"A","refresh_token":7,"expires_in":3600,"user_id":42})",
         u"VK ID прислал ответ неверного вида (поле refresh_token)"_s},
        {R"({"access_token":"A","refresh_token":"R","expires_in":3600,"user_id":1.5})",
         u"VK ID прислал ответ неверного вида (поле user_id)"_s},
        {R"({"access_token":"A","refresh_token":"R","expires_in":3600,"user_id":43})",
         u"VK ID вернул вход другого пользователя"_s},
        {R"({"error":"server_error"})", u"Ошибка VK ID: server_error"_s},
    };
    for (const auto& [reply, message] : renewals) {
        fake->OnJson("/oauth2/auth", reply);
        // Expired, so CurrentStatus renews first and meets the bad reply.
        VkIdClient client = Client(-10);
        const QString before = client.Password();
        EXPECT_EQ(Failure<Exception>([&] { client.CurrentStatus(); }), message) << reply;
        // A failed renewal leaves the stored record as it was.
        EXPECT_EQ(client.Password(), before);
    }
}

TEST_F(VkIdExchangeTest, CertificateFromAnUnknownAuthorityIsRefusedWithTheReason)
{
    Restart(false); // the system's store, which does not hold the test authority
    fake->OnJson("/method/status.get", R"({"response":{"text":"never"}})");
    const QString message = Failure<Exception>([&] { Client().CurrentStatus(); });
    EXPECT_TRUE(message.startsWith(u"Нет связи с VK: "_s)) << message.toStdString();
    // The TLS failure's reason is passed on inside the message.
    EXPECT_TRUE(message.contains(u"certificate"_s, Qt::CaseInsensitive)) << message.toStdString();
    // The handshake fails before any HTTP request reaches a handler.
    EXPECT_TRUE(fake->Requests().empty());
}

// --- the browser sign-in -----------------------------------------------------------------------

// Sends one HTTP request to 127.0.0.1:port from another thread and gives the reply.
std::string Fetch(int port, const std::string& request)
{
    // A plain blocking socket, independent of Qt, playing the browser.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        // Reads until the server closes the connection, so the reply is the whole response. If
        // connect fails, the reply stays empty.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, size_t(n));
    }
    ::close(fd);
    return reply;
}

// Runs the browser's side in a thread while this thread's event loop runs until it has finished.
std::string Browse(int port, const std::string& request)
{
    // The listener runs on this thread's event loop, so fetching here would block it.
    std::atomic<bool> done{false};
    std::string reply;
    // The fetch runs in a thread while this thread keeps processing events.
    std::thread t([&] {
        reply = Fetch(port, request);
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // Events are pumped in 20 ms slices for at most 20 s. The thread is joined afterwards, so the
    // captured locals outlive it.
    while (!done && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
    return reply;
}

// Collects the sign-in's signals so tests can assert on them after pumping events.
struct SignInRun
{
    QUrl opened;
    QStringList notices;
    QString failure;
    bool succeeded = false;

    void Watch(VkIdSignIn& signIn)
    {
        // signIn is the context object, so the connections end when it is destroyed.
        QObject::connect(&signIn, &VkIdSignIn::Succeeded, &signIn, [this] { succeeded = true; });
        QObject::connect(&signIn, &VkIdSignIn::Failed, &signIn, [this](const QString& m) { failure = m; });
        QObject::connect(&signIn, &VkIdSignIn::Notice, &signIn,
                         [this](const QString& m) { notices.append(m); });
    }
    // Pumps events until success or failure, or 20 s; returns whether the sign-in ended.
    bool WaitEnd()
    {
        QElapsedTimer timer;
        timer.start();
        while (!succeeded && failure.isEmpty() && timer.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return succeeded || !failure.isEmpty();
    }
};

TEST_F(VkIdExchangeTest, BrowserSignInThroughTheLoopbackListener)
{
    fake->On("/oauth2/auth", [](const FakeRequest& r, httplib::Response& res) {
        res.set_content(TokenJson("AT1", "RT1", r.Value("state"), 42), "application/json");
    });
    VkIdSignIn signIn(kClientId);
    SignInRun run;
    run.Watch(signIn);
    // The opener records the address and reports that the browser opened.
    ASSERT_TRUE(signIn.Start([&](const QUrl& url) {
        run.opened = url;
        return true;
    }));
    const QueryItems q = ParseQueryItems(run.opened.query(QUrl::FullyEncoded));
    // The redirect address reveals the port the loopback listener chose.
    const QUrl redirect(QueryValue(q, u"redirect_uri"));
    EXPECT_EQ(redirect.host(), u"127.0.0.1"_s);
    EXPECT_EQ(redirect.path(), u"/vkid"_s);
    const std::string state = QueryValue(q, u"state").toStdString();

    // A stray request with another state is turned away and the sign-in goes on waiting.
    const std::string stray =
        Browse(redirect.port(), "GET /vkid?code=EVIL&state=other&device_id=D HTTP/1.1\r\n\r\n");
    // rfind(…, 0) == 0 tests that the reply starts with the status line. A wrong state gets 400
    // and one notice, and the sign-in keeps waiting.
    EXPECT_EQ(stray.rfind("HTTP/1.1 400", 0), 0u) << stray;
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(run.notices.size(), 1);

    // The genuine redirect with the right state. Extra fields such as expires_in are ignored.
    const std::string page =
        Browse(redirect.port(), "GET /vkid?code=CODE&state=" + state +
                                    "&device_id=DEV1&type=code_v2&expires_in=600 HTTP/1.1\r\n"
                                    "Host: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    // The page tells the user the window may be closed.
    EXPECT_NE(page.find("Это окно можно закрыть"), std::string::npos);
    ASSERT_TRUE(run.WaitEnd());
    ASSERT_TRUE(run.succeeded) << run.failure.toStdString();

    const std::vector<FakeRequest> auth = fake->Requests("/oauth2/auth");
    ASSERT_EQ(auth.size(), 1u);
    // The code exchange repeats the same redirect_uri and state as the authorization request.
    EXPECT_EQ(auth[0].Value("grant_type"), "authorization_code");
    EXPECT_EQ(auth[0].Value("code"), "CODE");
    EXPECT_EQ(auth[0].Value("device_id"), "DEV1");
    EXPECT_EQ(auth[0].Value("client_id"), kClientId.toStdString());
    EXPECT_EQ(auth[0].Value("redirect_uri"), redirect.toString().toStdString());
    EXPECT_EQ(auth[0].Value("state"), state);
    // The verifier sent must hash to the challenge from the authorize address, which proves the
    // PKCE pair belongs together.
    EXPECT_EQ(VkIdPkce::ChallengeOf(QString::fromStdString(auth[0].Value("code_verifier"))),
              QueryValue(q, u"code_challenge"));

    // TakeClient hands over ownership of the signed-in client.
    const std::unique_ptr<VkIdClient> client = signIn.TakeClient();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Login(), u"vkid:42"_s);
    EXPECT_EQ(client->Tokens().refreshToken, u"RT1"_s);
    // The device id comes from the redirect, not from the token reply.
    EXPECT_EQ(client->Tokens().deviceId, u"DEV1"_s);
}

TEST_F(VkIdExchangeTest, BrowserSignInEndsWithAClearMessageOnRefusals)
{
    // The user denies access in the browser.
    {
        VkIdSignIn signIn(kClientId);
        SignInRun run;
        run.Watch(signIn);
        ASSERT_TRUE(signIn.Start([&](const QUrl& url) {
            run.opened = url;
            return true;
        }));
        const QueryItems q = ParseQueryItems(run.opened.query(QUrl::FullyEncoded));
        const int port = QUrl(QueryValue(q, u"redirect_uri")).port();
        // The refusal arrives at the listener with the right state.
        Browse(port, "GET /vkid?error=access_denied&error_description=User+denied&state=" +
                         QueryValue(q, u"state").toStdString() + " HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(run.WaitEnd());
        // The error and its description are shown as "code (description)".
        EXPECT_EQ(run.failure, u"VK ID отказал во входе: access_denied (User denied)"_s);
        // A refusal never reaches the token endpoint.
        EXPECT_TRUE(fake->Requests().empty());
    }
    // A spent code, answered through the pasted address.
    {
        fake->OnJson("/oauth2/auth", R"({"error":"invalid_grant","error_description":"Code is expired"})",
                     400);
        VkIdSignIn signIn(kClientId);
        SignInRun run;
        run.Watch(signIn);
        // An opener that returns false still lets the sign-in start: a notice is given and the
        // address can be pasted instead.
        ASSERT_TRUE(signIn.Start([](const QUrl&) { return false; }));
        EXPECT_EQ(run.notices.size(), 1) << "a browser that did not open is reported";
        const QueryItems q = ParseQueryItems(QUrl(signIn.AuthorizeUrl()).query(QUrl::FullyEncoded));
        // A pasted address with the wrong state only adds a notice and does not end the sign-in.
        // The port may be left out of it.
        signIn.Accept(u"http://127.0.0.1/vkid?code=CODE&state=wrong&device_id=D"_s);
        EXPECT_EQ(run.notices.size(), 2);
        EXPECT_FALSE(run.succeeded);
        EXPECT_TRUE(run.failure.isEmpty());
        // The pasted address with the right state starts the code exchange.
        signIn.Accept(QueryValue(q, u"redirect_uri") + u"?code=CODE&device_id=D&state="_s +
                      QueryValue(q, u"state"));
        ASSERT_TRUE(run.WaitEnd());
        EXPECT_EQ(run.failure, u"Ошибка VK ID: invalid_grant (Code is expired)"_s);
        // After a failure there is no client to take.
        EXPECT_FALSE(signIn.TakeClient());
    }
}

// Cancelled while the code is being exchanged: no signal comes, and the object may go right away.
TEST_F(VkIdExchangeTest, CancelDuringTheExchangeEndsSilently)
{
    fake->On("/oauth2/auth", [](const FakeRequest& r, httplib::Response& res) {
        // The 600 ms delay keeps the exchange running when the 200 ms timer fires.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content(TokenJson("AT1", "RT1", r.Value("state")), "application/json");
    });
    // Allocated on the heap because deleteLater destroys it.
    auto* signIn = new VkIdSignIn(kClientId);
    SignInRun run;
    run.Watch(*signIn);
    ASSERT_TRUE(signIn->Start([](const QUrl&) { return true; }));
    const QueryItems q = ParseQueryItems(QUrl(signIn->AuthorizeUrl()).query(QUrl::FullyEncoded));
    // For this timer to fire, Accept must keep processing events while the exchange runs. Cancel
    // and deleteLater are then called from inside that call.
    QTimer::singleShot(200, signIn, [signIn] {
        signIn->Cancel();
        signIn->deleteLater();
    });
    // The QPointer becomes null once the object is deleted.
    QPointer<VkIdSignIn> watch(signIn);
    signIn->Accept(QueryValue(q, u"redirect_uri") + u"?code=CODE&device_id=D&state="_s +
                   QueryValue(q, u"state"));
    // There is no outer event loop to carry out the deferred deletion, so it is done here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watch);
    EXPECT_FALSE(run.succeeded);
    EXPECT_TRUE(run.failure.isEmpty());
    // The request still reached the server; only its result was dropped.
    EXPECT_EQ(fake->Requests("/oauth2/auth").size(), 1u);
}

} // namespace
