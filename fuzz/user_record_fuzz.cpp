// libFuzzer target: the user-record text format (tokenizer) and TxtHandler on
// arbitrary text. Every input must end in a record or in a kit::Error.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "sumstamp/input_file_handlers/txt_handler.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool configured = [] {
        auto& log = kit::log::root();
        log.set_threshold(kit::log::Level::Debug);
        log.set_stream(std::fopen("/dev/null", "w"));
        return true;
    }();
    (void)configured;

    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        sumstamp::TxtHandler handler(sumstamp::read_user_record_tokens(text));
        if (handler.to_string().empty()) __builtin_trap();
    } catch (const kit::Error&) {
    }
    return 0;
}
