#include "platform/testing/run_program.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kit::testing {

namespace fs = std::filesystem;

namespace {

// An unset variable reads as empty, so callers treat unset and empty alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool windows_programs() { return !environment("KIT_WINE_BIN_DIR").empty(); }

std::string shown_absolute(const std::string& path) {
    if (!windows_programs()) return path;
    std::string shown = "Z:" + path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}

std::string joining_separator() { return windows_programs() ? "\\" : "/"; }

std::string program_path(const std::string& name) {
    if (windows_programs()) return environment("KIT_WINE_BIN_DIR") + "/" + name + ".exe";
    if (const char* dir = std::getenv("KIT_BIN_DIR"); dir && *dir) return std::string(dir) + "/" + name;
    return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command;
    // The suffix decides here, not windows_programs(). run() later compares the first word with
    // the program to choose how to exec.
    if (program.ends_with(".exe"))
        command.push_back(environment("KIT_WINE").empty() ? "wine" : environment("KIT_WINE"));
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

namespace {

// The environment of a run: the test's own without SOURCE_DATE_EPOCH, then
// the run's changes.
std::vector<std::string> run_environment(const std::vector<EnvSetting>& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    // Matches the name together with its "=", so removing KIT_A leaves KIT_AB=1 in place.
    auto remove = [&](const std::string& name) {
        std::erase_if(env,
                      [&](const std::string& entry) { return entry.compare(0, name.size() + 1, name + "=") == 0; });
    };
    remove("SOURCE_DATE_EPOCH");
    for (const auto& change : changes) {
        // Dropping the old entry first means that of two changes to one name the later wins. An
        // empty value still gives "NAME=", set but empty.
        remove(change.name);
        if (change.value) env.push_back(change.name + "=" + *change.value);
    }
    return env;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    // Built before the fork: the child only calls what is safe there.
    const std::vector<std::string> env = run_environment(options.env);
    // These pointers reach into env, and argv's into command, so neither vector may change before
    // the exec.
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // Close-on-exec drops the original pipe ends at exec, while the copies dup2 makes stay open.
    // Without it the child would hold the write end of its own standard input and never see its
    // end.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    std::vector<std::string> command = program_command(program, args);
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    // A Windows program's runner is looked for in PATH; a program of the kit
    // is started by its path.
    const bool under_runner = command.front() != program;

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Status 126 reports that the working directory could not be entered, 127 below that the
        // exec failed. _exit leaves the test's copied stdio buffers unflushed and its exit
        // handlers unrun.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (under_runner) {
            execvpe(argv[0], argv.data(), envp.data());
        } else {
            execve(program.c_str(), argv.data(), envp.data());
        }
        _exit(127);
    }
    // While the parent held a write end of the output pipes, read would never report their end and
    // the loop would run to the deadline.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Feed standard input, then close it so the program sees its end.
    signal(SIGPIPE, SIG_IGN);
    size_t fed = 0;
    int in_fd = in_pipe[1];
    if (options.stdin_text.empty()) {
        close(in_fd);
        in_fd = -1;
    }

    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    // The loop waits for the end of both output pipes, not for the child's exit, so a grandchild
    // that keeps one open prolongs the run.
    int open_streams = 2;
    bool out_open = true, err_open = true;
    while (open_streams > 0) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left truncates to 0 and counts as expired. Output read so far is
        // kept.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        // An interrupted or timed-out poll leaves each revents at 0, so the inner loop does
        // nothing and the next round takes the clock again.
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t put = write(in_fd, options.stdin_text.data() + fed, options.stdin_text.size() - fed);
                if (put > 0) fed += static_cast<size_t>(put);
                // SIGPIPE is ignored, so a child that has stopped reading makes write fail with
                // EPIPE; feeding then ends while its output is still collected.
                if (put < 0 || fed == options.stdin_text.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            bool is_out = fds[i].fd == out_pipe[0];
            // A hangup without data also sets revents; read then returns 0, which retires the
            // stream, as a read error does.
            if (got > 0) {
                (is_out ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            } else {
                (is_out ? out_open : err_open) = false;
                --open_streams;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);

    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kit-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep a failed cleanup from throwing out of the destructor. A
    // directory gets its owner rights back before the iterator steps into it.
    std::error_code ignored;
    // Restore permissions that a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers both steps.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
    write_bytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string& path) {
    auto bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool exists(const std::string& path) { return fs::exists(path); }

bool process_ended(const std::string& pid_file) {
    std::string pid = read_text(pid_file);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("'" + pid_file + "' holds no process id");
    auto running = [&] {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // "pid (name) state ...": the name may hold anything but ends at the
        // last ')'.
        const size_t name_end = line.rfind(')');
        return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kit::testing
