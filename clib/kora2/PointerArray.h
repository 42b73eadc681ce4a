// A growable array of owned pointers with a read cursor, used by the body
// comparison: elements are sorted once and then walked in step with other
// sorted lists, so each directory costs one sort and linear walks.
#pragma once

#include "om/omsysutil.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace OMKora2 {

template <typename T>
class PointerArray {
public:
    PointerArray() = default;
    explicit PointerArray(bool owns) : ownsItems(owns) {}
    ~PointerArray() { clear(); }
    PointerArray(const PointerArray&) = delete;
    PointerArray& operator=(const PointerArray&) = delete;

    // Appends; 1, or 0 when memory runs out (the element stays the caller's).
    int push(T* item)
    {
        if (count == capacity) {
            T** grown = new (std::nothrow) T*[capacity + kGrowth];
            if (!grown)
                return 0;
            if (items)
                std::memcpy(grown, items, sizeof(T*) * count);
            delete[] items;
            items = grown;
            capacity += kGrowth;
        }
        items[count++] = item;
        return 1;
    }

    void sort(int (*compare)(const void*, const void*))
    {
        if (count > 0)
            OMsysutil::om_sort(items, count, sizeof(T*), compare);
    }

    void reset() { cursor = 0; }
    // 0: the element at the cursor; -1: that element, then the cursor moves
    // on; 1: the cursor moves on, then the element there. Null past the end.
    T* get(int step)
    {
        if (step > 0)
            ++cursor;
        T* item = cursor < count ? items[cursor] : nullptr;
        if (step < 0 && cursor < count)
            ++cursor;
        return item;
    }
    T* next() { return get(-1); }
    T* begin()
    {
        reset();
        return next();
    }
    T* at(size_t index) const { return index < count ? items[index] : nullptr; }

    void clear()
    {
        if (ownsItems)
            for (size_t i = 0; i < count; ++i)
                release(items[i]);
        delete[] items;
        items = nullptr;
        count = capacity = cursor = 0;
    }

    T** items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    size_t cursor = 0;
    bool ownsItems = true;

private:
    static const size_t kGrowth = 32;

    // Strings are arrays; objects go through their virtual destructor.
    template <typename U>
    static void release(U* item)
    {
        if constexpr (std::is_same<U, wchar_t>::value || std::is_same<U, char>::value)
            delete[] item;
        else
            delete item;
    }
};

} // namespace OMKora2
