// The one error type of the kit, and the way a program's main turns it into
// an exit status.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace kit {

// A fault found anywhere in a program. `main` prints the message and a line
// break on standard error and exits with `status`.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, int status = 1) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// An orderly early end of the run with exact texts: help and version output,
// usage errors, messages that must not end in a line break. `out` goes to
// standard output and `err` to standard error, both verbatim.
struct Exit {
    int status = 0;
    std::string out;
    std::string err;
};

// The exit statuses of the kit's programs: a command that checks an artefact
// or reads inputs a run cannot use tells these apart, so that a script needs
// no parsing.
inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_FAILED = 1;  // a check failed, or an output could not be written
inline constexpr int STATUS_USAGE = 2;   // the command line is wrong
inline constexpr int STATUS_INPUT = 3;   // an input could not be read or is not usable

// Runs `body` and returns what it returns; a kit::Error it throws goes on
// with `status` in place of its own (for example: an input that cannot be
// used, where a program gives such inputs a status of their own).
template <class Body>
auto with_status(int status, Body body) {
    try {
        return body();
    } catch (const Error& error) {
        throw Error(error.what(), status);
    }
}

// Runs `body`, whose errors are inputs that cannot be used: STATUS_INPUT.
template <class Body>
auto as_input(Body body) {
    return with_status(STATUS_INPUT, body);
}

// Runs `body` and returns its exit status; kit::Error, kit::Exit and any
// other std::exception are reported here and nowhere else.
// `program` names the program in the last-resort message of an unexpected
// exception.
int run_main(const std::string& program, const std::function<int()>& body);

}  // namespace kit
