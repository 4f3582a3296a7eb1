/*
 * Runs jobs on the thread that called Attach by queuing them under a mutex and waking the Qt loop
 * through an eventfd that a QSocketNotifier watches; its handler drains the queue with Serve. Send
 * blocks on the condition variable until its item is done or the hand-over is closed, while Post
 * only queues. The same condition variable wakes WaitUntil, which serves the queue itself while
 * the UI thread is blocked. Before Attach, or without a Qt application or eventfd, jobs run at
 * once on the calling thread.
 */
#include "platform/core/UiHandOver.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The job running on this thread, innermost; for HandedOverAt.
thread_local const UiHandOver::Stamp* t_running = nullptr;

// Marks the job as the one running on this thread for its duration.
class RunningScope {
public:
    explicit RunningScope(const UiHandOver::Stamp& stamp) : m_previous(t_running) { t_running = &stamp; }
    ~RunningScope() { t_running = m_previous; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    const UiHandOver::Stamp* m_previous;
};

} // namespace

struct UiHandOver::State {
    struct Item {
        Job job;
        // Stamped when Send or Post builds the item, before it is queued; HandedOverAt reports
        // this value while the job runs.
        Stamp handedOver{std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
        std::atomic<bool> cancelled{false};
        bool done = false; // guarded by mutex
    };

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Item>> queue;
    // Lets Close and WaitUntil reach jobs in flight, including nested ones started by a WaitUntil
    // inside a job.
    std::vector<std::shared_ptr<Item>> running; // UI thread only, innermost last
    bool closed = false;
    bool attached = false;
    std::thread::id uiThread;
    int wakeFd = -1;
    QSocketNotifier* notifier = nullptr; // UI thread only

    void Wake()
    {
        // Each write adds to the eventfd counter, and one read in ClearWake resets it to zero.
        // Several wakes before the loop turns therefore give one Serve, which still drains the
        // whole queue.
        const std::uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void ClearWake()
    {
        std::uint64_t value;
        while (read(wakeFd, &value, sizeof value) < 0 && errno == EINTR) {
        }
    }

    // Runs the jobs waiting now, in order. UI thread.
    void Serve()
    {
        for (;;) {
            std::shared_ptr<Item> item;
            {
                std::lock_guard lock(mutex);
                if (closed || queue.empty())
                    return;
                item = std::move(queue.front());
                queue.pop_front();
                running.push_back(item);
            }
            {
                RunningScope scope(item->handedOver);
                // The lock is not held while the job runs, so workers can queue more jobs and the
                // job may itself call WaitUntil.
                item->job(item->cancelled);
            }
            std::lock_guard lock(mutex);
            std::erase(running, item);
            item->done = true;
            cv.notify_all();
        }
    }
};

UiHandOver::UiHandOver() : m_state(std::make_shared<State>())
{
    // If eventfd fails, wakeFd stays -1 and Attach refuses, so every job runs on its caller's
    // thread.
    m_state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

UiHandOver::~UiHandOver()
{
    Close();
    delete m_state->notifier;
    m_state->notifier = nullptr;
    if (m_state->wakeFd >= 0)
        close(m_state->wakeFd);
}

void UiHandOver::Attach()
{
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (s.attached || !QCoreApplication::instance() || s.wakeFd < 0)
            return;
        s.uiThread = std::this_thread::get_id();
    }
    // The notifier is the connection's context, so the lambda's raw State pointer goes away with
    // it; the destructor deletes the notifier while m_state still holds the State.
    s.notifier = new QSocketNotifier(s.wakeFd, QSocketNotifier::Read);
    State* raw = &s;
    QObject::connect(s.notifier, &QSocketNotifier::activated, s.notifier, [raw] {
        raw->ClearWake();
        raw->Serve();
    });
    std::lock_guard lock(s.mutex);
    // attached is set only after the connection exists, so no Send queues a job before anything
    // can wake on it.
    s.attached = true;
}

bool UiHandOver::OnUiThread() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->attached && m_state->uiThread == std::this_thread::get_id();
}

bool UiHandOver::Send(const Job& job)
{
    State& s = *m_state;
    auto item = std::make_shared<State::Item>();
    item->job = job;
    {
        std::unique_lock lock(s.mutex);
        if (s.closed)
            return false;
        // On the UI thread the job runs inline, because waiting for the loop this thread is itself
        // running would never end.
        if (!s.attached || s.uiThread == std::this_thread::get_id()) {
            lock.unlock();
            RunningScope scope(item->handedOver);
            job(item->cancelled);
            return true;
        }
        s.queue.push_back(item);
        // A user-interface wait serves it now, not at its next check.
        s.cv.notify_all();
    }
    s.Wake();
    std::unique_lock lock(s.mutex);
    s.cv.wait(lock, [&] { return item->done || s.closed; });
    // A job released by WaitUntil is done but cancelled, and one dropped by Close is not done;
    // both give false.
    return item->done && !item->cancelled.load();
}

void UiHandOver::Post(std::function<void()> job)
{
    State& s = *m_state;
    auto item = std::make_shared<State::Item>();
    item->job = [job = std::move(job)](const std::atomic<bool>&) { job(); };
    {
        std::unique_lock lock(s.mutex);
        if (s.closed)
            return;
        // Unlike Send, a Post from the attached UI thread is queued and runs at the loop's next
        // turn.
        if (!s.attached) {
            lock.unlock();
            RunningScope scope(item->handedOver);
            item->job(item->cancelled);
            return;
        }
        s.queue.push_back(item);
        s.cv.notify_all();
    }
    s.Wake();
}

void UiHandOver::Close()
{
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    s.closed = true;
    for (auto& item : s.running)
        item->cancelled = true;
    // Dropped items never run; their senders wake on closed and return false.
    s.queue.clear();
    s.cv.notify_all();
}

bool UiHandOver::IsClosed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

void UiHandOver::WaitUntil(const std::function<bool()>& done)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    // Waiting from inside a job: its sender can never see it finish, so let
    // it go on now; the job itself stops at its next step.
    for (auto& item : s.running) {
        if (!item->done) {
            item->cancelled = true;
            item->done = true;
        }
    }
    s.cv.notify_all();
    for (;;) {
        if (done())
            return;
        if (!s.closed && !s.queue.empty()) {
            lock.unlock();
            s.Serve();
            lock.lock();
            continue;
        }
        s.cv.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void UiHandOver::Notify()
{
    std::lock_guard lock(m_state->mutex);
    m_state->cv.notify_all();
}

UiHandOver::Stamp UiHandOver::HandedOverAt()
{
    // RunningScope restores the outer stamp on exit, so nested jobs leave the innermost one here.
    if (t_running)
        return *t_running;
    return Stamp{std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}
