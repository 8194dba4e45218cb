#include <gtest/gtest.h>

#include "capture_fakes.hpp"
#include "command_fixture.hpp"
#include "registry/consent_store.hpp"
#include "testsupport/dir_registry.hpp"

namespace {

using namespace command_fixture;
namespace cw = recorder_capture_windows;
using Root = cw::registry::RegistryRoot;

const std::string STORE(cw::registry::CONSENT_STORE_KEY);
const std::string NONPACKAGED = STORE + "\\NonPackaged";

const std::string kNoInput = "Žádný vstupní zvukový přístroj — připoj mikrofon nebo headset, bez něj nahrávat nelze.";
const std::string kDenied =
    "Mikrofon je zakázaný v Nastavení → Soukromí a zabezpečení → Mikrofon. Zapni „Přístup k mikrofonu“ i „Povolit "
    "klasickým aplikacím přístup k mikrofonu“.";
const std::string kUnknown =
    "Stav mikrofonu nelze z Windows vyčíst — pokud nahrávání selže, zkontroluj Nastavení → Soukromí a zabezpečení → "
    "Mikrofon.";
const std::string kDetection =
    "Tato verze Windows neumí ohlásit, která aplikace používá mikrofon — schůzku poznáme jen z titulku okna, takže "
    "nahrávání někdy bude potřeba spustit ručně.";

// A device that only has a name (none: the name cannot be read).
class NamedDevice final : public cw::wasapi::AudioDevice {
public:
    NamedDevice(bool output, std::optional<std::string> name) : output_(output), name_(std::move(name)) {}
    bool is_output() const override { return output_; }
    std::expected<std::string, cw::wasapi::AudioError> display_name() const override {
        if (!name_) return std::unexpected(cw::wasapi::AudioError{cw::wasapi::AudioErrorKind::Backend, "no name"});
        return *name_;
    }
    std::expected<cw::wasapi::StreamConfig, cw::wasapi::AudioError> default_config() const override {
        return std::unexpected(cw::wasapi::AudioError{});
    }
    std::expected<std::unique_ptr<cw::wasapi::AudioStream>, cw::wasapi::AudioError> build_input_stream(
        const cw::wasapi::StreamConfig&, cw::wasapi::InputCallback, cw::wasapi::ErrorCallback) override {
        ADD_FAILURE() << "the checklist opened a stream";
        return std::unexpected(cw::wasapi::AudioError{});
    }
    std::expected<std::unique_ptr<cw::wasapi::AudioStream>, cw::wasapi::AudioError> build_output_stream(
        const cw::wasapi::StreamConfig&, cw::wasapi::OutputCallback, cw::wasapi::ErrorCallback) override {
        ADD_FAILURE() << "the checklist opened a stream";
        return std::unexpected(cw::wasapi::AudioError{});
    }

private:
    bool output_;
    std::optional<std::string> name_;
};

// The default devices as a test sets them.
struct Devices {
    enum class Kind { None, Named, Nameless, QueryFails };
    Kind input = Kind::Named;
    Kind output = Kind::Named;
};

class DeviceHost final : public cw::wasapi::AudioHost {
public:
    Devices devices;
    // False: no sound server accepts the host, as at log-in before the desktop started one.
    bool reachable = true;

    std::expected<std::string, cw::wasapi::AudioError> sound_server() override {
        if (!reachable) {
            return std::unexpected(cw::wasapi::AudioError{cw::wasapi::AudioErrorKind::Backend, "Connection refused"});
        }
        return std::string("test");
    }
    std::expected<std::unique_ptr<cw::wasapi::AudioDevice>, cw::wasapi::AudioError> default_input_device() override {
        return device(devices.input, false, "Vestavěný mikrofon");
    }
    std::expected<std::unique_ptr<cw::wasapi::AudioDevice>, cw::wasapi::AudioError> default_output_device() override {
        return device(devices.output, true, "Reproduktory");
    }
    std::string capture_mode() const override { return "test loopback"; }

private:
    static std::expected<std::unique_ptr<cw::wasapi::AudioDevice>, cw::wasapi::AudioError> device(Devices::Kind kind,
                                                                                                 bool output,
                                                                                                 const char* name) {
        switch (kind) {
            case Devices::Kind::None:
                return nullptr;
            case Devices::Kind::Named:
                return std::make_unique<NamedDevice>(output, name);
            case Devices::Kind::Nameless:
                return std::make_unique<NamedDevice>(output, std::nullopt);
            case Devices::Kind::QueryFails:
                break;
        }
        return std::unexpected(cw::wasapi::AudioError{cw::wasapi::AudioErrorKind::Backend, "server spadl"});
    }
};

// The commands over a consent store in a folder, a fixed system version and devices a test sets.
struct PermissionsFixture {
    CommandFixture f;
    std::shared_ptr<testsupport::DirRegistry> registry = std::make_shared<testsupport::DirRegistry>();
    std::shared_ptr<DeviceHost> host = std::make_shared<DeviceHost>();

    explicit PermissionsFixture(cw::PrivacyModel privacy = cw::PrivacyModel::ConsentStore) : privacy(privacy) {
        set_version("", 0);
    }

    cw::PrivacyModel privacy;

    void set_version(std::string display, std::uint32_t build) {
        auto platform = capture_fakes::platform(std::nullopt, cw::registry::windows_version(std::move(display), build));
        platform->privacy = privacy;
        platform->audio_host = host;
        platform->signals.watch.registry = registry;
        f.state().capture_platform = platform;
    }

    nlohmann::ordered_json status() {
        auto reply = f.call("permissions_status");
        EXPECT_TRUE(reply.resolved()) << reply;
        return reply.resolved() ? reply.value() : nlohmann::ordered_json();
    }

    static nlohmann::ordered_json row(const nlohmann::ordered_json& status, const std::string& key) {
        for (const auto& item : status["items"]) {
            if (item["key"] == key) return item;
        }
        return nullptr;
    }
};

TEST(PermissionsStatus, TheReplyIsTheChecklistInItsKeyOrder) {
    PermissionsFixture p;
    p.set_version("Debian GNU/Linux 12 (bookworm)", 0);
    const std::string expected =
        R"x({"os_supported":true,"os_version":"Debian GNU/Linux 12 (bookworm) (build 0)","items":[)x"
        R"x({"key":"microphone","label":"Mikrofon","state":"unknown","detail":")x" +
        kUnknown +
        R"x(","can_request":false,"can_open_settings":true,"optional":false},)x"
        R"x({"key":"system_audio","label":"Zvuk systému (ostatní účastníci)","state":"granted","detail":)x"
        R"x("Nahrává se z výchozího výstupu „Reproduktory“ — Windows na to nepotřebuje žádné oprávnění.",)x"
        R"x("can_request":false,"can_open_settings":false,"optional":true}],)x"
        R"x("message":null,"ready":true,"mic_peak_db":-120.0,"sys_peak_db":-120.0})x";
    EXPECT_EQ(p.f.call("permissions_status").text, expected);
}

TEST(PermissionsStatus, ConsentCombinations) {
    struct Case {
        const char* what;
        std::optional<std::string> user;
        std::optional<std::string> machine;
        std::optional<std::string> classic;
        const char* state;
    };
    const std::vector<Case> cases = {
        {"no consent key at all", std::nullopt, std::nullopt, std::nullopt, "unknown"},
        {"allowed for the user", "Allow", std::nullopt, std::nullopt, "granted"},
        {"spaces and case", " allow ", std::nullopt, std::nullopt, "granted"},
        {"upper case", "ALLOW", std::nullopt, std::nullopt, "granted"},
        {"Unicode white space", std::nullopt, "\u00a0Allow\t", std::nullopt, "granted"},
        {"allowed for the machine only", std::nullopt, "Allow", std::nullopt, "granted"},
        {"a deny of the machine wins", "Allow", "Deny", std::nullopt, "denied"},
        {"a deny of classic programs wins", "Allow", "Allow", "Deny", "denied"},
        {"a deny only for classic programs", std::nullopt, std::nullopt, "deny", "denied"},
        {"a deny before an allow", "Deny", std::nullopt, "Allow", "denied"},
        {"another value is ignored", "Prompt", std::nullopt, std::nullopt, "unknown"},
        {"another value beside an allow", "Prompt", std::nullopt, "Allow", "granted"},
        {"letters around it are no match", "Allowed", "Denyx", std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        PermissionsFixture p;
        if (c.user) p.registry->set_string(Root::CurrentUser, STORE, "Value", *c.user);
        if (c.machine) p.registry->set_string(Root::LocalMachine, STORE, "Value", *c.machine);
        if (c.classic) p.registry->set_string(Root::CurrentUser, NONPACKAGED, "Value", *c.classic);
        const auto status = p.status();
        const auto mic = PermissionsFixture::row(status, "microphone");
        const std::string state = c.state;
        EXPECT_EQ(mic["state"], state) << c.what;
        EXPECT_EQ(status["ready"], state != "denied") << c.what;
        EXPECT_EQ(mic["can_open_settings"], state != "granted") << c.what;
        const nlohmann::ordered_json detail = state == "granted"  ? nlohmann::ordered_json()
                                              : state == "denied" ? nlohmann::ordered_json(kDenied)
                                                                  : nlohmann::ordered_json(kUnknown);
        EXPECT_EQ(mic["detail"], detail) << c.what;
        EXPECT_EQ(mic["can_request"], false) << c.what;
    }

    // A key without the value, and a value that is no text, are absent sources.
    PermissionsFixture p;
    p.registry->create_key(Root::CurrentUser, STORE);
    p.registry->set_value(Root::LocalMachine, STORE, "Value", std::vector<std::uint8_t>(600, 'A'));
    p.registry->set_string(Root::CurrentUser, NONPACKAGED, "Other", "Deny");
    EXPECT_EQ(PermissionsFixture::row(p.status(), "microphone")["state"], "unknown");
}

TEST(PermissionsStatus, DevicesChangeOnlyTheDetails) {
    struct Case {
        const char* what;
        Devices devices;
        std::optional<std::string> consent;
        nlohmann::ordered_json mic_detail;
        bool can_open;
        const char* output;
    };
    using K = Devices::Kind;
    const std::vector<Case> cases = {
        {"both named", {K::Named, K::Named}, "Allow", nullptr, false, "Reproduktory"},
        {"no input with consent", {K::None, K::Named}, "Allow", kNoInput, false, "Reproduktory"},
        {"a failing input query is no input", {K::QueryFails, K::Named}, "Allow", kNoInput, false, "Reproduktory"},
        {"no input, consent unknown", {K::None, K::Named}, std::nullopt, kNoInput, true, "Reproduktory"},
        {"no input, consent denied", {K::None, K::Named}, "Deny", kDenied, true, "Reproduktory"},
        {"no output", {K::Named, K::None}, "Allow", nullptr, false, "—"},
        {"a failing output query", {K::Named, K::QueryFails}, "Allow", nullptr, false, "—"},
        {"an output without a readable name", {K::Named, K::Nameless}, "Allow", nullptr, false, "neznámé zařízení"},
    };
    for (const auto& c : cases) {
        PermissionsFixture p;
        p.host->devices = c.devices;
        if (c.consent) p.registry->set_string(Root::CurrentUser, STORE, "Value", *c.consent);
        const auto status = p.status();
        const auto mic = PermissionsFixture::row(status, "microphone");
        EXPECT_EQ(mic["detail"], c.mic_detail) << c.what;
        EXPECT_EQ(mic["can_open_settings"], c.can_open) << c.what;
        // The microphone's state is the consent's alone, and only a deny makes the check not ready.
        EXPECT_EQ(status["ready"], c.consent != "Deny") << c.what;
        const auto system = PermissionsFixture::row(status, "system_audio");
        EXPECT_EQ(system["state"], "granted") << c.what;
        EXPECT_EQ(system["detail"], std::string("Nahrává se z výchozího výstupu „") + c.output +
                                        "“ — Windows na to nepotřebuje žádné oprávnění.")
            << c.what;
    }
}

TEST(PermissionsStatus, SystemBuilds) {
    struct Case {
        std::string display;
        std::uint32_t build;
        bool supported;
        const char* os_version;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"", 0, true, "build 0", {"microphone", "system_audio"}},
        {"", 1, false, "build 1", {}},
        {"", 10239, false, "build 10239", {}},
        {"", 10240, true, "build 10240", {"microphone", "system_audio", "detection"}},
        {"1809", 18361, true, "1809 (build 18361)", {"microphone", "system_audio", "detection"}},
        {"", 18362, true, "build 18362", {"microphone", "system_audio"}},
        {"22H2", 19045, true, "22H2 (build 19045)", {"microphone", "system_audio"}},
    };
    for (const auto& c : cases) {
        PermissionsFixture p;
        p.set_version(c.display, c.build);
        // An allowed microphone: a refused system is not ready all the same.
        p.registry->set_string(Root::CurrentUser, STORE, "Value", "Allow");
        const auto status = p.status();
        EXPECT_EQ(status["os_supported"], c.supported) << c.build;
        EXPECT_EQ(status["os_version"], c.os_version) << c.build;
        std::vector<std::string> rows;
        for (const auto& item : status["items"]) rows.push_back(item["key"]);
        EXPECT_EQ(rows, c.rows) << c.build;
        EXPECT_EQ(status["ready"], c.supported) << c.build;
        if (c.supported) {
            EXPECT_TRUE(status["message"].is_null()) << c.build;
        } else {
            EXPECT_EQ(status["message"], "Tato verze Windows (build " + std::to_string(c.build) +
                                             ") není podporovaná — Norvexia Recorder potřebuje Windows 10 nebo novější.");
        }
        EXPECT_EQ(status["mic_peak_db"], -120.0) << c.build;
        EXPECT_EQ(status["sys_peak_db"], -120.0) << c.build;
    }

    PermissionsFixture p;
    p.set_version("", 18361);
    EXPECT_EQ(PermissionsFixture::row(p.status(), "detection"),
              (nlohmann::ordered_json{{"key", "detection"}, {"label", "Detekce schůzky"}, {"state", "degraded"},
                                      {"detail", kDetection}, {"can_request", false}, {"can_open_settings", false},
                                      {"optional", true}}));
}

TEST(PermissionsStatus, EveryWayOfAskingGivesTheSameChecklist) {
    PermissionsFixture p;
    p.registry->set_string(Root::CurrentUser, STORE, "Value", "Deny");
    const std::string first = p.f.call("permissions_status").text;
    for (const nlohmann::json& args : {nlohmann::json{{"probe", true}}, nlohmann::json{{"probe", false}},
                                       nlohmann::json{{"probe", nullptr}}}) {
        EXPECT_EQ(p.f.call("permissions_status", args).text, first) << args;
    }
    for (const char* key : {"microphone", "system_audio", "cokoli"}) {
        EXPECT_EQ(p.f.call("request_permissions", {{"key", key}}).text, first) << key;
    }
    // Nothing is kept: a change in the store shows at the next check.
    p.registry->set_string(Root::CurrentUser, STORE, "Value", "Allow");
    EXPECT_EQ(PermissionsFixture::row(p.f.call("permissions_status").value(), "microphone")["state"], "granted");
}

// A sound server keeps no consent and has no settings page to open: the rows say so, in the same voice, and
// offer no button that could not work. A missing input device is still reported, but a server that does not
// run yet is not mistaken for missing devices.
TEST(PermissionsStatus, ASoundServerHasNoConsentAndNoSettingsPage) {
    const std::string kServerNoConsent =
        "Tento systém nevede souhlas s mikrofonem pro jednotlivé aplikace — nahrává se z výchozího vstupu „";
    const auto monitor = [](const std::string& output) {
        return "Nahrává se z monitoru výchozího výstupu „" + output + "“ — k tomu není potřeba žádné oprávnění.";
    };
    struct Case {
        const char* what;
        Devices devices;
        bool reachable;
        std::string mic_detail;
        std::string system_detail;
    };
    using K = Devices::Kind;
    const std::vector<Case> cases = {
        {"both named", {K::Named, K::Named}, true, kServerNoConsent + "Vestavěný mikrofon“.", monitor("Reproduktory")},
        {"an input without a readable name", {K::Nameless, K::Named}, true, kServerNoConsent + "neznámé zařízení“.",
         monitor("Reproduktory")},
        {"no input", {K::None, K::Named}, true, kNoInput, monitor("Reproduktory")},
        {"a failing input query is no input", {K::QueryFails, K::Named}, true, kNoInput, monitor("Reproduktory")},
        {"no output", {K::Named, K::None}, true, kServerNoConsent + "Vestavěný mikrofon“.", monitor("—")},
        {"no server to ask", {K::QueryFails, K::QueryFails}, false,
         "Zvukový server zatím neběží — až se spustí, bude se nahrávat z výchozího vstupu.",
         "Zvukový server zatím neběží — až se spustí, bude se nahrávat z monitoru výchozího výstupu; k tomu není "
         "potřeba žádné oprávnění."},
    };
    for (const auto& c : cases) {
        PermissionsFixture p(cw::PrivacyModel::SoundServer);
        p.set_version("Debian GNU/Linux 12 (bookworm)", 0);
        p.host->devices = c.devices;
        p.host->reachable = c.reachable;
        // A consent store, were there one, is not this system's: a deny in it changes nothing.
        p.registry->set_string(Root::CurrentUser, STORE, "Value", "Deny");
        const auto status = p.status();
        EXPECT_EQ(status["items"],
                  (nlohmann::ordered_json{
                      {{"key", "microphone"}, {"label", "Mikrofon"}, {"state", "granted"}, {"detail", c.mic_detail},
                       {"can_request", false}, {"can_open_settings", false}, {"optional", false}},
                      {{"key", "system_audio"}, {"label", "Zvuk systému (ostatní účastníci)"}, {"state", "granted"},
                       {"detail", c.system_detail}, {"can_request", false}, {"can_open_settings", false},
                       {"optional", true}}}))
            << c.what;
        EXPECT_EQ(status["ready"], true) << c.what;
        EXPECT_EQ(status["os_version"], "Debian GNU/Linux 12 (bookworm) (build 0)") << c.what;
    }

    PermissionsFixture p(cw::PrivacyModel::SoundServer);
    auto opener = install_opener(p.f);
    for (const char* key : {"microphone", "devices", "x"}) {
        EXPECT_EQ(p.f.call("open_privacy_settings", {{"key", key}}).error(),
                  "Na tomto systému se nastavení soukromí neotevírá.")
            << key;
    }
    EXPECT_TRUE(opener->all().empty());
}

TEST(OpenPrivacySettings, OnlyTheTwoKeysOpenTheirPagesUnchanged) {
    CommandFixture f;
    auto opener = install_opener(f);
    struct Case {
        const char* key;
        bool opens;
    };
    for (auto c : {Case{"microphone", true}, Case{"devices", true}, Case{"Microphone", false},
                   Case{"devices ", false}, Case{"", false}, Case{"sound", false}, Case{"system_audio", false}}) {
        auto reply = f.call("open_privacy_settings", {{"key", c.key}});
        if (c.opens) {
            EXPECT_EQ(reply.text, "null") << c.key;
        } else {
            EXPECT_EQ(reply.error(), "Na tomto systému se nastavení soukromí neotevírá.") << c.key;
        }
    }
    EXPECT_EQ(opener->all(), (std::vector<std::string>{"ms-settings:privacy-microphone", "ms-settings:sound"}));

    opener->failure = "Failed to find default application for content type ‘x-scheme-handler/ms-settings’";
    EXPECT_EQ(f.call("open_privacy_settings", {{"key", "microphone"}}).error(),
              "Nastavení se nepodařilo otevřít: Failed to find default application for content type "
              "‘x-scheme-handler/ms-settings’");
}

}  // namespace
