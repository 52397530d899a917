// End-to-end tests of show, --out_html, --out_trace and summarize through
// the real program: exit statuses, standard output and error, files.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/run_program.hpp"
#include "tracedump/testing/dump_bytes.hpp"

namespace tracedump {
namespace {

using namespace tracedump::testing;
using kit::testing::exists;
using kit::testing::program_path;
using kit::testing::read_text;
using kit::testing::RunResult;
using kit::testing::TempDir;

// Copies the bytes into the unsigned char vector that the kit's writer is given. The tests pass
// paths from TempDir::file, so a dump lands in the directory that tracedump() then gets as its
// working directory.
void write_dump(const std::string& path, const Bytes& bytes) {
    kit::testing::write_bytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// Runs the built program with cwd as its working directory. Arguments can therefore be short
// relative names, and the expected messages can be compared in full, because the program shows a
// path as it was given and no temporary directory name gets into them.
RunResult tracedump(const std::vector<std::string>& args, const std::string& cwd,
                    std::vector<kit::testing::EnvSetting> env = {}) {
    return kit::testing::run(program_path("tracedump"), args, {cwd, "", 60, std::move(env)});
}

// Bitmap 0x0002 announces only the connection domain. The little-endian frame header says domain 2
// with a length of 16, but a single body byte follows. The decoder uses the 4 header bytes and
// that byte, then misses 1 byte at offset 5, which is the shortage the tests expect in their
// messages.
const Bytes cut_connection = block(0x0002, Bytes{0x02, 0x00, 0x10, 0x00, 0x01});

TEST(TracedumpShow, PrintsTablesAndWritesReports) {
    TempDir dir;
    write_dump(dir.file("ll.bin"), default_block());
    // Not a terminal: no colours, NO_COLOR or not.
    for (auto env : {std::vector<kit::testing::EnvSetting>{}, {{"NO_COLOR", "1"}}}) {
        RunResult result = tracedump({"show", "--mem_dump", "ll.bin"}, dir.path(), env);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the output begins with this text.
        EXPECT_EQ(result.out.rfind("ll.bin\n  debug-information block of 256 bytes, bitmap 0x0007\n\nSCHEDULER\n", 0),
                  0u)
            << result.out;
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    }
    // For show, process_input_arguments leaves out_json empty, so the default of the dump's name
    // plus ".json" that parse falls back to must not produce a file here.
    EXPECT_FALSE(exists(dir.file("ll.bin.json")));

    // Both reports can be asked for in one run beside the tables. The count of 0 replaces the
    // default of 10 and must reach the decoder, which shows as a history of 0 records.
    RunResult reports = tracedump(
        {"show", "--mem_dump", "ll.bin", "--out_html", "r.html", "--out_trace", "t.json", "--num_sched_rec", "0"},
        dir.path());
    EXPECT_EQ(reports.status, 0) << reports.err;
    EXPECT_NE(reports.out.find("history             0 records"), std::string::npos);
    EXPECT_EQ(read_text(dir.file("r.html")).rfind("<!DOCTYPE html>", 0), 0u);
    // The parser throws on malformed text, so this line also checks that the trace file is valid
    // JSON.
    EXPECT_TRUE(nlohmann::json::parse(read_text(dir.file("t.json")))["traceEvents"].is_array());
}

// Three kinds of bad input end differently: a domain cut short is still shown with status 0, a
// wrong water mark stops the decoding with status 1, and a missing file is refused before anything
// is read.
TEST(TracedumpShow, DamagedAndMismatchedDumps) {
    TempDir dir;
    write_dump(dir.file("cut.bin"), cut_connection);
    RunResult cut = tracedump({"show", "--mem_dump", "cut.bin"}, dir.path());
    // A shortage inside a domain is kept in the decoded dump instead of being thrown, so show
    // succeeds and prints the reason where the table would stand. The same file makes summarize
    // end with status 1.
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.err, "");
    EXPECT_NE(cut.out.find("CONNECTIONS\n  not decoded: Not enough data to parse connection domain structure"),
              std::string::npos);

    // Three bytes of the water mark are right and the fourth is 00, so the message must quote the
    // four bytes found, dbdbdb00.
    write_dump(dir.file("bad.bin"), Bytes{0xDB, 0xDB, 0xDB, 0x00, 0x10, 0x00});
    // Stands for a report from an earlier run, to be found unchanged after the failure.
    write_dump(dir.file("old.html"), Bytes{'o', 'l', 'd'});
    RunResult bad =
        tracedump({"show", "--mem_dump", "bad.bin", "--out_html", "old.html", "--out_trace", "t.json"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    // The message is built in two layers: naming_dump puts the quoted dump name before the
    // decoder's text, and run() puts the program's prefix before that.
    EXPECT_EQ(bad.err,
              "tracedump: error: 'bad.bin': waterMark dbdbdb00 found where the debug information block begins "
              "with dbdbdbdb\n");
    // Outputs are opened only after the decoding, so a dump that stops it neither truncates an
    // existing report nor creates a new one.
    EXPECT_EQ(read_text(dir.file("old.html")), "old");
    EXPECT_FALSE(exists(dir.file("t.json")));

    RunResult missing = tracedump({"show", "--mem_dump", "none.bin"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    // This text leaves through kit::Exit and not kit::Error, so it carries no "tracedump: error:"
    // prefix and ends without a line break.
    EXPECT_EQ(missing.err, "Memory dump file couldn't be found at : none.bin");
}

// A dump name that is not UTF-8 is shown with \xNN escapes in the trace
// (JSON, which must be UTF-8), the HTML page and the terminal view.
TEST(TracedumpShow, ANameThatIsNotUtf8) {
    if (kit::testing::windows_programs())
        GTEST_SKIP() << "Windows file names are UTF-16, never bytes that are not UTF-8";
    TempDir dir;
    write_dump(dir.file("ll\xff\x1b.bin"), default_block());
    RunResult parse = tracedump(
        {"parse", "--mem_dump", "ll\xff\x1b.bin", "--out_trace", "t.json", "--out_html", "r.html"}, dir.path());
    EXPECT_EQ(parse.status, 0) << parse.err;
    // Escaping is for display only. The default output name is built from the raw bytes of the
    // argument, so the file on disk keeps them.
    EXPECT_TRUE(exists(dir.file("ll\xff\x1b.bin.json")));
    // The first trace event names the process after the dump. The doubled backslashes stand for
    // the literal characters \xff, not for the byte.
    EXPECT_EQ(nlohmann::json::parse(read_text(dir.file("t.json")))["traceEvents"][0]["args"]["name"],
              "link layer: ll\\xff\\x1b.bin");
    EXPECT_NE(read_text(dir.file("r.html")).find("<title>tracedump: ll\\xff\\x1b.bin</title>"), std::string::npos);

    RunResult show = tracedump({"show", "--mem_dump", "ll\xff\x1b.bin", "--out_trace", "s.json"}, dir.path());
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out.rfind("ll\\xff\\x1b.bin\n", 0), 0u) << show.out;
}

// The JSON file of parse is the same with and without the report options.
TEST(TracedumpParse, ReportsBesideTheSameJson) {
    TempDir dir;
    write_dump(dir.file("ll.bin"), default_block());
    // The run without reports gives the reference file. It is an ASSERT because the comparison
    // further down means nothing without it.
    ASSERT_EQ(tracedump({"parse", "--mem_dump", "ll.bin", "--out_json", "plain.json"}, dir.path()).status, 0);
    RunResult result = tracedump(
        {"parse", "--mem_dump", "ll.bin", "--out_json", "with.json", "--out_html", "r.html", "--out_trace", "t.json"},
        dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_text(dir.file("with.json")), read_text(dir.file("plain.json")));
    // parse logs at Info level by default, so these lines reach standard error. Only the end of
    // the line is matched, because a timestamp stands in front.
    EXPECT_NE(result.err.find(" - HTML report will be saved into : r.html\n"), std::string::npos);
    EXPECT_NE(result.err.find(" - Trace events will be saved into : t.json\n"), std::string::npos);
    EXPECT_NE(read_text(dir.file("r.html")).find("<svg id=\"timeline\""), std::string::npos);
    EXPECT_TRUE(exists(dir.file("t.json")));

    // A header cut short: the JSON holds null, the report says why.
    write_dump(dir.file("short.bin"), Bytes{0xDB, 0xDB});
    RunResult cut = tracedump({"parse", "--mem_dump", "short.bin", "--out_html", "s.html"}, dir.path());
    // Two bytes are too few for the water mark, so nothing can be compared with it. That counts as
    // a shortage and not as a wrong mark, and parse still writes its outputs and ends with 0.
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(read_text(dir.file("short.bin.json")), "null");
    EXPECT_NE(read_text(dir.file("s.html")).find("Not decoded: Not enough data to parse general structure"),
              std::string::npos);
}

// One tree and two named files cover the three outcomes of a dump as well as the files that are
// passed over. The counts in the first line and the order of the fault lines both follow from this
// layout.
TEST(TracedumpSummarize, FolderFilesAndFailures) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("fleet/site"));
    write_dump(dir.file("fleet/a.bin"), default_block());
    write_dump(dir.file("fleet/site/b.bin"), default_block());
    write_dump(dir.file("fleet/site/cut.bin"), cut_connection);
    write_dump(dir.file("bad.bin"), Bytes{1, 2, 3, 4, 5});
    // What parse writes beside a dump, and other files that are no dump:
    // skipped in a folder, a failure when named.
    ASSERT_EQ(tracedump({"parse", "--mem_dump", "fleet/a.bin"}, dir.path()).status, 0);
    kit::testing::write_text(dir.file("fleet/site/notes.txt"), "dumps of site 4\n");
    // Two correct bytes are fewer than the four of the water mark, so inside a folder this file
    // counts as not a dump instead of as a damaged one.
    write_dump(dir.file("fleet/site/mark"), Bytes{0xDB, 0xDB});

    RunResult result = tracedump({"summarize", "fleet", "bad.bin", "fleet/a.bin.json"}, dir.path());
    EXPECT_EQ(result.status, 1);
    // The five dumps are a.bin, b.bin, cut.bin, bad.bin and the JSON file, which fails because it
    // is named on the command line. In the folder the same JSON file counts again, with notes.txt
    // and mark, among the 3 that are not dumps.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "5 dumps: 2 decoded whole, 1 with a domain cut short, 2 failed; 3 files not a dump");
    // One line per fault, in the order met: a folder's files in name order,
    // then its subfolders. A path found in a folder is joined with the
    // system's separator.
    const std::string sep = kit::testing::joining_separator();
    // The mark 7b0a2020 is the start of the JSON file: an opening brace, a line break and two
    // spaces. Paths named as arguments keep the slash they were typed with, and only paths found
    // in a folder use sep.
    EXPECT_EQ(result.err, "tracedump: 'fleet" + sep + "site" + sep +
                              "cut.bin': Not enough data to parse connection domain structure: 1 bytes needed at "
                              "offset 5, 0 available\n"
                              "tracedump: 'bad.bin': waterMark 01020304 found where the debug information block "
                              "begins with dbdbdbdb\n"
                              "tracedump: 'fleet/a.bin.json': waterMark 7b0a2020 found where the debug information "
                              "block begins with dbdbdbdb\n");

    RunResult json = tracedump({"summarize", "--json", "fleet"}, dir.path());
    // Without the two failing arguments the cut dump alone is enough for status 1.
    EXPECT_EQ(json.status, 1);
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["schema_version"], 1);
    EXPECT_EQ(doc["dumps"], nlohmann::json::parse(R"({"files":3,"whole":2,"damaged":1,"failed":0,"not_a_dump":3,
                                                     "unlisted_folders":0})"));
    // Each whole dump counts 257 timeouts, which gives 514 over 2 dumps. The cut dump adds to
    // neither number.
    EXPECT_EQ(doc["termination_reasons"][0],
              nlohmann::json::parse(R"({"name":"CONN_TIMEOUT","code":8,"total":514,"dumps":2})"));

    RunResult csv = tracedump({"summarize", "--csv", "fleet/a.bin", "fleet/site/b.bin"}, dir.path());
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.err, "");
    // A row without a value or a dump count keeps its commas, so all rows have the five columns of
    // the heading.
    EXPECT_EQ(csv.out.rfind("section,name,value,count,dumps\ndumps,files,,2,\n", 0), 0u);
}

// A path that does not exist ends the run before anything is summed.
TEST(TracedumpSummarize, AMissingPathIsAnError) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("fleet"));
    write_dump(dir.file("fleet/a.bin"), default_block());
    // The element type of the list is deduced from its first entry, which is why only that one is
    // spelled out. The missing path stands alone, after a good folder and together with --json,
    // and the result must be the same.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"summarize", "none.bin"},
                                                 {"summarize", "fleet", "none.bin"},
                                                 {"summarize", "--json", "fleet", "none.bin"}}) {
        RunResult result = tracedump(args, dir.path());
        EXPECT_EQ(result.status, 3) << args.back();
        EXPECT_EQ(result.out, "");
        // summarize() runs outside the try block of run() that adds a prefix, so require_existing
        // writes the prefix into its own message and it appears once.
        EXPECT_EQ(result.err,
                  "tracedump: error: cannot open 'none.bin': No such file or directory; nothing was summarized\n");
    }
}

// Names found in folders may hold anything a file name can: terminal
// escapes, line breaks that would forge lines, bytes that are not UTF-8.
// They are shown escaped.
TEST(TracedumpSummarize, NamesFromFoldersAreShownEscaped) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "Windows file names cannot hold control characters";
    TempDir dir;
    std::filesystem::create_directories(dir.file("fleet"));
    write_dump(dir.file("fleet/\x1b]0;pwned\x07\x1b[2J.bin"), cut_connection);
    write_dump(dir.file("fleet/x\nforged line.bin"), cut_connection);
    write_dump(dir.file("fleet/\xff\xfe.bin"), cut_connection);
    RunResult result = tracedump({"summarize", "fleet"}, dir.path());
    EXPECT_EQ(result.status, 1);
    const std::string reason =
        "': Not enough data to parse connection domain structure: 1 bytes needed at offset 5, "
        "0 available\n";
    // The files come in byte order of their names: 0x1b, then x, then 0xff. The whole message is
    // escaped before the final line break is added, so a break inside a name becomes \x0a and the
    // report keeps one line per fault.
    EXPECT_EQ(result.err, "tracedump: 'fleet/\\x1b]0;pwned\\x07\\x1b[2J.bin" + reason +
                              "tracedump: 'fleet/x\\x0aforged line.bin" + reason + "tracedump: 'fleet/\\xff\\xfe.bin" +
                              reason);
}

// Only regular files are read: a FIFO in a folder is passed over and one
// named is refused, without waiting for a writer; a device is refused too.
TEST(TracedumpSummarize, OnlyRegularFilesAreOpened) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "FIFOs and /dev files are POSIX features";
    TempDir dir;
    std::filesystem::create_directories(dir.file("fleet"));
    write_dump(dir.file("fleet/a.bin"), default_block());
    // No process opens the other end, so a plain open for reading would block here.
    ASSERT_EQ(::mkfifo(dir.file("fleet/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    RunResult folder = tracedump({"summarize", "fleet"}, dir.path());
    EXPECT_EQ(folder.status, 0);
    EXPECT_EQ(folder.err, "");
    // The FIFO is neither a link, a folder nor a regular file, so the walk drops it and it does
    // not appear even in the count of files that are not dumps.
    EXPECT_EQ(folder.out.substr(0, folder.out.find('\n')),
              "1 dumps: 1 decoded whole, 0 with a domain cut short, 0 failed");

    // The good folder comes last, to show that two refused arguments do not stop the run. It also
    // makes the status 1 instead of 3, because one dump was decoded.
    RunResult named = tracedump({"summarize", "pipe", "/dev/zero", "fleet"}, dir.path());
    EXPECT_FALSE(named.timed_out);
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err,
              "tracedump: cannot read 'pipe': not a regular file\n"
              "tracedump: cannot read '/dev/zero': not a regular file\n");
}

// A folder that cannot be listed is named, and the walk goes on with its
// siblings; the run then ends with status 1. Root lists every folder, so as
// root the program runs as nobody.
TEST(TracedumpSummarize, AnUnreadableSubfolderIsNamedAndTheWalkGoesOn) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "permission bits are a POSIX feature";
    TempDir dir;
    std::vector<std::string> command;
    if (::geteuid() == 0) {
        command = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        // The other user must be able to enter the directory in which the program is started.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    }
    command.push_back(program_path("tracedump"));
    // The first word of command is the program to start and the rest come before the test's own
    // arguments. For root that program is setpriv and tracedump is one of its arguments; otherwise
    // command has one word and nothing is put in front.
    auto summarize = [&](const std::vector<std::string>& args) {
        std::vector<std::string> rest(command.begin() + 1, command.end());
        rest.insert(rest.end(), args.begin(), args.end());
        return kit::testing::run(command.front(), rest, {dir.path(), "", 60});
    };
    // A harmless call first tells whether the switch of user works at all, so that an unsuitable
    // machine skips the test instead of failing it.
    if (::geteuid() == 0 && summarize({"--version"}).status != 0)
        GTEST_SKIP() << "running as root, and nobody cannot start " << program_path("tracedump")
                     << " through setpriv (its folder must be open to all)";

    for (const char* folder : {"fleet/a", "fleet/b/inner", "fleet/c"})
        std::filesystem::create_directories(dir.file(folder));
    for (const char* dump : {"fleet/a/1.bin", "fleet/b/2.bin", "fleet/b/inner/3.bin", "fleet/c/4.bin"})
        write_dump(dir.file(dump), default_block());
    // Without permissions b cannot be listed, so 2.bin is lost and inner is never discovered. The
    // dumps in a and c remain, which makes 2 dumps and 1 folder not listed.
    ASSERT_EQ(::chmod(dir.file("fleet/b").c_str(), 0), 0);
    RunResult result = summarize({"summarize", "fleet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tracedump: cannot list 'fleet/b': Permission denied\n");
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "2 dumps: 2 decoded whole, 0 with a domain cut short, 0 failed; 1 folder not listed");

    // Nothing decoded at all: status 3.
    ASSERT_EQ(::chmod(dir.file("fleet").c_str(), 0), 0);
    RunResult top = summarize({"summarize", "fleet"});
    // A failure to list leaves no dump decoded, whole or damaged, and that test comes before the
    // one for problems, so the status is 3 and not 1.
    EXPECT_EQ(top.status, 3);
    EXPECT_EQ(top.err, "tracedump: cannot list 'fleet': Permission denied\n");
}

TEST(TracedumpSummarize, ExitStatuses) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("empty"));
    write_dump(dir.file("bad.bin"), Bytes{1, 2, 3, 4, 5});
    // Pairs a command line with its expected status. A lone bad dump gives 3 because nothing was
    // decoded, as does an empty folder, while two exclusive formats or a missing DUMP are usage
    // errors with 2.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"summarize", "bad.bin"}, 3},
        {{"summarize", "empty"}, 3},
        {{"summarize", "--json", "--csv", "bad.bin"}, 2},
        {{"summarize"}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(tracedump(c.args, dir.path()).status, c.status) << c.args.back();
    RunResult help = tracedump({"summarize", "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("exit status:\n  0  every dump decoded whole\n"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace tracedump
