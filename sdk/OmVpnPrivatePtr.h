// OmVpnPrivatePtr<T>: the one owning pointer to a private record that every
// exported SDK class holds. Copies copy the record, assignment replaces it
// (copy and move alike), and a moved-from object reads as a new empty one,
// so a class holding it gets all five special members right by defaulting
// them in its source file, where T is complete.
#pragma once

template <class T>
class OmVpnPrivatePtr {
public:
    OmVpnPrivatePtr() : m_record(new T()) {}
    OmVpnPrivatePtr(const OmVpnPrivatePtr& other) : m_record(new T(*other)) {}
    OmVpnPrivatePtr(OmVpnPrivatePtr&& other) noexcept : m_record(other.m_record) { other.m_record = nullptr; }
    OmVpnPrivatePtr& operator=(const OmVpnPrivatePtr& other)
    {
        if (this != &other) {
            T* copy = new T(*other); // made first: a failed copy leaves this one intact
            delete m_record;
            m_record = copy;
        }
        return *this;
    }
    OmVpnPrivatePtr& operator=(OmVpnPrivatePtr&& other) noexcept
    {
        if (this != &other) {
            delete m_record;
            m_record = other.m_record;
            other.m_record = nullptr;
        }
        return *this;
    }
    ~OmVpnPrivatePtr() { delete m_record; }

    T& operator*()
    {
        if (!m_record)
            m_record = new T();
        return *m_record;
    }
    const T& operator*() const { return m_record ? *m_record : empty(); }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }

private:
    static const T& empty()
    {
        static const T record{};
        return record;
    }

    T* m_record;
};
