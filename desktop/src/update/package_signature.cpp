#include "update/package_signature.hpp"

#include "update/minisign.hpp"

namespace norvexia_recorder_lib::update {

std::expected<void, UpdateError> verify_package(const Update& update, std::span<const std::uint8_t> package) {
    auto fail = [](std::string description) {
        return std::unexpected(UpdateError{UpdateErrorKind::Signature, std::move(description)});
    };
    const auto key = minisign::parse_public_key_setting(update.pubkey);
    if (!key) return fail(key.error());
    const auto comment = minisign::verify(*key, update.signature, package);
    if (!comment) return fail(comment.error());
    const auto version = minisign::trusted_comment_version(*comment);
    if (!version) return fail(version.error());
    if (*version != update.version) {
        return fail("the package is signed as version " + *version + ", not " + update.version);
    }
    return {};
}

}  // namespace norvexia_recorder_lib::update
