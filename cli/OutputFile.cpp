#include "cli/OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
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

// Read-only: no write permission for anyone. Root could write it anyway, so the mode
// bits decide, not access(): the owner marked it read-only to keep it.
bool readOnly(const struct stat& s) { return (s.st_mode & 0222) == 0; }

std::string octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

mode_t creationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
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

// Tests run the fallback for file systems without unnamed files on one that has them.
bool unnamedFilesAllowed() {
    const char* mode = std::getenv("SHEERSTONE_PARTIAL_FILES");
    return mode == nullptr || std::strcmp(mode, "named") != 0;
}

// The longest name the folder takes.
std::size_t nameLimit(const std::string& folder) {
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// A hidden name for OUT's partial file, `.NAME.partial-` and `suffix`, that the folder
// takes however long OUT's own name is: NAME is cut short where needed, never inside a
// UTF-8 character.
std::string partialName(const std::string& folder, const std::string& base, const std::string& suffix) {
    const std::string tail = ".partial-" + suffix;
    const std::size_t limit = nameLimit(folder);
    std::size_t keep = base.size();
    if (1 + keep + tail.size() > limit) {
        keep = limit > 1 + tail.size() ? limit - 1 - tail.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    }
    return folder + "/." + base.substr(0, keep) + tail;
}

std::string randomSuffix() {
    thread_local std::mt19937 generator{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(6, 'x');
    for (char& c : suffix) c = kLetters[generator() % (sizeof kLetters - 1)];
    return suffix;
}

// Gives the unnamed file `fd` the name `path`; fails with EEXIST when that name is taken.
bool linkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // Without /proc: only with the capability to link any open file.
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// Whether an unnamed file can be given a name afterwards, through /proc or as root.
bool unnamedFilesCanBeLinked(int fd) {
    struct stat s {};
    return stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &s) == 0 || geteuid() == 0;
}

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

Target checkTarget(const std::string& outPath, const FileIdentity& input, OutputPolicy policy) {
    if (outPath.empty()) throw UsageError("OUT is an empty name");
    Target t;
    t.path = outPath;
    struct stat link {};
    const bool named = lstat(outPath.c_str(), &link) == 0;
    if (named && policy.noClobber) throw UsageError("'" + outPath + "' exists; --no-clobber keeps it");
    if (named && S_ISLNK(link.st_mode)) {
        // Replace the file the link points to and keep the link.
        char* resolved = realpath(outPath.c_str(), nullptr);
        if (resolved == nullptr) failWith("cannot write '" + outPath + "': cannot follow its symbolic link", errno);
        t.path = resolved;
        std::free(resolved);
    }
    t.exists = stat(t.path.c_str(), &t.status) == 0;
    if (!t.exists && errno != ENOENT) failWith("cannot write '" + outPath + "'", errno);
    struct stat folder {};
    if (!t.exists && stat(folderOf(t.path).c_str(), &folder) != 0)
        failWith("cannot write '" + outPath + "': no folder '" + folderOf(t.path) + "'", errno);
    if (t.exists) {
        if (S_ISDIR(t.status.st_mode)) throw UsageError("cannot write '" + outPath + "': it is a folder");
        if (!S_ISREG(t.status.st_mode))
            throw UsageError("cannot write '" + outPath + "': it is not a regular file (use - for standard output)");
        if (input.known && t.status.st_dev == input.device && t.status.st_ino == input.inode)
            throw UsageError("'" + outPath + "' is the input file itself; the render would replace its source");
        if (!policy.force && readOnly(t.status))
            throw UsageError("'" + outPath + "' is read-only; add --force to replace it");
        // Writable by some, but is it by us? The system knows (groups, ACLs, root).
        if (!policy.force && faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
            throw UsageError("'" + outPath + "' is not writable for you (owner " + std::to_string(t.status.st_uid) +
                             ", mode " + octal(t.status.st_mode & 07777) + "); add --force to replace it");
    }
    return t;
}

}  // namespace

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int createUnnamedFile(const std::string& folder) {
    if (unnamedFilesAllowed()) {
        const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    }
    // A file system without unnamed files: a name for as long as it takes to remove it.
    std::string pattern = folder + "/sheerstone-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.data());
    return fd;
}

void OutputFile::check(const std::string& outPath, const FileIdentity& input, OutputPolicy policy) {
    if (outPath == "-")
        checkStandardOutput(input);
    else
        checkTarget(outPath, input, policy);
}

OutputFile::OutputFile(const std::string& outPath, const FileIdentity& input, OutputPolicy policy)
    : shownName(outPath), policy(policy) {
    if (outPath == "-") {
        standardOutput = true;
        shownName = "standard output";
        checkStandardOutput(input);
        fd = createUnnamedFile(temporaryFolder());
        if (fd < 0) fail("cannot create a temporary file in " + temporaryFolder(), errno);
        return;
    }

    const Target checked = checkTarget(outPath, input, policy);
    target = checked.path;
    const bool exists = checked.exists;
    const struct stat& existing = checked.status;
    folder = folderOf(target);
    const mode_t mode = exists ? existing.st_mode & 07777 : creationMode();
    int error = 0;
    if (unnamedFilesAllowed()) {
        fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        error = errno;
        if (fd >= 0 && !unnamedFilesCanBeLinked(fd)) {
            close(fd);
            fd = -1;
            error = EOPNOTSUPP;
        }
        unnamed = fd >= 0;
    }
    if (fd < 0 && (error == 0 || error == EOPNOTSUPP || error == EISDIR || error == EINVAL)) {
        std::string pattern = partialName(folder, baseOf(target), "XXXXXX");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkostemp(name.data(), O_CLOEXEC);
        error = errno;
        if (fd >= 0) {
            partialPath = name.data();
            partialGuard = interruption::Guard(partialPath);
        }
    }
    if (fd < 0) {
        struct stat f {};
        if (stat(folder.c_str(), &f) != 0) fail("cannot write '" + outPath + "': no folder '" + folder + "'", error);
        fail("cannot write '" + outPath + "' in '" + folder + "'", error);
    }

    // The new file takes the old one's mode (and owner, where we may set it).
    if (fchmod(fd, mode) != 0) {
        const int error = errno;
        discard();  // the destructor does not run for a constructor that throws
        fail("cannot set the mode of '" + outPath + "'", error);
    }
    if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid()))
        (void)fchown(fd, existing.st_uid, existing.st_gid);  // only root may give a file away
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::writeFailure() const {
    return standardOutput ? "cannot buffer standard output in " + temporaryFolder()
                          : "cannot write '" + shownName + "'";
}

void OutputFile::discard() noexcept {
    if (!partialPath.empty()) {
        unlink(partialPath.c_str());
        partialPath.clear();
        partialGuard.release();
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
    if (unnamed) nameUnnamedFile();
    const int closing = fd;
    fd = -1;
    if (close(closing) != 0) fail(prefix, errno);
    if (!unnamed) {
        // link() never replaces a file: an OUT that appeared meanwhile is kept.
        const bool placed = policy.noClobber ? link(partialPath.c_str(), target.c_str()) == 0
                                             : rename(partialPath.c_str(), target.c_str()) == 0;
        if (!placed && errno == EEXIST) throw UsageError("'" + shownName + "' exists; --no-clobber keeps it");
        if (!placed) fail("cannot replace '" + shownName + "'", errno);
        if (policy.noClobber) unlink(partialPath.c_str());
        partialPath.clear();
        partialGuard.release();
    }
    syncFolder();
}

// Names the finished file OUT: directly where OUT does not exist, which never replaces a
// file; through a hidden name beside it, renamed over OUT at once, otherwise. Only that
// name could outlive a death in the moment between the two calls, and a signal removes it.
void OutputFile::nameUnnamedFile() {
    if (linkUnnamed(fd, target)) return;
    if (errno == EEXIST && policy.noClobber) throw UsageError("'" + shownName + "' exists; --no-clobber keeps it");
    if (errno != EEXIST) fail("cannot write '" + shownName + "'", errno);
    nameHidden();
    const bool renamed = rename(partialPath.c_str(), target.c_str()) == 0;
    const int error = errno;
    if (!renamed) unlink(partialPath.c_str());
    partialPath.clear();
    partialGuard.release();
    if (!renamed) fail("cannot replace '" + shownName + "'", error);
}

// Gives the unnamed file a fresh hidden name beside OUT, guarded against signals.
void OutputFile::nameHidden() {
    for (int attempt = 0;; ++attempt) {
        const std::string name = partialName(folder, baseOf(target), randomSuffix());
        interruption::Guard guard(name);
        if (linkUnnamed(fd, name)) {
            partialPath = name;
            partialGuard = std::move(guard);
            return;
        }
        const int error = errno;
        if (error != EEXIST || attempt == 100) fail("cannot write '" + shownName + "'", error);
    }
}

void OutputFile::stage() {
    const std::string prefix = "cannot write '" + shownName + "'";
    if (fsync(fd) != 0) fail(prefix, errno);
    // An unnamed file stays open and nameless until placeAll: nothing, not even SIGKILL,
    // can leave it behind meanwhile.
    if (unnamed) return;
    const int closing = fd;
    fd = -1;
    if (close(closing) != 0) fail(prefix, errno);
}

void OutputFile::nameStaged() {
    if (!unnamed || fd < 0) return;
    nameHidden();
    const int closing = fd;
    fd = -1;
    if (close(closing) != 0) fail("cannot write '" + shownName + "'", errno);
}

bool OutputFile::place(std::string& failure) noexcept {
    if (rename(partialPath.c_str(), target.c_str()) != 0) {
        failure = "cannot replace '" + shownName + "': " + std::strerror(errno);
        return false;
    }
    partialPath.clear();
    partialGuard.release();
    return true;
}

void OutputFile::placeAll(const std::vector<OutputFile*>& outputs) {
    struct Previous {
        bool existed = false;
        std::string kept;  // a hidden hard link to the file being replaced; empty when none could be made
        interruption::Guard guard;
    };
    for (OutputFile* out : outputs) out->nameStaged();
    const interruption::HoldSignals hold;
    std::vector<Previous> previous(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        const OutputFile& out = *outputs[i];
        struct stat s {};
        previous[i].existed = stat(out.target.c_str(), &s) == 0;
        if (!previous[i].existed) continue;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = partialName(out.folder, baseOf(out.target), randomSuffix());
            interruption::Guard guard(name);
            if (link(out.target.c_str(), name.c_str()) == 0) {
                previous[i].kept = std::move(name);
                previous[i].guard = std::move(guard);
                break;
            }
            if (errno != EEXIST) break;  // no hard links here: this one cannot be taken back
        }
    }
    const auto dropKept = [&previous] {
        for (auto& p : previous)
            if (!p.kept.empty()) {
                unlink(p.kept.c_str());
                p.guard.release();
            }
    };
    // Takes back the first `placed` outputs; returns the names whose old file is lost.
    const auto takeBack = [&](size_t placed) {
        std::string lost;
        for (size_t i = 0; i < placed; ++i) {
            const std::string& target = outputs[i]->target;
            const bool back = !previous[i].existed
                                  ? unlink(target.c_str()) == 0
                                  : !previous[i].kept.empty() && rename(previous[i].kept.c_str(), target.c_str()) == 0;
            if (back && !previous[i].kept.empty()) {
                previous[i].kept.clear();
                previous[i].guard.release();
            }
            if (!back) lost += (lost.empty() ? "'" : ", '") + outputs[i]->shownName + "'";
        }
        dropKept();
        return lost;
    };

    for (size_t i = 0; i < outputs.size(); ++i) {
        std::string failure;
        if (outputs[i]->place(failure)) continue;
        const std::string lost = takeBack(i);
        if (interruption::HoldSignals::deferred() != 0) interruption::HoldSignals::endForDeferred();
        throw UsageError(
            failure + (lost.empty() ? "; no output was replaced"
                                    : "; the others are taken back, except " + lost + ", which holds the new render"));
    }
    if (interruption::HoldSignals::deferred() != 0) {
        takeBack(outputs.size());
        interruption::HoldSignals::endForDeferred();
    }
    dropKept();
    std::vector<std::string> synced;
    for (const OutputFile* out : outputs)
        if (std::find(synced.begin(), synced.end(), out->folder) == synced.end()) {
            synced.push_back(out->folder);
            syncFolder(out->folder, out->shownName);
        }
}

// The new name reaches the disk only with the folder. From here on OUT already holds the
// complete, synced render, and exit code 2 promises the old OUT is kept; so a folder that
// cannot be synced is not a failure of the render. File systems that cannot sync a
// folder at all say so with EINVAL, ENOTSUP or EROFS: nothing to report. Any other error
// (an I/O error, a folder we may write but not read) is told on stderr as a warning, and
// the command still succeeds: OUT is in place, but may not survive a power cut.
void OutputFile::syncFolder() const { syncFolder(folder, shownName); }

void OutputFile::syncFolder(const std::string& folder, const std::string& shownName) {
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int syncError = dir < 0 ? errno : 0;
    if (dir >= 0) {
        if (fsync(dir) != 0) syncError = errno;
        close(dir);
    }
    if (syncError != 0 && syncError != EINVAL && syncError != ENOTSUP && syncError != EOPNOTSUPP && syncError != EROFS)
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
        if (!writeAll(STDOUT_FILENO, chunk.data(), static_cast<size_t>(n)))
            fail("cannot write to standard output", errno);
    }
    if (fsync(STDOUT_FILENO) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP && errno != EOPNOTSUPP)
        fail("cannot write to standard output", errno);
}

}  // namespace sheerstone::cli
