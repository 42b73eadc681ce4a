// A free list of owned objects: pointers pushed and popped at the back under
// a recursive mutex, so pools shared by several owners (trees and layouts on
// different threads) can recycle their objects without allocating. Whatever
// is still in the list when it goes away is deleted.
#pragma once

#include <mutex>
#include <vector>

template <typename T>
class LockedPointerList {
public:
    LockedPointerList() = default;
    ~LockedPointerList() { deleteAll(); }
    LockedPointerList(const LockedPointerList&) = delete;
    LockedPointerList& operator=(const LockedPointerList&) = delete;

    void push(T* item)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_items.push_back(item);
    }

    // The last pushed item, or null when the list is empty.
    T* pop()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_items.empty())
            return nullptr;
        T* item = m_items.back();
        m_items.pop_back();
        return item;
    }

    size_t size() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_items.size();
    }

    // Deletes every item, the last pushed first; the list keeps its capacity.
    void deleteAll()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        while (!m_items.empty()) {
            delete m_items.back();
            m_items.pop_back();
        }
    }

private:
    mutable std::recursive_mutex m_mutex;
    std::vector<T*> m_items;
};
