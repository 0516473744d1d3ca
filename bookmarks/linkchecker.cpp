/*
 * Checks a list of web addresses without blocking and gives each a verdict. start() turns the
 * addresses into unique jobs and queues them by host; pump() starts jobs while the limits leave
 * room, lookUp() resolves the host name and send() issues the request. answered() then either
 * queues the job again, for a redirect or a GET, or hands a verdict to finish(), and the last
 * verdict makes end() emit finished(). The callbacks carry a job's index into m_jobs, whose size
 * is fixed until the next start(). A started job holds one place of its host and one of the whole
 * check until answered(), notSent() or stop() gives them back.
 */
#include "bookmarks/linkchecker.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <unordered_map>

namespace {

// Keeps no cookie and gives none.
class NoCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The proxy the environment names for each request, none otherwise.
class EnvironmentProxies : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};

// Only codes that send the client to a Location count. Others below 400, such as 304, are taken by
// answered() as a normal answer.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Used where no HTTP status arrived, so the error of the network layer is all there is to report.
std::string reasonOf(const QNetworkReply& reply)
{
    switch (reply.error()) {
    case QNetworkReply::HostNotFoundError:
        return "No such host";
    case QNetworkReply::ConnectionRefusedError:
        return "Connection refused";
    case QNetworkReply::RemoteHostClosedError:
        return "Connection closed by the server";
    case QNetworkReply::TimeoutError:
        return "Timed out";
    case QNetworkReply::SslHandshakeFailedError:
        return "TLS error: " + reply.errorString().toStdString();
    default:
        return reply.errorString().toStdString();
    }
}

} // namespace

LinkChecker::LinkChecker(QObject* parent)
    : QObject(parent), m_manager(std::make_unique<QNetworkAccessManager>())
{
    // The manager takes ownership of the jar and of the proxy factory.
    m_manager->setCookieJar(new NoCookies(m_manager.get()));
    m_manager->setProxyFactory(new EnvironmentProxies);
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

LinkChecker::~LinkChecker()
{
    // Cancelling in the destructor's body ends lookups and replies while the members still exist.
    // It also emits finished() for the check broken off.
    if (m_running)
        cancel();
}

void LinkChecker::start(const std::vector<std::string>& addresses)
{
    // A check still under way ends first, with its own finished(), before its state is cleared for
    // the new one.
    if (m_running)
        cancel();
    m_jobs.clear();
    m_jobOf.clear();
    m_results.clear();
    m_hosts.clear();
    m_ready.clear();
    m_runningRequests = 0;
    m_done = 0;
    m_cancelled = false;
    m_unresolved = 0;
    m_resolved = false;
    m_offline = false;
    m_running = true;

    std::unordered_map<std::string, std::size_t> known;
    for (const std::string& address : addresses) {
        // The index offered is the one the job gets when it is pushed below; for a known address
        // the earlier index comes back. Addresses a, b, a give two jobs and m_jobOf 0, 1, 0. The
        // comparison is by exact text.
        const auto [it, added] = known.try_emplace(address, m_jobs.size());
        m_jobOf.push_back(it->second);
        if (!added)
            continue;
        Job job;
        job.url = QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
        const QString scheme = job.url.scheme().toLower();
        // A job settled here keeps an empty host, which is how the loop below tells it from one
        // that needs the network.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            job.result.status = LinkStatus::NotChecked;
            job.result.reason =
                scheme.isEmpty() ? "No scheme" : "Not http or https: " + scheme.toStdString();
        } else if (!job.url.isValid() || job.url.host().isEmpty()) {
            // A web address that no browser can follow.
            job.result.status = LinkStatus::Unreachable;
            job.result.reason = "Not a valid address";
        } else {
            job.host = job.url.host().toLower();
        }
        m_jobs.push_back(std::move(job));
    }
    for (std::size_t k = 0; k < m_jobs.size(); ++k) {
        if (m_jobs[k].host.isEmpty())
            ++m_done;
        else
            queue(k, false);
    }
    // The first progress already counts the jobs settled without a request.
    emit progress(m_done, static_cast<int>(m_jobs.size()));
    if (m_done == static_cast<int>(m_jobs.size())) {
        // Nothing to wait for; the caller hears of it once back in its loop.
        QTimer::singleShot(0, this, [this] {
            // A cancel() in between has already ended the check and emitted finished().
            if (m_running)
                end();
        });
        return;
    }
    pump();
}

// Files the job under its present host, so a redirect must set j.host before this call. A job that
// is asked again goes to the front and is completed before new ones of that host begin.
void LinkChecker::queue(std::size_t job, bool first)
{
    Job& j = m_jobs[job];
    Host& host = m_hosts[j.host];
    if (first)
        host.waiting.push_front(job);
    else
        host.waiting.push_back(job);
    offer(j.host);
}

// Tops up the host's entries in m_ready to the number of requests it could start now. With perHost
// 2, one running and five waiting, places is 1, so one entry is added if none stands there yet.
// Calling it again without a change adds nothing.
void LinkChecker::offer(const QString& name)
{
    Host& host = m_hosts[name];
    const int places =
        std::min(m_limits.perHost - host.running, static_cast<int>(host.waiting.size()));
    for (; host.ready < places; ++host.ready)
        m_ready.push_back(name);
}

void LinkChecker::pump()
{
    // Each entry taken is one chance to start one job. Taking hosts in the order of m_ready lets
    // them share the parallel places instead of one long queue using them up.
    while (m_running && m_runningRequests < m_limits.parallel && !m_ready.empty()) {
        const QString name = m_ready.front();
        m_ready.pop_front();
        Host& host = m_hosts[name];
        --host.ready;
        if (host.waiting.empty() || host.running >= m_limits.perHost)
            continue;
        const std::size_t job = host.waiting.front();
        host.waiting.pop_front();
        ++host.running;
        ++m_runningRequests;
        lookUp(job);
    }
}

void LinkChecker::lookUp(std::size_t job)
{
    Job& j = m_jobs[job];
    // One successful lookup serves all later jobs of the host.
    if (m_hosts[j.host].resolves)
        return send(job);
    // Through a proxy the proxy resolves the name, not this machine.
    const QList<QNetworkProxy> proxies =
        m_manager->proxyFactory()->queryProxy(QNetworkProxyQuery(j.url));
    // The first proxy decides; an empty list or NoProxy means a direct connection, which needs the
    // lookup below.
    if (!proxies.isEmpty() && proxies.constFirst().type() != QNetworkProxy::NoProxy)
        return send(job);
    // A name that does not resolve never becomes a request: Qt's network
    // layer looks it up twice (for the connection and for its socket) and
    // may then raise the reply's error twice.
    j.lookupTimer = new QTimer(this);
    j.lookupTimer->setSingleShot(true);
    connect(j.lookupTimer, &QTimer::timeout, this, [this, job] {
        if (!m_running)
            return;
        Job& late = m_jobs[job];
        std::exchange(late.lookupTimer, nullptr)->deleteLater(); // it is the sender
        // Clearing the id as well makes looked() ignore a result that still arrives.
        QHostInfo::abortHostLookup(std::exchange(late.lookupId, -1));
        notSent(job, {LinkStatus::Unreachable, 0, timedOutText(), {}});
    });
    // The lookup has a time limit of its own, and send() starts another: with 10,000 ms, a first
    // request may take up to 20 s in all.
    j.lookupTimer->start(m_limits.timeoutMs);
    j.lookupId = QHostInfo::lookupHost(j.host, this,
                                       [this, job](const QHostInfo& info) { looked(job, info); });
}

void LinkChecker::looked(std::size_t job, const QHostInfo& info)
{
    Job& j = m_jobs[job];
    // Drops results that come after the check ended or that belong to a lookup the job no longer
    // waits for.
    if (!m_running || j.lookupId != info.lookupId())
        return;
    j.lookupId = -1;
    if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty()) {
        delete std::exchange(j.lookupTimer, nullptr);
        m_resolved = true;
        m_hosts[j.host].resolves = true;
        return send(job);
    }
    // Failures are counted only until some name has resolved; after that a failed name is just a
    // dead address. With offlineAfter 50, the fiftieth failure ends the check.
    if (!m_resolved && ++m_unresolved >= m_limits.offlineAfter) {
        delete std::exchange(j.lookupTimer, nullptr);
        // Set before stop(), which gives its reason only to jobs that have no verdict yet.
        j.result = {LinkStatus::Unreachable, 0, "No such host", {}};
        m_offline = true;
        stop("Not checked: no host name resolved");
        return;
    }
    notSent(job, {LinkStatus::Unreachable, 0, "No such host", {}});
}

void LinkChecker::notSent(std::size_t job, LinkCheck result)
{
    Job& j = m_jobs[job];
    if (j.lookupTimer)
        delete std::exchange(j.lookupTimer, nullptr);
    // The places are given back before finish(), because a slot on its signals may call start() or
    // cancel(), which clears m_hosts and would leave this reference dangling. If the check has
    // ended by then, pump() does nothing.
    Host& host = m_hosts[j.host];
    --host.running;
    --m_runningRequests;
    offer(j.host);
    finish(job, std::move(result));
    pump();
}

std::string LinkChecker::timedOutText() const
{
    // 10,000 ms reads "10 s", while 1,500 ms stays "1500 ms", so nothing is rounded away.
    const int ms = m_limits.timeoutMs;
    return "Timed out after " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

void LinkChecker::send(std::size_t job)
{
    Job& j = m_jobs[job];
    QNetworkRequest request(j.url);
    // answered() follows redirects itself, to count them and to note permanent moves, so Qt must
    // hand over each redirect as it came.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Linvara link check"));
    // A job may be sent several times, so the marks of the previous attempt are cleared.
    j.timedOut = false;
    j.headersSeen = false;
    // Once set, j.get stays set: after a change to GET, further redirects of this job are
    // requested with GET too.
    QNetworkReply* reply = j.get ? m_manager->get(request) : m_manager->head(request);
    j.reply = reply;
    if (j.get) {
        // The answer's status and headers are all a check needs: the body
        // of a page is not fetched.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, job, reply] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || m_jobs[job].headersSeen)
                return;
            // Tells answered() that the status is valid even if the reply was then aborted or ran
            // out of time.
            m_jobs[job].headersSeen = true;
            // An error's answer is ended by the manager itself (and is short).
            if (status.toInt() < 400 && reply->error() == QNetworkReply::NoError)
                reply->abort();
        });
    }
    // As a child of the reply the timer is deleted with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, job, reply] {
        // A reply that failed already has its finished() on the way: an
        // abort now would raise a second error on it.
        if (reply->error() != QNetworkReply::NoError || reply->isFinished())
            return;
        // Set before abort(), which emits finished() and so can run answered() at once.
        m_jobs[job].timedOut = true;
        reply->abort();
    });
    timer->start(m_limits.timeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, job] { answered(job); });
}

void LinkChecker::answered(std::size_t job)
{
    Job& j = m_jobs[job];
    QNetworkReply* reply = j.reply;
    // No reply is held any more once it was handled or stop() took it, so nothing is counted
    // twice.
    if (!reply)
        return;
    j.reply = nullptr;
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    Host& host = m_hosts[j.host];
    --host.running;
    --m_runningRequests;
    // Done while j.host is still the host that was asked; a redirect below may change it.
    offer(j.host);

    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    // Requests through a proxy skip the lookup, so an unknown host shows up only here and counts
    // towards being offline as well. Any other outcome except a time-out, even a refused
    // connection, settles that names resolve.
    if (!m_resolved) {
        if (reply->error() == QNetworkReply::HostNotFoundError) {
            if (++m_unresolved >= m_limits.offlineAfter) {
                m_jobs[job].result = {LinkStatus::Unreachable, 0, reasonOf(*reply), {}};
                m_offline = true;
                stop("Not checked: no host name resolved");
                return;
            }
        } else if (!j.timedOut) {
            m_resolved = true;
        }
    }
    LinkCheck result;
    // A time-out after the headers came does not matter: the status is judged as usual.
    if (j.timedOut && !j.headersSeen) {
        result = {LinkStatus::Unreachable, 0, timedOutText(), {}};
    } else if (status == 0) {
        // No answer at all; a server that breaks off a HEAD may still answer a GET.
        if (!j.get && (reply->error() == QNetworkReply::RemoteHostClosedError ||
                       reply->error() == QNetworkReply::ProtocolFailure)) {
            j.get = true;
            queue(job, true);
            pump();
            return;
        }
        result = {LinkStatus::Unreachable, 0, reasonOf(*reply), {}};
    } else if (isRedirect(status)) {
        const QByteArray location = reply->rawHeader("Location");
        // A relative Location is completed from the present address: "/new" keeps its scheme and
        // host.
        const QUrl target = j.url.resolved(QUrl::fromEncoded(location));
        const QString scheme = target.scheme().toLower();
        if (location.isEmpty() || !target.isValid()) {
            // The order of these tests matters: only a usable target counts as a redirect. With a
            // limit of 10, the eleventh ends the job, which also breaks redirect loops.
            result = {LinkStatus::Failing, status, "Redirect without an address", {}};
        } else if (++j.redirects > m_limits.redirects) {
            result = {LinkStatus::Unreachable,
                      status,
                      "More than " + std::to_string(m_limits.redirects) + " redirects",
                      {}};
        } else if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            result = {LinkStatus::NotChecked,
                      status,
                      "Redirected to " + target.toString().toStdString(),
                      {}};
        } else {
            // The address moved for good while every step so far did.
            if (j.permanent && (status == 301 || status == 308)) {
                // Remembers the last target of the unbroken permanent run and the first code in
                // it. A 301 to A, a 302 to B and then a 200 give Moved, 301, A.
                j.movedTo = target.toString(QUrl::FullyEncoded);
                if (j.movedCode == 0)
                    j.movedCode = status;
            } else {
                // Once a temporary redirect was seen, later permanent ones no longer change
                // movedTo.
                j.permanent = false;
            }
            j.url = target;
            j.host = target.host().toLower();
            queue(job, true);
            pump();
            return;
        }
    } else if (!j.get && status >= 400 && status != 404 && status != 410) {
        // HEAD refused (405, 501) or answered as no GET would be.
        j.get = true;
        queue(job, true);
        pump();
        return;
    } else if (status == 404 || status == 410) {
        // Taken from a HEAD as well, without asking again by GET.
        result = {LinkStatus::Gone, status, {}, {}};
    } else if (status >= 400) {
        result = {LinkStatus::Failing, status, {}, {}};
    } else if (!j.movedTo.isEmpty()) {
        result = {LinkStatus::Moved, j.movedCode, {}, j.movedTo.toStdString()};
    } else {
        result = {LinkStatus::Fine, status, {}, {}};
    }
    finish(job, std::move(result));
    pump();
}

void LinkChecker::finish(std::size_t job, LinkCheck result)
{
    m_jobs[job].result = std::move(result);
    // The last progress is emitted before finished().
    ++m_done;
    emit progress(m_done, static_cast<int>(m_jobs.size()));
    if (m_done == static_cast<int>(m_jobs.size()))
        end();
}

void LinkChecker::end()
{
    // Cleared before finished() is emitted, so that a slot may call start() again.
    m_running = false;
    m_results.clear();
    m_results.reserve(m_jobOf.size());
    // Spreads the verdicts of the unique jobs back over the addresses as given, repeated ones
    // included.
    for (const std::size_t job : m_jobOf)
        m_results.push_back(m_jobs[job].result);
    emit finished();
}

void LinkChecker::cancel()
{
    if (!m_running)
        return;
    // Set before stop() emits finished(), so that a slot can already ask wasCancelled().
    m_cancelled = true;
    stop("Cancelled");
}

void LinkChecker::stop(const std::string& reason)
{
    // Cleared first, so that callbacks set off by the aborts below find the check ended.
    m_running = false;
    for (Job& j : m_jobs) {
        if (j.lookupId >= 0)
            QHostInfo::abortHostLookup(std::exchange(j.lookupId, -1));
        if (j.lookupTimer)
            delete std::exchange(j.lookupTimer, nullptr);
        if (QNetworkReply* reply = std::exchange(j.reply, nullptr)) {
            // Otherwise the finished() that abort() emits would reach this object in the middle of
            // the loop.
            reply->disconnect(this);
            // A reply that failed already is ending on its own.
            if (reply->error() == QNetworkReply::NoError && !reply->isFinished())
                reply->abort();
            reply->deleteLater();
        }
    }
    m_hosts.clear();
    m_ready.clear();
    m_runningRequests = 0;
    for (Job& j : m_jobs) {
        // Verdicts already reached stay, and so do jobs left unchecked for a reason of their own,
        // such as their scheme.
        if (j.result.status == LinkStatus::NotChecked && j.result.reason.empty())
            j.result.reason = reason;
    }
    m_results.clear();
    for (const std::size_t job : m_jobOf)
        m_results.push_back(m_jobs[job].result);
    emit finished();
}

std::vector<LinkCheck> LinkChecker::checkAll(const std::vector<std::string>& addresses)
{
    QEventLoop loop;
    const QMetaObject::Connection done =
        connect(this, &LinkChecker::finished, &loop, &QEventLoop::quit);
    start(addresses);
    // If the check ended inside start(), finished() has already passed and the loop would never be
    // told to quit.
    if (m_running)
        loop.exec();
    disconnect(done);
    return m_results;
}
