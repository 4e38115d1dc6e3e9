#include "app/QtRunLoop.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace lumora {

namespace {

int toMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0; // also NaN
    double ms = std::ceil(seconds * 1000.0);
    return ms > 2e9 ? 2000000000 : int(ms);
}

// The QTimer belongs to the event loop, not to the handle: a one-shot task runs even when its
// handle is dropped, and deleting a timer from inside its own timeout is deferred.
class QtWorkItem : public WorkItem {
public:
    explicit QtWorkItem(QTimer* timer) : timer_(timer) {}
    void cancel() override {
        cancelled_ = true;
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
    }
    bool isCancelled() const override { return cancelled_; }

private:
    QPointer<QTimer> timer_;
    bool cancelled_ = false;
};

class QtTimer : public Timer {
public:
    explicit QtTimer(QTimer* timer) : timer_(timer) {}
    ~QtTimer() override { invalidate(); }
    void invalidate() override {
        if (!timer_) return;
        timer_->stop();
        // The callback may be what invalidates the timer; deleting it there would pull the
        // emitting object out from under Qt.
        timer_->deleteLater();
        timer_ = nullptr;
    }
    bool isValid() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};

} // namespace

QtRunLoop::QtRunLoop() = default;
QtRunLoop::~QtRunLoop() = default;

void QtRunLoop::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

WorkItemPtr QtRunLoop::after(double seconds, std::function<void()> fn) {
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    auto item = std::make_shared<QtWorkItem>(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
        timer->deleteLater();
        fn();
    });
    timer->start(toMilliseconds(seconds));
    return item;
}

TimerPtr QtRunLoop::every(double seconds, std::function<void()> fn) {
    auto* timer = new QTimer(&context_);
    timer->setTimerType(seconds >= kCoarseFrom ? Qt::CoarseTimer : Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
    timer->start(std::max(1, toMilliseconds(seconds)));
    return std::make_unique<QtTimer>(timer);
}

double QtRunLoop::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace lumora
