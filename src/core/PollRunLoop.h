#pragma once
// A real-time run loop on poll(2): watched file descriptors, one-shot and repeating timers, and
// work posted from any thread. Tests and benchmarks use it where the program uses Qt's loop.

#include "core/ChangeStream.h"
#include "core/RunLoop.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora {

class PollRunLoop : public RunLoop {
public:
    PollRunLoop();
    ~PollRunLoop() override;
    PollRunLoop(const PollRunLoop&) = delete;
    PollRunLoop& operator=(const PollRunLoop&) = delete;

    void post(std::function<void()> fn) override; // thread-safe
    WorkItemPtr after(double seconds, std::function<void()> fn) override;
    TimerPtr every(double seconds, std::function<void()> fn) override;
    double now() const override;

    // Calls fn on the loop whenever fd is readable, until the returned token is dropped.
    Subscription watchFd(int fd, std::function<void()> fn);
    // Calls fn on every turn just before the loop blocks (a connection whose library queues
    // events drains them here).
    Subscription beforeWait(std::function<void()> fn);
    // A display connection on this loop: `process` runs when fd is readable and before every
    // wait (its library may have queued events already read); once `connected` says no, the fd
    // is no longer watched (a dead socket stays readable forever).
    Subscription watchConnection(int fd, std::function<void()> process,
                                 std::function<bool()> connected);

    // Runs the loop for `seconds` of real time, or until quit().
    void runFor(double seconds);
    // Runs until pred() holds (checked after every turn) or `timeout` seconds passed; returns
    // whether pred() held.
    bool runUntil(const std::function<bool()>& pred, double timeout);
    // Makes the running runFor/runUntil return after the current turn.
    void quit();

private:
    struct State;
    // One turn: runs posted work, due timers and the before-wait hooks, then waits at most
    // until `deadline` (not at all when `done` already holds).
    void turn(double deadline, const std::function<bool()>* done);
    std::shared_ptr<State> state_;
};

} // namespace lumora
