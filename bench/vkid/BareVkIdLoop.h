#pragma once

#include <string>

// What a plain libcurl program does against VK ID and the method API over TLS, every request on a
// new handle: the yardstick for our own client. Hosts keep their names (SNI and the certificate
// check) and are sent to the emulator's HTTPS port on 127.0.0.1.
struct BareVkIdSession
{
    std::string vkidHost = "id.vk.com";
    std::string apiHost = "api.vk.com";
    int httpsPort = 443;
    std::string caFile; // the authority to trust; empty: the system's
    std::string clientId = "51234567";
    std::string access, refresh, device;
};

// Authorisation page, code exchange: fills the tokens. Redirect address http://127.0.0.1:1/vkid
// (nothing listens there; the code is read from the redirect).
bool BareSignIn(BareVkIdSession& s);
// Renewal with the refresh token (kept rotated), then status.get with the new access token.
bool BareRefreshAndStatusGet(BareVkIdSession& s, std::string* status = nullptr);
// status.set with the text, then status.get; true when the read-back equals the text.
bool BareStatusSetAndGet(BareVkIdSession& s, const std::string& text);
