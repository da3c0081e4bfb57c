#pragma once
// Runs the sheerstone renderer as a child process the way a shell would, with the
// faults the file tests need: a file-size limit (a full disk), a signal once the
// output has started, an unprivileged user, standard input from a file.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sheerstone::test {

struct CliRun {
    std::vector<std::string> arguments;
    std::filesystem::path folder;           // the working folder
    std::filesystem::path temporary;        // TMPDIR of the child
    std::filesystem::path standardInput;    // empty: /dev/null
    bool standardInputThroughPipe = false;  // fed through a pipe instead of a redirected file
    long long fileSizeLimit = -1;           // RLIMIT_FSIZE in bytes; -1: none
    int signalOnceWriting = 0;              // sent once the output being written has grown
    long long signalAfterBytes = 65536;     // ... past this many bytes
    bool unprivileged = false;              // as user nobody when run by root
    bool closeStandardInput = false;        // started with descriptor 0 closed (`<&-`)
    bool closeStandardOutput = false;       // started with descriptor 1 closed (`>&-`)
    bool standardOutputReaderGone = false;  // standard output a pipe nobody reads any more
    int timeoutSeconds = 120;               // then killed, and the result's exit code is -3
    bool fileSizeSignal = false;            // with fileSizeLimit: SIGXFSZ as the shell leaves it
    std::vector<std::pair<std::string, std::string>> environment;
};

struct CliResult {
    int exitCode = -1;  // 256 + n when killed by signal n (a handled signal exits with 128 + n)
    std::string out, err;
    std::string firstErrLine() const { return err.substr(0, err.find('\n')); }
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Partial outputs (".NAME.partial-XXXXXX") in a folder, and their largest size.
inline std::vector<std::filesystem::path> partialFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".partial-") != std::string::npos) found.push_back(entry.path());
    return found;
}

// The size of the largest file the child has open for writing in `folder` (its output,
// named or unnamed), leaving out its captured stdout and stderr; -1 when there is none.
inline long long bytesBeingWritten(pid_t pid, const std::filesystem::path& folder) {
    long long largest = -1;
    std::error_code ec;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
        const std::string fd = entry.path().filename().string();
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(folder.string() + "/", 0) != 0) continue;
        const std::string name = target.substr(folder.string().size() + 1);
        if (name == ".stdout" || name == ".stderr") continue;
        std::ifstream info(proc + "/fdinfo/" + fd);
        std::string key;
        unsigned long flags = 0;
        while (info >> key)
            if (key == "flags:") info >> std::oct >> flags;
        if ((flags & O_ACCMODE) == O_RDONLY) continue;
        struct stat s {};
        if (stat(entry.path().c_str(), &s) == 0 && S_ISREG(s.st_mode))
            largest = std::max<long long>(largest, s.st_size);
    }
    return largest;
}

inline CliResult runCli(const CliRun& run) {
    const auto outPath = run.folder / ".stdout";
    const auto errPath = run.folder / ".stderr";
    int feed[2] = {-1, -1};
    if (run.standardInputThroughPipe && pipe(feed) != 0) return {};
    int drain[2] = {-1, -1};
    if (run.standardOutputReaderGone && pipe(drain) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(run.folder.c_str()) != 0) _exit(120);
        if (!run.temporary.empty()) setenv("TMPDIR", run.temporary.c_str(), 1);
        for (const auto& [name, value] : run.environment) setenv(name.c_str(), value.c_str(), 1);
        if (feed[1] >= 0) close(feed[1]);
        const int in = feed[0] >= 0
                           ? feed[0]
                           : open(run.standardInput.empty() ? "/dev/null" : run.standardInput.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0) _exit(121);
        dup2(in, 0);
        dup2(drain[1] >= 0 ? drain[1] : out, 1);
        dup2(err, 2);
        if (drain[0] >= 0) close(drain[0]);
        // SIGPIPE's disposition is inherited: the renderer must cope with the default.
        signal(SIGPIPE, SIG_DFL);
        if (run.closeStandardInput) close(0);
        if (run.closeStandardOutput) close(1);
        // A fault's core dump would be a file of its own in the folder.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (run.fileSizeLimit >= 0) {
            // The writes past the limit fail with EFBIG, as on a full disk, instead of killing.
            signal(SIGXFSZ, run.fileSizeSignal ? SIG_DFL : SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(run.fileSizeLimit), static_cast<rlim_t>(run.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        if (run.unprivileged && geteuid() == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(123);
        }
        std::vector<char*> argv;
        static std::string program = SHEERSTONE_CLI;
        argv.push_back(program.data());
        std::vector<std::string> copies = run.arguments;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(124);
    }

    if (drain[0] >= 0) {
        close(drain[0]);
        close(drain[1]);
    }
    if (feed[1] >= 0) {
        // The child may refuse before reading it all; that is its answer, not the test's failure.
        signal(SIGPIPE, SIG_IGN);
        close(feed[0]);
        const std::string bytes = readFile(run.standardInput);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(feed[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(feed[1]);
    }

    if (run.signalOnceWriting != 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool sent = false;
        while (!sent && std::chrono::steady_clock::now() < deadline) {
            if (bytesBeingWritten(pid, run.folder) > run.signalAfterBytes) {
                kill(pid, run.signalOnceWriting);
                sent = true;
            }
            if (!sent) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    CliResult early;
                    early.exitCode = -2;  // finished before it could be interrupted
                    return early;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

    int status = 0;
    bool hung = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    CliResult r;
    r.exitCode = hung                  ? -3
                 : WIFEXITED(status)   ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 256 + WTERMSIG(status)
                                       : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
}

}  // namespace sheerstone::test
