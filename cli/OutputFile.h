#pragma once
// OUT is replaced only by a complete, flushed file. The audio goes into a hidden
// partial file beside OUT (`.NAME.partial-XXXXXX`), which is synced, closed and renamed
// over OUT, and the folder synced after it; every failure and every interruption
// removes the partial file and leaves the old OUT as it was. `-` writes to standard
// output instead, from an unnamed temporary file once the render is complete.

#include <sys/types.h>

#include <string>

namespace sheerstone::cli {

// Which file an input is, so that OUT can be refused when it is the same file.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

class OutputFile {
public:
    // Checks OUT and creates the partial file. Throws UsageError when OUT is the same
    // file as the input, a folder or not a regular file, read-only without `force`,
    // or its folder cannot take a new file.
    OutputFile(const std::string& outPath, const FileIdentity& input, bool force);
    ~OutputFile();
    // The same checks without creating anything, for a command that works a while
    // before it writes.
    static void check(const std::string& outPath, const FileIdentity& input, bool force);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int descriptor() const noexcept { return fd; }
    bool toStandardOutput() const noexcept { return standardOutput; }
    const std::string& name() const noexcept { return shownName; }

    // Puts the finished file in place of OUT (or copies it to standard output).
    void commit();

private:
    [[noreturn]] void fail(const std::string& what, int error) const;
    void discard() noexcept;
    void commitToPath();
    void commitToStandardOutput();

    std::string shownName;     // OUT as the user wrote it
    std::string target;        // the file to replace: OUT, or where OUT's symbolic link points
    std::string folder;
    std::string partialPath;   // empty once renamed or when writing to standard output
    int fd = -1;
    bool standardOutput = false;
};

}  // namespace sheerstone::cli
