// The process's local time zone set for the life of a test (a POSIX TZ text such as "<+0130>-1:30", with no
// zone file needed), the earlier one put back afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace plumet::test_support {

class LocalTimeZone {
public:
    explicit LocalTimeZone(const char* zone) {
        if (const char* earlier = std::getenv("TZ")) earlier_ = earlier;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalTimeZone() {
        if (earlier_) ::setenv("TZ", earlier_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    std::optional<std::string> earlier_;
};

}  // namespace plumet::test_support
