/*
 * Runs a real FTP server, vsftpd or a pyftpdlib script, as a child process for tests, optionally
 * through a command prefix that places it in a namespace; it is stopped and its work folder
 * removed at the end. Start builds the server's arguments, sends its output to a file, then polls
 * until its port accepts a TCP connection or the server exits. vsftpd logs in system users, so the
 * helpers make one user and PAM service per name, record them in a process-wide list and delete
 * them when the program ends, also removing users left by programs that are no longer running.
 * SmallDisk mounts a tmpfs of a given size.
 */
#include "ftp_servers.h"

#include "files.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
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

// Wraps s in single quotes and turns each ' into '\'' (close, escaped quote, reopen). Example:
// it's becomes 'it'\''s'.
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

// bash's /dev/tcp path opens a TCP connection, so exit 0 means the connect succeeded. It runs
// through the prefix so it reaches the server's own namespace.
bool listening(const std::vector<std::string> &prefix, const std::string &address, int port)
{
    std::vector<std::string> argv = prefix;
    argv.push_back("/bin/bash");
    argv.push_back("-c");
    argv.push_back("exec 3<>/dev/tcp/" + address + "/" + std::to_string(port));
    return runQuiet(argv) == 0;
}

// System users (and their PAM services) this program made for vsftpd, removed when it ends. A
// user's name ends in its program's process id, so runs in parallel do not meet, and users of
// programs that ended without removing theirs (killed) are removed by the next run.
const std::string kUserPrefix = "nasftp-";

std::string pamService(const std::string &user)
{
    return "/etc/pam.d/" + user;
}

void removeSystemUser(const std::string &user)
{
    runQuiet({"userdel", user});
    std::error_code ec;
    std::filesystem::remove(pamService(user), ec);
}

// The function-local static's destructor runs at normal program exit. The pid check keeps a forked
// child that exits normally from deleting its parent's users.
struct MadeUsers
{
    pid_t owner = ::getpid();
    std::vector<std::string> names;
    ~MadeUsers()
    {
        if (::getpid() != owner)
            return; // a forked child ending: the users are its parent's
        for (const std::string &n : names)
            removeSystemUser(n);
    }
};

MadeUsers &madeUsers()
{
    static MadeUsers made;
    return made;
}

// Only names made of the prefix followed by digits alone count. kill(pid, 0) failing with ESRCH
// means no such process, so that user was left behind. Example: nasftp-4242 with no process 4242
// is removed, while EPERM means the process exists, so its user is kept.
void removeLeftUsers()
{
    std::ifstream passwd("/etc/passwd");
    std::string line;
    while (std::getline(passwd, line)) {
        const std::string name = line.substr(0, line.find(':'));
        if (name.rfind(kUserPrefix, 0) != 0)
            continue;
        const std::string pid = name.substr(kUserPrefix.size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH)
            removeSystemUser(name);
    }
}

// A system user without a login shell who can log in to vsftpd with the password, through a PAM
// service of its own (the standard "vsftpd" service wants a login shell).
bool ensureSystemUser(const std::string &user, const std::string &password, std::string *why)
{
    if (geteuid() != 0) {
        *why = "vsftpd logs in system users: creating one needs root";
        return false;
    }
    MadeUsers &made = madeUsers();
    // Only the first call for a name creates the user and its PAM file; later calls just set the
    // password again.
    if (std::find(made.names.begin(), made.names.end(), user) == made.names.end()) {
        removeLeftUsers();
        // A name that exists but is not on this program's list belongs to someone else.
        if (runQuiet({"id", user}) == 0) {
            *why = "a system user " + user + " exists already: not ours to use";
            return false;
        }
        // vsftpd changes to the home folder before local_root: give the user one that exists.
        if (runQuiet({"useradd", "-M", "-d", "/", "-s", "/usr/sbin/nologin", user}) != 0) {
            *why = "useradd failed";
            return false;
        }
        // The user is recorded before the PAM file is written, so it is still deleted at exit even
        // when that write fails.
        made.names.push_back(user);
        std::ofstream pam(pamService(user));
        pam << "auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n";
        if (!pam.flush()) {
            *why = "cannot write " + pamService(user);
            return false;
        }
    }
    // chpasswd reads user:password from stdin; the quoting keeps the shell from acting on any
    // character in the password.
    std::string cmd = "echo " + shellQuote(user + ":" + password) + " | chpasswd";
    if (runQuiet({"/bin/sh", "-c", cmd}) != 0) {
        *why = "chpasswd failed";
        return false;
    }
    return true;
}

// The TCP port the process pid listens on (inside the namespace of prefix); 0 when none yet.
int listeningPort(const std::vector<std::string> &prefix, int pid)
{
    std::vector<std::string> argv = prefix;
    // -H drops the header line, -t limits to TCP, -l to listening sockets, -n keeps ports numeric
    // and -p adds the owning process. The comma after the pid keeps pid 12 from matching
    // "pid=123,".
    argv.insert(argv.end(), {"ss", "-Htlnp"});
    std::istringstream lines(RunCommand(argv).output);
    const std::string owner = "pid=" + std::to_string(pid) + ",";
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(owner) == std::string::npos)
            continue;
        // State Recv-Q Send-Q Local:Port Peer:Port Process
        std::istringstream fields(line);
        std::string state, recvQ, sendQ, local;
        fields >> state >> recvQ >> sendQ >> local;
        const std::size_t colon = local.rfind(':');
        if (colon != std::string::npos)
            return std::atoi(local.c_str() + colon + 1);
    }
    return 0;
}

} // namespace

std::unique_ptr<FtpServer> FtpServer::Start(const FtpServerOptions &options, std::string *why)
{
    std::string dummy;
    // A null why is pointed at a local string, so the failure paths below can always write their
    // reason.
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
    // The work folder gets 0755 and the root 0777 so that a server running as another user can
    // reach the root and write into it.
    chmod(tmpl, 0755);
    if (s->options_.root.empty())
        s->options_.root = s->workDir_ + "/root";
    std::filesystem::create_directories(s->options_.root);
    chmod(s->options_.root.c_str(), 0777);
    // Port 0: the server binds a free port itself and we read it back from its socket, so that
    // no other program can take the port between its choice and the server's bind.
    s->port_ = options.port;

    std::vector<std::string> argv = options.prefix;
    if (options.kind == "vsftpd") {
        if (access("/usr/sbin/vsftpd", X_OK) != 0) {
            *why = "vsftpd is not installed";
            return nullptr;
        }
        if (!ensureSystemUser(options.user, options.password, why))
            return nullptr;
        // Handing the root to the FTP user lets vsftpd, which works as that user, write uploads
        // there.
        runQuiet({"chown", "-R", options.user, s->options_.root});
        std::filesystem::create_directories("/var/run/vsftpd/empty");
        chmod("/var/run/vsftpd/empty", 0755);
        std::string conf = s->workDir_ + "/vsftpd.conf";
        std::ofstream c(conf);
        // background=NO keeps vsftpd in the foreground, so the spawned process is the server
        // itself. pam_service_name uses the user's name to pick the PAM file ensureSystemUser
        // wrote, and check_shell=NO lets the nologin user in. The vsftpdConfig lines are written
        // after these.
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << options.bindAddress << "\nlisten_port=" << s->port_
          << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
          << "local_root=" << s->options_.root << "\nchroot_local_user=NO\nconnect_from_port_20=NO\n"
          << "port_enable=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
          << "secure_chroot_dir=/var/run/vsftpd/empty\npam_service_name=" << options.user << "\nlog_ftp_protocol=YES\n"
          << "xferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=" << s->workDir_ << "/vsftpd.log\n"
          << "check_shell=NO\n";
        for (const std::string &line : options.vsftpdConfig)
            c << line << "\n";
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
        argv.insert(argv.end(), options.pyftpdOptions.begin(), options.pyftpdOptions.end());
    } else {
        *why = "unknown FTP server kind " + options.kind;
        return nullptr;
    }
    // The server's output goes to a file, so that a chatty server never fills a pipe and stalls.
    std::vector<std::string> logged = options.prefix;
    // $0 of the sh -c script is the log file and the remaining arguments become "$@". exec
    // replaces the shell, so the spawned pid is the server's own, which listeningPort, Pause and
    // Resume rely on.
    logged.insert(logged.end(), {"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", s->workDir_ + "/server.out"});
    // argv begins with a copy of the prefix, which logged already holds, so those entries are
    // skipped.
    logged.insert(logged.end(), argv.begin() + static_cast<std::ptrdiff_t>(options.prefix.size()), argv.end());
    s->proc_ = Process::Spawn(logged, why);
    if (!s->proc_)
        return nullptr;
    // Up to 100 tries 50 ms apart, about 5 s in all. With port 0 the port is read again each round
    // until ss shows it, and a port counts only once a connection to it succeeds.
    for (int i = 0; i < 100; ++i) {
        if (options.port == 0)
            s->port_ = listeningPort(options.prefix, s->proc_->Pid());
        if (s->port_ != 0 && listening(options.prefix, options.bindAddress, s->port_))
            return s;
        if (!s->proc_->Running()) {
            *why = options.kind + " exited: " + ReadFile(s->workDir_ + "/server.out");
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = options.kind + " did not start listening";
    return nullptr;
}

std::string FtpServer::Log() const
{
    // vsftpd writes its protocol log to vsftpd.log, while pyftpdlib's output goes to server.out.
    return ReadFile(workDir_ + (options_.kind == "vsftpd" ? "/vsftpd.log" : "/server.out"));
}

void FtpServer::Pause() const
{
    // SIGSTOP freezes the server with its sockets still open, until Resume sends SIGCONT.
    if (proc_)
        ::kill(proc_->Pid(), SIGSTOP);
}

void FtpServer::Resume() const
{
    if (proc_)
        ::kill(proc_->Pid(), SIGCONT);
}

void FtpServer::Stop()
{
    if (proc_)
        proc_->Stop();
    // After the reset, further Stop calls, including the one in the destructor, do nothing.
    proc_.reset();
}

FtpServer::~FtpServer()
{
    // The server is stopped before its work folder is removed, so it no longer writes into it.
    Stop();
    if (!workDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(workDir_, ec);
    }
}

SmallDisk::SmallDisk(const std::string &folder, int kibibytes) : folder_{folder}
{
    // Without root nothing is mounted, and why_ keeps the reason.
    if (geteuid() != 0) {
        why_ = "mounting a tmpfs needs root";
        return;
    }
    std::filesystem::create_directories(folder);
    const RunResult r = RunCommand(
        {"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(kibibytes) + "k,mode=0777", "tmpfs", folder});
    if (r.exitCode != 0)
        why_ = "mount failed: " + r.output;
}

SmallDisk::~SmallDisk()
{
    // umount -l detaches the mount even while files in it are still open.
    if (Mounted())
        runQuiet({"umount", "-l", folder_});
}

} // namespace testsupport
