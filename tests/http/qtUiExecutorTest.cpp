// The Qt hand-over: tasks posted from other threads run on the event loop's
// thread, and the control server works against a real Qt event loop with the
// host cycle's 1 ms timer running, also when a handler runs a nested loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <future>

#include "httpTestSupport.h"
#include "control/controlHandler.h"
#include "control/qtUiExecutor.h"

namespace dorvane {
namespace {

using test::RawAnswer;

// Runs the event loop until the future is ready (bounded).
template <class T>
bool processUntilReady(std::future<T>& f, int limitMs = 10000) {
    // The deadline is fixed once, before the loop, so the bound holds however many times events
    // are processed; the default gives ten seconds.
    const double end = test::monotonicMs() + limitMs;
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (test::monotonicMs() > end) return false;
        // Each pass processes events for at most 5 ms and then checks the future again. The future
        // is filled on another thread, but the server's work posted to the executor only runs
        // inside this call, so without it the future would never become ready.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

TEST(QtUiExecutor, TasksRunOnTheEventLoopThreadInTheOrderPosted) {
    QtUiExecutor executor;
    const std::thread::id ui = std::this_thread::get_id();
    // Each poster thread has its own vector of indices. The tasks append to it only when they run,
    // which the test expects to be on this thread.
    std::vector<std::vector<int>> seen(4);
    std::atomic<int> wrongThread{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                executor.post([&, t, i] {
                    if (std::this_thread::get_id() != ui) ++wrongThread;
                    seen[t].push_back(i);
                    ++ran;
                });
        });
    for (auto& p : posters) p.join();
    // No event has been processed yet, so every posted task must still be queued even though all
    // four posters have finished.
    EXPECT_EQ(ran, 0) << "nothing runs before the event loop does";
    const double end = test::monotonicMs() + 5000;
    while (ran < 800 && test::monotonicMs() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(ran, 800);
    EXPECT_EQ(wrongThread, 0);
    // Only the order within one poster is checked; how the four posters interleave with each other
    // is left open.
    for (const auto& s : seen)
        for (int i = 0; i < 200; ++i) ASSERT_EQ(s[i], i);
}

class QtControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        station.directory = dir.path();
        station.ports = {"COM3", "COM4"};
        station.records = {{"t", "Yes", "Sensor", "0102030405060708", "1", "2", "3", "4", "65535"}};
        ControlServer::Options options;
        options.address = "127.0.0.1";
        // The server hands each request to the executor, so the handler runs on whichever thread
        // processes Qt events.
        server = std::make_unique<ControlServer>(executor, requestHandlerFor(handler), options);
        // Port 0 lets the system choose a free port, which is read back on the next line.
        ASSERT_TRUE(server->start(0));
        port = server->port();
        QObject::connect(&tick, &QTimer::timeout, [this] { ++ticks; });
        // The 1 ms timer stands in for the host cycle; counting its ticks shows whether the event
        // loop keeps turning while requests are served.
        tick.start(1);
    }

    std::future<RawAnswer> sendLater(const std::string& bytes) {
        // The port is copied into the task so the round trip never touches the fixture from the
        // other thread.
        return std::async(std::launch::async, [bytes, p = port] { return test::roundTrip(p, bytes); });
    }

    test::TempDir dir;
    test::FakeStation station;
    ControlHandler handler{station};
    QtUiExecutor executor;
    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
    QTimer tick;
    int ticks = 0;
};

TEST_F(QtControlServerTest, RequestIsHandledOnTheEventLoopThread) {
    auto answer = sendLater(test::request("GET", "/DeviceList.txt"));
    ASSERT_TRUE(processUntilReady(answer));
    const RawAnswer a = answer.get();
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body, "t;Yes;Sensor;0102030405060708;1;2;3;4;65535\r\n");
    EXPECT_EQ(station.lastThread, std::this_thread::get_id());
}

TEST_F(QtControlServerTest, StopInsideANestedEventLoopWhileAnotherRequestWaits) {
    // The dongle configuration runs a nested event loop; the window closes
    // during it (the server is stopped there) while a second request waits.
    std::future<RawAnswer> waiting;
    double stopMs = -1;
    // This runs when the POST below applies DonglePort=COM3, so the nested loop starts while that
    // request is still unanswered.
    station.onApply = [&] {
        waiting = sendLater(test::request("GET", "/DeviceList.txt"));
        QEventLoop nested;
        // After 300 ms inside the nested loop, the server is stopped from within it and the stop
        // is timed.
        QTimer::singleShot(300, &nested, [&] {
            const double before = test::monotonicMs();
            server->stop();
            stopMs = test::monotonicMs() - before;
            nested.quit();
        });
        nested.exec();
    };
    auto command = sendLater(test::request("POST", "/System.txt", "DonglePort=COM3"));
    ASSERT_TRUE(processUntilReady(command)) << "the stop hung";
    ASSERT_TRUE(waiting.valid());
    ASSERT_TRUE(processUntilReady(waiting));
    EXPECT_GE(stopMs, 0.0);
    EXPECT_LT(stopMs, 5000.0);
    // Both requests are expected to get an empty answer, because the server stopped before either
    // was answered.
    EXPECT_TRUE(command.get().empty());
    EXPECT_TRUE(waiting.get().empty());
    EXPECT_EQ(station.applied, (std::vector<std::string>{"COM3"}));
    // At least 300 ms passed in the nested loop, so a 1 ms timer that kept running gives well over
    // 100 ticks.
    EXPECT_GT(ticks, 100) << "the 1 ms timer went on running";
}

}  // namespace
}  // namespace dorvane

int main(int argc, char** argv) {
    // The application object must exist before any test runs, because QTimer and processEvents
    // need it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
