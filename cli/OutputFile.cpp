#include "cli/OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/Interruption.h"
#include "cli/StandardStreams.h"
#include "cli/UsageError.h"

namespace sheerstone::cli {

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Read-only for us by its mode bits. Root could write it anyway, which is exactly why
// access() is not asked: the owner marked it read-only to keep it.
bool readOnlyForUs(const struct stat& s) {
    if (s.st_uid == geteuid()) return (s.st_mode & S_IWUSR) == 0;
    if (s.st_gid == getegid()) return (s.st_mode & S_IWGRP) == 0;
    return (s.st_mode & S_IWOTH) == 0;
}

mode_t creationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

bool writeAll(int to, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(to, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void failWith(const std::string& what, int error) { throw UsageError(what + ": " + std::strerror(error)); }

void checkStandardOutput(const FileIdentity& input) {
    if (standard_streams::wasClosed(STDOUT_FILENO))
        throw UsageError("standard output is closed; redirect it to a file or a pipe");
    if (isatty(STDOUT_FILENO)) throw UsageError("standard output is a terminal; redirect it to a file or a pipe");
    struct stat s {};
    if (input.known && fstat(STDOUT_FILENO, &s) == 0 && s.st_dev == input.device && s.st_ino == input.inode)
        throw UsageError("standard output is the input file; write elsewhere");
}

struct Target {
    std::string path;  // OUT, or where OUT's symbolic link points
    bool exists = false;
    struct stat status {};
};

Target checkTarget(const std::string& outPath, const FileIdentity& input, bool force) {
    if (outPath.empty()) throw UsageError("OUT is an empty name");
    Target t;
    t.path = outPath;
    struct stat link {};
    if (lstat(outPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // Replace the file the link points to and keep the link.
        char* resolved = realpath(outPath.c_str(), nullptr);
        if (resolved == nullptr) failWith("cannot write '" + outPath + "': cannot follow its symbolic link", errno);
        t.path = resolved;
        std::free(resolved);
    }
    t.exists = stat(t.path.c_str(), &t.status) == 0;
    if (!t.exists && errno != ENOENT) failWith("cannot write '" + outPath + "'", errno);
    if (t.exists) {
        if (S_ISDIR(t.status.st_mode)) throw UsageError("cannot write '" + outPath + "': it is a folder");
        if (!S_ISREG(t.status.st_mode))
            throw UsageError("cannot write '" + outPath + "': it is not a regular file (use - for standard output)");
        if (input.known && t.status.st_dev == input.device && t.status.st_ino == input.inode)
            throw UsageError("'" + outPath + "' is the input file itself; the render would replace its source");
        if (!force && readOnlyForUs(t.status))
            throw UsageError("'" + outPath + "' is read-only; add --force to replace it");
    }
    return t;
}

}  // namespace

void OutputFile::check(const std::string& outPath, const FileIdentity& input, bool force) {
    if (outPath == "-")
        checkStandardOutput(input);
    else
        checkTarget(outPath, input, force);
}

OutputFile::OutputFile(const std::string& outPath, const FileIdentity& input, bool force) : shownName(outPath) {
    if (outPath == "-") {
        standardOutput = true;
        shownName = "standard output";
        checkStandardOutput(input);
        // Unnamed from the start: nothing is left behind whatever happens to the process.
        std::string pattern = temporaryFolder() + "/sheerstone-out-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd < 0) fail("cannot create a temporary file in " + temporaryFolder(), errno);
        unlink(name.data());
        return;
    }

    const Target checked = checkTarget(outPath, input, force);
    target = checked.path;
    const bool exists = checked.exists;
    const struct stat& existing = checked.status;
    folder = folderOf(target);
    std::string pattern = folder + "/." + baseOf(target) + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkstemp(name.data());
    if (fd < 0) {
        const int error = errno;
        struct stat f {};
        if (stat(folder.c_str(), &f) != 0) fail("cannot write '" + outPath + "': no folder '" + folder + "'", error);
        fail("cannot write '" + outPath + "' in '" + folder + "'", error);
    }
    partialPath = name.data();
    interruption::guard(partialPath.c_str());

    // The new file takes the old one's mode (and owner, where we may set it).
    const mode_t mode = exists ? existing.st_mode & 07777 : creationMode();
    if (fchmod(fd, mode) != 0) {
        const int error = errno;
        discard();  // the destructor does not run for a constructor that throws
        fail("cannot set the mode of '" + outPath + "'", error);
    }
    if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid()))
        (void)fchown(fd, existing.st_uid, existing.st_gid);  // only root may give a file away
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
    if (!partialPath.empty()) {
        unlink(partialPath.c_str());
        partialPath.clear();
        interruption::release();
    }
    if (fd >= 0) close(fd);
    fd = -1;
}

void OutputFile::fail(const std::string& what, int error) const {
    throw UsageError(what + ": " + std::strerror(error));
}

void OutputFile::commit() {
    if (standardOutput)
        commitToStandardOutput();
    else
        commitToPath();
}

void OutputFile::commitToPath() {
    const std::string prefix = "cannot write '" + shownName + "'";
    if (fsync(fd) != 0) fail(prefix, errno);
    const int closing = fd;
    fd = -1;
    if (close(closing) != 0) fail(prefix, errno);
    if (rename(partialPath.c_str(), target.c_str()) != 0) fail("cannot replace '" + shownName + "'", errno);
    partialPath.clear();
    interruption::release();
    // The rename itself reaches the disk only with the folder. From here on OUT already
    // holds the complete, synced render, and exit code 2 promises the old OUT is kept; so
    // a folder that cannot be synced is not a failure of the render. File systems that
    // cannot sync a folder at all say so with EINVAL, ENOTSUP or EROFS: nothing to report.
    // Any other error (an I/O error, a folder we may write but not read) is told on
    // stderr as a warning, and the command still succeeds: OUT is in place, but the
    // rename may not survive a power cut.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int syncError = dir < 0 ? errno : 0;
    if (dir >= 0) {
        if (fsync(dir) != 0) syncError = errno;
        close(dir);
    }
    if (syncError != 0 && syncError != EINVAL && syncError != ENOTSUP && syncError != EOPNOTSUPP &&
        syncError != EROFS)
        std::fprintf(stderr,
                     "sheerstone: warning: '%s' is in place, but its folder could not be synced (%s); the new "
                     "file may not be on disk yet\n",
                     shownName.c_str(), std::strerror(syncError));
}

void OutputFile::commitToStandardOutput() {
    if (lseek(fd, 0, SEEK_SET) != 0) fail("cannot read back the rendered file", errno);
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read back the rendered file", errno);
        if (n == 0) break;
        if (!writeAll(STDOUT_FILENO, chunk.data(), static_cast<size_t>(n))) fail("cannot write to standard output", errno);
    }
    if (fsync(STDOUT_FILENO) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP && errno != EOPNOTSUPP)
        fail("cannot write to standard output", errno);
}

}  // namespace sheerstone::cli
