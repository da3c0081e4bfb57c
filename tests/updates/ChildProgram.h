#pragma once
// Runs a helper program for a test (openssl, a Python server) with pipes to its standard
// input and output, and never leaves it behind: closing its input tells it to end, and the
// destructor kills and reaps whatever is still running.
#include <string>
#include <vector>

namespace updatestest {

// The full path of `name` on PATH, or empty.
std::string findProgram(const std::string& name);

class ChildProgram {
public:
    explicit ChildProgram(const std::vector<std::string>& arguments);
    ~ChildProgram();

    bool started() const noexcept { return pid > 0; }

    // One line of output, waiting at most `timeoutMs`; false at the end or on timeout.
    bool readLine(std::string& line, int timeoutMs);

    // Closes the program's input, reads the rest of its output (at most `timeoutMs`) and
    // returns its exit status (-1 when it had to be killed).
    int finish(std::string& rest, int timeoutMs);

private:
    int pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
};

}  // namespace updatestest
