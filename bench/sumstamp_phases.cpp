// Benchmark helper: runs the phases of `sumstamp patch-image` one after the
// other on one image and prints the wall time of each, so that the benchmark
// can show where the time goes. Built only when named, not installed.
//
//   sumstamp_phases ELF OUTPUT [PREFIX]
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "sumstamp/input_file_handlers/elf_handler.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"

int main(int argc, char** argv) {
    return kit::run_main("sumstamp_phases", [&] {
        if (argc < 3 || argc > 4) throw kit::Error("usage: sumstamp_phases ELF OUTPUT [PREFIX]", 2);
        const std::string prefix = argc == 4 ? argv[3] : "__crc_section";
        kit::log::root().set_threshold(kit::log::Level::Error);

        using Clock = std::chrono::steady_clock;
        auto mark = Clock::now();
        auto lap = [&](const char* phase) {
            auto now = Clock::now();
            std::printf("%-8s %8.4f s\n", phase, std::chrono::duration<double>(now - mark).count());
            mark = now;
        };

        auto bytes = kit::read_file(argv[1]);
        lap("read");
        auto handler = std::make_unique<sumstamp::ElfHandler>(std::move(bytes), argv[1]);
        lap("parse");
        auto pairs = handler->get_crc_symbol_pair_map(prefix);
        lap("symbols");
        handler->insert_crc_by_symbol_pair_map(pairs);
        lap("crcs");
        handler->write(argv[2]);
        lap("write");
        handler.reset();  // the image and its symbols are freed at the end of a run
        lap("release");
        return 0;
    });
}
