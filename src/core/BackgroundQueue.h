#pragma once
// Runs work off the main thread. A job returns a completion, which the queue hands back to the
// main loop (RunLoop::post). Jobs must not touch main-thread state; completions may.

#include "core/RunLoop.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora {

using Completion = std::function<void()>;
using Job = std::function<Completion()>;

class BackgroundQueue {
public:
    virtual ~BackgroundQueue() = default;
    virtual void submit(Job job) = 0;
};

// A fixed pool of reused worker threads.
class ThreadPoolQueue : public BackgroundQueue {
public:
    ThreadPoolQueue(RunLoop& loop, unsigned threads);
    ~ThreadPoolQueue() override; // finishes running jobs, drops queued ones
    void submit(Job job) override;
    // `work` runs on a worker thread each time the pool falls idle: the job that ends is the last
    // one running and none is queued. Set it before the first submit.
    void setIdleWork(std::function<void()> work);

private:
    void workerLoop();
    RunLoop& loop_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    unsigned running_ = 0;
    bool stopping_ = false;
    std::function<void()> idleWork_;
    std::vector<std::thread> workers_;
};

// For tests: jobs wait until the test runs them (`runAll`), on the test's thread, so the order
// of results is fully controlled. Completions are posted to the loop as usual.
class ManualBackgroundQueue : public BackgroundQueue {
public:
    explicit ManualBackgroundQueue(RunLoop& loop) : loop_(loop) {}
    void submit(Job job) override {
        if (immediate_)
            submitImmediate(std::move(job));
        else
            jobs_.push_back(std::move(job));
    }
    // Runs the oldest job; false when none is waiting.
    bool runOne();
    int runAll();
    size_t waiting() const { return jobs_.size(); }
    // Runs jobs as soon as they are submitted.
    void setImmediate(bool on) { immediate_ = on; }

private:
    void submitImmediate(Job job);
    RunLoop& loop_;
    std::deque<Job> jobs_;
    bool immediate_ = false;
};

} // namespace lumora
