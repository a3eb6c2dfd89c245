#pragma once

#include <curl/curl.h>

// libcurl is loaded when the first transfer needs it, not at start-up: it brings some 28 shared
// libraries and an expensive global initialisation that the first window does not need. Only its
// header is used at build time; the functions are called through these pointers, resolved by
// CurlLoad(). The program links no libcurl.
#define QUILLBOX_CURL_FUNCTIONS(X)                                                                           \
    X(curl_global_init)                                                                                      \
    X(curl_global_cleanup)                                                                                   \
    X(curl_easy_init)                                                                                        \
    X(curl_easy_cleanup)                                                                                     \
    X(curl_easy_reset)                                                                                       \
    X(curl_easy_setopt)                                                                                      \
    X(curl_easy_getinfo)                                                                                     \
    X(curl_easy_strerror)                                                                                     \
    X(curl_multi_init)                                                                                       \
    X(curl_multi_cleanup)                                                                                    \
    X(curl_multi_setopt)                                                                                     \
    X(curl_multi_add_handle)                                                                                 \
    X(curl_multi_remove_handle)                                                                              \
    X(curl_multi_perform)                                                                                    \
    X(curl_multi_poll)                                                                                       \
    X(curl_multi_wakeup)                                                                                     \
    X(curl_multi_timeout)                                                                                    \
    X(curl_multi_socket_action)                                                                              \
    X(curl_multi_info_read)                                                                                  \
    X(curl_slist_append)                                                                                     \
    X(curl_slist_free_all)

#define QUILLBOX_CURL_DECLARE(name) extern decltype(&::name) sym_##name;
QUILLBOX_CURL_FUNCTIONS(QUILLBOX_CURL_DECLARE)
#undef QUILLBOX_CURL_DECLARE

// Loads libcurl and runs curl_global_init, once per process and from any thread; true when every
// sym_ pointer above may be called. A library that cannot be loaded or initialised is reported
// once on stderr, and every transfer then fails as one that found no server.
bool CurlLoad();
// curl_global_cleanup when CurlLoad() succeeded; the library itself stays mapped.
void CurlUnload();
