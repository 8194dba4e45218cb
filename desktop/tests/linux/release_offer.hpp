#pragma once

#include <string>

#include "testsupport/http_server.hpp"

namespace release_offer {

// Publishes release `version` at `releases`: the manifest "/latest.json" names the package
// "/norvexia-recorder" with a signature of the build's test key over `signed_bytes` (trusted comment
// "version=<version>"), and the package address answers `served`.
void offer(testsupport::HttpServer& releases, const std::string& version, const std::string& signed_bytes,
           testsupport::Reply served);

// A package answer holding `bytes`.
testsupport::Reply package(std::string bytes);

}  // namespace release_offer
