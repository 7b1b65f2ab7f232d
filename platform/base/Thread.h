#pragma once
// A named, joinable thread. The destructor joins, so no thread outlives its owner.
#include <functional>
#include <string>
#include <thread>

class CThread {
  public:
    CThread() = default;
    ~CThread() { Join(); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts `body` on a new thread named `name` (at most 15 characters are kept); false when
    // a thread is already running or none could be started.
    bool Start(std::string name, std::function<void()> body);
    void Join();
    bool IsRunning() const { return m_thread.joinable(); }
    bool IsCurrent() const { return m_thread.get_id() == std::this_thread::get_id(); }

  private:
    std::thread m_thread;
};
