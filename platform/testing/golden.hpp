// Golden files: long expected texts that several tests share, kept whole in
// the data folder of the library or program under test.
#pragma once

#include <string>

#include "platform/testing/run_program.hpp"

namespace kit::testing {

// The text of golden file `name` in the test's data folder: the testdata/
// folder of the library or program under test, which its test target names
// in KIT_TESTDATA_DIR. A missing file throws, failing the test.
inline std::string golden(const std::string& name) { return read_text(std::string(KIT_TESTDATA_DIR) + "/" + name); }

}  // namespace kit::testing
