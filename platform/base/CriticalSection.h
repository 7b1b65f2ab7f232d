#pragma once
// Critical sections are recursive on the original platform, and the media framework's base
// classes re-enter their filter lock, so every lock here is a recursive mutex.
#include <mutex>

// The media framework's lock (CCritSec) and its scoped holder (CAutoLock).
class CCritSec {
  public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    // For std::unique_lock / std::condition_variable_any.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

  private:
    std::recursive_mutex m_mutex;
};

class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
    ~CAutoLock() { m_lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    CCritSec* m_lock;
};

// The control framework's lock (CCriticalSection) and its scoped holder (CSingleLock).
class CCriticalSection : public CCritSec {};

class CSingleLock {
  public:
    explicit CSingleLock(CCriticalSection* lock, bool initialLock = false) : m_lock(lock) {
        if (initialLock) Lock();
    }
    ~CSingleLock() { Unlock(); }
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;

    void Lock() {
        if (!m_locked) {
            m_lock->Lock();
            m_locked = true;
        }
    }
    void Unlock() {
        if (m_locked) {
            m_locked = false;
            m_lock->Unlock();
        }
    }
    bool IsLocked() const { return m_locked; }

  private:
    CCriticalSection* m_lock;
    bool m_locked = false;
};
