// Command-line driver of the upload client, for the benchmark script:
//   ftp_upload HOST PORT USER PASSWORD DIRECTORY FILE
// Prints the seconds the upload took; exits 0 on success.
#include "FTPUploadSocket.h"

#include "fw/application.h"
#include "fw/core.h"

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DIRECTORY FILE\n", argv[0]);
        return 2;
    }
    fw::InitFramework(argc, argv);
    FTPUploadSocket c;
    c.Address = argv[1];
    c.Port = std::atoi(argv[2]);
    c.Username = argv[3];
    c.Password = argv[4];
    c.Directory = argv[5];
    c.ClearFiles();
    c.Files.push_back(fw::FolderItem(argv[6]));
    bool done = false;
    std::string error;
    c.Done = [&] { done = true; };
    c.Error = [&](const std::string &m) { error = m; };
    auto start = std::chrono::steady_clock::now();
    c.Start();
    fw::WaitUntil([&] { return done; });
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!error.empty()) {
        std::fprintf(stderr, "upload failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("%.3f\n", secs);
    return 0;
}
