#include "config/app_config.hpp"

#include <cstdlib>

#ifndef NORVEXIA_VERSION
#error "NORVEXIA_VERSION must name the package version"
#endif
#if !defined(NORVEXIA_UPDATE_ENDPOINT) || !defined(NORVEXIA_UPDATE_PUBKEY)
#error "NORVEXIA_UPDATE_ENDPOINT and NORVEXIA_UPDATE_PUBKEY must name the updater settings"
#endif

namespace norvexia_recorder_lib::config {

namespace {

// The updater's endpoint and key are deployment settings of the build (CMake cache variables).
constexpr const char* kUpdateEndpoint = NORVEXIA_UPDATE_ENDPOINT;
constexpr const char* kUpdaterPubkey = NORVEXIA_UPDATE_PUBKEY;

}  // namespace

const char* package_version() { return NORVEXIA_VERSION; }

AppConfig app_config() {
    AppConfig config;
    config.product_name = "Norvexia Recorder";
    config.identifier = "cz.halvorsent.norvexia.recorder";

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Norvexia Recorder";
    main.width = 420;
    main.height = 620;
    main.min_width = 380;
    main.min_height = 480;
    main.center = true;
    main.create = true;
    // Created hidden: the set-up decides whether to show it ("--minimized" keeps it in the tray).
    main.visible = false;
    main.focus = true;
    config.windows.push_back(main);

    config.content_security_policy =
        "default-src 'self'; img-src 'self' data:; media-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "script-src 'self'";
    config.global_script_interface = true;
    config.updater.endpoints = {kUpdateEndpoint};
    config.updater.pubkey = kUpdaterPubkey;
#ifdef NORVEXIA_UPDATE_TESTING
    // A test build serves its releases from a loopback server whose port is known only when the test runs.
    config.updater.plain_http_loopback = true;
    if (const char* endpoint = std::getenv("NORVEXIA_TEST_UPDATE_ENDPOINT"); endpoint && *endpoint) {
        config.updater.endpoints = {endpoint};
    }
#endif
    return config;
}

}  // namespace norvexia_recorder_lib::config
