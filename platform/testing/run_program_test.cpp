// The end-to-end runner's environment: SOURCE_DATE_EPOCH is never inherited
// from the test's environment, and a run sets and removes what it asks for.
#include "platform/testing/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kit::testing::run;
using kit::testing::RunOptions;

TEST(RunProgram, EnvironmentOfARun) {
    ASSERT_EQ(::setenv("SOURCE_DATE_EPOCH", "1", 1), 0);
    ASSERT_EQ(::setenv("KIT_RUN_TEST_KEPT", "kept", 1), 0);
    ASSERT_EQ(::setenv("KIT_RUN_TEST_GONE", "gone", 1), 0);
    struct Case {
        const char* name;
        std::vector<kit::testing::EnvSetting> env;
        std::string expected;  // what the run sees of the three variables
    };
    const Case cases[] = {
        {"inherited, SOURCE_DATE_EPOCH dropped", {}, "unset|kept|gone\n"},
        {"set and removed",
         {{"SOURCE_DATE_EPOCH", "1700000000"}, {"KIT_RUN_TEST_GONE", std::nullopt}},
         "1700000000|kept|unset\n"},
        {"set to an empty value", {{"SOURCE_DATE_EPOCH", ""}}, "|kept|gone\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.env = c.env;
        const auto result =
            run("/bin/sh",
                {"-c", "echo \"${SOURCE_DATE_EPOCH-unset}|${KIT_RUN_TEST_KEPT-unset}|${KIT_RUN_TEST_GONE-unset}\""},
                options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.expected);
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    ::unsetenv("KIT_RUN_TEST_KEPT");
    ::unsetenv("KIT_RUN_TEST_GONE");
}

}  // namespace
