#include "entry/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "threads/thread_name.hpp"

namespace norvexia_recorder_lib::entry {

namespace {

struct Job {
    ContextBuilder builder;
    std::optional<config::AppContext> result;
    std::string failure;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    // Named for what it makes: the generated application context.
    recorder_core::name_this_thread("context-build");
    // Nothing may unwind out of a thread start routine.
    try {
        auto built = job->builder();
        if (built) {
            job->result = std::move(*built);
        } else {
            job->failure = std::move(built.error());
        }
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

}  // namespace

std::expected<config::AppContext, ContextFailure> build_context_on_own_thread(ContextBuilder builder) {
    Job job{std::move(builder), std::nullopt, {}};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return std::unexpected(ContextFailure{ContextFailure::Kind::ThreadNotCreated,
                                              std::string("unable to create thread with 8MiB stack: ") +
                                                  std::strerror(rc)});
    }
    pthread_join(thread, nullptr);
    if (!job.result) return std::unexpected(ContextFailure{ContextFailure::Kind::BuilderFailed, job.failure});
    return std::move(*job.result);
}

}  // namespace norvexia_recorder_lib::entry
