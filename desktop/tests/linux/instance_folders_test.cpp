#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "linux/xdg_folders.hpp"
#include "testsupport/temp_dir.hpp"

namespace ld = norvexia_recorder_lib::linux;
namespace fs = std::filesystem;

namespace {

constexpr const char* kId = "cz.halvorsent.norvexia.recorder";

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
        for (const auto& [key, value] : values) {
            const char* old = std::getenv(key.c_str());
            saved_[key] = old ? std::optional<std::string>(old) : std::nullopt;
            set(key, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [key, value] : saved_) set(key, value);
    }

private:
    static void set(const std::string& key, const std::optional<std::string>& value) {
        if (value) {
            setenv(key.c_str(), value->c_str(), 1);
        } else {
            unsetenv(key.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

}  // namespace

TEST(XdgFolders, FromTheVariablesAndPrivate) {
    testsupport::TempDir dir;
    ScopedEnv env({{"HOME", (dir / "home").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"XDG_STATE_HOME", (dir / "state").string()},
                   {"XDG_RUNTIME_DIR", (dir / "run").string()}});
    fs::create_directories(dir / "run");
    auto folders = ld::xdg_folders(kId);
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_EQ(folders->data, dir / "data" / kId);
    EXPECT_EQ(folders->logs, dir / "state" / kId / "logs");
    EXPECT_EQ(folders->runtime, dir / "run" / kId);
    for (const auto& path : {dir / "state" / kId, folders->logs, folders->runtime}) {
        EXPECT_TRUE(fs::is_directory(path)) << path;
        EXPECT_EQ(mode_of(path), 0700u) << path;
    }
    // The set-up makes the data folder, and tells the user when it cannot.
    EXPECT_FALSE(fs::exists(folders->data));
}

TEST(XdgFolders, DefaultsUnderHomeWhenUnsetOrRelative) {
    testsupport::TempDir dir;
    ScopedEnv env({{"HOME", (dir / "home").string()},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"XDG_STATE_HOME", "relative/state"},
                   {"XDG_RUNTIME_DIR", (dir / "run").string()}});
    auto folders = ld::xdg_folders(kId);
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_EQ(folders->data, dir / "home" / ".local/share" / kId);
    EXPECT_EQ(folders->logs, dir / "home" / ".local/state" / kId / "logs");
}

TEST(XdgFolders, ExistingFolderIsMadePrivateAndAnythingElseIsRefused) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "mine");
    chmod((dir / "mine").c_str(), 0755);
    ASSERT_TRUE(ld::ensure_private_folder(dir / "mine"));
    EXPECT_EQ(mode_of(dir / "mine"), 0700u);
    ASSERT_TRUE(ld::ensure_private_folder(dir / "new" / "deeper"));
    EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700u);

    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    std::ofstream(dir / "file") << "x";
    for (const char* name : {"link", "file"}) {
        auto made = ld::ensure_private_folder(dir / name);
        ASSERT_FALSE(made) << name;
        EXPECT_EQ(made.error(), "není to složka") << name;
    }
    auto under_file = ld::ensure_private_folder(dir / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "Not a directory");
}

TEST(XdgFolders, OnlyTheRuntimeFolderIsNeeded) {
    testsupport::TempDir dir;
    ScopedEnv env({{"HOME", (dir / "home").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"XDG_STATE_HOME", (dir / "state").string()},
                   {"XDG_RUNTIME_DIR", (dir / "run").string()}});
    // The log folder cannot be made: the program logs to standard output only.
    std::ofstream(dir / "state") << "x";
    ASSERT_TRUE(ld::xdg_folders(kId));

    // A link planted in place of the runtime folder is not followed.
    fs::create_directories(dir / "elsewhere");
    fs::remove_all(dir / "run" / kId);
    fs::create_directory_symlink(dir / "elsewhere", dir / "run" / kId);
    auto folders = ld::xdg_folders(kId);
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error(), "složku " + (dir / "run" / kId).string() + " nelze připravit: není to složka");
}

TEST(XdgFolders, IdentifierMustBeOneFolderName) {
    testsupport::TempDir dir;
    ScopedEnv env({{"HOME", (dir / "home").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}});
    for (const char* id : {"", "..", ".", "a/b"}) EXPECT_FALSE(ld::xdg_folders(id)) << id;
}
