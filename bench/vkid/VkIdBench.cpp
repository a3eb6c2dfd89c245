// The bare libcurl side of the VK ID comparisons against vkemu over TLS on loopback: a sign-in
// from saved renewal data (refresh + status.get) and a status change read back (status.set +
// status.get), every request on a new handle. A client's benchmark pairs with these, in turns.
#include <cstdio>
#include <string>

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "BareVkIdLoop.h"
#include "tests/testsupport/VkEmu.h"

namespace {

VkEmu* s_emu = nullptr;

BareVkIdSession newSession()
{
    BareVkIdSession s;
    s.vkidHost = VkEmu::VkIdHost().toStdString();
    s.apiHost = QUILLBOX_VK_API_HOST;
    s.httpsPort = s_emu->HttpsPort();
    s.caFile = VkEmu::CaFile().toStdString();
    s.clientId = VkEmu::kTestClientId;
    return s;
}

void BM_BareRefreshAndStatusGet(benchmark::State& state)
{
    BareVkIdSession s = newSession();
    if (!BareSignIn(s)) {
        state.SkipWithError("sign-in failed");
        return;
    }
    for (auto _ : state) {
        std::string status;
        if (!BareRefreshAndStatusGet(s, &status) || status.empty()) {
            state.SkipWithError("refresh + status.get failed");
            break;
        }
    }
}
BENCHMARK(BM_BareRefreshAndStatusGet)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_BareStatusSetAndGet(benchmark::State& state)
{
    BareVkIdSession s = newSession();
    if (!BareSignIn(s)) {
        state.SkipWithError("sign-in failed");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        if (!BareStatusSetAndGet(s, "Статус из бенчмарка 😀 №" + std::to_string(++n))) {
            state.SkipWithError("status.set + status.get failed");
            break;
        }
    }
}
BENCHMARK(BM_BareStatusSetAndGet)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    int rc = 0;
    {
        VkEmu emu(VkEmu::DefaultConfig(), VkEmu::Https::Yes);
        if (!emu.Started()) {
            std::fprintf(stderr, "vkemu did not start: %s\n", qPrintable(emu.Error()));
            rc = 1;
        } else {
            s_emu = &emu;
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            s_emu = nullptr;
        }
    }
    curl_global_cleanup();
    return rc;
}
