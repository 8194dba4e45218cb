#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// An Xvfb server of this test, on a display number the server picks itself (so parallel tests never meet),
// stopped with the object; it goes with the test process also when that crashes.
class Xvfb {
public:
    // `extra_args` go to the server after the usual ones (such as "-extension", "X-Resource").
    explicit Xvfb(const std::vector<std::string>& extra_args = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":N", as DISPLAY takes it.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testsupport
