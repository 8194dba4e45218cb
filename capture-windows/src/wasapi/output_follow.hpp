#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "mixer/mixer.hpp"
#include "wasapi/audio_host.hpp"
#include "wasapi/problem_slot.hpp"
#include "wasapi/system_audio_streams.hpp"

namespace recorder_capture_windows::wasapi {

inline constexpr std::chrono::milliseconds OUTPUT_FOLLOW_POLL_MS{250};

// The follow-up thread's stop request; it also cuts the thread's sleep short, so that a stop does not
// wait out the rest of a pass.
class FollowStop {
public:
    void request();
    bool requested() const;
    // Sleeps `duration` unless the stop is requested first; true when it was.
    bool sleep_for(std::chrono::milliseconds duration);

private:
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool requested_ = false;
};

// What the follow-up thread shares with its capture run.
struct FollowState {
    std::shared_ptr<FollowStop> follow_stop;
    std::shared_ptr<std::atomic<bool>> output_changed;
    std::shared_ptr<recorder_audio::mixer::Mixer> mixer;
    std::shared_ptr<SystemAudioStreams> system_streams;
    std::shared_ptr<ProblemSlot> problem_slot;
    std::shared_ptr<AudioHost> host;
};

// Every pass: when a stream reported a change of the default device, opens the system sound on the
// current default output, renews the Mixer's system input for its rate and swaps the new streams in; when
// that fails, drops the old streams and leaves the problem text. Returns once the stop is requested.
void follow_default_output(FollowState state);

// The follow-up thread's body: nothing it throws leaves the thread, which then ends with a log line.
void output_follow_thread_main(FollowState state) noexcept;

}  // namespace recorder_capture_windows::wasapi
