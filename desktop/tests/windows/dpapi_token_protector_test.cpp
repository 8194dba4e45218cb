#include <gtest/gtest.h>

#include "windows/dpapi_token_protector.hpp"

namespace {

using norvexia_recorder_lib::windows::DpapiTokenProtector;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DpapiTokenProtector, ATokenComesBackFromItsSealedForm) {
    const DpapiTokenProtector protector;
    const auto token = bytes_of("nrv_device_3f9c2a7e41b8d6059e1c");

    const auto sealed = protector.protect(token);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    // The token is not in the sealed form in the clear.
    EXPECT_EQ(std::search(sealed->begin(), sealed->end(), token.begin(), token.end()), sealed->end());
    EXPECT_EQ(protector.unprotect(*sealed), token);
}

TEST(DpapiTokenProtector, AChangedOrForeignSealedFormIsRefused) {
    const DpapiTokenProtector protector;
    auto sealed = protector.protect(bytes_of("nrv_device_3f9c2a7e41b8d6059e1c"));
    ASSERT_TRUE(sealed.has_value());
    sealed->back() ^= 0x01;

    for (const auto& input : {*sealed, bytes_of("nrv_device_3f9c2a7e41b8d6059e1c"), std::vector<std::uint8_t>{}}) {
        const auto plain = protector.unprotect(input);
        ASSERT_FALSE(plain.has_value());
        EXPECT_TRUE(plain.error().starts_with("CryptUnprotectData failed: ")) << plain.error();
    }
}

}  // namespace
