#include "EmuServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace emu {
namespace {

thread_local Connection* t_connection = nullptr;

constexpr int kIoTimeoutMs = 10000;

void addressOf(const sockaddr_storage& addr, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

class RecordingStream final : public httplib::Stream
{
public:
    RecordingStream(int fd, SSL* ssl, Connection& connection, const std::atomic<bool>& stopping)
        : m_fd(fd), m_ssl(ssl), m_connection(connection), m_stopping(stopping)
    {
    }

    bool is_readable() const override
    {
        return m_pos < m_len || (m_ssl && SSL_pending(m_ssl) > 0) || waitFor(POLLIN);
    }
    bool is_writable() const override { return !m_connection.drop && waitFor(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_pos == m_len) {
            if (!(m_ssl && SSL_pending(m_ssl) > 0) && !waitFor(POLLIN))
                return -1;
            const ssize_t n = m_ssl ? SSL_read(m_ssl, m_buffer, int(sizeof m_buffer))
                                    : ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
            if (n <= 0)
                return n < 0 ? -1 : 0;
            m_pos = 0;
            m_len = size_t(n);
        }
        const size_t n = std::min(size, m_len - m_pos);
        std::memcpy(ptr, m_buffer + m_pos, n);
        m_connection.raw.append(ptr, n);
        m_pos += n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (m_connection.drop)
            return -1;
        size_t done = 0;
        while (done < size) {
            if (!waitFor(POLLOUT))
                return -1;
            const ssize_t n = m_ssl
                                  ? SSL_write(m_ssl, ptr + done, int(std::min<size_t>(size - done, 1 << 20)))
                                  : ::send(m_fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n <= 0)
                return -1;
            done += size_t(n);
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            addressOf(addr, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            addressOf(addr, ip, port);
    }

    socket_t socket() const override { return m_fd; }

private:
    // Waits in short slices so that a stopping server is not held by an idle client.
    bool waitFor(short events) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
        while (!m_stopping) {
            pollfd p{m_fd, events, 0};
            const int r = ::poll(&p, 1, 100);
            if (r > 0)
                return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (r < 0 && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
        return false;
    }

    int m_fd;
    SSL* m_ssl;
    Connection& m_connection;
    const std::atomic<bool>& m_stopping;
    char m_buffer[16384];
    size_t m_pos = 0;
    size_t m_len = 0;
};

} // namespace

Connection* CurrentConnection()
{
    return t_connection;
}

bool RecordingServer::process_and_close_socket(socket_t sock)
{
    Connection connection;
    connection.tls = m_tls != nullptr;
    SSL* ssl = nullptr;
    if (m_tls) {
        // The handshake blocks; the time-outs keep a silent client from holding a worker for ever.
        const timeval limit{kIoTimeoutMs / 1000, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ssl = SSL_new(m_tls);
        if (!ssl || SSL_set_fd(ssl, sock) != 1 || SSL_accept(ssl) != 1) {
            ERR_clear_error();
            if (ssl)
                SSL_free(ssl);
            if (OnHandshakeFailed)
                OnHandshakeFailed();
            ::close(sock);
            return true;
        }
    }
    {
        RecordingStream stream(sock, ssl, connection, m_stopping);
        t_connection = &connection;
        bool closed = false;
        process_request(stream, true, closed, nullptr);
        t_connection = nullptr;
    }
    if (ssl) {
        if (!connection.drop)
            SSL_shutdown(ssl);
        SSL_free(ssl);
        ERR_clear_error();
    }
    if (!connection.drop)
        ::shutdown(sock, SHUT_WR);
    ::close(sock);
    return true;
}

SSL_CTX* MakeTlsContext(const std::string& certFile, const std::string& keyFile, std::string& error)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
        SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_check_private_key(ctx) == 1) {
        SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
        return ctx;
    }
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    error = text;
    if (ctx)
        SSL_CTX_free(ctx);
    return nullptr;
}

} // namespace emu
