#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

// The process-wide object held in slot, made on first use. When slot is
// empty, make() runs under creation, and only while slot is still empty once
// the lock is held; make() stores what it made in slot itself, when and if
// its own rule says so, and its result is returned. Any thread may call.
template <typename T, typename Make>
T* onceInstance(std::atomic<T*>& slot, QMutex& creation, Make make)
{
    T* object = slot.load(std::memory_order_acquire);
    if (object)
        return object;
    QMutexLocker lock(&creation);
    object = slot.load(std::memory_order_acquire);
    if (object)
        return object;
    return make();
}
