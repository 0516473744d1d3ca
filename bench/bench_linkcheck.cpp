// "Check links..." is bounded by the network, not by the program: 1,000
// links over 50 hosts (127.0.0.1 to 127.0.0.50), one local server answering
// each request after 200 ms. At 16 requests at once the ideal is
// 1,000 x 0.2 s / 16 = 12.5 s. The baseline is the same requests sent by a
// bare QNetworkAccessManager, 16 at once, with no per-host limit or checking
// logic, measured in the same run.
#include "bookmarks/linkchecker.h"
#include "tests/support/httptestserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int Links = 1000;
constexpr int Hosts = 50;
constexpr int DelayMs = 200;

std::vector<std::string> addresses(const HttpTestServer& server)
{
    std::vector<std::string> result;
    for (int k = 0; k < Links; ++k) {
        const std::string host = "127.0.0." + std::to_string(1 + k % Hosts);
        result.push_back(server.url("/slow", host.c_str()) + "?" + std::to_string(k));
    }
    return result;
}

void BM_CheckLinks1000Over50Hosts(benchmark::State& state)
{
    HttpTestServer server;
    server.delayMs = DelayMs;
    const std::vector<std::string> links = addresses(server);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        LinkChecker checker;
        const std::vector<LinkCheck> results = checker.checkAll(links);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        for (const LinkCheck& c : results) {
            if (c.status != LinkStatus::Fine)
                state.SkipWithError(("a link was not fine: " + c.reason).c_str());
        }
    }
    state.counters["ideal_s"] = Links * DelayMs / 1000.0 / 16;
    state.counters["most_per_host"] = server.mostOpenToOneHost();
    state.counters["most_waiting"] = server.mostWaiting();
}

// The same HEAD requests, 16 at once, from a bare QNetworkAccessManager.
void BM_BaselineBareHeadRequests(benchmark::State& state)
{
    HttpTestServer server;
    server.delayMs = DelayMs;
    const std::vector<std::string> links = addresses(server);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        std::deque<std::string> waiting(links.begin(), links.end());
        int running = 0;
        QEventLoop loop;
        std::function<void()> next = [&] {
            while (running < 16 && !waiting.empty()) {
                QNetworkReply* reply =
                    manager.head(QNetworkRequest(QUrl(QString::fromStdString(waiting.front()))));
                waiting.pop_front();
                ++running;
                QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                    reply->deleteLater();
                    --running;
                    next();
                    if (running == 0)
                        loop.quit();
                });
            }
        };
        next();
        loop.exec();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
}

} // namespace

BENCHMARK(BM_BaselineBareHeadRequests)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckLinks1000Over50Hosts)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
