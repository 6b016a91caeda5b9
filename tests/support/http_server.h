#pragma once
// A small HTTP server (tests/http/http_server.py) on loopback or, through a command prefix such
// as NetnsPair::DevicePrefix(), inside one of our network namespaces. Every GET gets one
// configured answer.
#include "process.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct HttpServerOptions
{
    std::string bindAddress{"127.0.0.1"};
    int port{0}; // 0: any free port (see HttpServer::Port)
    int status{200};
    std::string body{"OK"};
    std::string redirectTo; // when set: answer redirectStatus with this Location
    int redirectStatus{302};
    double delaySeconds{0};          // wait before answering
    std::vector<std::string> prefix; // command prefix, e.g. to run inside a namespace
};

class HttpServer
{
  public:
    // Starts the server and waits (bounded) until it listens. Null and *why on failure.
    static std::unique_ptr<HttpServer> Start(const HttpServerOptions &options, std::string *why = nullptr);
    ~HttpServer() { Stop(); }
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    int Port() const { return port_; }
    // "http://<bind address>:<port><path>".
    std::string Url(const std::string &path = "/") const;
    // The server's request log so far.
    std::string Log();
    void Stop();

  private:
    HttpServer() = default;
    HttpServerOptions options_;
    int port_{0};
    std::unique_ptr<Process> process_;
};

} // namespace testsupport
