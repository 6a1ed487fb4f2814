/*
 * Tests ControlRequestReader at two levels: its bookkeeping of open connections with socketless
 * fakes, and its behaviour on the wire over loopback TCP. On the wire, a TcpControlListener hands
 * each accepted connection to the reader's serve, which gathers bytes until a request is complete
 * and passes it to a handler, and the handler answers on the same connection. Input that never
 * becomes a request is closed without an answer. Tests on the serial queue wait for work on
 * another thread by reading to the end or polling, while those on a manual or stepped executor
 * must run the work themselves.
 */
#include "control/control_request_reader.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/tcp_control_listener.h"
#include "platform/manual_executor.h"
#include "platform/serial_queue.h"
#include "support/eventually.h"
#include "support/mdns_sandbox.h"
#include "support/tcp_test_client.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TcpTestClient;

// Compared as a whole, so an added header, a changed order or a body would fail every test that
// uses it.
const std::string notFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string pingRequest = "GET /v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A POST of exactly `total` bytes, head and body together.
std::string postOfSize(std::size_t total)
{
    // The five zeros reserve the width of the length field, so the head is 54 bytes whatever the
    // body size. A total of 16384 gives a body of 16330 bytes.
    const std::string head = "POST /v1/bootstrap HTTP/1.1\r\nContent-Length: 00000\r\n\r\n";
    const std::size_t body = total - head.size();
    std::string length = std::to_string(body);
    // Pads the number to the reserved five digits. This holds for totals from 54 to 100,053;
    // outside that range one of the unsigned subtractions would wrap.
    length.insert(0, 5 - length.size(), '0');
    return "POST /v1/bootstrap HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n" + std::string(body, 'b');
}

// Passes everything through but reads one byte at a time.
class OneBytePerRead final : public ControlConnection {
public:
    explicit OneBytePerRead(std::shared_ptr<ControlConnection> inner) : inner_(std::move(inner)) {}

    const std::string& remoteHost() const override { return inner_->remoteHost(); }
    bool isTerminated() const override { return inner_->isTerminated(); }
    void start(std::shared_ptr<Executor> queue) override { inner_->start(std::move(queue)); }
    // Ignores the size asked for and requests one byte, which forces the reader to try parsing
    // after every single byte.
    void receive(std::size_t, ReceiveCompletion completion) override
    {
        // The callback holds a plain this pointer, so the wrapper has to live until the read has
        // completed.
        inner_->receive(1, [this, completion = std::move(completion)](std::optional<Bytes> content, bool isComplete,
                                                                      std::optional<int> error) {
            if (content) {
                // Counted before the byte is passed on, so by the time the reader acts on a byte
                // the count already includes it.
                ++bytesRead;
            }
            completion(std::move(content), isComplete, error);
        });
    }
    void send(Bytes bytes, SendCompletion completion) override
    {
        inner_->send(std::move(bytes), std::move(completion));
    }
    void setTerminationHandler(std::function<void()> handler) override
    {
        inner_->setTerminationHandler(std::move(handler));
    }
    void cancel() override { inner_->cancel(); }

    // Atomic because reads complete on the queue while the test also loads the count from its own
    // thread.
    std::atomic<std::size_t> bytesRead{0};

private:
    std::shared_ptr<ControlConnection> inner_;
};

// A connection with no socket: it counts how often it is asked whether it
// has ended, and ends when cancelled or when the test says the peer went.
class CountingConnection final : public ControlConnection {
public:
    const std::string& remoteHost() const override { return host_; }
    bool isTerminated() const override
    {
        ++terminationChecks;
        return terminated_;
    }
    // Nothing is started; the queue is only kept for later. It has to be set before send or
    // cancel, which post their callbacks to it.
    void start(std::shared_ptr<Executor> queue) override { queue_ = std::move(queue); }
    void receive(std::size_t, ReceiveCompletion completion) override { pendingRead_ = std::move(completion); }
    // Drops the bytes and reports success in a later job, never from inside the call.
    void send(Bytes, SendCompletion completion) override
    {
        if (completion) {
            queue_->async([completion = std::move(completion)] { completion(std::nullopt); });
        }
    }
    void setTerminationHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    // Queues two separate jobs, the end of the read first and the end notice second, and one test
    // stops between them. A second cancel does nothing.
    void cancel() override
    {
        if (terminated_) {
            return;
        }
        terminated_ = true;
        // The callback is taken out of the member before it is posted, so it can run only once.
        // Posting it keeps the reader from being re-entered while it is itself calling cancel.
        if (auto read = std::exchange(pendingRead_, nullptr)) {
            queue_->async([read = std::move(read)] { read(std::nullopt, false, ECANCELED); });
        }
        if (auto handler = std::exchange(handler_, nullptr)) {
            queue_->async(std::move(handler));
        }
    }

    // Every connection's checks, summed.
    static inline std::size_t terminationChecks = 0;

private:
    std::string host_ = "192.0.2.1";
    std::shared_ptr<Executor> queue_;
    ReceiveCompletion pendingRead_;
    std::function<void()> handler_;
    bool terminated_ = false;
};

// An executor that runs its jobs one at a time when the test says; what is
// posted for later never runs.
class SteppedExecutor final : public Executor {
public:
    void async(std::function<void()> work) override { jobs_.push_back(std::move(work)); }
    void asyncAfter(std::chrono::nanoseconds, std::function<void()> work) override
    {
        // The job is stored but not run, so no deadline can fire, while everything it captured
        // stays alive as long as the executor.
        later_.push_back(std::move(work));
    }
    uint64_t nowNanoseconds() const override { return 0; }
    bool isCurrent() const override { return true; }

    void runOne()
    {
        // The job is moved out and removed before it runs, because it may post further jobs to the
        // same queue. There must be a job waiting, as front on an empty deque is undefined.
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
    }
    void runAll()
    {
        // Checks the queue again after each job, so jobs posted by a running job are run as well.
        while (!jobs_.empty()) {
            runOne();
        }
    }

private:
    std::deque<std::function<void()>> jobs_;
    std::vector<std::function<void()>> later_;
};

// A test host that answers 404 to every request and keeps what it read.
class NotFoundHost {
public:
    // The deadline is a parameter so that a test waiting for it can shorten it.
    explicit NotFoundHost(std::shared_ptr<Executor> queue,
                          std::chrono::nanoseconds deadline = ControlRequestReader::requestDeadline)
        : queue_(queue)
    {
        reader_ = ControlRequestReader::create(
            queue,
            [this](HttpRequest request, const std::shared_ptr<ControlConnection>& connection) {
                {
                    // The request is stored before the answer goes out, so a client that has read
                    // its answer will find it counted. The lock is released before sending.
                    std::lock_guard guard(mutex_);
                    requests_.push_back(std::move(request));
                }
                ControlRequestReader::sendClose(HttpResponse::empty(404), connection);
            },
            deadline);
        // Port 0 lets the system pick a free port, which boundPort then reports, so hosts can run
        // side by side.
        listener_ = TcpControlListener::create(
            0, "127.0.0.1", queue,
            [this](std::shared_ptr<ControlConnection> connection) {
                if (wrap_) {
                    connection = wrap_(std::move(connection));
                }
                reader_->serve(connection);
            },
            nullptr);
    }

    uint16_t port() const { return listener_->boundPort(); }
    std::size_t requestCount()
    {
        std::lock_guard guard(mutex_);
        return requests_.size();
    }
    HttpRequest request(std::size_t index)
    {
        std::lock_guard guard(mutex_);
        // Returns a copy, so the caller can look at it after the lock is gone. An index with no
        // request throws.
        return requests_.at(index);
    }
    // Wraps each accepted connection before it is served (set before connecting).
    void wrapConnections(std::function<std::shared_ptr<ControlConnection>(std::shared_ptr<ControlConnection>)> wrap)
    {
        wrap_ = std::move(wrap);
    }
    ControlRequestReader& reader() { return *reader_; }

private:
    std::shared_ptr<Executor> queue_;
    std::shared_ptr<ControlRequestReader> reader_;
    std::unique_ptr<TcpControlListener> listener_;
    std::function<std::shared_ptr<ControlConnection>(std::shared_ptr<ControlConnection>)> wrap_;
    std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

class ControlRequestReaderTest : public ::testing::Test {
protected:
    // A fixture member outlives the hosts and readers, which are locals of the test bodies.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("rudodivo.server.control");
};

TEST_F(ControlRequestReaderTest, AConnectionThatEndsAfterItsServedFormWasReleasedForgetsNoOther)
{
    // A stepped executor is needed to stop exactly between the end of the read and the end notice,
    // which one run to idle would pass over.
    auto steps = std::make_shared<SteppedExecutor>();
    auto reader = ControlRequestReader::create(steps, [](HttpRequest, const std::shared_ptr<ControlConnection>&) {});
    std::vector<std::shared_ptr<CountingConnection>> open;
    // Whether freed memory is reused is up to the allocator, so the sequence is repeated. Each
    // round adds one connection that stays open, so the count must equal the round; a late notice
    // that removed the newcomer would leave it one short.
    for (std::size_t round = 1; round <= 20; ++round) {
        auto ending = std::make_shared<CountingConnection>();
        reader->serve(ending);
        // Cancelled: its read ends first, which lets go of the served form,
        // and its end notice comes after a new connection was served (which
        // may take the released one's memory).
        ending->cancel();
        steps->runOne();
        open.push_back(std::make_shared<CountingConnection>());
        reader->serve(open.back());
        steps->runAll();
        ASSERT_EQ(reader->openCount(), round) << round;
    }
    reader->cancelAll();
    steps->runAll();
    for (const auto& connection : open) {
        EXPECT_TRUE(connection->isTerminated());
    }
}

TEST_F(ControlRequestReaderTest, ServingAConnectionLooksAtNoOtherAndEachEndedOneIsForgotten)
{
    auto manual = std::make_shared<ManualExecutor>();
    auto reader = ControlRequestReader::create(manual, [](HttpRequest, const std::shared_ptr<ControlConnection>&) {});
    CountingConnection::terminationChecks = 0;
    std::vector<std::shared_ptr<CountingConnection>> connections;
    for (int i = 0; i < 2000; ++i) {
        connections.push_back(std::make_shared<CountingConnection>());
        reader->serve(connections.back());
    }
    manual->runUntilIdle();
    // Before, each new connection asked every earlier one: 1,999,000 checks.
    EXPECT_EQ(CountingConnection::terminationChecks, 0u);
    EXPECT_EQ(reader->openCount(), 2000u);

    // Cancels the even positions, 1000 of the 2000, so exactly half must remain.
    for (int i = 0; i < 2000; i += 2) {
        connections[static_cast<std::size_t>(i)]->cancel();
    }
    manual->runUntilIdle();
    EXPECT_EQ(reader->openCount(), 1000u);
    // The deadline closes the rest.
    manual->advance(5s);
    EXPECT_EQ(reader->openCount(), 0u);
}

TEST_F(ControlRequestReaderTest, ARequestInOneWriteIsAnsweredAndTheConnectionClosed)
{
    NotFoundHost host(queue);
    TcpTestClient client;
    ASSERT_EQ(client.connect("127.0.0.1", host.port()), 0);
    ASSERT_TRUE(client.write(pingRequest));
    // Returns once the server has closed, so the request count below is final and needs no
    // polling.
    const auto answer = client.readToEnd();
    EXPECT_EQ(answer.bytes, notFoundAnswer);
    EXPECT_TRUE(answer.closed);
    ASSERT_EQ(host.requestCount(), 1u);
    EXPECT_EQ(host.request(0).method, "GET");
    EXPECT_EQ(host.request(0).path, "/v1/ping");
}

TEST_F(ControlRequestReaderTest, ARequestReadOneBytePerReadParsesAfterItsLastByte)
{
    NotFoundHost host(queue);
    std::shared_ptr<OneBytePerRead> slow;
    // This callback runs on the queue, so slow is assigned there. That is why the wait below reads
    // it inside queue->sync and not directly from the test's thread.
    host.wrapConnections([&](std::shared_ptr<ControlConnection> connection) {
        slow = std::make_shared<OneBytePerRead>(std::move(connection));
        return slow;
    });
    TcpTestClient client;
    ASSERT_EQ(client.connect("127.0.0.1", host.port()), 0);
    // Holds back the final line feed. All other bytes have been read when the count is checked, so
    // a zero shows that the reader did not accept an unfinished head.
    ASSERT_TRUE(client.write(pingRequest.substr(0, pingRequest.size() - 1)));
    ASSERT_TRUE(
        eventually([&] { return queue->sync([&] { return slow && slow->bytesRead == pingRequest.size() - 1; }); }));
    EXPECT_EQ(host.requestCount(), 0u);
    ASSERT_TRUE(client.write(pingRequest.substr(pingRequest.size() - 1)));
    EXPECT_EQ(client.readToEnd().bytes, notFoundAnswer);
    EXPECT_EQ(host.requestCount(), 1u);
    EXPECT_EQ(slow->bytesRead.load(), pingRequest.size());
}

TEST_F(ControlRequestReaderTest, SixteenKilobytesAreAnsweredAndOneByteMoreIsClosedUnanswered)
{
    NotFoundHost host(queue);
    TcpTestClient atLimit;
    ASSERT_EQ(atLimit.connect("127.0.0.1", host.port()), 0);
    const std::string request = postOfSize(16384);
    ASSERT_EQ(request.size(), 16384u);
    ASSERT_TRUE(atLimit.write(request));
    EXPECT_EQ(atLimit.readToEnd().bytes, notFoundAnswer);
    ASSERT_EQ(host.requestCount(), 1u);
    // The limit covers head and body together: 16384 bytes less the 54 of the head leave a body of
    // 16330.
    EXPECT_EQ(host.request(0).body.size(), 16384u - 54u);

    // One byte more, and its body within the body limit: the bytes pass the
    // limit before the request is complete.
    TcpTestClient overLimit;
    ASSERT_EQ(overLimit.connect("127.0.0.1", host.port()), 0);
    ASSERT_TRUE(overLimit.write(postOfSize(16385)));
    const auto answer = overLimit.readToEnd();
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "");
    EXPECT_EQ(host.requestCount(), 1u);
}

TEST_F(ControlRequestReaderTest, AMalformedOrHalfClosedRequestIsClosedUnanswered)
{
    // The short deadline keeps the test quick, since a request whose body never arrives in full is
    // only closed when time runs out.
    NotFoundHost host(queue, 200ms);
    const std::vector<std::string> unanswered = {
        "GET\t/v1/ping HTTP/1.1\r\n\r\n",                          // tab: never a request
        "GET /v1/ping HTTP/1.1\n\n",                               // bare line feeds
        "POST /v1/probe HTTP/1.1\r\nContent-Length: -1\r\n\r\n",   // negative length
        "POST /v1/probe HTTP/1.1\r\nContent-Length: 9\r\n\r\nab",  // body not all there
    };
    for (const auto& bytes : unanswered) {
        TcpTestClient client;
        ASSERT_EQ(client.connect("127.0.0.1", host.port()), 0);
        ASSERT_TRUE(client.write(bytes));
        const auto answer = client.readToEnd();
        EXPECT_TRUE(answer.closed) << bytes;
        EXPECT_EQ(answer.bytes, "") << bytes;
    }
    // A client that half-closes before its request is complete is closed at
    // once, well before the deadline would.
    NotFoundHost patient(queue);
    TcpTestClient halfClosed;
    ASSERT_EQ(halfClosed.connect("127.0.0.1", patient.port()), 0);
    ASSERT_TRUE(halfClosed.write("GET /v1/ping HTTP/1.1\r\n"));
    ::shutdown(halfClosed.descriptor(), SHUT_WR);
    // Three seconds is less than the default deadline of five, so a close seen within it must come
    // from the half-close and not from the timer.
    const auto answer = halfClosed.readToEnd(3s);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "");
    EXPECT_EQ(host.requestCount() + patient.requestCount(), 0u);
}

TEST_F(ControlRequestReaderTest, AnIdleClientIsClosedUnansweredAtTheDeadline)
{
    // Time moves only through advance, so the deadline can be tested to the millisecond without
    // really waiting.
    auto manual = std::make_shared<ManualExecutor>();
    NotFoundHost host(manual);
    TcpTestClient client;
    ASSERT_EQ(client.connect("127.0.0.1", host.port()), 0);
    // The connection is handed over and served (its deadline armed).
    ASSERT_TRUE(eventually([&] {
        // The accepted connection reaches the executor at a moment the test does not control, so
        // it runs what has arrived and looks again until the deadline is the one thing pending.
        manual->runUntilIdle();
        return manual->pendingCount() == 1;
    }));
    // One millisecond short of five seconds. The client must see neither bytes nor a close, and
    // the next step of 1 ms then reaches the deadline exactly.
    manual->advance(4999ms);
    EXPECT_FALSE(client.readable(50ms));
    manual->advance(1ms);
    const auto answer = client.readToEnd();
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "");
    manual->runUntilIdle();
    EXPECT_EQ(host.requestCount(), 0u);
}

TEST_F(ControlRequestReaderTest, AClientKilledMidReplyEndsOnlyItsConnection)
{
    // The default action of SIGPIPE ends the process; a write to the reset
    // connection must not raise it.
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // The earlier action is saved and put back at the end. Without the default action, a process
    // that already ignores SIGPIPE would pass even if the write raised it.
    ASSERT_EQ(::sigaction(SIGPIPE, &byDefault, &previous), 0);

    std::atomic<int> writeError{0};
    auto reader = ControlRequestReader::create(queue, [&](HttpRequest,
                                                          const std::shared_ptr<ControlConnection>& connection) {
        // Far more than the socket buffers hold, so the write is still
        // going when the client goes away.
        const HttpResponse large{200, std::vector<uint8_t>(16 * 1024 * 1024, 'a'), HttpResponse::ContentType::binary};
        // The callback keeps its own reference to the connection, so it can still close it after
        // the handler has returned. A successful write would leave the value at 0, so the wait
        // below ends only on a real error.
        connection->send(large.encoded(), [&writeError, connection](std::optional<int> error) {
            writeError = error.value_or(0);
            connection->cancel();
        });
    });
    auto listener = TcpControlListener::create(
        0, "127.0.0.1", queue, [&](std::shared_ptr<ControlConnection> c) { reader->serve(c); }, nullptr);

    TcpTestClient client;
    ASSERT_EQ(client.connect("127.0.0.1", listener->boundPort()), 0);
    ASSERT_TRUE(client.write(pingRequest));
    // Reading the first eight bytes proves that the reply is under way before the client goes
    // away.
    EXPECT_EQ(client.readSome(8), "HTTP/1.1");
    client.abort();
    ASSERT_TRUE(eventually([&] { return writeError.load() != 0; }));
    // Either error is correct: which one appears depends on whether the write meets the reset
    // itself or comes after it.
    EXPECT_TRUE(writeError == EPIPE || writeError == ECONNRESET) << writeError;

    // Still serving.
    NotFoundHost host(queue);
    TcpTestClient next;
    ASSERT_EQ(next.connect("127.0.0.1", host.port()), 0);
    ASSERT_TRUE(next.write(pingRequest));
    EXPECT_EQ(next.readToEnd().bytes, notFoundAnswer);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(ControlRequestReaderTest, AnAnswerClosedWithRequestBytesUnreadReachesThePeerWhole)
{
    // 256 KiB: far more than the client's small receive window, so most of
    // the answer still waits in the server's send buffer when its write
    // completes and the connection is closed.
    const std::string body(256 * 1024, 'a');
    auto reader = ControlRequestReader::create(queue, [&](HttpRequest, const std::shared_ptr<ControlConnection>& c) {
        ControlRequestReader::sendClose(
            HttpResponse{200, std::vector<uint8_t>(body.begin(), body.end()), HttpResponse::ContentType::binary}, c);
    });
    auto listener = TcpControlListener::create(
        0, "127.0.0.1", queue, [&](std::shared_ptr<ControlConnection> c) { reader->serve(c); }, nullptr);

    TcpTestClient client;
    // Must come before connect, because the receive window is settled from the buffer size when
    // the connection is made.
    client.limitReceiveBuffer(4096);
    ASSERT_EQ(client.connect("127.0.0.1", listener->boundPort()), 0);
    // The request and 10,000 bytes more in one write: the reader takes at
    // most 8192 bytes at a time and stops at the complete request, so
    // about 2,000 stay unread.
    ASSERT_TRUE(client.write(pingRequest + std::string(10000, 'x')));
    // The request has 42 bytes, so 10,042 were sent and one read of 8192 leaves 1,850. Closing a
    // TCP socket with unread input normally sends a reset, which can throw away data still queued;
    // the client would then see an error or a shortened answer.
    const auto answer = client.readToEnd();
    EXPECT_EQ(answer.error, 0) << std::strerror(answer.error);
    EXPECT_TRUE(answer.closed);
    const std::string expected =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 262144\r\n"
        "Connection: close\r\n\r\n" +
        body;
    EXPECT_EQ(answer.bytes.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 256 KiB; the
    // size check above tells whether bytes are missing.
    EXPECT_TRUE(answer.bytes == expected);
}

TEST_F(ControlRequestReaderTest, CurlSeesOnlyTheStatusLineAndTheThreeHeaders)
{
    const std::string curl = testing::findProgram("curl");
    if (curl.empty()) {
        GTEST_SKIP() << "curl is not installed";
    }
    NotFoundHost host(queue);
    // The -i option puts the status line and headers into the output, so the comparison covers the
    // whole answer. Curl's own limit of five seconds ends before the outer ten.
    const std::string output = testing::runCapturing(
        {curl, "-si", "--max-time", "5", "http://127.0.0.1:" + std::to_string(host.port()) + "/v1/anything"}, {},
        "/dev/null", 10s);
    EXPECT_EQ(output, notFoundAnswer);
    ASSERT_EQ(host.requestCount(), 1u);
    EXPECT_EQ(host.request(0).path, "/v1/anything");
    // Curl sends the name as "Host", so this also shows that the lookup does not depend on the
    // sender's letter case.
    EXPECT_EQ(host.request(0).header("host"), "127.0.0.1:" + std::to_string(host.port()));
}

}  // namespace
}  // namespace rudodivo
