// Links checked against a real HTTP server of the test's own on the local
// addresses 127.0.0.x.
#include "bookmarks/linkchecker.h"

#include "tests/support/httptestserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <QtGlobal>

#include <string>
#include <vector>

namespace {

class LinkCheckTest : public ::testing::Test
{
protected:
    // The variables are removed from the test process itself, before a test creates its checker.
    void SetUp() override
    {
        // Local addresses are never to go through a proxy of the machine.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        ASSERT_TRUE(server.listening());
    }
    HttpTestServer server;
};

// Every message Qt prints while one lives.
class QtMessages
{
public:
    // The list is shared by all instances, so it is emptied first; messages of an earlier test
    // would otherwise count here.
    QtMessages() { s_messages.clear(), m_previous = qInstallMessageHandler(&keep); }
    // Puts back the handler that was there before, which is why an instance must not be copied:
    // the copy would do so a second time.
    ~QtMessages() { qInstallMessageHandler(m_previous); }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;
    const std::vector<std::string>& all() const { return s_messages; }

private:
    // Qt takes a plain function without a context pointer, so this and the list it fills are
    // static. The text is kept and not printed.
    static void keep(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        s_messages.push_back(text.toStdString());
    }
    static inline std::vector<std::string> s_messages;
    QtMessageHandler m_previous = nullptr;
};

// Host names under the reserved .invalid domain resolve nowhere, as every
// name does on a machine without a network.
std::vector<std::string> unresolvable(int count, int from = 0)
{
    // With `from`, two calls give distinct names: unresolvable(3, 5) yields host5, host6 and
    // host7.
    std::vector<std::string> addresses;
    for (int k = from; k < from + count; ++k)
        addresses.push_back("http://host" + std::to_string(k) + ".linvara.invalid/");
    return addresses;
}

} // namespace

TEST_F(LinkCheckTest, EachAnswerGivesItsResult)
{
    // The reason only has to contain the given part, so an empty one accepts whatever is there.
    // The other fields must match exactly.
    struct Row
    {
        std::string address;
        LinkStatus status;
        int code;
        std::string reason; // a part of it
        std::string finalAddress;
    };
    const std::string other = "http://127.0.0.2:" + std::to_string(server.port());
    // A redirect counts as moved only if it is permanent, and the new address is the last one
    // reached by permanent steps: /permanent-then-temporary gives /temporary and not the place
    // that one leads to. Where the chain ends in a 404, the link is gone and has no new address.
    // The loop keeps the code 301 although its status is unreachable.
    const std::vector<Row> rows = {
        {server.url("/ok"), LinkStatus::Fine, 200, "", ""},
        {server.url("/nohead"), LinkStatus::Fine, 200, "", ""},
        {server.url("/headclose"), LinkStatus::Fine, 200, "", ""},
        {server.url("/temporary"), LinkStatus::Fine, 200, "", ""},
        {server.url("/chain301"), LinkStatus::Moved, 301, "", server.url("/ok")},
        {server.url("/chain308"), LinkStatus::Moved, 308, "", other + "/ok"},
        {server.url("/permanent-then-temporary"), LinkStatus::Moved, 301, "",
         server.url("/temporary")},
        {server.url("/moved-gone"), LinkStatus::Gone, 404, "", ""},
        {server.url("/loop"), LinkStatus::Unreachable, 301, "More than 10 redirects", ""},
        {server.url("/gone404"), LinkStatus::Gone, 404, "", ""},
        {server.url("/gone410"), LinkStatus::Gone, 410, "", ""},
        {server.url("/fail500"), LinkStatus::Failing, 500, "", ""},
        {server.url("/forbidden"), LinkStatus::Failing, 403, "", ""},
        {server.url("/silent"), LinkStatus::Unreachable, 0, "Timed out after 800 ms", ""},
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", LinkStatus::Unreachable, 0,
         "Connection refused", ""},
        {"http://nothing.invalid/", LinkStatus::Unreachable, 0, "No such host", ""},
        {"ftp://ftp.example/pub/", LinkStatus::NotChecked, 0, "Not http or https: ftp", ""},
        {"just some words", LinkStatus::NotChecked, 0, "No scheme", ""},
        {"http:///no-host", LinkStatus::Unreachable, 0, "Not a valid address", ""},
    };
    std::vector<std::string> addresses;
    for (const Row& r : rows)
        addresses.push_back(r.address);
    addresses.push_back(server.url("/ok")); // twice: checked once

    LinkChecker checker;
    LinkChecker::Limits limits;
    // Bounds the wait for /silent and shows up in the reason expected for it.
    limits.timeoutMs = 800;
    checker.setLimits(limits);
    int reported = 0;
    // The total counts distinct addresses: 20 go in, /ok twice, and 19 are reported. The count of
    // those done may never fall back.
    QObject::connect(&checker, &LinkChecker::progress, [&](int done, int total) {
        EXPECT_EQ(total, static_cast<int>(rows.size()));
        EXPECT_GE(done, reported);
        reported = done;
    });
    QElapsedTimer clock;
    clock.start();
    const std::vector<LinkCheck> results = checker.checkAll(addresses);
    EXPECT_LT(clock.elapsed(), 5000) << "only the silent server waits, for its timeout";
    EXPECT_EQ(reported, static_cast<int>(rows.size()));
    // One result per address given, in the same order and with repeats included. The loop below
    // indexes by it, so a wrong size ends the test.
    ASSERT_EQ(results.size(), addresses.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        const LinkCheck& c = results[k];
        // Compared as strings, since two C strings would be compared by pointer; a failure then
        // prints the names.
        EXPECT_EQ(statusName(c.status), std::string(statusName(r.status))) << r.address;
        EXPECT_EQ(c.code, r.code) << r.address;
        EXPECT_NE(c.reason.find(r.reason), std::string::npos) << r.address << ": " << c.reason;
        EXPECT_EQ(c.finalAddress, r.finalAddress) << r.address;
    }
    // The repeated /ok has its own entry, filled from the one check.
    EXPECT_EQ(results.back().status, LinkStatus::Fine);
    EXPECT_EQ(server.cookies(), 0) << "no cookie is kept";
    EXPECT_FALSE(checker.isRunning());
}

TEST_F(LinkCheckTest, NoHostSeesMoreThanTwoConnectionsAndNoMoreThanSixteenRequestsWait)
{
    // Each answer is held back so that requests overlap and the limits come into play.
    server.delayMs = 40;
    std::vector<std::string> addresses;
    for (int k = 0; k < 200; ++k) {
        // Ten hosts; the same path twice would be checked once.
        const std::string host = "127.0.0." + std::to_string(1 + k % 10);
        // Hosts repeat every ten addresses: k = 13 goes to 127.0.0.4. The query makes each address
        // distinct, so all 200 are requested.
        addresses.push_back(server.url("/slow", host.c_str()) + "?" + std::to_string(k));
    }
    LinkChecker checker;
    const std::vector<LinkCheck> results = checker.checkAll(addresses);
    for (const LinkCheck& c : results)
        ASSERT_EQ(c.status, LinkStatus::Fine) << c.reason;
    EXPECT_EQ(server.requests(), 200);
    // Ten hosts with two connections each would allow 20 at once, so the overall limit of 16 is
    // what holds them back. Both checks ask for equality: the limits must be kept and also
    // reached.
    EXPECT_EQ(server.mostOpenToOneHost(), 2);
    EXPECT_EQ(server.mostWaiting(), 16);
}

TEST_F(LinkCheckTest, CancelStopsEveryRequest)
{
    // Longer than the test waits, so the end can only come from the cancelling and not from an
    // answer.
    server.delayMs = 5000;
    std::vector<std::string> addresses;
    for (int k = 0; k < 40; ++k)
        addresses.push_back(server.url("/slow", ("127.0.0." + std::to_string(1 + k % 20)).c_str()) +
                            "?" + std::to_string(k));
    LinkChecker checker;
    bool finished = false;
    QObject::connect(&checker, &LinkChecker::finished, [&] { finished = true; });
    checker.start(addresses);
    // The delay gives requests time to reach the server before they are cancelled.
    QTimer::singleShot(200, &checker, [&] { checker.cancel(); });
    QElapsedTimer clock;
    clock.start();
    // The time bound turns a signal that never comes into a failed assertion below.
    while (!finished && clock.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(checker.wasCancelled());
    EXPECT_LT(clock.elapsed(), 2000);
    // The connections are closed: the server hears of it.
    while (server.openNow() > 0 && clock.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(server.openNow(), 0);
}

TEST_F(LinkCheckTest, FiftyNamesThatDoNotResolveFirstStopTheCheckAsOffline)
{
    // Created before the checker and so destroyed after it, which covers the checker's whole life.
    const QtMessages messages;
    // More names than the fifty that stop the check, with the working address last. The server
    // must therefore never be asked.
    std::vector<std::string> addresses = unresolvable(80);
    addresses.push_back(server.url("/ok"));
    LinkChecker checker;
    LinkChecker::Limits limits;
    limits.timeoutMs = 60'000; // lookups wait their turn on a busy machine
    checker.setLimits(limits);
    QElapsedTimer clock;
    clock.start();
    const std::vector<LinkCheck> results = checker.checkAll(addresses);
    EXPECT_LT(clock.elapsed(), 30'000);
    EXPECT_TRUE(checker.seemsOffline());
    EXPECT_FALSE(checker.isRunning());
    ASSERT_EQ(results.size(), addresses.size());
    int unresolved = 0;
    for (const LinkCheck& c : results) {
        if (c.reason == "No such host")
            ++unresolved;
        else
            EXPECT_EQ(c.reason, "Not checked: no host name resolved");
    }
    // Lookups run side by side, so a few more than fifty may have failed by the time the check
    // stops. Fewer than 80 shows that it did not go through the whole list.
    EXPECT_GE(unresolved, 50);
    EXPECT_LT(unresolved, 80);
    EXPECT_EQ(server.requests(), 0);
    // No reply is aborted after it failed (Qt would warn of a second error).
    EXPECT_EQ(messages.all(), std::vector<std::string>{});
}

namespace {

// The limit is five names in the test below, so `unresolvedFirst` puts the answering address just
// before it, just after it, or at the very front.
struct OfflineCase
{
    const char* name;
    int unresolvedFirst; // names that do not resolve before the local server's
    bool offline;
};

class OfflineAfterTheLimit : public LinkCheckTest, public ::testing::WithParamInterface<OfflineCase>
{};

} // namespace

TEST_P(OfflineAfterTheLimit, OnlyWhenNoNameResolvedBefore)
{
    const OfflineCase& c = GetParam();
    std::vector<std::string> addresses = unresolvable(c.unresolvedFirst);
    addresses.push_back(server.url("/ok"));
    // Numbered on from the first batch, since a repeated name would be checked only once.
    for (const std::string& more : unresolvable(3, c.unresolvedFirst))
        addresses.push_back(more);
    LinkChecker checker;
    LinkChecker::Limits limits;
    limits.parallel = 1; // one after another: the order is the list's
    // With four names first, the local server answers before the limit is reached. The three names
    // after it bring the failures to seven, yet the check goes on. With five first, it stops
    // before the server's turn.
    limits.offlineAfter = 5;
    checker.setLimits(limits);
    const std::vector<LinkCheck> results = checker.checkAll(addresses);
    EXPECT_EQ(checker.seemsOffline(), c.offline);
    ASSERT_EQ(results.size(), addresses.size());
    // The addresses before it number `unresolvedFirst`, so that is also its index.
    const LinkCheck& local = results[static_cast<std::size_t>(c.unresolvedFirst)];
    EXPECT_EQ(local.status, c.offline ? LinkStatus::NotChecked : LinkStatus::Fine) << local.reason;
    // The last name tells whether the check got to the end: it was either looked up and not found,
    // or never tried.
    EXPECT_EQ(results.back().reason,
              c.offline ? "Not checked: no host name resolved" : "No such host");
}

INSTANTIATE_TEST_SUITE_P(, OfflineAfterTheLimit,
                         ::testing::Values(OfflineCase{"OneLessThenOneThatAnswers", 4, false},
                                           OfflineCase{"AsManyAsTheLimitBeforeAny", 5, true},
                                           OfflineCase{"OneThatAnswersFirst", 0, false}),
                         [](const auto& row) { return std::string(row.param.name); });
