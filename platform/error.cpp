#include "platform/error.hpp"

#include <cstdio>
#include <new>

namespace kit {

namespace {
// False when the text could not be written whole.
bool write_all(std::FILE* stream, const std::string& text) {
    bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
}
}  // namespace

int run_main(const std::string& program, const std::function<int()>& body) {
    try {
        int status = body();
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "%s: error: cannot write to standard output\n", program.c_str());
            return 1;
        }
        return status;
    } catch (const Exit& exit) {
        // Help and version texts are the run's output: losing them (a full
        // disk, a closed pipe) is a failure, not a success.
        if (!write_all(stdout, exit.out)) {
            write_all(stderr, program + ": error: cannot write to standard output\n");
            return 1;
        }
        write_all(stderr, exit.err);
        return exit.status;
    } catch (const Error& error) {
        std::fflush(stdout);
        write_all(stderr, std::string(error.what()) + "\n");
        return error.status();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        write_all(stderr, program + ": error: out of memory\n");
        return 1;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        write_all(stderr, program + ": error: " + error.what() + "\n");
        return 1;
    }
}

}  // namespace kit
