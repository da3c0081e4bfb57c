#include "cli/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sheerstone::cli::standard_streams {

namespace {

bool closedAtStart[3] = {false, false, false};

}  // namespace

void secure() noexcept {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closedAtStart[fd] = true;
        // open() takes the lowest free descriptor, which is this one: the lower ones are
        // open by now.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool wasClosed(int fd) noexcept { return fd >= 0 && fd < 3 && closedAtStart[fd]; }

}  // namespace sheerstone::cli::standard_streams
