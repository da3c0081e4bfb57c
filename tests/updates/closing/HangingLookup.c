/* Stands in for the system's name lookup in a test process (LD_PRELOAD): every lookup
   notes its host name in $HANGING_LOOKUP_MARKER, hangs for $HANGING_LOOKUP_SECONDS, as a
   resolver does behind a DNS server that never answers, then fails. It never asks a real
   resolver, so nothing leaves the machine. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int getaddrinfo (const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    (void) service;
    (void) hints;
    (void) res;
    const char* marker = getenv ("HANGING_LOOKUP_MARKER");
    if (marker != NULL) {
        const int fd = open (marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const char* name = node != NULL ? node : "";
            if (write (fd, name, strlen (name)) < 0 || write (fd, "\n", 1) < 0) {
            }
            close (fd);
        }
    }
    const char* text = getenv ("HANGING_LOOKUP_SECONDS");
    const double seconds = text != NULL ? atof (text) : 8.0;
    struct timespec left = { (time_t) seconds, (long) ((seconds - (double) (time_t) seconds) * 1e9) };
    while (nanosleep (&left, &left) == -1 && errno == EINTR) {
    }
    return EAI_AGAIN;
}
