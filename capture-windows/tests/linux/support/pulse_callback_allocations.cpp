#include "support/pulse_callback_allocations.hpp"

#include <dlfcn.h>
#include <pulse/stream.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "support/allocation_counter.hpp"

namespace pulse_test {

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> read_calls{0};
std::atomic<std::size_t> write_calls{0};
std::atomic<std::size_t> allocations_seen{0};

// The counting state of the thread a callback runs on. A library function called from the callback pauses
// the count; one that the library calls through its exported name nests, and only the outermost resumes.
thread_local bool in_callback = false;
thread_local int library_depth = 0;
thread_local std::size_t counted = 0;
thread_local std::optional<audio_test::AllocationCounter> counter;

void pause_count() {
    if (!counter) return;
    counted += counter->count();
    counter.reset();
}

void resume_count() {
    if (in_callback) counter.emplace();
}

class LibraryCall {
public:
    LibraryCall() {
        if (library_depth++ == 0) pause_count();
    }
    ~LibraryCall() {
        if (--library_depth == 0) resume_count();
    }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

// libpulse's own definition of a function that this program defines too.
template <class Function> Function library_function(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "libpulse has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

// A callback that a stream set, called through the wrapper that counts it.
struct SetCallback {
    pa_stream_request_cb_t callback;
    void* userdata;
    std::atomic<std::size_t>* calls;
};

std::mutex set_callbacks_lock;
std::map<std::pair<pa_stream*, std::atomic<std::size_t>*>, std::unique_ptr<SetCallback>> set_callbacks;

void counted_callback(pa_stream* stream, std::size_t bytes, void* userdata) {
    const auto* set = static_cast<const SetCallback*>(userdata);
    if (!watching.load()) {
        set->callback(stream, bytes, set->userdata);
        return;
    }
    in_callback = true;
    counted = 0;
    resume_count();
    set->callback(stream, bytes, set->userdata);
    pause_count();
    in_callback = false;
    allocations_seen += counted;
    ++*set->calls;
}

using SetRequestCallback = void (*)(pa_stream*, pa_stream_request_cb_t, void*);

void wrap(SetRequestCallback set_in_library, std::atomic<std::size_t>& calls, pa_stream* stream,
          pa_stream_request_cb_t callback, void* userdata) {
    std::lock_guard guard(set_callbacks_lock);
    const auto key = std::pair{stream, &calls};
    if (!callback) {
        set_in_library(stream, nullptr, nullptr);
        set_callbacks.erase(key);
        return;
    }
    auto set = std::make_unique<SetCallback>(SetCallback{callback, userdata, &calls});
    set_in_library(stream, &counted_callback, set.get());
    set_callbacks[key] = std::move(set);
}

}  // namespace

CallbackAllocationWatch::CallbackAllocationWatch() {
    read_calls = 0;
    write_calls = 0;
    allocations_seen = 0;
    watching = true;
}

CallbackAllocationWatch::~CallbackAllocationWatch() { watching = false; }

CallbackAllocations CallbackAllocationWatch::seen() const {
    return CallbackAllocations{read_calls.load(), write_calls.load(), allocations_seen.load()};
}

}  // namespace pulse_test

// The test program's own definitions of these libpulse functions come before the library's: the capture code
// linked into it calls them, and they call the library's.
extern "C" {

void pa_stream_set_read_callback(pa_stream* stream, pa_stream_request_cb_t callback, void* userdata) {
    static const auto in_library = pulse_test::library_function<pulse_test::SetRequestCallback>(
        "pa_stream_set_read_callback");
    pulse_test::wrap(in_library, pulse_test::read_calls, stream, callback, userdata);
}

void pa_stream_set_write_callback(pa_stream* stream, pa_stream_request_cb_t callback, void* userdata) {
    static const auto in_library = pulse_test::library_function<pulse_test::SetRequestCallback>(
        "pa_stream_set_write_callback");
    pulse_test::wrap(in_library, pulse_test::write_calls, stream, callback, userdata);
}

std::size_t pa_stream_readable_size(const pa_stream* stream) {
    pulse_test::LibraryCall call;
    static const auto in_library = pulse_test::library_function<decltype(&pa_stream_readable_size)>(
        "pa_stream_readable_size");
    return in_library(stream);
}

int pa_stream_peek(pa_stream* stream, const void** data, std::size_t* bytes) {
    pulse_test::LibraryCall call;
    static const auto in_library = pulse_test::library_function<decltype(&pa_stream_peek)>("pa_stream_peek");
    return in_library(stream, data, bytes);
}

int pa_stream_drop(pa_stream* stream) {
    pulse_test::LibraryCall call;
    static const auto in_library = pulse_test::library_function<decltype(&pa_stream_drop)>("pa_stream_drop");
    return in_library(stream);
}

std::size_t pa_stream_writable_size(const pa_stream* stream) {
    pulse_test::LibraryCall call;
    static const auto in_library = pulse_test::library_function<decltype(&pa_stream_writable_size)>(
        "pa_stream_writable_size");
    return in_library(stream);
}

int pa_stream_begin_write(pa_stream* stream, void** data, std::size_t* bytes) {
    pulse_test::LibraryCall call;
    static const auto in_library = pulse_test::library_function<decltype(&pa_stream_begin_write)>(
        "pa_stream_begin_write");
    return in_library(stream, data, bytes);
}

int pa_stream_cancel_write(pa_stream* stream) {
    pulse_test::LibraryCall call;
    static const auto in_library = pulse_test::library_function<decltype(&pa_stream_cancel_write)>(
        "pa_stream_cancel_write");
    return in_library(stream);
}

int pa_stream_write(pa_stream* stream, const void* data, std::size_t bytes, pa_free_cb_t free_callback,
                    std::int64_t offset, pa_seek_mode_t seek) {
    pulse_test::LibraryCall call;
    static const auto in_library = pulse_test::library_function<decltype(&pa_stream_write)>("pa_stream_write");
    return in_library(stream, data, bytes, free_callback, offset, seek);
}

}  // extern "C"
