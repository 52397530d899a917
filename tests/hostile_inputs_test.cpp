// Every program of the kit on hostile inputs: empty, truncated and random
// files, huge counts and lengths, directories where files belong, output paths
// in missing directories. Each run must end promptly with the expected status,
// say why on standard error, never die of a signal and leave no output that
// it should not.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using kit::testing::TempDir;

std::vector<unsigned char> random_bytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
    return bytes;
}

// An Intel HEX data record line for up to 255 bytes at a 16-bit address.
std::string hex_record(unsigned address, const std::vector<unsigned char>& data, unsigned type = 0) {
    char buffer[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buffer, sizeof buffer, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF, type);
    std::string line = buffer;
    for (unsigned char byte : data) {
        std::snprintf(buffer, sizeof buffer, "%02X", byte);
        line += buffer;
        sum += byte;
    }
    std::snprintf(buffer, sizeof buffer, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buffer + "\n";
}

// A HEX file holding an OAD header whose len is a placeholder 0xFFFFFFFF and
// whose first segment claims a length far past the end of the file, so that
// no image segment can be reached.
std::string huge_length_image_hex() {
    std::vector<unsigned char> image(64, 0xFF);
    for (int i = 0; i < 8; ++i) image[static_cast<size_t>(i)] = 'A';
    image[24] = image[25] = image[26] = image[27] = 0xFF;  // len = 0xFFFFFFFF
    image[36] = 0x3F;
    image[37] = 0;
    image[38] = 0;
    image[39] = 0;     // imgEndAddr = 0x3F
    image[44] = 0x00;  // boundary segment
    image[48] = 0xF0;
    image[49] = 0xFF;
    image[50] = 0xFF;
    image[51] = 0x7F;                                   // payloadLen huge
    image[52] = image[53] = image[54] = image[55] = 0;  // startAddr 0
    std::string text;
    for (unsigned offset = 0; offset < image.size(); offset += 16)
        text += hex_record(offset, std::vector<unsigned char>(image.begin() + offset, image.begin() + offset + 16));
    return text + ":00000001FF\n";
}

struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;  // "@" stands for the case's scratch directory
    int status;
    std::vector<std::string> must_not_exist;  // outputs that must not be left behind
};

class HostileInputs : public ::testing::Test {
protected:
    void SetUp() override {
        auto& d = dir_;
        kit::testing::write_text(d.file("empty"), "");
        kit::testing::write_bytes(d.file("random.bin"), random_bytes(4096, 7));
        kit::testing::write_text(d.file("truncated.hex"), ":10000000000102030405060708090A0B0C0D");
        kit::testing::write_text(d.file("huge.hex"), huge_length_image_hex());
        kit::testing::write_text(d.file("bd.txt"), "-D TAVRO_STACK0_START=0x38000\n");
        std::vector<unsigned char> elf_head = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
        elf_head.resize(40, 0);
        kit::testing::write_bytes(d.file("truncated.elf"), elf_head);
        // A 256-byte block announcing only the scheduler domain, whose frame
        // is all zeros but for its type.
        std::vector<unsigned char> dump = {0xDB, 0xDB, 0xDB, 0xDB, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00};
        dump.resize(256, 0);
        kit::testing::write_bytes(d.file("dump.bin"), dump);
        fs::create_directory(d.file("adir"));
        fs::create_directories(d.file("tc/bin"));
        // A usable P-256 public key (raw X||Y: the point of RFC 6979's example).
        std::vector<unsigned char> raw_key;
        for (const char* half : {"60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
                                 "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"})
            for (size_t i = 0; i < 64; i += 2)
                raw_key.push_back(static_cast<unsigned char>(std::stoul(std::string(half + i, 2), nullptr, 16)));
        kit::testing::write_bytes(d.file("key.raw"), raw_key);
    }

    std::string expand(const std::string& arg) const {
        std::string out;
        for (char c : arg) out += c == '@' ? dir_.path() : std::string(1, c);
        return out;
    }

    TempDir dir_;
};

TEST_F(HostileInputs, EveryProgramRefusesCleanly) {
    const Case cases[] = {
        // imagewright: HEX files that are empty, cut short, random, directories, huge lengths
        {"hex empty", "imagewright", {"iar", "@", "0", "-hex1", "empty", "-o", "out"}, 1, {"@/out.bin"}},
        {"hex truncated", "imagewright", {"iar", "@", "0", "-hex1", "truncated.hex", "-o", "out"}, 1, {"@/out.bin"}},
        {"hex random",
         "imagewright",
         {"iar", "@", "1", "-hex1", "random.bin", "-hex2", "x", "-o", "out"},
         1,
         {"@/out.bin"}},
        {"hex directory", "imagewright", {"iar", "@", "0", "-hex1", "adir", "-o", "out"}, 1, {"@/out.bin"}},
        {"hex missing", "imagewright", {"iar", "@", "0", "-hex1", "nothing.hex", "-o", "out"}, 1, {"@/out.bin"}},
        {"huge lengths", "imagewright", {"iar", "@", "0", "-hex1", "huge.hex", "-o", "big"}, 1, {}},
        {"boundary directory",
         "imagewright",
         {"iar", "@", "2", "-bdf", "@/adir", "-hex1", "huge.hex", "-o", "o2"},
         1,
         {"@/o2.bin"}},
        {"boundary random",
         "imagewright",
         {"iar", "@", "2", "-bdf", "@/random.bin", "-hex1", "huge.hex", "-o", "o3"},
         1,
         {"@/o3.bin"}},
        {"output dir missing", "imagewright", {"iar", "@", "0", "-hex1", "huge.hex", "-o", "no/such/out"}, 1, {}},
        {"binary type huge",
         "imagewright",
         {"iar", "@", "99999999999", "-hex1", "huge.hex", "-o", "o4"},
         2,
         {"@/o4.bin"}},
        // tracedump: random bytes, directories, huge counts, unwritable output
        {"dump random",
         "tracedump",
         {"parse", "--mem_dump", "@/random.bin", "--out_json", "@/r.json"},
         1,
         {"@/r.json"}},
        {"dump directory", "tracedump", {"parse", "--mem_dump", "@/adir", "--out_json", "@/d.json"}, 1, {"@/d.json"}},
        {"dump huge count",
         "tracedump",
         {"parse", "--mem_dump", "@/dump.bin", "--num_sched_rec", "2147483647", "--out_json", "@/h.json"},
         0,
         {}},
        {"dump count past int",
         "tracedump",
         {"parse", "--mem_dump", "@/dump.bin", "--num_err_rec", "4294967296", "--out_json", "@/c.json"},
         2,
         {"@/c.json"}},
        {"json dir missing", "tracedump", {"parse", "--mem_dump", "@/dump.bin", "--out_json", "@/no/such.json"}, 1, {}},
        // sumstamp: empty, random and truncated ELF images, directories, text records
        {"elf empty", "sumstamp", {"patch-image", "--elf", "@/empty", "-o", "@/p1.out"}, 1, {"@/p1.out"}},
        {"elf random", "sumstamp", {"patch-image", "--elf", "@/random.bin", "-o", "@/p2.out"}, 1, {"@/p2.out"}},
        {"elf truncated", "sumstamp", {"patch-image", "--elf", "@/truncated.elf", "-o", "@/p3.out"}, 1, {"@/p3.out"}},
        {"elf directory", "sumstamp", {"patch-image", "--elf", "@/adir", "-o", "@/p4.out"}, 2, {"@/p4.out"}},
        {"record random",
         "sumstamp",
         {"generate-user-record", "--user-record-file", "@/random.bin", "-o", "@/u1.bin"},
         1,
         {"@/u1.bin"}},
        {"record directory",
         "sumstamp",
         {"generate-user-record", "--user-record-file", "@/adir", "-o", "@/u2.bin"},
         2,
         {"@/u2.bin"}},
        {"verify elf random", "sumstamp", {"verify-image", "--elf", "@/random.bin"}, 3, {}},
        {"verify elf truncated", "sumstamp", {"verify-image", "--elf", "@/truncated.elf"}, 3, {}},
        {"verify record random", "sumstamp", {"verify-user-record", "@/random.bin"}, 1, {}},
        {"verify record directory", "sumstamp", {"verify-user-record", "@/adir"}, 3, {}},
        // oadtool: empty, random and directory images, random bytes as a key
        {"oad info empty", "oadtool", {"info", "@/empty"}, 1, {}},
        {"oad info random", "oadtool", {"info", "@/random.bin", "--json"}, 0, {}},  // ends at an unknown segment type
        {"oad verify empty", "oadtool", {"verify", "@/empty"}, 1, {}},
        {"oad verify random",
         "oadtool",
         {"verify", "@/random.bin", "--key", "@/key.raw", "--require-signature"},
         1,
         {}},
        {"oad verify directory", "oadtool", {"verify", "@/adir"}, 3, {}},
        {"oad random key", "oadtool", {"verify", "@/random.bin", "--key", "@/random.bin"}, 3, {}},
        // oadtool's signing: random and empty images and signatures, keys
        // that are no keys, key files where none can be made
        {"oad prepare random",
         "oadtool",
         {"prepare", "@/random.bin", "--key", "@/key.raw", "--message-out", "@/m.bin", "--digest-out", "@/d.bin"},
         3,
         {"@/m.bin", "@/d.bin"}},
        {"oad prepare empty",
         "oadtool",
         {"prepare", "@/empty", "--key", "@/key.raw", "--digest-out", "@/d.bin"},
         3,
         {"@/d.bin"}},
        {"oad prepare random key",
         "oadtool",
         {"prepare", "@/random.bin", "--key", "@/random.bin", "--digest-out", "@/d.bin"},
         3,
         {"@/d.bin"}},
        {"oad attach random",
         "oadtool",
         {"attach", "@/random.bin", "--signature", "@/random.bin", "--key", "@/key.raw"},
         3,
         {}},
        {"oad attach directory",
         "oadtool",
         {"attach", "@/random.bin", "--signature", "@/adir", "--key", "@/key.raw"},
         3,
         {}},
        {"oad pubkey random", "oadtool", {"pubkey", "@/random.bin"}, 3, {}},
        {"oad keygen directory", "oadtool", {"keygen", "-o", "@/adir"}, 1, {}},
        {"oad keygen dir missing", "oadtool", {"keygen", "-o", "@/no/such.pem"}, 1, {"@/no/such.pem"}},
        // oadtool's release evidence: random bytes as a map, a components file, an
        // ELF file, a key, an attestation and an SBOM; empty and directory inputs
        {"oad sbom empty", "oadtool", {"sbom", "@/empty", "-o", "@/s.json"}, 3, {"@/s.json"}},
        {"oad sbom random map",
         "oadtool",
         {"sbom", "@/empty", "--map", "@/random.bin", "-o", "@/s.json"},
         3,
         {"@/s.json"}},
        {"oad sbom directory map",
         "oadtool",
         {"sbom", "@/empty", "--map", "@/adir", "-o", "@/s.json"},
         3,
         {"@/s.json"}},
        {"oad sbom random components",
         "oadtool",
         {"sbom", "@/empty", "--components", "@/random.bin", "-o", "@/s.json"},
         3,
         {"@/s.json"}},
        {"oad sbom random elf",
         "oadtool",
         {"sbom", "@/empty", "--elf", "@/random.bin", "-o", "@/s.json"},
         3,
         {"@/s.json"}},
        {"oad attest random key",
         "oadtool",
         {"attest", "@/random.bin", "--key", "@/random.bin", "-o", "@/a.json"},
         3,
         {"@/a.json"}},
        {"oad attest directory material",
         "oadtool",
         {"attest", "@/random.bin", "--key", "@/key.raw", "--material", "@/adir", "-o", "@/a.json"},
         3,
         {"@/a.json"}},
        {"oad verify random attestation",
         "oadtool",
         {"verify", "@/random.bin", "--key", "@/key.raw", "--attestation", "@/random.bin"},
         1,
         {}},
        {"oad verify random sbom", "oadtool", {"verify", "@/random.bin", "--sbom", "@/random.bin"}, 1, {}},
        {"oad verify empty field image", "oadtool", {"verify", "@/random.bin", "--replaces", "@/empty"}, 1, {}},
        {"oad verify directory sbom", "oadtool", {"verify", "@/random.bin", "--sbom", "@/adir"}, 3, {}},
        // ccfgcut: a missing input, a toolchain root without objcopy
        {"ccfg input missing", "ccfgcut", {"--tc", "@/tc", "--input", "@/nothing.out"}, 1, {"@/nothing_noccfg.bin"}},
        {"ccfg no objcopy", "ccfgcut", {"--tc", "@/tc", "--input", "@/random.bin"}, 1, {"@/random_noccfg.bin"}},
        {"ccfg tc missing", "ccfgcut", {"--tc", "@/no-tc", "--input", "@/random.bin"}, 1, {"@/random_noccfg.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const auto& arg : c.args) args.push_back(expand(arg));
        auto result = kit::testing::run(kit::testing::program_path(c.program), args,
                                        {.cwd = dir_.path(), .stdin_text = "", .timeout_seconds = 30});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status != 0) {
            EXPECT_FALSE(result.err.empty());
            EXPECT_EQ(result.err.find("Assertion"), std::string::npos) << result.err;
        }
        for (const auto& path : c.must_not_exist) EXPECT_FALSE(kit::testing::exists(expand(path))) << path;
    }
}

// Unreadable files: only meaningful when the tests do not run as root.
TEST_F(HostileInputs, UnreadableFilesAreErrors) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    if (kit::testing::windows_programs()) GTEST_SKIP() << "permission bits are a POSIX feature";
    kit::testing::write_text(dir_.file("locked"), "x");
    chmod(dir_.file("locked").c_str(), 0);
    struct Probe {
        std::string program;
        std::vector<std::string> args;
        int status;
    } probes[] = {
        {"imagewright", {"iar", dir_.path(), "0", "-hex1", "locked", "-o", "o"}, 1},
        {"tracedump", {"parse", "--mem_dump", dir_.file("locked")}, 1},
        {"sumstamp", {"patch-image", "--elf", dir_.file("locked")}, 2},
        {"oadtool", {"verify", dir_.file("locked")}, 3},
    };
    for (const auto& p : probes) {
        auto result = kit::testing::run(kit::testing::program_path(p.program), p.args,
                                        {.cwd = dir_.path(), .stdin_text = "", .timeout_seconds = 30});
        EXPECT_EQ(result.status, p.status) << p.program << ": " << result.err;
        EXPECT_NE(result.err.find("ermission denied"), std::string::npos) << result.err;
    }
}

// Writing to a full disk is a failure with the system's reason, never a success.
TEST_F(HostileInputs, FullDiskIsAnError) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "/dev/full is a Linux device";
    const std::string text = "0x01 0x02\n";
    kit::testing::write_text(dir_.file("record.txt"), text);
    struct Probe {
        std::string program;
        std::vector<std::string> args;
    } probes[] = {
        {"tracedump", {"parse", "--mem_dump", dir_.file("dump.bin"), "--out_json", "/dev/full"}},
        {"sumstamp", {"generate-user-record", "--user-record-file", dir_.file("record.txt"), "-o", "/dev/full"}},
    };
    for (const auto& p : probes) {
        auto result = kit::testing::run(kit::testing::program_path(p.program), p.args,
                                        {.cwd = dir_.path(), .stdin_text = "", .timeout_seconds = 30});
        EXPECT_EQ(result.status, 1) << p.program << ": " << result.err;
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << p.program << ": " << result.err;
    }
}

// Help and version texts that cannot be written are a failure too.
TEST_F(HostileInputs, HelpToAFullOutputIsAnError) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "/dev/full is a Linux device";
    for (const char* program : {"imagewright", "oadtool", "tracedump", "sumstamp", "ccfgcut"}) {
        std::string command = kit::testing::program_path(program) + " --help > /dev/full";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << program;
        EXPECT_EQ(WEXITSTATUS(status), 1) << program;
    }
}

}  // namespace
