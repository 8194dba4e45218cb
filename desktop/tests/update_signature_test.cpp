// Signature checks of update packages against signatures made by minisign itself.
#include <gtest/gtest.h>

#include <vector>

#include "testsupport/minisign_key.hpp"
#include "testsupport/temp_dir.hpp"
#include "update/minisign.hpp"

namespace {

namespace minisign = norvexia_recorder_lib::update::minisign;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct Keys {
    testsupport::TempDir dir;
    testsupport::MinisignKey release = testsupport::MinisignKey::generate(dir.path(), "release");
    testsupport::MinisignKey other = testsupport::MinisignKey::generate(dir.path(), "other");
    minisign::PublicKey key = minisign::parse_public_key_setting(release.public_key_setting()).value();
};

std::vector<std::string> lines_of(const std::string& minisig) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < minisig.size()) {
        const auto end = minisig.find('\n', start);
        lines.push_back(minisig.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Line `index` (0-based) of a .minisig text.
std::string line_of(const std::string& minisig, std::size_t index) { return lines_of(minisig).at(index); }

// The .minisig text with line `index` replaced.
std::string with_line(const std::string& minisig, std::size_t index, const std::string& line) {
    auto lines = lines_of(minisig);
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(UpdateSignature, PrehashedAndLegacySignaturesVerifyAndGiveTheTrustedComment) {
    Keys keys;
    const std::string package(300'000, 'x');
    for (bool legacy : {false, true}) {
        const auto minisig = keys.release.sign(package, "timestamp:1\tversion=0.1.6", legacy);
        EXPECT_EQ(minisig.substr(minisig.find('\n') + 1, 2), legacy ? "RW" : "RU") << "Ed and ED start differently";
        auto verified = minisign::verify(keys.key, minisig, bytes(package));
        ASSERT_TRUE(verified.has_value()) << verified.error();
        EXPECT_EQ(*verified, "timestamp:1\tversion=0.1.6");
    }
}

TEST(UpdateSignature, EveryTamperingIsRefused) {
    Keys keys;
    const std::string package = "the package bytes";
    const auto good = keys.release.sign(package, "version=0.1.6");
    const auto legacy = keys.release.sign(package, "version=0.1.6", true);
    std::string flipped = package;
    flipped[3] ^= 0x01;
    // The global signature of another comment: a valid line that does not belong to this trusted comment.
    const auto other_comment = keys.release.sign(package, "version=9.9.9");

    struct Case {
        const char* name;
        std::string minisig;
        std::string message;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"flipped byte", good, flipped, "the signature does not match the package"},
        {"flipped byte, legacy", legacy, flipped, "the signature does not match the package"},
        {"edited trusted comment", with_line(good, 2, "trusted comment: version=9.9.9"), package,
         "the trusted comment does not match its signature"},
        {"global signature of another comment", with_line(good, 3, line_of(other_comment, 3)), package,
         "the trusted comment does not match its signature"},
        {"another key", keys.other.sign(package, "version=0.1.6"), package, "the signature was made with another key"},
        {"missing signature", "", package, "the signature is not a minisign signature"},
        {"no untrusted comment", with_line(good, 0, "comment: x"), package, "the signature is not a minisign signature"},
        {"signature line not base64", with_line(good, 1, "RUQ!!!!"), package, "the signature line cannot be decoded"},
        {"signature line cut short", with_line(good, 1, line_of(good, 1).substr(0, 96)), package,
         "the signature line cannot be decoded"},
        {"global signature not base64", with_line(good, 3, "????"), package, "the global signature cannot be decoded"},
        // "Q" in place of the first "R" turns the algorithm's "E" into "A".
        {"unknown algorithm", with_line(good, 1, "Q" + line_of(good, 1).substr(1)), package,
         "the signature uses an unknown algorithm"},
    };
    for (const auto& c : cases) {
        auto verified = minisign::verify(keys.key, c.minisig, bytes(c.message));
        ASSERT_FALSE(verified.has_value()) << c.name;
        EXPECT_EQ(verified.error(), c.error) << c.name;
    }
}

TEST(UpdateSignature, PublicKeySettingIsTheWholeKeyFileInBase64) {
    Keys keys;
    const std::string setting = keys.release.public_key_setting();
    EXPECT_EQ(setting.size(), 152u);
    EXPECT_TRUE(minisign::parse_public_key_setting(setting).has_value());

    // "RWQ" + 53 more base64 characters: the key line alone is not the setting.
    const std::string key_line = "RWSbLsDaDL0O7UFtocIrmpEXfcGVcm/tLTSS2uDEz3yfUlJjBDDrTImP";
    EXPECT_FALSE(minisign::parse_public_key_setting(key_line).has_value());
    EXPECT_TRUE(minisign::parse_public_key_file("untrusted comment: k\n" + key_line + "\n").has_value());
    EXPECT_FALSE(minisign::parse_public_key_setting("").has_value());
    EXPECT_FALSE(minisign::parse_public_key_setting(setting + "#").has_value());
    EXPECT_FALSE(minisign::parse_public_key_file("untrusted comment: k\n" + key_line.substr(0, 52) + "\n").has_value());
    // A signature line is no key: its algorithm bytes say "ED".
    EXPECT_FALSE(minisign::parse_public_key_file("untrusted comment: k\nRUSbLsDaDL0O7UFtocIrmpEXfcGVcm/tLTSS2uDEz3yfUlJjBDDrTImP\n")
                     .has_value());
}

TEST(UpdateSignature, TheTrustedCommentNamesExactlyOneVersion) {
    struct Case {
        std::string comment;
        std::optional<std::string> version;
    };
    const std::vector<Case> cases = {
        {"version=0.1.6", "0.1.6"},
        {"timestamp:1740823200\tfile:norvexia-recorder\tversion=0.1.6", "0.1.6"},
        {"version=0.1.6 note", "0.1.6"},
        {"timestamp:1740823200\tfile:norvexia-recorder", std::nullopt},
        {"version=", std::nullopt},
        {"myversion=0.1.6", std::nullopt},
        {"version=0.1.6 version=0.1.7", std::nullopt},
    };
    for (const auto& c : cases) {
        auto version = minisign::trusted_comment_version(c.comment);
        EXPECT_EQ(version ? std::optional(*version) : std::nullopt, c.version) << c.comment;
    }
}

}  // namespace
