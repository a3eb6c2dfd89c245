#include "CurlLib.h"

#include <cstdio>
#include <mutex>

#include <dlfcn.h>

#define QUILLBOX_CURL_DEFINE(name) decltype(&::name) sym_##name = nullptr;
QUILLBOX_CURL_FUNCTIONS(QUILLBOX_CURL_DEFINE)
#undef QUILLBOX_CURL_DEFINE

// Debian's libcurl is the OpenSSL build, yet it brings GnuTLS along through librtmp and libldap,
// neither of which we ever use (only http and https are allowed); they initialise GnuTLS themselves
// when they do. GnuTLS's documented hook keeps its load-time constructor from setting up a TLS
// library nobody here calls: about 0.8 MB of memory on every start. The symbol is exported from the
// executable (net/CMakeLists.txt), where GnuTLS looks for it.
extern "C" int _gnutls_global_init_skip(void)
{
    return 1;
}

namespace {

// The library's run-time name (its SONAME), not the development link libcurl.so.
constexpr const char* kLibrary = "libcurl.so.4";

std::once_flag s_once;
bool s_loaded = false;
bool s_initialised = false;

bool Resolve()
{
    // Never unloaded: TLS libraries under it keep exit handlers.
    void* dl = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!dl) {
        std::fprintf(stderr, "Quillbox: %s\n", dlerror());
        return false;
    }
    bool all = true;
#define QUILLBOX_CURL_RESOLVE(name)                                                                          \
    sym_##name = reinterpret_cast<decltype(&::name)>(dlsym(dl, #name));                                      \
    if (!sym_##name) {                                                                                       \
        std::fprintf(stderr, "Quillbox: %s has no %s\n", kLibrary, #name);                                   \
        all = false;                                                                                         \
    }
    QUILLBOX_CURL_FUNCTIONS(QUILLBOX_CURL_RESOLVE)
#undef QUILLBOX_CURL_RESOLVE
    return all;
}

} // namespace

bool CurlLoad()
{
    std::call_once(s_once, [] {
        if (!Resolve())
            return;
        const CURLcode rc = sym_curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) {
            std::fprintf(stderr, "Quillbox: curl_global_init failed (%d)\n", int(rc));
            return;
        }
        s_initialised = true;
        s_loaded = true;
    });
    return s_loaded;
}

void CurlUnload()
{
    if (s_initialised) {
        s_initialised = false;
        sym_curl_global_cleanup();
    }
}
