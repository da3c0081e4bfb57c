#pragma once
// A small HTTP server on 127.0.0.1 for the update check's tests. It runs on a thread of
// its own inside the test program, answers each request by the first path segment, and
// records what it was asked. A stalled answer keeps the connection open without a byte
// until the server stops. Stopping (also by destruction, so a failed test cannot leave it
// running) closes every connection and joins the thread.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updatestest {

struct Response {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
    bool stall = false;                // never answer
    std::size_t fillerBytes = 0;       // this many 'x' after the body (counted in its length)
};

struct Request {
    std::string target;                // path and query as sent
    std::vector<std::string> headers;  // as sent, without the request line
};

class LoopbackServer {
public:
    using Handler = std::function<Response(const std::string& target)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();

    int port() const noexcept { return boundPort; }
    std::string address(const std::string& path) const;  // http://127.0.0.1:port + path
    std::vector<Request> requests() const;
    // Bytes of the last answer the client took before it hung up, head included.
    std::size_t lastBytesSent() const;

private:
    void serve();
    void answer(int connection);

    Handler handler;
    int listener = -1;
    int wakePipe[2] = {-1, -1};
    int boundPort = 0;
    mutable std::mutex mutex;
    std::vector<Request> received;
    std::vector<int> stalled;
    std::size_t bytesSent = 0;
    std::thread thread;
};

}  // namespace updatestest
