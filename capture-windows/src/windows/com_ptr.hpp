#pragma once

#include <objbase.h>

#include <utility>

namespace recorder_capture_windows::windows {

// One reference to a COM interface, released when the holder goes.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : raw_(other.raw_) {
        if (raw_) raw_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }

    void reset() {
        if (raw_) std::exchange(raw_, nullptr)->Release();
    }
    Interface* get() const { return raw_; }
    Interface* operator->() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // Where a call that hands out a new reference writes it; the old one is released first.
    Interface** put() {
        reset();
        return &raw_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

private:
    Interface* raw_ = nullptr;
};

// Memory that COM handed out with CoTaskMemAlloc, freed when the holder goes.
template <class T>
class CoTaskMemory {
public:
    CoTaskMemory() = default;
    ~CoTaskMemory() { CoTaskMemFree(raw_); }
    CoTaskMemory(const CoTaskMemory&) = delete;
    CoTaskMemory& operator=(const CoTaskMemory&) = delete;

    T* get() const { return raw_; }
    T* operator->() const { return raw_; }
    T** put() {
        CoTaskMemFree(raw_);
        raw_ = nullptr;
        return &raw_;
    }

private:
    T* raw_ = nullptr;
};

// Joins the calling thread to the multithreaded apartment once; the thread stays in it for its life (a thread
// already in a single-threaded apartment stays there: the audio interfaces work from either).
inline void enter_com_apartment() {
    thread_local const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)joined;
}

}  // namespace recorder_capture_windows::windows
