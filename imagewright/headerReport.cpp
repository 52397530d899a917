#include "imagewright/headerReport.hpp"

#include "platform/error.hpp"

namespace imagewright {

std::string headerReport(const std::string&) {
    throw kit::Error("The header report is not available in this build");
}

}  // namespace imagewright
