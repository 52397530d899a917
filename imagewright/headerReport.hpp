// The header report that --verbose prints for a finished image.
#pragma once

#include <string>

namespace imagewright {

// The report text of the image file at `imagePath`, ready for standard output.
std::string headerReport(const std::string& imagePath);

}  // namespace imagewright
