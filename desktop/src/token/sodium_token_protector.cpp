#include "token/sodium_token_protector.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "logging/log.hpp"
#include "util/durable_file.hpp"

namespace norvexia_recorder_lib::token {

namespace {

static_assert(crypto_secretbox_KEYBYTES == 32);

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool read_all(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd, data + put, n - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        put += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> app_config_folder(const char* xdg_config_home, const char* home) {
    if (xdg_config_home && xdg_config_home[0] == '/') return std::filesystem::path(xdg_config_home) / APP_IDENTIFIER;
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / APP_IDENTIFIER;
    return std::nullopt;
}

namespace {

enum class Place { NewOnly, Replace };

// Puts a fresh key at `path` without the name ever pointing at a half-written file: the key is written and
// synced under a temporary name first, then linked into place (when no key may exist yet, so two starts
// racing keep one key) or renamed over a damaged one.
std::expected<bool, std::string> place_new_key(const std::filesystem::path& folder, const std::filesystem::path& path,
                                               const std::array<std::uint8_t, 32>& key, Place place) {
    std::string temp = (folder / (std::string(SodiumTokenProtector::key_file_name) + ".new-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("cannot create the token key"));
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    const std::string write_error = written ? std::string() : errno_text("cannot write the token key");
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return std::unexpected(write_error);
    }
    bool placed = false;
    if (place == Place::NewOnly) {
        placed = ::link(temp.c_str(), path.c_str()) == 0;
        if (!placed && errno != EEXIST) {
            const std::string error = errno_text("cannot create the token key");
            ::unlink(temp.c_str());
            return std::unexpected(error);
        }
        ::unlink(temp.c_str());
    } else {
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            const std::string error = errno_text("cannot replace the damaged token key");
            ::unlink(temp.c_str());
            return std::unexpected(error);
        }
        placed = true;
    }
    if (placed) (void)recorder_core::make_durable(path);
    return placed;
}

}  // namespace

std::expected<std::shared_ptr<SodiumTokenProtector>, std::string> SodiumTokenProtector::open(
    const std::filesystem::path& folder) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium cannot start"));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);

    const auto path = folder / key_file_name;
    std::shared_ptr<SodiumTokenProtector> protector(new SodiumTokenProtector());
    // A second round only follows another start that placed its key between our look and our link.
    for (int round = 0; round < 2; ++round) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno != ENOENT) return std::unexpected(errno_text("cannot open the token key"));
        if (fd < 0) {
            randombytes_buf(protector->key_.data(), protector->key_.size());
            auto placed = place_new_key(folder, path, protector->key_, Place::NewOnly);
            if (!placed) return std::unexpected(placed.error());
            if (*placed) return protector;
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 32) {
            ::close(fd);
            // Only a start cut short while making the key leaves it like this (or someone else's hand). The
            // token sealed under the lost key cannot be read any more; losing it costs a new pairing, while
            // refusing to start would cost every recording.
            recorder_core::logging::logger("norvexia_recorder_lib::token")
                ->warn("klíč device tokenu {} je poškozený — vytvářím nový, počítač bude třeba znovu spárovat",
                       path.string());
            randombytes_buf(protector->key_.data(), protector->key_.size());
            auto placed = place_new_key(folder, path, protector->key_, Place::Replace);
            if (!placed) return std::unexpected(placed.error());
            return protector;
        }
        // A key that others could read protects nothing; take the access away before using it.
        if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
        const bool read = read_all(fd, protector->key_.data(), protector->key_.size());
        ::close(fd);
        if (!read) return std::unexpected(errno_text("cannot read the token key"));
        return protector;
    }
    return std::unexpected(std::string("cannot open the token key"));
}

SodiumTokenProtector::~SodiumTokenProtector() { sodium_memzero(key_.data(), key_.size()); }

std::expected<std::vector<std::uint8_t>, std::string> SodiumTokenProtector::protect(
    std::span<const std::uint8_t> plain) const {
    std::vector<std::uint8_t> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(), sealed.data(),
                              key_.data()) != 0) {
        return std::unexpected(std::string("sealing failed"));
    }
    return sealed;
}

std::expected<std::vector<std::uint8_t>, std::string> SodiumTokenProtector::unprotect(
    std::span<const std::uint8_t> sealed) const {
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::unexpected(std::string("sealed value too short"));
    }
    std::vector<std::uint8_t> plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(), key_.data()) != 0) {
        return std::unexpected(std::string("sealed value does not open with this user's key"));
    }
    return plain;
}

}  // namespace norvexia_recorder_lib::token
