#pragma once
// OUT is replaced only by a complete, flushed file. The audio goes into an unnamed file
// in OUT's folder (O_TMPFILE), which no death of the process can leave behind: it is
// synced, then given a name (OUT itself, or a short hidden name renamed over OUT), and
// the folder synced after it. Where the file system has no unnamed files, a hidden
// partial file beside OUT (`.NAME.partial-XXXXXX`) takes its place, removed on every
// failure and every catchable signal. `-` writes to standard output instead, from an
// unnamed temporary file once the render is complete.

#include <sys/types.h>

#include <string>
#include <vector>

#include "cli/Interruption.h"

namespace sheerstone::cli {

// Which file an input is, so that OUT can be refused when it is the same file.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// The folder for temporary files: $TMPDIR, or /tmp.
std::string temporaryFolder();

// A new file in `folder` that has no name, so that nothing is left behind whatever
// happens to the process; -1 with errno on failure.
int createUnnamedFile(const std::string& folder);

// What OUT may be and what may become of an existing one.
struct OutputPolicy {
    bool force = false;      // replace a read-only OUT
    bool noClobber = false;  // never replace an existing OUT
};

class OutputFile {
public:
    // Checks OUT and creates the file the audio goes into. Throws UsageError when OUT
    // is the same file as the input, a folder or not a regular file, read-only without
    // `force`, exists with `noClobber`, or its folder cannot take a new file.
    OutputFile(const std::string& outPath, const FileIdentity& input, OutputPolicy policy);
    ~OutputFile();
    // The same checks without creating anything, for a command that works a while
    // before it writes.
    static void check(const std::string& outPath, const FileIdentity& input, OutputPolicy policy);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int descriptor() const noexcept { return fd; }
    bool toStandardOutput() const noexcept { return standardOutput; }
    const std::string& name() const noexcept { return shownName; }
    // How a failed write into the file begins: "cannot write 'OUT'", or for standard
    // output, which is buffered first, "cannot buffer standard output in TMPDIR".
    std::string writeFailure() const;

    // Puts the finished file in place of OUT (or copies it to standard output).
    void commit();

    // For several outputs that replace their files together, all or none: stage() syncs
    // the finished file, which stays unnamed (or keeps its hidden partial name) until
    // placeAll names and places all of them.
    void stage();
    // Names every staged output with a hidden name beside its OUT, then places them all,
    // or none. The files they replace are kept under
    // hidden names until every rename has succeeded; when one fails, the outputs
    // already placed are taken back (the old file returns, a new name goes away) and
    // the failure is thrown, saying what could not be put back, if anything (an old
    // file that could not be kept aside, on a file system without hard links). A
    // signal that would end the process waits until the renames are undone.
    static void placeAll(const std::vector<OutputFile*>& outputs);

private:
    [[noreturn]] void fail(const std::string& what, int error) const;
    void discard() noexcept;
    void commitToPath();
    void nameUnnamedFile();
    void nameHidden();
    void nameStaged();
    bool place(std::string& failure) noexcept;
    void commitToStandardOutput();
    void syncFolder() const;
    static void syncFolder(const std::string& folder, const std::string& shownName);

    std::string shownName;  // OUT as the user wrote it
    std::string target;     // the file to replace: OUT, or where OUT's symbolic link points
    std::string folder;
    std::string partialPath;           // the named partial file; empty once renamed, or when unnamed
    interruption::Guard partialGuard;  // removes partialPath on a signal
    int fd = -1;
    bool standardOutput = false;
    bool unnamed = false;
    OutputPolicy policy;
};

}  // namespace sheerstone::cli
