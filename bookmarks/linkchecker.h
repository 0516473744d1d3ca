#pragma once

#include "tree/tidy.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QHostInfo;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Checks web addresses on the network: a HEAD request for each, a GET when
// the server refuses HEAD or answers it wrongly, redirects followed by hand.
// At most `parallel` requests run at once and at most `perHost` to one host,
// so that no site is hammered. No cookies are kept; the proxy of the
// environment (http_proxy, https_proxy, no_proxy) is used.
class LinkChecker : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int timeoutMs = 10'000; // for each request
        int parallel = 16;
        int perHost = 2;
        int redirects = 10;
        // When this many host names fail to resolve before any resolves,
        // the machine is taken to be offline and the check stops.
        int offlineAfter = 50;
    };

    explicit LinkChecker(QObject* parent = nullptr);
    ~LinkChecker() override;

    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }

    // Starts checking; each address is checked once however often it is
    // given. finished() follows, also for an empty list.
    void start(const std::vector<std::string>& addresses);
    // Stops every request; finished() follows at once.
    void cancel();
    bool isRunning() const { return m_running; }
    bool wasCancelled() const { return m_cancelled; }
    // Whether the check stopped because no host name resolved: the first
    // `offlineAfter` lookups all failed.
    bool seemsOffline() const { return m_offline; }
    // One result per address given, in order, once finished.
    const std::vector<LinkCheck>& results() const { return m_results; }

    // Checks in an event loop of its own until done: for the command line.
    std::vector<LinkCheck> checkAll(const std::vector<std::string>& addresses);

signals:
    // Addresses done of all (each counted once).
    void progress(int done, int total);
    void finished();

private:
    struct Job
    {
        QUrl url;
        QString host;
        int redirects = 0;
        bool get = false;
        bool permanent = true; // every redirect so far was 301 or 308
        int movedCode = 0;
        QString movedTo;
        QNetworkReply* reply = nullptr;
        int lookupId = -1; // the host name's lookup, while it runs
        QTimer* lookupTimer = nullptr;
        bool timedOut = false;
        bool headersSeen = false;
        LinkCheck result;
    };

    void queue(std::size_t job, bool first);
    void offer(const QString& host);
    void pump();
    // Looks the job's host name up, once per host, and sends the request
    // when it resolves.
    void lookUp(std::size_t job);
    void looked(std::size_t job, const QHostInfo& info);
    // The end of a job that never became a request.
    void notSent(std::size_t job, LinkCheck result);
    std::string timedOutText() const;
    void send(std::size_t job);
    void answered(std::size_t job);
    void finish(std::size_t job, LinkCheck result);
    void end();
    // Breaks off every request and ends the check; what was not checked
    // gets `reason`.
    void stop(const std::string& reason);

    Limits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::vector<Job> m_jobs;
    std::vector<std::size_t> m_jobOf; // for each address given
    std::vector<LinkCheck> m_results;
    // Per host: the jobs waiting, the requests running, and how many times
    // the host stands in m_ready (each a free place for one request).
    struct Host
    {
        std::deque<std::size_t> waiting;
        int running = 0;
        int ready = 0;
        bool resolves = false;
    };
    std::map<QString, Host> m_hosts;
    std::deque<QString> m_ready;
    int m_runningRequests = 0;
    int m_done = 0;
    bool m_running = false;
    bool m_cancelled = false;
    // Host names that failed to resolve before the first that resolved.
    int m_unresolved = 0;
    bool m_resolved = false;
    bool m_offline = false;
};
