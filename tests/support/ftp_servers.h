#pragma once
// Real FTP servers for tests: vsftpd (as the storage devices run it) and pyftpdlib, started on
// loopback or, through a command prefix such as {"ip", "netns", "exec", NAME}, inside one of our
// network namespaces.
#include "process.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct FtpServerOptions
{
    std::string kind = "vsftpd"; // "vsftpd" or "pyftpdlib"
    std::string root;            // folder served; created when missing
    std::string bindAddress = "127.0.0.1";
    int port = 0; // 0: pick a free port
    std::string user = "nasftp";
    std::string password = "nas-secret";
    std::vector<std::string> prefix; // command prefix, e.g. to run inside a namespace
};

class FtpServer
{
  public:
    // Starts the server and waits until it accepts connections. Returns null and sets *why when
    // the server cannot run here (not installed, not root for vsftpd's system user, ...).
    static std::unique_ptr<FtpServer> Start(const FtpServerOptions &options, std::string *why);
    ~FtpServer();
    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;

    int Port() const { return port_; }
    const std::string &Root() const { return options_.root; }
    const FtpServerOptions &Options() const { return options_; }
    // vsftpd's protocol log (empty for pyftpdlib).
    std::string Log() const;
    void Stop();

  private:
    FtpServer() = default;
    FtpServerOptions options_;
    int port_ = 0;
    std::unique_ptr<Process> proc_;
    std::string workDir_;
};

// A free TCP port on the given address (bind to port 0 and release).
int FreeTcpPort(const std::string &address = "127.0.0.1");

} // namespace testsupport
