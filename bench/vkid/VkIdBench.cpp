// Our VK ID client and a bare libcurl loop making the same requests on new handles, against vkemu
// over TLS on loopback: a sign-in from saved renewal data (refresh + status.get) and a status change
// read back (status.set + status.get). Run in turns (--benchmark_repetitions) and compare the means.
#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "bench/vkid/BareVkIdLoop.h"
#include "net/AsyncHttp.h"
#include "tests/testsupport/VkEmu.h"
#include "vk/VkIdClient.h"

namespace {

VkEmu* s_emu = nullptr;

bool signIn(BareVkIdSession& s)
{
    s.vkidHost = VkEmu::VkIdHost().toStdString();
    s.apiHost = QUILLBOX_VK_API_HOST;
    s.httpsPort = s_emu->HttpsPort();
    s.caFile = VkEmu::CaFile().toStdString();
    s.clientId = VkEmu::kTestClientId;
    return BareSignIn(s);
}

VkIdTokens tokensOf(const BareVkIdSession& s)
{
    VkIdTokens t;
    t.accessToken = QString::fromStdString(s.access);
    t.refreshToken = QString::fromStdString(s.refresh);
    t.deviceId = QString::fromStdString(s.device);
    return t;
}

void BM_BareRefreshAndStatusGet(benchmark::State& state)
{
    BareVkIdSession s;
    if (!signIn(s)) {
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

// What the program does for a saved account whose access token has run out.
void BM_ClientRefreshAndStatusGet(benchmark::State& state)
{
    BareVkIdSession s;
    if (!signIn(s)) {
        state.SkipWithError("sign-in failed");
        return;
    }
    VkIdTokens saved = tokensOf(s);
    const QString clientId = QString::fromLatin1(VkEmu::kTestClientId);
    for (auto _ : state) {
        saved.expiresAt = 0;
        VkIdClient client(saved, clientId);
        try {
            if (client.CurrentStatus().isEmpty()) {
                state.SkipWithError("empty status");
                break;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        saved = client.Tokens();
    }
}

void BM_BareStatusSetAndGet(benchmark::State& state)
{
    BareVkIdSession s;
    if (!signIn(s)) {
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

void BM_ClientStatusSetAndGet(benchmark::State& state)
{
    BareVkIdSession s;
    if (!signIn(s)) {
        state.SkipWithError("sign-in failed");
        return;
    }
    VkIdTokens tokens = tokensOf(s);
    tokens.expiresAt = QDateTime::currentSecsSinceEpoch() + 3000;
    VkIdClient client(tokens, QString::fromLatin1(VkEmu::kTestClientId));
    int n = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("Статус из бенчмарка 😀 №") + QString::number(++n);
        try {
            client.SetStatus(text);
            if (client.CurrentStatus() != text) {
                state.SkipWithError("read-back differs");
                break;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

BENCHMARK(BM_BareRefreshAndStatusGet)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientRefreshAndStatusGet)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareStatusSetAndGet)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientStatusSetAndGet)->Iterations(200)->Unit(benchmark::kMicrosecond);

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
            HttpSetCaBundle(VkEmu::CaFile());
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            s_emu = nullptr;
        }
    }
    curl_global_cleanup();
    return rc;
}
