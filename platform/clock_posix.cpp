/*
 * Converts through localtime_r, which fills a local struct rather than shared storage.
 */
#include "platform/clock.hpp"

namespace kit {

std::tm local_time(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

}  // namespace kit
