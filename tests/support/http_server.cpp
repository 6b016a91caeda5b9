/*
 * Starts tests/http/http_server.py as a child process, optionally behind a command prefix, and
 * learns its port from the line it prints once listening; Url, Log and Stop then work on that
 * process.
 */
#include "http_server.h"

#include <cstdlib>

namespace testsupport {

std::unique_ptr<HttpServer> HttpServer::Start(const HttpServerOptions &options, std::string *why)
{
    // The prefix comes first so that, for example, {"ip", "netns", "exec", NAME} runs python3
    // inside that namespace.
    std::vector<std::string> argv{options.prefix};
    const std::vector<std::string> cmd{"/usr/bin/python3",
                                       RepoPath("tests/http/http_server.py"),
                                       "--bind",
                                       options.bindAddress,
                                       "--port",
                                       std::to_string(options.port),
                                       "--status",
                                       std::to_string(options.status),
                                       "--body",
                                       options.body,
                                       "--redirect-status",
                                       std::to_string(options.redirectStatus),
                                       "--delay",
                                       std::to_string(options.delaySeconds)};
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    if (!options.redirectTo.empty()) {
        argv.push_back("--redirect");
        argv.push_back(options.redirectTo);
    }
    std::unique_ptr<HttpServer> s{new HttpServer{}};
    s->options_ = options;
    s->process_ = Process::Spawn(argv, why);
    if (!s->process_)
        return nullptr;
    // Blocks up to 15 s for the startup line; an empty result means it never came, and returning
    // then destroys s, whose destructor stops the process.
    const std::string line{s->process_->WaitForLine("LISTENING ", 15000)};
    if (line.empty()) {
        if (why)
            *why = "HTTP server did not start: " + s->process_->Output();
        return nullptr;
    }
    // The port follows the marker, so "LISTENING 43517" gives 43517; this is how a requested port
    // of 0 becomes the real one.
    s->port_ = std::atoi(line.c_str() + std::string{"LISTENING "}.size());
    return s;
}

std::string HttpServer::Url(const std::string &path) const
{
    return "http://" + options_.bindAddress + ":" + std::to_string(port_) + path;
}

std::string HttpServer::Log()
{
    return process_ ? process_->Output() : std::string{};
}

void HttpServer::Stop()
{
    if (process_)
        process_->Stop();
}

} // namespace testsupport
