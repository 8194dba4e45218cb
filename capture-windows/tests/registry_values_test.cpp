#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/registry_string.hpp"
#include "registry/windows_version.hpp"
#include "testsupport/dir_registry.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using namespace recorder_capture_windows::registry;
using Root = RegistryRoot;

constexpr const char* VERSION_KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::vector<std::uint8_t> utf16le(std::u16string_view units) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t u : units) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

std::optional<std::string> read_value(const testsupport::DirRegistry& registry, const std::vector<std::uint8_t>& bytes) {
    registry.set_value(Root::CurrentUser, "Software\\Test", "v", bytes);
    auto key = registry.open_key(Root::CurrentUser, "Software\\Test");
    EXPECT_TRUE(key);
    return key ? read_registry_string(*key, "v") : std::nullopt;
}

TEST(RegistryString, BytesAreReadAsUtf16WithTheTrailingNulsRemoved) {
    testsupport::DirRegistry registry;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"a text with its terminator", utf16le(u"22H2\0"), "22H2"},
        {"several trailing NULs", utf16le(std::u16string(u"19045\0\0\0", 8)), "19045"},
        {"a NUL inside stays", utf16le(std::u16string(u"a\0b\0", 4)), std::string("a\0b", 3)},
        {"an empty value", {}, ""},
        {"only NULs", utf16le(std::u16string(u"\0\0", 2)), ""},
        {"an odd last byte is dropped", {'O', 0, 'K', 0, 'x'}, "OK"},
        {"Czech letters", utf16le(u"\u017elu\u0165ou\u010dk\u00fd"), "\u017elu\u0165ou\u010dk\u00fd"},
        {"a pair of surrogates", utf16le(u"\U0001F600"), "\U0001F600"},
        {"a lone high surrogate", utf16le(std::u16string{u'a', char16_t(0xD83D), u'b'}), "a\uFFFDb"},
        {"a lone low surrogate at the end", utf16le(std::u16string{u'a', char16_t(0xDE00)}), "a\uFFFD"},
        {"512 bytes are read whole", utf16le(std::u16string(256, u'x')), std::string(256, 'x')},
        {"513 bytes are absent, not cut", std::vector<std::uint8_t>(513, 'x'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_value(registry, c.bytes), c.text) << c.what;
}

TEST(RegistryString, AMissingValueIsAbsent) {
    testsupport::DirRegistry registry;
    registry.create_key(Root::CurrentUser, "Software\\Test");
    auto key = registry.open_key(Root::CurrentUser, "Software\\Test");
    ASSERT_TRUE(key);
    EXPECT_EQ(read_registry_string(*key, "Missing"), std::nullopt);
}

TEST(RegistryString, WideNulFormEndsInOneZeroUnit) {
    EXPECT_EQ(to_wide_nul(""), std::u16string(1, u'\0'));
    EXPECT_EQ(to_wide_nul("NonPackaged"), std::u16string(u"NonPackaged\0", 12));
    EXPECT_EQ(to_wide_nul("mikrofon \u017e"), std::u16string(u"mikrofon \u017e\0", 11));
    EXPECT_EQ(to_wide_nul("\U0001F600"), std::u16string(u"\U0001F600\0", 3));
    EXPECT_EQ(to_wide_nul("a\xFF"), std::u16string(u"a\uFFFD\0", 3));
}

struct VersionCase {
    const char* what;
    std::optional<std::string> build;
    std::optional<std::string> display;
    std::optional<std::string> release;
    WindowsVersion expected;
};

TEST(WindowsVersionFromRegistry, BuildAndDisplayVersionAreReadByTheirRules) {
    const std::vector<VersionCase> cases = {
        {"a current system", "22631", "23H2", "2009", {"23H2", 22631, true}},
        {"blanks around the build", " \t19045 ", "22H2", std::nullopt, {"22H2", 19045, true}},
        {"a build with a revision", "19045.3803", "22H2", std::nullopt, {"22H2", 19045, true}},
        {"digits followed by letters", "22631abc", "", std::nullopt, {"", 22631, true}},
        {"only letters", "abc", std::nullopt, std::nullopt, {"", 0, false}},
        {"above 32 bits", "4294967296", std::nullopt, std::nullopt, {"", 0, false}},
        {"the largest 32-bit build", "4294967295", std::nullopt, std::nullopt, {"", 4294967295u, true}},
        {"no build value", std::nullopt, "21H2", std::nullopt, {"21H2", 0, false}},
        {"just below the consent store", "18361", std::nullopt, "1903", {"1903", 18361, false}},
        {"the first build with it", "18362", std::nullopt, "1903", {"1903", 18362, true}},
        {"release id when display version is absent", "17763", std::nullopt, "1809", {"1809", 17763, false}},
        {"an empty display version stays empty", "19041", "", "2004", {"", 19041, true}},
        {"display version kept untrimmed", "19045", " 22H2 ", std::nullopt, {" 22H2 ", 19045, true}},
    };
    for (const auto& c : cases) {
        auto registry = std::make_shared<testsupport::DirRegistry>();
        registry->create_key(Root::LocalMachine, VERSION_KEY);
        if (c.build) registry->set_string(Root::LocalMachine, VERSION_KEY, "CurrentBuildNumber", *c.build);
        if (c.display) registry->set_string(Root::LocalMachine, VERSION_KEY, "DisplayVersion", *c.display);
        if (c.release) registry->set_string(Root::LocalMachine, VERSION_KEY, "ReleaseId", *c.release);
        EXPECT_EQ(RegistryVersionReader(registry).read_windows_version(), c.expected) << c.what;
    }
}

TEST(WindowsVersionFromRegistry, AnUnreadableKeyGivesTheUnknownVersionAndAWarning) {
    testsupport::LogCapture logs;
    auto registry = std::make_shared<testsupport::DirRegistry>();
    EXPECT_EQ(RegistryVersionReader(registry).read_windows_version(), (WindowsVersion{"", 0, false}));
    EXPECT_EQ(logs.messages("recorder_capture_windows::registry", spdlog::level::warn),
              std::vector<std::string>{"verzi Windows nelze z registru vyčíst"});
}

TEST(WindowsVersionFromRegistry, ABuildValueLongerThanTheBufferCountsAsMissing) {
    auto registry = std::make_shared<testsupport::DirRegistry>();
    registry->set_string(Root::LocalMachine, VERSION_KEY, "CurrentBuildNumber", "19045" + std::string(300, ' '));
    registry->set_string(Root::LocalMachine, VERSION_KEY, "DisplayVersion", "22H2");
    EXPECT_EQ(RegistryVersionReader(registry).read_windows_version(), (WindowsVersion{"22H2", 0, false}));
}

}  // namespace
