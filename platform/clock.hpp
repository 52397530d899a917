// Time as the programs show it.
#pragma once

#include <ctime>

namespace kit {

// `when` broken down in the local time zone.
std::tm local_time(std::time_t when);

}  // namespace kit
