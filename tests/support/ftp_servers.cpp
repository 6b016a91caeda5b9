#include "ftp_servers.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

std::string shellQuote(const std::string& s)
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

int runQuiet(const std::vector<std::string>& argv)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts argv in its own process group; stdout and stderr go to logPath.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

bool processAlive(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

bool listening(const std::vector<std::string>& prefix, const std::string& address, int port)
{
    std::vector<std::string> argv = prefix;
    argv.push_back("/bin/bash");
    argv.push_back("-c");
    argv.push_back("exec 3<>/dev/tcp/" + address + "/" + std::to_string(port));
    return runQuiet(argv) == 0;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ensureSystemUser(const std::string& user, const std::string& password, std::string* why)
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

std::string SourceDir()
{
    if (const char* s = std::getenv("NAS_SOURCE_DIR"))
        return s;
#ifdef NAS_SOURCE_DIR_DEFAULT
    return NAS_SOURCE_DIR_DEFAULT;
#else
    return ".";
#endif
}

int FreeTcpPort(const std::string& address)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    sa.sin_port = 0;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    close(fd);
    return port;
}

std::unique_ptr<FtpServer> FtpServer::Start(const FtpServerOptions& options, std::string* why)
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
        argv.push_back(SourceDir() + "/tests/support/pyftpd.py");
        for (const std::string& a : {std::string("--root"), s->options_.root, std::string("--port"),
                                     std::to_string(s->port_), std::string("--user"), options.user,
                                     std::string("--password"), options.password, std::string("--bind"),
                                     options.bindAddress})
            argv.push_back(a);
    } else {
        *why = "unknown FTP server kind " + options.kind;
        return nullptr;
    }
    s->pid_ = spawn(argv, s->workDir_ + "/server.out");
    if (s->pid_ < 0) {
        *why = "fork failed";
        return nullptr;
    }
    for (int i = 0; i < 100; ++i) {
        if (listening(options.prefix, options.bindAddress, s->port_))
            return s;
        if (!processAlive(s->pid_)) {
            *why = options.kind + " exited: " + readFile(s->workDir_ + "/server.out");
            s->pid_ = -1;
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
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 50 && processAlive(pid_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (processAlive(pid_)) {
            kill(-pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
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
