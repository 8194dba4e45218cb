#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/capture_backend.hpp"
#include "capture/segment_sink.hpp"
#include "capture/segment_writer.hpp"
#include "clock/clock.hpp"
#include "oggopus/ogg_opus_format.hpp"
#include "opus/opus_encoder.hpp"

namespace recorder_audio::capture {

// The segment sink that records real sound: per segment it starts the platform capture, opens an Ogg/Opus
// file and runs a writer thread. The encoder is kept from one segment to the next of the same recording,
// so that the joined file is one unbroken encoder stream. Not thread-safe: the recorder's mutex guards it.
class AudioSession final : public recorder_core::capture::SegmentSink {
public:
    explicit AudioSession(std::unique_ptr<CaptureBackend> capture,
                          std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock());
    ~AudioSession() override;
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    std::expected<void, recorder_core::PlatformError> start_segment(const std::filesystem::path& path) override;
    std::expected<void, recorder_core::PlatformError> finish_segment() override;
    recorder_core::capture::Levels levels() const override;
    std::shared_ptr<const recorder_core::capture::SegmentFormat> format() const override { return format_; }
    std::optional<std::string> problem() const override;
    bool writer_failed() const override;

    // Whether an encoder is kept for the next segment of the same recording.
    bool holds_encoder() const { return encoder_.has_value(); }

private:
    struct OpenSegment {
        std::filesystem::path path;
        std::shared_ptr<mixer::Mixer> mixer;
        std::shared_ptr<std::atomic<bool>> stop;
        std::shared_ptr<FailureSlot> failure;
        std::shared_ptr<WriterOutcome> outcome;
        std::thread thread;
    };

    std::expected<void, recorder_core::PlatformError> salvage_segment(const std::filesystem::path& path,
                                                                      const std::string& reason);
    void close_open_segment();

    std::unique_ptr<CaptureBackend> capture_;
    std::shared_ptr<const recorder_core::Clock> clock_;
    std::shared_ptr<oggopus::OggOpusFormat> format_;
    std::optional<opus::OpusEncoder> encoder_;
    std::optional<OpenSegment> open_;
    std::optional<std::string> warning_;
};

// True when a segment with this file stem continues the recording of the segment before it ("seg-" and a
// number of 1 or more), so that it may take over that segment's encoder.
bool continues_recording(const std::filesystem::path& path);

}  // namespace recorder_audio::capture
