// Benchmark helper: the image readers on their own. Reads one image in any
// form (read_image: the form told by content) and writes what was asked:
//
//   memmap_convert IMAGE OUTPUT          the 0xFF-filled binary from the
//                                        lowest to the highest address
//   memmap_convert IMAGE OUTPUT hex      the map as Intel HEX text
//   memmap_convert IMAGE OUTPUT srec     the map as S-record text
//
// so that bench/memmap.sh can hold each reader against srec_cat and objcopy
// doing the same conversion. Built only when named, not installed.
#include <string>

#include "memmap/image_input.hpp"
#include "memmap/intelhex.hpp"
#include "memmap/srecord.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

int main(int argc, char** argv) {
    return kit::run_main("memmap_convert", [&] {
        if (argc < 3 || argc > 4) throw kit::Error("usage: memmap_convert IMAGE OUTPUT [hex|srec]", 2);
        const std::string mode = argc == 4 ? argv[3] : "bin";
        const auto input = kit::memmap::read_image(argv[1]);
        if (mode == "bin")
            kit::write_file(argv[2], kit::memmap::to_binary(input.map, argv[1]));
        else if (mode == "hex")
            kit::write_file(argv[2], kit::memmap::intelhex::to_text(input.map));
        else if (mode == "srec")
            kit::write_file(argv[2], kit::memmap::srecord::to_text(input.map));
        else
            throw kit::Error("unknown output form '" + mode + "'", 2);
        return 0;
    });
}
