#pragma once
// Real FTP servers for tests: vsftpd (as the storage devices run it) and pyftpdlib, started on
// loopback or, through a command prefix such as {"ip", "netns", "exec", NAME}, inside one of our
// network namespaces.
#include "process.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct FtpServerOptions
{
    std::string kind = "vsftpd"; // "vsftpd" or "pyftpdlib"
    std::string root;            // folder served; created when missing
    std::string bindAddress = "127.0.0.1";
    int port = 0; // 0: the server takes a free port (see FtpServer::Port)
    // vsftpd logs in system users: this one is made for the test program (no login shell, its
    // own PAM service) and removed when the program ends.
    std::string user = "nasftp-" + std::to_string(::getpid());
    std::string password = "nas-secret";
    std::vector<std::string> prefix; // command prefix, e.g. to run inside a namespace
    // pyftpdlib only: further options of tests/support/pyftpd.py (its refusals: --perm,
    // --break-after, --break-reply, --drop-after, --breaks, --login-delay, --silent,
    // --stor-reply; its greetings: --banner, --login-message).
    std::vector<std::string> pyftpdOptions;
    // vsftpd only: further lines of its configuration ("banner_file=...").
    std::vector<std::string> vsftpdConfig;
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
    // The server's protocol log: vsftpd's log file, or what pyftpdlib printed.
    std::string Log() const;
    // Holds the server still (SIGSTOP) and lets it go on (SIGCONT): connections are taken by the
    // system meanwhile and answered once it goes on, as a server that is slow for a while.
    void Pause() const;
    void Resume() const;
    void Stop();

  private:
    FtpServer() = default;
    FtpServerOptions options_;
    int port_ = 0;
    std::unique_ptr<Process> proc_;
    std::string workDir_;
};

// A small tmpfs mounted over a folder, for a server whose disk fills up; unmounted when it goes.
// Mounting needs root: without it Why() says so.
class SmallDisk
{
  public:
    SmallDisk(const std::string &folder, int kibibytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool Mounted() const { return why_.empty(); }
    const std::string &Why() const { return why_; }

  private:
    std::string folder_;
    std::string why_;
};

} // namespace testsupport
