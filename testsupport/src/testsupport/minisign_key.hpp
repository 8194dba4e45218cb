#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A minisign key pair used through Debian's `minisign`, the tool a release is signed with.
class MinisignKey {
public:
    // A fresh key pair (secret key not encrypted) written into `folder` under `name`.
    static MinisignKey generate(const std::filesystem::path& folder, const std::string& name);
    // An existing pair of files.
    MinisignKey(std::filesystem::path secret_key, std::filesystem::path public_key);

    // The updater setting: the public-key file in base64.
    std::string public_key_setting() const;
    // Signs `bytes` and gives the whole .minisig text. Legacy signs the bytes themselves ("Ed"); otherwise
    // their hash ("ED"), as minisign does by default.
    std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const;

private:
    std::filesystem::path secret_key_;
    std::filesystem::path public_key_;
};

// Runs a program to its end; gives its standard output, or throws when it fails.
std::string run_program(const std::vector<std::string>& argv);

}  // namespace testsupport
