#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/json_text.hpp"
#include "watchdog/watchdog_logic.hpp"

namespace {

namespace shell = norvexia_recorder_lib::shell;
namespace watchdog = norvexia_recorder_lib::watchdog;

TEST(JsonText, LevelsAreTheShortestTextOfTheirFloat) {
    struct Case {
        float level;
        const char* text;
    };
    for (auto c : {Case{-120.0f, "-120.0"}, Case{-18.3f, "-18.3"}, Case{0.0f, "0.0"}, Case{-0.0f, "-0.0"},
                   Case{-59.9f, "-59.9"}, Case{-6.0206f, "-6.0206"}, Case{1e20f, "1e+20"},
                   Case{-3.4028235e38f, "-3.4028235e+38"}, Case{1.17549435e-38f, "1.1754944e-38"}}) {
        EXPECT_EQ(shell::json_text(nlohmann::ordered_json(c.level)), c.text) << c.text;
        // Read back by a JSON reader, the text is the same float.
        EXPECT_EQ(nlohmann::json::parse(c.text).get<float>(), c.level) << c.text;
    }
    // Numbers that are not 32-bit floats keep their own shortest text; integers stay integers.
    EXPECT_EQ(shell::json_text(nlohmann::ordered_json(0.1)), "0.1");
    EXPECT_EQ(shell::json_text(nlohmann::ordered_json(1.0 / 3.0)), "0.3333333333333333");
    EXPECT_EQ(shell::json_text(nlohmann::ordered_json(-120)), "-120");
    EXPECT_EQ(shell::json_text(nlohmann::ordered_json(18446744073709551615ull)), "18446744073709551615");
    for (double not_finite : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(shell::json_text(nlohmann::ordered_json(not_finite)), "null");
    }
}

TEST(JsonText, KeepsKeyOrderAndWritesTextsAsUtf8) {
    nlohmann::ordered_json value;
    value["state"] = "nahrávání";
    value["a"] = {1, nullptr, true, "\"\n"};
    value["broken"] = std::string("x\xff");
    EXPECT_EQ(shell::json_text(value), "{\"state\":\"nahrávání\",\"a\":[1,null,true,\"\\\"\\n\"],\"broken\":\"x\xEF\xBF\xBD\"}");
    EXPECT_EQ(shell::json_text(nlohmann::ordered_json::object()), "{}");
    EXPECT_EQ(shell::json_text(nlohmann::ordered_json::array()), "[]");
}

TEST(JsonText, TheTickPayloadCarriesTheLevelsAsTheyWere) {
    watchdog::Tick tick;
    tick.state = "recording";
    tick.rec_id = "r1";
    tick.elapsed_ms = 1500;
    tick.mic_db = -18.3f;
    tick.system_db = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(shell::json_text(watchdog::tick_payload(tick, std::nullopt)),
              R"({"state":"recording","rec_id":"r1","elapsed_ms":1500,"levels":{"mic_db":-18.3,"system_db":null},"warning":null})");
}

}  // namespace
