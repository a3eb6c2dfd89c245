#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <httplib.h>
#include <openssl/ssl.h>

namespace emu {

// What the handler on this thread may know about the connection it serves.
struct Connection
{
    std::string raw;   // the request's bytes exactly as received (header and body)
    bool drop = false; // set by a handler: close without sending anything
    bool tls = false;  // came over the HTTPS listener
};

Connection* CurrentConnection();

// cpp-httplib parses headers into a sorted map; we read the socket ourselves so that the record
// keeps the header lines in the order the client sent them, and so that a reply can be withheld.
// Each connection serves one request ("Connection: close"), as no client of ours reuses one.
// With a TLS context it speaks HTTPS: the handshake and the records are ours too, so that the
// record and the withheld replies work the same on both listeners.
class RecordingServer : public httplib::Server
{
public:
    explicit RecordingServer(const std::atomic<bool>& stopping, SSL_CTX* tls = nullptr)
        : m_stopping(stopping), m_tls(tls)
    {
    }
    std::function<void()> OnHandshakeFailed;

private:
    bool process_and_close_socket(socket_t sock) override;
    const std::atomic<bool>& m_stopping;
    SSL_CTX* m_tls;
};

// A server context from a certificate chain and key in PEM files; null with the reason in error.
SSL_CTX* MakeTlsContext(const std::string& certFile, const std::string& keyFile, std::string& error);

} // namespace emu
