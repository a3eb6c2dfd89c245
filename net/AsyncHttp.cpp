#include "AsyncHttp.h"

#include <map>
#include <mutex>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CodePage.h"
#include "CookieJar.h"
#include "CurlHandles.h"
#include "CurlWait.h"
#include "FileSink.h"
#include "HttpExchange.h"
#include "UrlResolve.h"

using namespace Qt::StringLiterals;

namespace {

std::mutex s_mappingLock;
std::map<std::pair<QByteArray, int>, int> s_mappings;
QByteArray s_caBundle; // guarded by s_mappingLock

QByteArray ConnectToLine(const std::pair<QByteArray, int>& from, int toPort)
{
    return from.first + ':' + QByteArray::number(from.second) + ":127.0.0.1:" + QByteArray::number(toPort);
}

CurlSlist HostMappingList()
{
    CurlSlist list;
    std::lock_guard lock(s_mappingLock);
    for (const auto& [from, toPort] : s_mappings)
        list.Append(ConnectToLine(from, toPort));
    return list;
}

bool IsHttpScheme(const QByteArray& url)
{
    const QByteArray scheme = UrlScheme(url);
    return scheme == "http" || scheme == "https";
}

} // namespace

namespace {

enum class Method { Get, Post };

// Everything one exchange needs from its client, fixed when it starts.
struct ExchangeSetup
{
    Method method = Method::Get;
    bool keepBody = true;
    qint64 cap = HttpTextBodyCap;
    bool jarCookies = true; // a hop into another cookie domain carries the jar's cookies of that domain
};

} // namespace

struct TAsyncHttp::Impl
{
    enum class Reply { None, Text, File };

    CurlEasy easy{CurlLoad() ? sym_curl_easy_init() : nullptr};
    Reply reply = Reply::None;
    QByteArray text;
    std::unique_ptr<FileSink> file;
    QByteArray postData;
    QString location;
    QString contentType;
    QString error;
    int status = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void ReleaseReply()
    {
        if (file)
            file->Close();
        file.reset();
        text.clear();
        reply = Reply::None;
    }
    void StartTextReply()
    {
        if (reply == Reply::Text) {
            text.resize(0); // keeps the allocation for the next reply
        } else {
            ReleaseReply();
            reply = Reply::Text;
        }
    }
    bool Run(TAsyncHttp& http, const ExchangeSetup& setup);
};

TAsyncHttp::TAsyncHttp(QObject*) : m_impl(std::make_unique<Impl>())
{
    OnCookie = [this](TAsyncHttp* sender, const QString& value, bool& accept) {
        HandleSetCookie(sender, value, accept);
    };
}

TAsyncHttp::~TAsyncHttp()
{
    m_impl->ReleaseReply();
}

QString TAsyncHttp::Location() const
{
    return m_impl->location;
}

QString TAsyncHttp::ContentType() const
{
    return m_impl->contentType;
}

int TAsyncHttp::StatusCode() const
{
    return m_impl->status;
}

QString TAsyncHttp::ErrorText() const
{
    return m_impl->error;
}

void TAsyncHttp::SetPostData(const QByteArray& body)
{
    m_impl->postData = body;
}

QString TAsyncHttp::ResponseText() const
{
    return m_impl->reply == Impl::Reply::Text ? FromAnsi(m_impl->text) : QString();
}

QByteArray TAsyncHttp::ResponseBytes() const
{
    return m_impl->reply == Impl::Reply::Text ? m_impl->text : QByteArray();
}

namespace {

void AddHeader(QStringList& lines, const QString& name, const QString& value)
{
    if (!value.isEmpty())
        lines.append(name + u": "_s + value);
}

// The Cookie value of one hop: the client's own on every hop inside the cookie domain it was made
// for, and only a domain's own cookies on a hop that a redirect took elsewhere.
QString HopCookie(const TAsyncHttp& http, const QString& firstDomain, const QByteArray& url, bool fromJar)
{
    const QString domain = CookieDomainOf(FromAnsi(url));
    if (domain == firstDomain)
        return http.Cookie;
    return fromJar && CookieJar ? CookieJar->GetCookieHeader(domain) : QString();
}

// The request header lines of one hop, as the client's properties and its hook make them.
CurlSlist RequestHeaders(TAsyncHttp& http, Method method, const QString& cookie)
{
    QStringList lines;
    AddHeader(lines, u"Accept"_s, http.Accept);
    AddHeader(lines, u"Referer"_s, http.Reference);
    AddHeader(lines, u"Accept-Language"_s, http.AcceptLanguage);
    if (method == Method::Post)
        AddHeader(lines, u"Content-Type"_s, http.ContentTypePost);
    lines.append(u"Accept-Encoding: gzip;q=1.0, identity;q=0.5"_s);
    AddHeader(lines, u"User-Agent"_s, http.Agent);
    AddHeader(lines, u"Connection"_s, http.Connection);
    AddHeader(lines, u"Cookie"_s, cookie);
    if (http.OnBeforeHeaderSend)
        http.OnBeforeHeaderSend(&http, method == Method::Post ? u"POST"_s : u"GET"_s, lines);

    CurlSlist headers;
    for (const QString& line : std::as_const(lines)) {
        if (!line.isEmpty())
            headers.Append(ToAnsi(line));
    }
    // A name with nothing after the colon only stops libcurl from adding its own header.
    headers.Append("Accept:");
    headers.Append("Expect:");
    headers.Append("Content-Type:");
    return headers;
}

// Every option of one hop; the lists, the body and the CA path must outlive the transfer.
void ConfigureHop(CURL* easy, const TAsyncHttp& http, Method method, const QByteArray& wireUrl,
                  const CurlSlist& headers, const CurlSlist& connectTo, const QByteArray& postData,
                  const QByteArray& caBundle)
{
    sym_curl_easy_reset(easy);
    sym_curl_easy_setopt(easy, CURLOPT_URL, wireUrl.constData());
    sym_curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    sym_curl_easy_setopt(easy, CURLOPT_PROXY, ""); // the environment's proxies are not ours to use
    sym_curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    sym_curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    sym_curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    sym_curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    sym_curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    sym_curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    sym_curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                         http.RequestVer == u"1.0"_s ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    sym_curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (connectTo.get())
        sym_curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo.get());
    // libcurl's defaults already verify, but tokens travel over these connections: say so.
    sym_curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    sym_curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.isEmpty())
        sym_curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.constData());
    if (method == Method::Post) {
        sym_curl_easy_setopt(easy, CURLOPT_POST, 1L);
        sym_curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postData.size()));
        sym_curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postData.constData());
    } else {
        sym_curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
}

} // namespace

// One exchange: the hops of its redirects, each a fresh request on the same handle.
bool TAsyncHttp::Impl::Run(TAsyncHttp& http, const ExchangeSetup& setup)
{
    location = http.URL;
    contentType.clear();
    error.clear();
    status = 0;
    if (!easy || TransfersAborting()) {
        error = u"Запрос прерван"_s;
        return false;
    }

    Method method = setup.method;
    QByteArray url = ToAnsi(http.URL);
    const QString firstDomain = CookieDomainOf(FromAnsi(url));
    int redirects = 0;
    TransferWatch watch(http.Timeout);
    for (;;) {
        const CurlSlist headers =
            RequestHeaders(http, method, HopCookie(http, firstDomain, url, setup.jarCookies));
        const CurlSlist connectTo = HostMappingList();
        const QByteArray wireUrl = WireUrl(url);
        QByteArray caBundle;
        {
            std::lock_guard lock(s_mappingLock);
            caBundle = s_caBundle;
        }
        ConfigureHop(easy.get(), http, method, wireUrl, headers, connectTo, postData, caBundle);
        errorBuffer[0] = '\0';
        sym_curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorBuffer);

        HttpHop hop(watch, setup.cap, reply == Reply::Text ? &text : nullptr, file.get());
        hop.followRedirects = http.FollowRelocation;
        hop.keepBody = setup.keepBody;
        hop.Attach(easy.get());
        watch.Restart();
        const CURLcode result = RunTransfer(easy.get(), watch);
        long replyStatus = 0;
        sym_curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &replyStatus);
        sym_curl_easy_reset(easy.get()); // nothing in the handle may point at this hop any more

        // Hooks run here, outside libcurl's callbacks, so they may do anything (even wait).
        for (const QByteArray& value : std::as_const(hop.cookies)) {
            bool accept = true;
            if (http.OnCookie)
                http.OnCookie(&http, FromAnsi(value), accept);
        }
        status = static_cast<int>(replyStatus);
        if (result != CURLE_OK) {
            error =
                FromAnsi(errorBuffer[0] ? QByteArray(errorBuffer) : QByteArray(sym_curl_easy_strerror(result)));
            return false;
        }
        if (!hop.BodyIntact()) {
            error = u"Ответ пришёл не целиком"_s;
            return false;
        }

        if (http.FollowRelocation && hop.IsRedirect()) {
            if (redirects >= http.LocationChangeMaxCount) {
                error = u"Слишком много перенаправлений"_s;
                return false;
            }
            const QByteArray target = ResolveReference(url, hop.location);
            if (!IsHttpScheme(target)) {
                error = u"Перенаправление не по HTTP"_s;
                return false;
            }
            ++redirects;
            url = target;
            location = FromAnsi(target);
            if (method == Method::Post && (status == 301 || status == 302 || status == 303))
                method = Method::Get;
            continue;
        }
        contentType = FromAnsi(hop.contentType).toLower();
        return status > 0 && (status < 400 || status == 401 || status == 407);
    }
}

bool TAsyncHttp::Get()
{
    try {
        PrepareCookies();
        m_impl->StartTextReply();
        return m_impl->Run(*this, ExchangeSetup{Method::Get, true, HttpTextBodyCap});
    } catch (...) {
        return false;
    }
}

bool TAsyncHttp::Post()
{
    try {
        PrepareCookies();
        m_impl->StartTextReply();
        return m_impl->Run(*this, ExchangeSetup{Method::Post, true, HttpTextBodyCap});
    } catch (...) {
        return false;
    }
}

bool TAsyncHttp::PlainGet()
{
    try {
        m_impl->ReleaseReply();
        return m_impl->Run(*this, ExchangeSetup{Method::Get, false, HttpTextBodyCap, false});
    } catch (...) {
        return false;
    }
}

bool TAsyncHttp::GetToFile(const QString& path)
{
    try {
        // A bare file name names no folder. Checked before anything is deleted, so that a failing call never
        // removes a file.
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash < 0)
            return false;
        const QString folder = slash == 0 ? u"/"_s : path.left(slash);
        m_impl->ReleaseReply();
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink()) {
            if (!QFile::remove(path))
                return false;
        }
        if (!QDir().mkpath(folder))
            return false;
        auto file = std::make_unique<FileSink>(path);
        if (!file->Open())
            return false;
        m_impl->file = std::move(file);
        m_impl->reply = Impl::Reply::File;
        const bool ok = m_impl->Run(*this, ExchangeSetup{Method::Get, true, HttpFileBodyCap, false});
        const bool closed = m_impl->file->Close();
        return ok && closed;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<TAsyncHttp> CreateHttp(const QString& url)
{
    auto http = std::make_unique<TAsyncHttp>();
    http->URL = url;
    return http;
}

QString HttpFetch(const QString& url, const QString& body)
{
    QString result;
    const std::unique_ptr<TAsyncHttp> http = CreateHttp(url);
    http->SetPostData(ToAnsi(body));
    const bool ok = body.isEmpty() ? http->Get() : http->Post();
    if (ok)
        result = DecodeReplyText(http->ResponseBytes(), http->ContentType());
    return result;
}

QString DecodeReplyText(const QByteArray& body, const QString& contentType)
{
    return contentType.contains(u"utf"_s) ? QString::fromUtf8(body) : FromAnsi(body);
}

bool HttpGlobalInit()
{
    return CurlLoad();
}

void HttpGlobalCleanup()
{
    ReleaseTransferDriver();
    CurlUnload();
}

void HttpAbortAll()
{
    AbortAllTransfers();
}

bool HttpAborting()
{
    return TransfersAborting();
}

void HttpResetAbort()
{
    ResetAbortTransfers();
}

void HttpSetHostMapping(const QString& host, int port, int toPort)
{
    std::lock_guard lock(s_mappingLock);
    s_mappings[{host.toLower().toUtf8(), port}] = toPort;
}

void HttpClearHostMappings()
{
    std::lock_guard lock(s_mappingLock);
    s_mappings.clear();
}

void HttpSetCaBundle(const QString& path)
{
    std::lock_guard lock(s_mappingLock);
    s_caBundle = QFile::encodeName(path);
}
