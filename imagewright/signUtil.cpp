#include "imagewright/signUtil.hpp"

#include "platform/error.hpp"

namespace imagewright {

void signImage(const std::string&, const std::string&) {
    throw kit::Error("Signing secure images is not available in this build");
}

}  // namespace imagewright
