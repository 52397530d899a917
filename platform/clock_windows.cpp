/*
 * Converts through localtime_s, which takes its arguments in the reverse order of localtime_r.
 */
#include "platform/clock.hpp"

namespace kit {

std::tm local_time(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);
    return local;
}

}  // namespace kit
