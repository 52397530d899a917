// imagewright on inputs in every form it reads (Intel HEX, S-record,
// @-address text, ELF), made from the bundled examples by the real
// converters, and its outputs in the forms a programmer or debugger takes
// (--out-hex, --out-srec, --out-elf); a run that fails writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "keysource/testing/signing_keys.hpp"
#include "memmap/elf_load.hpp"
#include "memmap/image_input.hpp"
#include "memmap/intelhex.hpp"
#include "oadimage/testing/image_parts.hpp"
#include "platform/fileio.hpp"
#include "platform/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace oad::testing;
using kit::testing::exists;
using kit::testing::read_bytes;
using kit::testing::read_text;
using kit::testing::TempDir;
using kit::testing::write_bytes;
using kit::testing::write_text;

const std::string EXAMPLES = KIT_EXAMPLES_DIR;
// The converters as CMake found them ("...-NOTFOUND" when it did not).
const std::string SREC_CAT = KIT_SREC_CAT;
const std::string OBJCOPY = KIT_ARM_OBJCOPY;
const std::string OBJDUMP = KIT_ARM_OBJDUMP;
const std::string LD = KIT_ARM_LD;
const std::string GCC = KIT_ARM_GCC;
const std::string TESTDATA = KIT_TESTDATA_DIR;
bool found(const std::string& program) { return !program.empty() && program.find("NOTFOUND") == std::string::npos; }
bool convertersFound() { return found(SREC_CAT) && found(OBJCOPY) && found(OBJDUMP) && found(LD); }
const char* const NO_CONVERTERS = "srec_cat or the arm-none-eabi binutils are not installed";

kit::testing::RunResult imagewright(const std::vector<std::string>& args, const std::string& cwd,
                                    std::vector<kit::testing::EnvSetting> env = {}) {
    kit::testing::RunOptions options;
    options.cwd = cwd;
    options.env = std::move(env);
    return kit::testing::run(kit::testing::program_path("imagewright"), args, options);
}

void convert(const std::string& program, const std::vector<std::string>& args) {
    const auto result = kit::testing::run(program, args);
    ASSERT_EQ(result.status, 0) << program << ": " << result.err;
}

// A linked ELF executable holding the bytes of an Intel HEX file at their
// addresses, one PT_LOAD segment per stretch: objcopy makes an object of the
// HEX, the linker places each of its sections where objcopy put it.
void hexToElf(const std::string& hexPath, const std::string& elfPath) {
    const std::string object = elfPath + ".o";
    convert(OBJCOPY, {"-I", "ihex", "-O", "elf32-littlearm", hexPath, object});
    const auto sections = kit::testing::run(OBJDUMP, {"-h", object});
    ASSERT_EQ(sections.status, 0) << sections.err;
    std::vector<std::string> args = {"-n", "-e", "0", "--no-warn-rwx-segments", "-o", elfPath, object};
    std::istringstream lines(sections.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string index, name, size, vma;
        if (words >> index >> name >> size >> vma && name.starts_with(".sec"))
            args.push_back("--section-start=" + name + "=0x" + vma);
    }
    convert(LD, args);
    fs::remove(object);
}

// The example HEX file `name` ("app.hex") in the form of `extension`, in
// `dir` under the same stem: S-records (S3) and @-address text by srec_cat,
// ELF by objcopy and the linker, HEX as it is.
std::string inForm(const std::string& name, const std::string& extension, const std::string& dir) {
    const std::string hex = EXAMPLES + "/" + name;
    const std::string stem = name.substr(0, name.size() - 4);
    const std::string out = dir + "/" + stem + extension;
    if (extension == ".hex") fs::copy_file(hex, out);
    if (extension == ".s37") convert(SREC_CAT, {hex, "-intel", "-o", out, "-Motorola", "-address-length=4"});
    if (extension == ".txt") convert(SREC_CAT, {hex, "-intel", "-o", out, "-T_I_TeXT"});
    if (extension == ".elf") hexToElf(hex, out);
    return stem + extension;
}

// Every file in `dir` but the inputs, by name.
std::map<std::string, Bytes> outputsIn(const std::string& dir, const std::vector<std::string>& inputs) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) files[name] = read_bytes(entry.path());
    }
    return files;
}

TEST(ImagewrightForms, TheExamplesGiveTheSameBytesFromEveryForm) {
    if (!convertersFound()) GTEST_SKIP() << NO_CONVERTERS;
    const Key key = ecKey("P-256");
    const std::string pem = sec1Pem(key.get());
    std::map<std::string, std::map<std::string, Bytes>> byForm;
    for (const std::string extension : {".hex", ".s37", ".txt", ".elf"}) {
        SCOPED_TRACE(extension);
        TempDir dir;
        const std::string app = inForm("app.hex", extension, dir.path());
        const std::string secure = inForm("app_secure.hex", extension, dir.path());
        const std::string stack = inForm("stack.hex", extension, dir.path());
        fs::copy_file(EXAMPLES + "/boundary_iar.txt", dir.file("boundary_iar.txt"));
        fs::copy_file(EXAMPLES + "/boundary_zelo.opt", dir.file("boundary_zelo.opt"));
        write_text(dir.file("key.pem"), pem);
        const std::vector<std::vector<std::string>> builds = {
            {"iar", ".", "0", "-hex1", app, "-o", "persistent", "--out-hex", "persistent.ihex"},
            {"iar", ".", "1", "-hex1", app, "-hex2", stack, "-o", "app", "--out-srec", "app.srec"},
            {"iar", ".", "2", "-hex1", stack, "-bdf", "boundary_iar.txt", "-o", "stack_image"},
            {"iar", ".", "7", "-hex1", app, "-o", "merged7"},
            {"zelo", ".", "3", "-hex1", app, "-hex2", stack, "-bdf", "boundary_zelo.opt", "-o", "combined", "--out-hex",
             "combined.ihex", "--out-srec", "combined.srec"},
            {"iar", ".", "1", "-hex1", secure, "-hex2", stack, "-k", "key.pem", "-o", "secure"},
        };
        for (const auto& args : builds) {
            const auto result = imagewright(args, dir.path(), {{"SOURCE_DATE_EPOCH", "1700000000"}});
            EXPECT_EQ(result.status, 0) << args[2] << ": " << result.err;
            EXPECT_EQ(result.err, "");
        }
        byForm[extension] =
            outputsIn(dir.path(), {app, secure, stack, "boundary_iar.txt", "boundary_zelo.opt", "key.pem"});
    }
    const auto& fromHex = byForm[".hex"];
    std::vector<std::string> names;
    for (const auto& [name, bytes] : fromHex) names.push_back(name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"app.bin", "app.srec", "combined.bin", "combined.ihex", "combined.srec",
                                        "combined_merged.bin", "combined_merged.hex", "merged7.bin", "persistent.bin",
                                        "persistent.ihex", "secure.bin", "sign.bin", "stack.bin", "stack_image.bin"}));
    for (const std::string extension : {".s37", ".txt", ".elf"})
        for (const auto& [name, bytes] : fromHex) {
            const auto other = byForm[extension].find(name);
            ASSERT_NE(other, byForm[extension].end()) << extension << ": " << name;
            EXPECT_TRUE(other->second == bytes) << extension << ": " << name << " differs from the HEX build's";
        }
}

// The finished image, read back by srec_cat, is the binary at its load
// address: the image for a single image, the merged image for type 3.
TEST(ImagewrightForms, OutHexAndOutSrecHoldTheFinishedImage) {
    if (!found(SREC_CAT)) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    TempDir dir;
    for (const char* name : {"app.hex", "stack.hex", "boundary_iar.txt"})
        fs::copy_file(EXAMPLES + "/" + name, dir.file(name));
    struct Case {
        std::vector<std::string> args;
        std::string binary;   // the file the forms must hold
        std::string address;  // its load address
    };
    const std::vector<Case> cases = {
        {{"iar", ".", "2", "-hex1", "stack.hex", "-bdf", "boundary_iar.txt", "-o", "s"}, "s.bin", "0x38000"},
        {{"iar", ".", "3", "-hex1", "app.hex", "-hex2", "stack.hex", "-bdf", "boundary_iar.txt", "-o", "c"},
         "c_merged.bin",
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binary);
        std::vector<std::string> args = c.args;
        for (const char* extra : {"--out-hex", "./-out.hex", "--out-srec", "./-out.srec"}) args.push_back(extra);
        const auto result = imagewright(args, dir.path());
        ASSERT_EQ(result.status, 0) << result.err;
        const Bytes binary = read_bytes(dir.file(c.binary));
        for (const auto& [file, form] : {std::pair{"./-out.hex", "-intel"}, {"./-out.srec", "-Motorola"}}) {
            SCOPED_TRACE(file);
            // srec_cat moves the image down to 0 and writes it as raw bytes.
            const auto back =
                kit::testing::run(SREC_CAT, {dir.file(file), form, "-offset", "-" + c.address, "-o", "-", "-binary"});
            ASSERT_EQ(back.status, 0) << back.err;
            EXPECT_TRUE(Bytes(back.out.begin(), back.out.end()) == binary);
        }
    }
}

// An image of `size` bytes at 0x8000 whose header names it whole, as HEX.
std::string appHex(size_t size) {
    Bytes image = concat({header({.imgEndAddr = static_cast<uint32_t>(0x8000 + size - 1), .imgType = 1}), boundarySeg(),
                          imageSeg(0x8000)});
    return hexText({{0x8000, concat({image, filler(size - image.size(), 0x31)})}});
}

TEST(ImagewrightForms, OutElfIsTheInputElfWithTheFinishedImage) {
    if (!convertersFound()) GTEST_SKIP() << NO_CONVERTERS;
    TempDir dir;
    write_text(dir.file("app.hex"), appHex(0x400));
    hexToElf(dir.file("app.hex"), dir.file("app.elf"));
    const auto result =
        imagewright({"iar", ".", "0", "-hex1", "app.elf", "-o", "app", "--out-elf", "sealed.elf"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    const Bytes input = read_bytes(dir.file("app.elf"));
    const Bytes sealed = read_bytes(dir.file("sealed.elf"));
    const Bytes image = read_bytes(dir.file("app.bin"));
    ASSERT_EQ(sealed.size(), input.size());
    // objcopy sees the finished image where the input had the linked one.
    convert(OBJCOPY, {"-O", "ihex", dir.file("sealed.elf"), dir.file("sealed.hex")});
    const auto map = kit::memmap::intelhex::parse(read_text(dir.file("sealed.hex")), "sealed.hex");
    EXPECT_TRUE(map.to_binary(0x8000, 0x83FF) == image);
    // Only image bytes changed: the lengths, type and CRC of the header.
    size_t changed = 0;
    for (size_t i = 0; i < input.size(); ++i) changed += input[i] != sealed[i];
    EXPECT_GT(changed, 0u);
    EXPECT_LE(changed, 44u);
}

// An application linked with arm-none-eabi-gcc whose .data runs in RAM and is
// loaded from flash: from the ELF, the image holds .data's bytes at their load
// address, as from objcopy's HEX of it; --out-elf seals the ELF itself.
TEST(ImagewrightForms, ALinkedElfWithDataLoadedFromFlash) {
    if (!convertersFound() || !found(GCC)) GTEST_SKIP() << NO_CONVERTERS << " (or arm-none-eabi-gcc)";
    TempDir dir;
    convert(GCC, {"-mcpu=cortex-m4", "-mthumb", "-Os", "-ffreestanding", "-nostdlib", "-Wl,--build-id=none",
                  "-Wl,-T," + TESTDATA + "/linked_app.ld", "-o", dir.file("app.elf"), TESTDATA + "/linked_app.c"});
    convert(OBJCOPY, {"-O", "ihex", dir.file("app.elf"), dir.file("app.hex")});
    const auto fromElf = imagewright(
        {"iar", ".", "0", "-hex1", "app.elf", "-o", "elf", "--out-hex", "elf.ihex", "--out-elf", "sealed.elf"},
        dir.path());
    ASSERT_EQ(fromElf.status, 0) << fromElf.err;
    const auto fromHex =
        imagewright({"iar", ".", "0", "-hex1", "app.hex", "-o", "hex", "--out-hex", "hex.ihex"}, dir.path());
    ASSERT_EQ(fromHex.status, 0) << fromHex.err;
    const Bytes image = read_bytes(dir.file("elf.bin"));
    EXPECT_EQ(image, read_bytes(dir.file("hex.bin")));
    EXPECT_EQ(read_bytes(dir.file("elf.ihex")), read_bytes(dir.file("hex.ihex")));
    // .data's initial values (counter, then table) end the image.
    const Bytes data = {0x78, 0x56, 0x34, 0x12, 0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0xC4, 0xC3, 0xC2, 0xC1};
    ASSERT_GE(image.size(), data.size());
    EXPECT_EQ(Bytes(image.end() - static_cast<std::ptrdiff_t>(data.size()), image.end()), data);
    // The sealed ELF, as objcopy reads it, is the finished image.
    convert(OBJCOPY, {"-O", "ihex", dir.file("sealed.elf"), dir.file("sealed.hex")});
    const auto sealed = kit::memmap::intelhex::parse(read_text(dir.file("sealed.hex")), "sealed.hex");
    EXPECT_TRUE(sealed.to_binary(0x10000, static_cast<uint32_t>(0x10000 + image.size() - 1)) == image);
}

TEST(ImagewrightForms, Refusals) {
    const bool converters = convertersFound();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;  // its start
        bool needsElf = false;
    };
    const std::vector<Case> cases = {
        {"--out-elf from a HEX input",
         {"iar", ".", "0", "-hex1", "app.hex", "-o", "app", "--out-elf", "out.elf"},
         "--out-elf needs an ELF image input: './app.hex' is Intel HEX\n"},
        {"--out-elf for a combined build",
         {"iar", ".", "3", "-hex1", "app.hex", "-hex2", "stack.hex", "-bdf", "bd.txt", "-o", "app", "--out-elf",
          "out.elf"},
         "--out-elf: a combined build (type 3) is programmed as its merged image, which no ELF input holds; use "
         "--out-hex or --out-srec\n"},
        {"an image grown past the ELF's bytes",
         {"iar", ".", "0", "-hex1", "short.elf", "-o", "app", "--out-elf", "out.elf"},
         "--out-elf: the finished image (1024 bytes at 0x8000) does not lie wholly in the ELF's loadable bytes: "
         "'./short.elf': ",
         true},
        {"an input in no form",
         {"iar", ".", "0", "-hex1", "bd.txt", "-o", "app", "--out-hex", "out.hex"},
         "cannot tell the form of './bd.txt': not Intel HEX, S-record, @-address text or ELF\n"},
        {"an output over an input",
         {"iar", ".", "0", "-hex1", "app.hex", "-o", "app", "--out-srec", "app.hex"},
         "'app.hex' (--out-srec) is the same file as './app.hex' (-hex1); nothing was written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsElf && !converters) continue;
        TempDir dir;
        write_text(dir.file("app.hex"), appHex(0x400));
        write_text(dir.file("stack.hex"), read_text(EXAMPLES + "/stack.hex"));
        write_text(dir.file("bd.txt"), "-D TAVRO_STACK0_START=0x38000\n");
        if (c.needsElf) {
            // 1022 bytes, which the build grows to 1024.
            write_text(dir.file("short.hex"), appHex(0x3FE));
            hexToElf(dir.file("short.hex"), dir.file("short.elf"));
        }
        const auto before = outputsIn(dir.path(), {});
        const auto result = imagewright(c.args, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // The program joins "." and -hex1 with its own separator.
        std::string err = c.err;
        if (const size_t at = err.find("'./"); at != std::string::npos)
            err.replace(at + 2, 1, kit::testing::joining_separator());
        EXPECT_EQ(result.err.substr(0, err.size()), err) << result.err;
        EXPECT_TRUE(outputsIn(dir.path(), {}) == before) << "a refused run wrote a file";
    }
}

}  // namespace
