#pragma once

#include "dsp/GrowableBuffer.h"

#include <memory>
#include <new>

// An array of owned object pointers kept in a GrowableBuffer (8 bytes per pointer). The objects
// are destroyed with Deleter by deleteAll() and by the destructor, always from the last element
// to the first. Emptying keeps the storage for the next fill.
//
// Not safe for concurrent use.
template<typename T, typename Deleter = std::default_delete<T>>
struct PointerArray : GrowableBuffer
{
    PointerArray() noexcept = default;
    explicit PointerArray(std::int32_t growthStep) noexcept : GrowableBuffer(growthStep) {}
    ~PointerArray() { deleteAll(); }

    int size() const noexcept { return sizeBytes / static_cast<int>(sizeof(T*)); }

    // Element i, or null when i is outside [0, size()) or nothing is allocated.
    T* get(int index) const noexcept
    {
        if (data == nullptr || index < 0 || index >= size())
            return nullptr;
        return as<T*>()[index];
    }

    // Element i, unchecked: for loops over 0 <= i < size().
    T* operator[](int index) const noexcept { return as<T*>()[index]; }

    // Appends item and returns it, or returns null (array unchanged) when the storage cannot grow.
    // On failure the caller still owns item.
    T* add(T* item) noexcept
    {
        const int count = size();
        const int wantedBytes = (count + 1) * static_cast<int>(sizeof(T*));
        resize(wantedBytes, false);
        if (sizeBytes != wantedBytes)
            return nullptr;
        as<T*>()[count] = item;
        return item;
    }

    // Appends a new default-constructed T and returns it; when the array cannot grow the new T is
    // destroyed again and null is returned. The first form lets the allocation's std::bad_alloc
    // through; the second returns null for it too.
    T* addNew()
    {
        T* item = new T();
        return keepOrDestroy(item);
    }
    T* addNew(const std::nothrow_t& tag) noexcept
    {
        T* item = new (tag) T();
        return item != nullptr ? keepOrDestroy(item) : nullptr;
    }

    // Removes the pointer at index without destroying the object; ignores an index out of range.
    void removeAt(int index) noexcept
    {
        const int count = size();
        if (index < 0 || index >= count)
            return;
        T** items = as<T*>();
        for (int i = index; i + 1 < count; ++i)
            items[i] = items[i + 1];
        resize((count - 1) * static_cast<int>(sizeof(T*)), false);
    }

    // Destroys the objects from index count on, last first, and shortens the array to count
    // elements; the storage stays allocated. Nothing happens when count >= size().
    void truncate(int count) noexcept
    {
        for (int i = size() - 1; i >= 0 && i >= count; --i)
        {
            if (T* item = as<T*>()[i])
                Deleter()(item);
            resize(i * static_cast<int>(sizeof(T*)), false);
        }
    }

    // Destroys every object, last first, and empties the array; the storage stays allocated.
    void deleteAll() noexcept
    {
        truncate(0);
        resize(0, false);
    }

private:
    T* keepOrDestroy(T* item) noexcept
    {
        if (add(item) != nullptr)
            return item;
        Deleter()(item);
        return nullptr;
    }
};
