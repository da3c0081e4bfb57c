#include "updates/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace updatestest {

namespace {

// Reads the request head; a client that sends nothing within a second is dropped.
bool readHead(int connection, std::string& head) {
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{connection, POLLIN, 0};
        // Gives up after a second of silence, or once the head grows past 16384 bytes without a
        // blank line.
        if (poll(&p, 1, 1000) <= 0 || head.size() > 16384) return false;
        // Any body bytes after the blank line stay in head and are ignored.
        const auto n = recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t sendAll(int connection, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a client that hung up into an error instead of SIGPIPE;
        // the count returned is what the socket accepted.
        const auto n = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

}  // namespace

LoopbackServer::LoopbackServer(Handler h) : handler(std::move(h)) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname reads back the one chosen.
    addr.sin_port = 0;
    socklen_t length = sizeof(addr);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        pipe2(wakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("the test server could not start");
    boundPort = ntohs(addr.sin_port);
    // The thread starts last, after every member it uses has been set.
    thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    const char stop = 1;
    // Any byte on the wake pipe makes serve return.
    [[maybe_unused]] const auto written = write(wakePipe[1], &stop, 1);
    // Joined first, so answer is no longer running when the parked connections are closed.
    thread.join();
    for (int fd : stalled) close(fd);
    close(listener);
    close(wakePipe[0]);
    close(wakePipe[1]);
}

std::string LoopbackServer::address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(boundPort) + path;
}

std::size_t LoopbackServer::lastBytesSent() const {
    const std::lock_guard<std::mutex> l(mutex);
    return bytesSent;
}

std::vector<Request> LoopbackServer::requests() const {
    const std::lock_guard<std::mutex> l(mutex);
    return received;
}

void LoopbackServer::serve() {
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        // Waits with no timeout; a failed poll, such as one interrupted by a signal, is simply
        // retried.
        if (poll(p, 2, -1) < 0) continue;
        // The wake pipe is checked first, so a stop wins over a waiting connection.
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) != 0) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Answered in turn on this thread; a stalled answer returns at once, so it does not
            // block later connections.
            if (connection >= 0) answer(connection);
        }
    }
}

void LoopbackServer::answer(int connection) {
    std::string head;
    // A head that never completes is dropped with no record and no reply.
    if (!readHead(connection, head)) {
        close(connection);
        return;
    }
    Request request;
    const auto lineEnd = head.find("\r\n");
    const auto line = head.substr(0, lineEnd);
    const auto firstSpace = line.find(' ');
    const auto secondSpace = line.find(' ', firstSpace + 1);
    // For "GET /ok/api/updates HTTP/1.1" the spaces are at 3 and 19, giving 15 characters from
    // index 4.
    request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // Header lines are collected up to the empty line that ends the head.
    for (auto at = lineEnd + 2; at < head.size();) {
        const auto end = head.find("\r\n", at);
        if (end == at || end == std::string::npos) break;
        request.headers.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    {
        const std::lock_guard<std::mutex> l(mutex);
        // Recorded before the handler runs, so even a stalled request shows in requests().
        received.push_back(request);
    }

    const auto response = handler(request.target);
    if (response.stall) {
        const std::lock_guard<std::mutex> l(mutex);
        // Parked without an answer; it stays open until the destructor closes it.
        stalled.push_back(connection);
        return;
    }
    // The date first: with curl, the framework's header parser drops the first header
    // after the status line, so a Location there would be lost.
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " Test\r\n" +
                       "Date: Sun, 13 Dec 2026 10:00:00 GMT\r\n" +
                       "Content-Length: " + std::to_string(response.body.size() + response.fillerBytes) + "\r\n" +
                       "Connection: close\r\n";
    for (const auto& h : response.headers) text += h + "\r\n";
    // The body follows the blank line; Content-Length already counts the filler sent after it.
    text += "\r\n" + response.body;
    auto sent = sendAll(connection, text);
    // Filler goes out in 64 KiB pieces and stops at the first piece not taken in full, so
    // bytesSent shows how much the client read before hanging up.
    const std::string filler(65536, 'x');
    bool open = sent == text.size();
    for (std::size_t left = response.fillerBytes; left > 0 && open;) {
        const auto piece = std::min(left, filler.size());
        const auto n = sendAll(connection, filler.substr(0, piece));
        sent += n;
        left -= piece;
        open = n == piece;
    }
    {
        const std::lock_guard<std::mutex> l(mutex);
        // Overwritten by each answer, so only the last count is kept.
        bytesSent = sent;
    }
    // Closing after every answer matches the Connection: close header.
    close(connection);
}

}  // namespace updatestest
