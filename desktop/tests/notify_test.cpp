#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "notify/notify.hpp"
#include "testsupport/log_capture.hpp"

namespace notify = norvexia_recorder_lib::notify;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class CollectingNotifier final : public notify::Notifier {
public:
    std::vector<std::pair<std::string, std::string>> shown;
    std::optional<std::string> error;

    std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
        if (error) return std::unexpected(*error);
        shown.emplace_back(title, body);
        return {};
    }
};

TEST(Notify, ShowsTitleAndBodyUnchanged) {
    testsupport::LogCapture logs;
    CollectingNotifier notifier;
    notify::notify(notifier, "Zápis ze schůzky je hotový", "\nhttps://notes.example.test/m/1");
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "Zápis ze schůzky je hotový");
    EXPECT_EQ(notifier.shown[0].second, "\nhttps://notes.example.test/m/1");
    EXPECT_THAT(logs.messages("norvexia_recorder_lib::events", spdlog::level::warn), IsEmpty());
}

TEST(Notify, AFailureIsAWarningAndTheCallerCarriesOn) {
    testsupport::LogCapture logs;
    CollectingNotifier notifier;
    notifier.error = "org.freedesktop.DBus.Error.ServiceUnknown";
    notify::notify(notifier, "Nahrávku se nepodařilo odeslat", "server error 500");
    EXPECT_THAT(logs.messages("norvexia_recorder_lib::events", spdlog::level::warn),
                ElementsAre("notifikaci nelze zobrazit: org.freedesktop.DBus.Error.ServiceUnknown"));
}

}  // namespace
