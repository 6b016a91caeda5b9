#include "ftp_servers.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

std::string shellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int runQuiet(const std::vector<std::string> &argv)
{
    return RunCommand(argv).exitCode;
}

bool listening(const std::vector<std::string> &prefix, const std::string &address, int port)
{
    std::vector<std::string> argv = prefix;
    argv.push_back("/bin/bash");
    argv.push_back("-c");
    argv.push_back("exec 3<>/dev/tcp/" + address + "/" + std::to_string(port));
    return runQuiet(argv) == 0;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ensureSystemUser(const std::string &user, const std::string &password, std::string *why)
{
    if (geteuid() != 0) {
        *why = "vsftpd logs in system users: creating one needs root";
        return false;
    }
    if (runQuiet({"id", user}) != 0 && runQuiet({"useradd", "-M", "-d", "/", "-s", "/bin/sh", user}) != 0) {
        *why = "useradd failed";
        return false;
    }
    // vsftpd changes to the home folder before local_root: give the user one that exists.
    runQuiet({"usermod", "-d", "/", user});
    std::string cmd = "echo " + shellQuote(user + ":" + password) + " | chpasswd";
    if (runQuiet({"/bin/sh", "-c", cmd}) != 0) {
        *why = "chpasswd failed";
        return false;
    }
    return true;
}

} // namespace

int FreeTcpPort(const std::string &address)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    sa.sin_port = 0;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    close(fd);
    return port;
}

std::unique_ptr<FtpServer> FtpServer::Start(const FtpServerOptions &options, std::string *why)
{
    std::string dummy;
    if (!why)
        why = &dummy;
    std::unique_ptr<FtpServer> s(new FtpServer());
    s->options_ = options;
    char tmpl[] = "/tmp/nas-ftpd-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = "mkdtemp failed";
        return nullptr;
    }
    s->workDir_ = tmpl;
    chmod(tmpl, 0755);
    if (s->options_.root.empty())
        s->options_.root = s->workDir_ + "/root";
    std::filesystem::create_directories(s->options_.root);
    chmod(s->options_.root.c_str(), 0777);
    s->port_ = options.port ? options.port : FreeTcpPort(options.prefix.empty() ? options.bindAddress : "127.0.0.1");
    if (s->port_ == 0)
        s->port_ = 20000 + (getpid() % 20000);

    std::vector<std::string> argv = options.prefix;
    if (options.kind == "vsftpd") {
        if (access("/usr/sbin/vsftpd", X_OK) != 0) {
            *why = "vsftpd is not installed";
            return nullptr;
        }
        if (!ensureSystemUser(options.user, options.password, why))
            return nullptr;
        runQuiet({"chown", "-R", options.user, s->options_.root});
        std::filesystem::create_directories("/var/run/vsftpd/empty");
        chmod("/var/run/vsftpd/empty", 0755);
        std::string conf = s->workDir_ + "/vsftpd.conf";
        std::ofstream c(conf);
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << options.bindAddress << "\nlisten_port=" << s->port_
          << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
          << "local_root=" << s->options_.root << "\nchroot_local_user=NO\nconnect_from_port_20=NO\n"
          << "port_enable=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
          << "secure_chroot_dir=/var/run/vsftpd/empty\npam_service_name=vsftpd\nlog_ftp_protocol=YES\n"
          << "xferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=" << s->workDir_ << "/vsftpd.log\n";
        c.close();
        argv.push_back("/usr/sbin/vsftpd");
        argv.push_back(conf);
    } else if (options.kind == "pyftpdlib") {
        if (runQuiet({"/usr/bin/python3", "-c", "import pyftpdlib"}) != 0) {
            *why = "python3-pyftpdlib is not installed";
            return nullptr;
        }
        argv.push_back("/usr/bin/python3");
        argv.push_back(RepoPath("tests/support/pyftpd.py"));
        for (const std::string &a :
             {std::string("--root"), s->options_.root, std::string("--port"), std::to_string(s->port_),
              std::string("--user"), options.user, std::string("--password"), options.password, std::string("--bind"),
              options.bindAddress})
            argv.push_back(a);
    } else {
        *why = "unknown FTP server kind " + options.kind;
        return nullptr;
    }
    // The server's output goes to a file, so that a chatty server never fills a pipe and stalls.
    std::vector<std::string> logged = options.prefix;
    logged.insert(logged.end(), {"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", s->workDir_ + "/server.out"});
    logged.insert(logged.end(), argv.begin() + static_cast<std::ptrdiff_t>(options.prefix.size()), argv.end());
    s->proc_ = Process::Spawn(logged, why);
    if (!s->proc_)
        return nullptr;
    for (int i = 0; i < 100; ++i) {
        if (listening(options.prefix, options.bindAddress, s->port_))
            return s;
        if (!s->proc_->Running()) {
            *why = options.kind + " exited: " + readFile(s->workDir_ + "/server.out");
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = options.kind + " did not start listening";
    return nullptr;
}

std::string FtpServer::Log() const
{
    return readFile(workDir_ + "/vsftpd.log");
}

void FtpServer::Stop()
{
    if (proc_)
        proc_->Stop();
    proc_.reset();
}

FtpServer::~FtpServer()
{
    Stop();
    if (!workDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(workDir_, ec);
    }
}

} // namespace testsupport
