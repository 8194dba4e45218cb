#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "update/update_error.hpp"

namespace norvexia_recorder_lib::update {

// The program file as it was before an installation, kept under a second name beside the new one until the
// new program has started: an update whose program cannot start must not cost the user the program. Unless
// it is put back, the kept file is removed when this is dropped.
class PreviousProgram {
public:
    PreviousProgram(std::filesystem::path program, std::filesystem::path kept)
        : program_(std::move(program)), kept_(std::move(kept)) {}
    PreviousProgram(PreviousProgram&& other) noexcept
        : program_(std::move(other.program_)), kept_(std::exchange(other.kept_, {})) {}
    PreviousProgram& operator=(PreviousProgram&&) = delete;
    PreviousProgram(const PreviousProgram&) = delete;
    ~PreviousProgram() { discard(); }

    // Puts the previous program back at its path in one step, the same file with its bytes and mode; the
    // installed one is gone. When that fails the kept file stays where it is, as the one good copy.
    std::expected<void, UpdateError> restore();
    // The new program runs: the previous one is no longer needed.
    void discard();

private:
    std::filesystem::path program_;
    // Empty once restored or discarded.
    std::filesystem::path kept_;
};

// Puts `package` in place of the program file: written to a new file beside it, synced, given the
// program's mode bits, then renamed over it, so that the program is either the old file or the whole new
// one. The bytes are the ones in memory that were verified; nothing is read back from disk. The previous
// program is linked to a second name first and handed back kept; when it cannot be kept, nothing is
// installed.
std::expected<PreviousProgram, UpdateError> replace_program(std::span<const std::uint8_t> package,
                                                            const std::filesystem::path& program);

}  // namespace norvexia_recorder_lib::update
