// A test suite whose tests share one temporary folder, made before the
// suite's first test and removed after its last: the programs run there, and
// the suite's key files are made there once with the real openssl.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/testing/run_program.hpp"

namespace oadtool::testing {

template <class Suite>
class WorkFolderSuite : public ::testing::Test {
protected:
    static void makeFolder() { dir_ = new kit::testing::TempDir; }
    static void removeFolder() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const std::string& name) { return dir_->file(name); }
    // Runs `program` in the folder.
    static kit::testing::RunResult runIn(const std::string& program, const std::vector<std::string>& args,
                                         const std::vector<kit::testing::EnvSetting>& env = {}) {
        kit::testing::RunOptions options;
        options.cwd = dir_->path();
        options.env = env;
        return kit::testing::run(program, args, options);
    }
    static void openssl(const std::vector<std::string>& args) {
        kit::testing::RunResult result = runIn("/usr/bin/openssl", args);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    static kit::testing::RunResult oadtool(const std::vector<std::string>& args,
                                           const std::vector<kit::testing::EnvSetting>& env = {}) {
        return runIn(kit::testing::program_path("oadtool"), args, env);
    }

    // The run ended with `status` and printed exactly `out` and `err`.
    static void expectRun(const kit::testing::RunResult& result, int status, const std::string& out,
                          const std::string& err) {
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, err);
    }
    // A shell script `name` in the folder, executable.
    static void script(const std::string& name, const std::string& body) {
        kit::testing::write_text(path(name), "#!/bin/sh\n" + body);
        ::chmod(path(name).c_str(), 0755);
    }

    inline static kit::testing::TempDir* dir_ = nullptr;
};

}  // namespace oadtool::testing
