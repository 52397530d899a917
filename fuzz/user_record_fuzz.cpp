// libFuzzer target: the user-record text format (tokenizer) and TxtHandler on
// arbitrary text. Every input must end in a record or in a kit::Error, the
// same whether the tokens are read one by one or listed first.
#include <cstdint>
#include <cstdio>
#include <string>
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
    // The program reads the tokens one by one from the text; the list of
    // them must give the same record or the same error.
    auto outcome = [](auto make) -> std::string {
        try {
            return make().to_string();
        } catch (const kit::Error& error) {
            return std::string("error: ") + error.what();
        }
    };
    const std::string streamed = outcome([&] { return sumstamp::TxtHandler::from_text(text); });
    const std::string listed = outcome([&] { return sumstamp::TxtHandler(sumstamp::read_user_record_tokens(text)); });
    if (streamed.empty() || streamed != listed) __builtin_trap();
    return 0;
}
