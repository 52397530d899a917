// Module tests of the path rules, the objcopy search and the log texts.
#include "ccfgcut/ccfgcut.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <unistd.h>

#include "platform/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;

// Pins the exact strings and orderings that the ccfgcut functions must return. Most tests feed
// tables or literals to functions checked purely by their returned text or arguments, so a changed
// character in a path or log line fails here. The two SearchObjcopy tests instead build a bin
// directory inside a temporary one, and listing_order reads that directory separately to supply
// the expected order of matches.
TEST(FileStem, DropsOnlyTheLastRealExtension) {
    // Leading dots belong to the name, so "..ccfg" and "..." stay whole, while a trailing dot
    // counts as an empty extension: "app." gives "app".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"image.out", "image"},
        {"app.debug.out", "app.debug"},
        {"app", "app"},
        {".ccfg", ".ccfg"},
        {"..ccfg", "..ccfg"},
        {"...", "..."},
        {".hidden.elf", ".hidden"},
        {"app.", "app"},
        {"a..b", "a."},
        {"", ""},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(ccfgcut::file_stem(name), stem) << name;
}

TEST(JoinPath, AddsOneSeparatorOnlyWhenNeeded) {
    EXPECT_EQ(ccfgcut::join_path("/tc", "bin"), "/tc/bin");
    EXPECT_EQ(ccfgcut::join_path("/tc/", "bin"), "/tc/bin");
    EXPECT_EQ(ccfgcut::join_path("/", "bin"), "/bin");
    // An empty directory adds no separator, since "/bin" would turn a relative path into an
    // absolute one.
    EXPECT_EQ(ccfgcut::join_path("", "bin"), "bin");
    // Only "/" counts as a separator here; a backslash in the directory is ordinary text.
    EXPECT_EQ(ccfgcut::join_path("C:\\tc", "bin"), "C:\\tc/bin");
}

TEST(OutputPaths, AreAbsoluteAndNormalisedBesideTheInput) {
    struct Case {
        std::string input;
        std::string app;
        std::string ccfg;
    };
    // Each ".." removes one directory and stops at the root, so "../../../above.out" from /work
    // lands in "/". An input ending in a slash has an empty file name, which leaves just the
    // suffix.
    const std::vector<Case> cases = {
        {"build/app.out", "/work/build/app_noccfg.bin", "/work/build/app_onlyccfg.bin"},
        {"app.out", "/work/app_noccfg.bin", "/work/app_onlyccfg.bin"},
        {"app", "/work/app_noccfg.bin", "/work/app_onlyccfg.bin"},
        {"app.debug.out", "/work/app.debug_noccfg.bin", "/work/app.debug_onlyccfg.bin"},
        {".ccfg", "/work/.ccfg_noccfg.bin", "/work/.ccfg_onlyccfg.bin"},
        {"./a/../b//./c.elf", "/work/b/c_noccfg.bin", "/work/b/c_onlyccfg.bin"},
        {"../up.out", "/up_noccfg.bin", "/up_onlyccfg.bin"},
        {"../../../above.out", "/above_noccfg.bin", "/above_onlyccfg.bin"},
        {"/abs/dir/x.out", "/abs/dir/x_noccfg.bin", "/abs/dir/x_onlyccfg.bin"},
        {"/x.out", "/x_noccfg.bin", "/x_onlyccfg.bin"},
        {"my dir/my app.out", "/work/my dir/my app_noccfg.bin", "/work/my dir/my app_onlyccfg.bin"},
        {"dir/", "/work/dir/_noccfg.bin", "/work/dir/_onlyccfg.bin"},
        {"link/../x.out", "/work/x_noccfg.bin", "/work/x_onlyccfg.bin"},  // text only, no symlink lookup
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The base directory is passed in, so the expected paths don't depend on where the tests
        // run; absolute inputs ignore it.
        const ccfgcut::OutputPaths paths = ccfgcut::output_paths(c.input, "/work");
        EXPECT_EQ(paths.app, c.app);
        EXPECT_EQ(paths.ccfg, c.ccfg);
    }
}

TEST(SearchResultsText, ListsQuotedPathsWithBackslashesDoubled) {
    EXPECT_EQ(ccfgcut::search_results_text({}), "[]");
    EXPECT_EQ(ccfgcut::search_results_text({"/tc/bin/objcopy"}), "['/tc/bin/objcopy']");
    EXPECT_EQ(ccfgcut::search_results_text({"/a b/objcopy", "/tc/bin/x-objcopy"}),
              "['/a b/objcopy', '/tc/bin/x-objcopy']");
    // Raw strings show the doubling directly: each single backslash in the path becomes two, and
    // "/" is left alone.
    EXPECT_EQ(ccfgcut::search_results_text({R"(C:\tc\bin/objcopy.exe)"}), R"(['C:\\tc\\bin/objcopy.exe'])");
}

TEST(CommandText, IsTheArgumentVectorUnquoted) {
    // The input is one argument but reads as two words in the text, so the text can't be split
    // back into the vector.
    EXPECT_EQ(ccfgcut::command_text("/t c/bin/objcopy", ccfgcut::app_run_args("my app.out", "/w/my app_noccfg.bin")),
              "/t c/bin/objcopy my app.out --output-target binary /w/my app_noccfg.bin --remove-section=.ccfg");
    EXPECT_EQ(ccfgcut::command_text("objcopy", ccfgcut::ccfg_run_args("a.out", "/w/a_onlyccfg.bin")),
              "objcopy a.out --output-target binary /w/a_onlyccfg.bin --only-section=.ccfg");
}

TEST(ObjcopyInput, RelativeNamesBeginningWithADashBecomePaths) {
    // A leading dash would make objcopy read the name as an option; "./" names the same file. Only
    // the first character matters, so "a/-x" passes unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"-x.elf", "./-x.elf"}, {"--help", "./--help"}, {"-", "./-"},     {"app.out", "app.out"},
        {"a/-x", "a/-x"},       {"/abs/-x", "/abs/-x"}, {"./-x", "./-x"},
    };
    for (const auto& [input, passed] : cases) {
        EXPECT_EQ(ccfgcut::objcopy_input(input), passed) << input;
        EXPECT_EQ(ccfgcut::app_run_args(input, "/w/a_noccfg.bin").front(), passed) << input;
        EXPECT_EQ(ccfgcut::ccfg_run_args(input, "/w/a_onlyccfg.bin").front(), passed) << input;
    }
}

// The names of `dir` in the order the system lists them.
std::vector<std::string> listing_order(const std::string& dir) {
    std::vector<std::string> names;
    DIR* stream = opendir(dir.c_str());
    if (!stream) return names;
    while (const dirent* entry = readdir(stream)) names.emplace_back(entry->d_name);
    // The names were copied into strings first, because readdir's entries belong to the stream.
    closedir(stream);
    return names;
}

TEST(SearchObjcopy, MatchesEntriesOfAnyKindInListingOrder) {
    kit::testing::TempDir tc;
    const std::string bin = tc.file("bin");
    fs::create_directory(bin);
    for (const char* name : {"arm-none-eabi-objcopy", "objcopy", "llvm-objcopy.exe", "objdump", "OBJCOPY", ".objcopy",
                             "arm-none-eabi-objcop", "gcc"})
        kit::testing::write_text(bin + "/" + name, "");
    fs::create_directory(bin + "/objcopy.d");
    // The link's target doesn't exist, so a search that followed links before accepting an entry
    // would lose this match.
    fs::create_symlink("/nonexistent/target", bin + "/dangling-objcopy");

    std::vector<std::string> expected;
    // readdir promises no sorted order, so the expectation follows the actual listing. The dot
    // check also drops "." and "..".
    for (const auto& name : listing_order(bin))
        if (name.front() != '.' && name.find("objcopy") != std::string::npos) expected.push_back(bin + "/" + name);
    // Stops the test here if the fixture is wrong; otherwise two empty lists could compare equal
    // below.
    ASSERT_EQ(expected.size(), 5u);  // the fixture: four files/dirs/links of any kind, not OBJCOPY or .objcopy

    // A trailing slash on the root must not produce a double slash in any result.
    for (const std::string& root : {tc.path(), tc.path() + "/"}) {
        SCOPED_TRACE(root);
        const ccfgcut::ObjcopySearch search = ccfgcut::search_objcopy(root);
        EXPECT_EQ(search.bin_dir, bin);
        EXPECT_EQ(search.search_string, bin + "/*objcopy*");
        EXPECT_EQ(search.matches, expected);
    }
}

TEST(SearchObjcopy, MissingOrUnlistableBinDirectoryIsNoMatch) {
    kit::testing::TempDir tc;
    // Nothing has created bin yet, but the directory and pattern are still filled in.
    const ccfgcut::ObjcopySearch missing = ccfgcut::search_objcopy(tc.path());
    EXPECT_EQ(missing.bin_dir, tc.file("bin"));
    EXPECT_EQ(missing.search_string, tc.file("bin") + "/*objcopy*");
    EXPECT_TRUE(missing.matches.empty());

    // Now bin exists but can't be listed, which must also give an empty result.
    kit::testing::write_text(tc.file("bin"), "a file, not a directory");
    EXPECT_TRUE(ccfgcut::search_objcopy(tc.path()).matches.empty());
}

}  // namespace
